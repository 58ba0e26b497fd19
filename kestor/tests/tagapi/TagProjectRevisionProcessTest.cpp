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

}  // namespace
}  // namespace ostrel::test
