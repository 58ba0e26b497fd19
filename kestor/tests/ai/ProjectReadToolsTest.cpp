// The project read tools over a project file on disk.
#include <gtest/gtest.h>

#include <fstream>

#include "ai/AiWorkPool.h"
#include "ai/tools/ReadTools.h"
#include "ai/tools/ToolArguments.h"
#include "ai/tools/ToolRegistry.h"
#include "support/Process.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;

// Puts a small project file with a chain of three projects into a temporary folder, registers the
// project read tools over it and calls them by name through the registry as one principal. The
// test checks the data, status, code or message of each outcome. The principal's capabilities are
// changed halfway, so calls before and after that point see different tools. The project file is
// overwritten with broken JSON last, because the other checks need it readable.
const char* kProjects = R"({"projects":[
  {"name":"Parent","description":"base","screens":[{"name":"A"},{"name":"B"},{"name":"Shared","own":"parent"}]},
  {"name":"Child","inheritsFrom":"Parent","screens":[{"name":"Shared","own":"child"},{"name":"C"}],
   "namedQueries":[{"name":"q1","sql":"SELECT secret FROM t","parameters":[],"description":"first"},7],
   "alarmPipelines":{"pipelines":[{"id":"p1","name":"Night shift"}]}},
  {"name":"Grandchild","inheritsFrom":"Child"}
]})";

struct ProjectToolsFixture {
    test::TempDir dir;
    std::shared_ptr<AiWorkPool> pool = std::make_shared<AiWorkPool>(AiWorkPool::Options{2, 32});
    ToolRegistry registry{ToolGates{[](const Principal& p, Capability c) { return p.capabilities.contains(c); },
                                    [] { return true; }},
                          {}, pool};
    Principal reader;

    ProjectToolsFixture() {
        std::ofstream(dir / "ostrel_project.json") << kProjects;
        ReadToolServices services;
        services.projectFile = dir / "ostrel_project.json";
        registerProjectReadTools(registry, services);
        reader.name = "ann";
        reader.capabilities = {Capability::RuntimeAccess};
    }
    // Runs before the members are destroyed, so the pool is stopped while the registry that shares
    // it and the temporary folder still exist.
    ~ProjectToolsFixture() { pool->stop(); }
    ToolCallOutcome call(const std::string& tool, const json& args) { return registry.call(reader, tool, args); }
};

TEST(ProjectReadToolsTest, InheritanceKindsAndHiddenSql) {
    ProjectToolsFixture f;
    const auto projects = f.call("list_projects", {});
    ASSERT_TRUE(projects.ok()) << projects.message;
    const json& list = projects.data["projects"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]["resources"]["screens"], 4);  // two own, two inherited
    // The bare 7 in the array is counted here, so q1 and 7 make 2, while list_named_queries below
    // leaves it out and returns q1 alone.
    EXPECT_EQ(list[1]["resources"]["namedQueries"], 2);
    EXPECT_FALSE(list[1]["resources"].contains("reports"));
    // Inheritance reaches one level up: Grandchild gets Shared and C from Child, but not A and B,
    // which Child itself inherits.
    EXPECT_EQ(list[2]["resources"]["screens"], 2);  // the child's own only

    auto screen = f.call("get_screen", {{"project", "Child"}, {"name", "Shared"}});
    EXPECT_EQ(screen.data["screen"]["own"], "child");
    screen = f.call("get_screen", {{"project", "Child"}, {"name", "A"}});
    EXPECT_EQ(screen.data["screen"]["inherited"], true);
    EXPECT_EQ(screen.data["screen"]["inheritedFrom"], "Parent");
    EXPECT_EQ(f.call("get_screen", {{"project", "Child"}, {"name", "a"}}).message, "No screen named 'a' in 'Child'.");
    EXPECT_EQ(f.call("get_screen", {{"project", "Nope"}, {"name", "a"}}).message, "No project named 'Nope'.");

    const auto pipelines = f.call("list_project_resources", {{"project", "Child"}, {"kind", "alarmPipelines"}});
    // A pipeline is known by its id: "p1" comes back as the name and its own name as the title.
    EXPECT_EQ(pipelines.data["resources"], json::parse(R"([{"name":"p1","title":"Night shift"}])"));
    const auto queries = f.call("list_named_queries", {{"project", "Child"}});
    EXPECT_EQ(queries.data["queries"], json::parse(R"([{"name":"q1","description":"first","parameters":[]}])"));
    EXPECT_EQ(compactToolJson(queries.data).find("secret"), std::string::npos);

    // The SQL needs Designer access.
    const json sqlArgs = {{"project", "Child"}, {"kind", "namedQueries"}, {"name", "q1"}};
    // Without the capability the tool is reported as unknown instead of forbidden. The same
    // arguments succeed two lines on, once the capability is inserted.
    EXPECT_EQ(f.call("get_project_resource", sqlArgs).status, ToolStatus::UnknownTool);
    f.reader.capabilities.insert(Capability::DesignerAccess);
    EXPECT_EQ(f.call("get_project_resource", sqlArgs).data["resource"]["sql"], "SELECT secret FROM t");
    EXPECT_EQ(f.call("get_project_resource", {{"project", "Child"}, {"kind", "screens"}, {"name", "A"}}).status,
              ToolStatus::BadArguments);

    // Opening the stream truncates the file. The same registry now fails, so the projects it
    // listed earlier are not served in place of the file.
    std::ofstream(f.dir / "ostrel_project.json") << "{broken";
    EXPECT_EQ(f.call("list_projects", {}).code, "UNAVAILABLE");
}

}  // namespace
}  // namespace ostrel::ai
