// The read tools in a chat and a gateway script's question to the model,
// through the real gateway and the loopback provider stand-in.
#include <gtest/gtest.h>

#include "support/LlmStandIn.h"
#include "support/SignedInGateway.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

TEST(AiToolsProcessTest, ChatCallsReadTagsAndScriptsAsk) {
    LlmStandIn standIn;
    const json project = {
        {"projects",
         {{{"name", "Plant"},
           {"screens", json::array()},
           {"projectScripts",
            {{{"name", "helper"},
              {"body", "def go():\n    return ostrel.ai.ask('Summarise', data='pump 3 hot', timeout=30)\n"}}}}}}}};
    SignedInGateway gw(LlmStandIn::reachableFrom(project));
    auto r = gw.send("POST", "/api/ai/providers",
                     json{{"id", "local1"}, {"name", "Stand-in"}, {"baseUrl", standIn.baseUrl() + "/v1"},
                          {"model", "m1"}, {"apiKey", "sk-standin-0123456789abcdefXYZ"}}
                         .dump());
    ASSERT_EQ(r.status, 201) << r.body;
    // Each half of the test needs its own switch: operatorChat for the chat and scriptAsk for the
    // call inside the script.
    r = gw.send("PUT", "/api/ai/settings", json{{"features", {{"operatorChat", true}, {"scriptAsk", true}}}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;

    // The model asks for read_tags, gets the tool's answer, then replies.
    standIn.script(json::array(
        {{{"text", ""},
          {"toolCalls", {{{"id", "c1"}, {"name", "read_tags"}, {"arguments", R"({"paths":["[default]Pmp/Speeed"]})"}}}}},
         {{"text", "That tag does not exist."}}}));
    r = gw.send("POST", "/api/ai/chat",
                json{{"feature", "operatorChat"}, {"messages", {{{"role", "user"}, {"content", "speed?"}}}}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["toolsCalled"], json::array({"read_tags"}));
    EXPECT_EQ(json::parse(r.body)["content"], "That tag does not exist.");
    // The last logged request is the one made after the tool ran. Finding unknownPaths in it shows
    // that the misspelt path went back to the model as a tool result and did not fail the chat.
    const std::string second = standIn.log().back()["body"].dump();
    EXPECT_NE(second.find("unknownPaths"), std::string::npos) << second;

    standIn.reset();
    standIn.setDefault({{"text", "Pump 3 runs hot."}});
    // The path names the script and its function, and the function's return value comes back as
    // result.
    r = gw.send("POST", "/api/scripts/helper.go/run");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["result"], "Pump 3 runs hot.") << r.body;
    // The dump escapes line feeds, so the text sought below holds a backslash and an n where the
    // prompt has a line break.
    const std::string asked = standIn.log().back()["body"].dump();
    EXPECT_NE(asked.find("<<<SCRIPT_DATA\\npump 3 hot\\nSCRIPT_DATA>>>"), std::string::npos) << asked;
}

}  // namespace
}  // namespace ostrel::test
