// The MCP endpoint against a client nobody here wrote: the SDK's Client over
// its streamable-HTTP transport, across HTTPS that trusts the gateway's own
// certificate, with real tags behind the tools.
#include <gtest/gtest.h>

#include <set>

#include "support/NpmPackages.h"
#include "support/SignedInGateway.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// Drives the gateway through a Node script run as a child process. The test hands the script one
// JSON job as an argument, and the script prints one JSON report that the later checks read. Setup
// has to come in order: the npm packages first, as without them the test is skipped, then the
// gateway, then MCP switched on and a key made, because the job carries that key's secret.
const std::string kMcpClientScript = sourceDir() + "/kestor/tests/ai/mcp_client.js";

TEST(McpSdkProcessTest, TheSdkClientSeesWhatItsKeyAllows) {
    std::string why;
    const std::string modules = npmModules(
        "npm-mcp", {"@modelcontextprotocol/sdk@1.32.3", "@modelcontextprotocol/server-everything@2026.8.31"},
        "@modelcontextprotocol/sdk/package.json", why);
    if (modules.empty()) GTEST_SKIP() << why;

    // The port is picked before the gateway starts because its configuration and the client's URL
    // must name the same one.
    const int httpsPort = freeTcpPort();
    json tags = json::array();
    for (const char* path : {"Pump/Speed", "Pump/Flow", "Pump/Temperature"})
        tags.push_back({{"path", path}, {"type", "memory"}, {"dataType", "double"}, {"initialValue", 12.5}});
    SignedInGateway gw(json{{"kestor", {{"tlsDisable", false}, {"httpsPort", httpsPort}}},
                            {"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", tags}}})},
                            {"projects", json::array({{{"name", "Plant"}, {"screens", json::array()}}})}});
    ASSERT_EQ(gw.send("PUT", "/api/ai/mcp/settings", json{{"enabled", true}}.dump()).status, 200);
    const auto created = gw.send("POST", "/api/ai/mcp/keys", json{{"name", "sdk"}, {"role", "Viewer"}}.dump());
    ASSERT_EQ(created.status, 201) << created.body;

    // The tag exists as Pump/Speed, so "[DEFAULT]Speed" names nothing: the read must list it under
    // unknownPaths and offer the full path in didYouMean.
    const json job = {{"url", "https://127.0.0.1:" + std::to_string(httpsPort) + "/api/mcp"},
                      {"token", json::parse(created.body)["secret"]},
                      {"misspelt", {"[DEFAULT]Speed"}},
                      {"folder", "[DEFAULT]Pump"}};
    // Node adds the certificates in NODE_EXTRA_CA_CERTS to its own roots; without it the TLS
    // handshake would fail before any MCP message was sent.
    const auto run = runProcess({"/usr/bin/node", kMcpClientScript, job.dump()},
                                {{"NODE_PATH", modules}, {"NODE_EXTRA_CA_CERTS", gw.dir / "certs/kestor.crt"}});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const json report = json::parse(run.out);

    EXPECT_EQ(report["serverInfo"]["name"], "ostrel-ondira");
    EXPECT_EQ(report["sessionId"].get<std::string>().size(), 32u);
    std::set<std::string> names;
    for (const auto& tool : report["tools"]) {
        names.insert(tool["name"].get<std::string>());
        EXPECT_EQ(tool["readOnlyHint"], true) << tool;
    }
    EXPECT_TRUE(names.contains("read_tags"));
    EXPECT_FALSE(names.contains("query_audit_log"));

    const json& read = report["readTags"]["structuredContent"];
    EXPECT_EQ(read["unknownPaths"], json::array({"[DEFAULT]Speed"})) << read;
    EXPECT_NE(read["didYouMean"].dump().find("Pump/Speed"), std::string::npos) << read;

    // Asserted, not expected, since the second page means nothing unless the first gave a cursor.
    ASSERT_TRUE(report["firstPage"].contains("nextCursor")) << report["firstPage"];
    EXPECT_NE(report["secondPage"].dump(), report["firstPage"].dump());
    EXPECT_EQ(report["badCursor"]["isError"], true);
    EXPECT_EQ(report["badCursor"]["content"][0]["text"], "BAD_ARGUMENT: 'cursor' is not a cursor this server issued");
    // A tool the Viewer key may not use is missing from the list and is refused by name as
    // unknown, so a call tells the client no more than the list does.
    EXPECT_EQ(report["hiddenTool"]["code"], -32602) << report["hiddenTool"];
    EXPECT_NE(report["hiddenTool"]["message"].get<std::string>().find("Unknown tool: query_audit_log"),
              std::string::npos);

    EXPECT_NE(report["resources"].dump().find("\"ostrel://tags\""), std::string::npos) << report["resources"];
    EXPECT_EQ(report["resource"]["contents"][0]["uri"], "ostrel://tags");
    EXPECT_NE(report["resource"]["contents"][0]["text"].get<std::string>().find("DEFAULT"), std::string::npos);
    EXPECT_FALSE(report["prompt"]["messages"].empty()) << report["prompt"];
    EXPECT_TRUE(report["endedSession"].get<bool>());
}

}  // namespace
}  // namespace ostrel::test
