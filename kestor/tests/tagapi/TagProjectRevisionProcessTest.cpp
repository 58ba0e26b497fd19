// The real gateway: a tag change that lands in a project's own providers is a change of the
// project, which a designer's save of its whole copy would otherwise undo unasked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/BuildPaths.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

json plantWithOwnTags() {
    return json{
        {"tagGroups", json::array({{{"name", "fast"}, {"rateMs", 100}}})},
        {"projects",
         json::array({{{"name", "Plant"},
                       {"screens", json::array()},
                       {"providers", json::array({{{"name", "PlantTags"},
                                                   {"type", "internal"},
                                                   {"tags", json::array({{{"path", "Line/Speed"},
                                                                          {"type", "memory"},
                                                                          {"dataType", "double"},
                                                                          {"initialValue", 1.5}}})}}})}}})}};
}

// Each change rewrites the tag's entry in the project's providers: the copy read before it is
// refused on save, the change stays, and a designer holding the project hears its new revision and who made it.
TEST(TagProjectRevisionProcessTest, ACopyReadBeforeATagGroupChangeOfAProjectTagCannotBeSavedOverIt) {
    SignedInGateway gw(plantWithOwnTags());
    // A first save gives the project a revision, and keeps its providers as a designer's save does.
    ASSERT_EQ(gw.send("POST", "/api/projects/Plant", gw.send("GET", "/api/projects/Plant").body).status, 200);
    Process designer({"/usr/bin/python3", sourceDir() + "/kestor/tests/websocket/ws_watch.py",
                      "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.token, "", "[]",
                      "120"});
    ASSERT_TRUE(designer.waitForOutput("open")) << designer.err();
    const struct {
        const char* change;
        const char* method;
        const char* path;
        json body;
        json group;  // the tag's group after the change
    } changes[] = {
        {"assign", "POST", "/api/config/tag-groups/assign",
         json{{"paths", json::array({"[PlantTags]Line/Speed"})}, {"group", "fast"}}, "fast"},
        {"reassign orphans", "PUT", "/api/config/tag-groups",
         json{{"groups", json::array()}, {"reassignOrphansToDefault", true}}, "default"},
    };
    for (const auto& c : changes) {
        const auto copy = json::parse(gw.send("GET", "/api/projects/Plant").body);
        const auto r = gw.send(c.method, c.path, c.body.dump());
        ASSERT_EQ(r.status, 200) << c.change << " " << r.body;
        const auto now = json::parse(gw.send("GET", "/api/projects/Plant").body);
        ASSERT_TRUE(now.contains("providers")) << now.dump();
        ASSERT_EQ(now["providers"][0]["tags"][0].value("tagGroup", json()), c.group) << c.change << " " << now.dump();
        const std::string revision = now.value("updatedAt", "");
        ASSERT_NE(revision, copy.value("updatedAt", "")) << c.change;
        EXPECT_TRUE(designer.waitForOutput(R"("project":"Plant","savedBy":"admin","type":"projectTreeChanged","updatedAt":")" +
                                           revision + "\""))
            << c.change << " " << designer.out();
        const auto refused = gw.send("POST", "/api/projects/Plant", copy.dump());
        EXPECT_EQ(refused.status, 409) << c.change << " " << refused.body;
        EXPECT_EQ(json::parse(gw.send("GET", "/api/projects/Plant").body)["providers"], now["providers"]) << c.change;
    }
}

// A project's own providers are kept with the project and change by saving it: a tag create
// there is refused up front, with why, and leaves neither a live tag nor a changed project.
TEST(TagProjectRevisionProcessTest, ACreateInAProjectsOwnProviderIsRefusedWithWhy) {
    json document = plantWithOwnTags();
    document["providers"] = json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", json::array()}}});
    SignedInGateway gw(document);
    const auto before = json::parse(gw.send("GET", "/api/projects/Plant").body);
    for (const char* type : {"Double", "String"}) {
        const auto r = gw.send("POST", "/api/tags",
                               json{{"provider", "planttags"}, {"path", "Line/Flow"}, {"dataType", type}}.dump());
        ASSERT_EQ(r.status, 400) << type << " " << r.body;
        EXPECT_EQ(json::parse(r.body).value("error", ""),
                  "Tag '[PLANTTAGS]Line/Flow' was not created: provider 'PlantTags' belongs to project 'Plant', "
                  "whose tags change when the project is saved")
            << r.body;
        EXPECT_EQ(gw.send("GET", "/api/tags/%5BPLANTTAGS%5DLine%2FFlow").status, 404) << type;
    }
    EXPECT_EQ(json::parse(gw.send("GET", "/api/projects/Plant").body), before);
    EXPECT_EQ((gw.process->out() + gw.process->err()).find("rolling the runtime create back"), std::string::npos);
    // The project's existing tag is still there, and a top-level provider still takes new tags.
    EXPECT_EQ(gw.send("GET", "/api/tags/%5BPLANTTAGS%5DLine%2FSpeed").status, 200);
    const auto made = gw.send("POST", "/api/tags", json{{"provider", "default"}, {"path", "Line/Flow"}}.dump());
    ASSERT_EQ(made.status, 200) << made.body;
    EXPECT_EQ(json::parse(made.body).value("persisted", false), true) << made.body;
}

// Replacing a folder of a project's own provider by a UDT instance could not be kept either: the
// folder's entries stay in the project and come back at the next start. It is refused up front
// with why, and the tags and the project stay; a promotion that only makes definitions goes on.
TEST(TagProjectRevisionProcessTest, AFolderOfAProjectsOwnProviderIsNotReplacedByAnInstance) {
    SignedInGateway gw(plantWithOwnTags());
    const auto before = json::parse(gw.send("GET", "/api/projects/Plant").body);
    const struct {
        bool replace;
        int status;
        std::string reply;
    } rows[] = {
        {true, 400,
         R"({"error":"Folder '[PLANTTAGS]Line' was not promoted: provider 'PlantTags' belongs to project 'Plant', )"
         R"(whose tags change when the project is saved"})"},
        {false, 200, R"({"promoted":true,"udtName":"LineType"})"},
    };
    for (const auto& row : rows) {
        const auto r = gw.send("POST", "/api/udts/from-folder",
                               json{{"folderPath", "[PlantTags]Line"}, {"udtName", "LineType"},
                                    {"replaceWithInstance", row.replace}}
                                   .dump());
        EXPECT_EQ(r.status, row.status) << r.body;
        EXPECT_EQ(json::parse(r.body), json::parse(row.reply)) << r.body;
        EXPECT_EQ(gw.send("GET", "/api/udts/LineType").status, row.status == 200 ? 200 : 404) << r.body;
        EXPECT_EQ(gw.send("GET", "/api/tags/%5BPLANTTAGS%5DLine%2FSpeed").status, 200) << r.body;
        EXPECT_EQ(json::parse(gw.send("GET", "/api/udts/instances").body).dump().find("Line"), std::string::npos);
        EXPECT_EQ(json::parse(gw.send("GET", "/api/projects/Plant").body), before) << r.body;
    }
}

}  // namespace
}  // namespace ostrel::test
