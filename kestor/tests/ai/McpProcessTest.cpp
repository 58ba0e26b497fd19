// The MCP endpoint and its administration through the real gateway: the gate
// order, keys shown once and stored hashed, the JSON-RPC exchange over HTTPS,
// sessions, and a revoked key.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <regex>
#include <set>

#include "support/AuditHold.h"
#include "support/HeldRequests.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// Reads the gateway's audit database with the sqlite3 command and returns its raw output, line
// feed included, so one row compares equal to "1\n" and not to "1".
std::string auditCount(const SignedInGateway& gw, const std::string& action) {
    return runProcess({"/usr/bin/sqlite3", gw.dir / "ostrel_audit.db",
                       "SELECT count(*) FROM audit_events WHERE action='" + action + "';"})
        .out;
}

// Holds what an MCP request needs. The session stays empty until initialize has answered, and the
// caller then copies the mcp-session-id header into it.
struct McpClient {
    std::string url;
    std::string token;
    std::string session;

    // Leaves the status unchecked, so that refusals can be tested with it too. The session header
    // is sent only once there is a session, and extra arguments go last.
    HttpReply post(const json& message, const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                                         "Authorization: Bearer " + token, "-d", message.dump()};
        if (!session.empty()) args.insert(args.end(), {"-H", "Mcp-Session-Id: " + session});
        args.insert(args.end(), extra.begin(), extra.end());
        return httpRequest(url, args);
    }
    // Sends one JSON-RPC request and returns the parsed body. HTTP 200 is expected even when the
    // method fails, since a JSON-RPC error travels in the body; use post where another status is
    // expected. The fixed id is enough because calls run one after another.
    json call(const std::string& method, json params = json::object()) const {
        const auto r = post({{"jsonrpc", "2.0"}, {"id", 2}, {"method", method}, {"params", std::move(params)}});
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
};

TEST(McpProcessTest, GateKeysSessionsAndRevocation) {
    // The port has to be picked before the gateway starts, because it goes into the configuration
    // and into the client's URL.
    const int httpsPort = freeTcpPort();
    SignedInGateway gw(json{{"kestor", {{"tlsDisable", false}, {"httpsPort", httpsPort}}}});
    const std::string plainUrl = gw.url("/api/mcp");
    const std::string httpsUrl = "https://127.0.0.1:" + std::to_string(httpsPort) + "/api/mcp";

    // MCP is still switched off here, yet the answer is 405: the HTTP method is checked before the
    // switch.
    auto r = httpRequest(plainUrl, {"-X", "GET"});
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.header("allow"), "POST, DELETE");
    // Plain HTTP and no key, yet the answer is 503: the switch is checked before both TLS and the
    // key.
    r = httpRequest(plainUrl, {"-X", "POST", "-d", "{}"});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(json::parse(r.body)["error"], "MCP_DISABLED");

    ASSERT_EQ(gw.send("PUT", "/api/ai/mcp/settings", json{{"enabled", true}}.dump()).status, 200);
    // One unknown tool name refuses the whole key.
    r = gw.send("POST", "/api/ai/mcp/keys", json{{"name", "bot"}, {"role", "Admin"}, {"tools", {"no_such"}}}.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body)["error"], "UNKNOWN_TOOL");
    r = gw.send("POST", "/api/ai/mcp/keys", json{{"name", "bot"}, {"role", "Viewer"}}.dump());
    ASSERT_EQ(r.status, 201) << r.body;
    const json created = json::parse(r.body);
    const std::string token = created["secret"];
    const std::string keyId = created["key"]["id"];
    // The prefix with its underscore takes 4 characters, the hex id 8 and the next underscore 1,
    // so the secret part starts at offset 13. The searches below look for that part alone.
    EXPECT_TRUE(std::regex_match(token, std::regex("^qzr_[0-9a-f]{8}_[0-9a-f]{64}$")));
    EXPECT_EQ(created["notice"], "Copy this key now. It is not stored and will not be shown again.");
    const std::string keyFile = gw.dir / "ostrel_mcp_keys.json";
    EXPECT_EQ(modeOf(keyFile) & 0777, 0600u);
    EXPECT_EQ(slurp(keyFile).find(token.substr(13)), std::string::npos);
    EXPECT_EQ(gw.send("GET", "/api/ai/mcp/keys").body.find(token.substr(13)), std::string::npos);

    // Plain HTTP is refused before the key is looked at; a flood leaves one audit row.
    for (int i = 0; i < 3; ++i) {
        // The key is a valid one, so 403 here can only be about the transport.
        r = httpRequest(plainUrl, {"-X", "POST", "-H", "Authorization: Bearer " + token, "-d", "{}"});
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(json::parse(r.body)["error"], "TLS_REQUIRED");
    }
    EXPECT_EQ(auditCount(gw, "MCP_CLEARTEXT_REFUSED"), "1\n");

    McpClient client{httpsUrl, token, {}};
    r = client.post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                     {"params", {{"protocolVersion", "2025-11-25"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["result"]["serverInfo"]["name"], "ostrel-ondira");
    client.session = r.header("mcp-session-id");
    // An empty session would make post drop the header, and the calls below would then fail for
    // the wrong reason.
    ASSERT_EQ(client.session.size(), 32u);

    // The list is cut to what the key's role may call, so the names differ from one key to
    // another.
    const json tools = client.call("tools/list")["result"]["tools"];
    std::vector<std::string> names;
    for (const auto& t : tools) {
        names.push_back(t["name"]);
        EXPECT_EQ(t["annotations"]["readOnlyHint"], true);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "read_tags"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "query_audit_log"), names.end());  // the Viewer role lacks it

    // A tool the role lacks is answered as an unknown one, with the JSON-RPC code for invalid
    // parameters, so the reply does not say that the tool exists.
    json reply = client.call("tools/call", {{"name", "query_audit_log"}, {"arguments", json::object()}});
    EXPECT_EQ(reply["error"]["code"], -32602);
    EXPECT_EQ(reply["error"]["message"], "Unknown tool: query_audit_log");
    // A bad argument to a tool the key may call is a different case: the call succeeds as
    // JSON-RPC, and the mistake is reported in the result with isError set.
    reply = client.call("tools/call", {{"name", "list_tags"}, {"arguments", {{"cursor", "O5"}}}});
    EXPECT_EQ(reply["result"]["isError"], true);
    EXPECT_EQ(reply["result"]["content"][0]["text"], "BAD_ARGUMENT: 'cursor' is not a cursor this server issued");

    // An event-stream answer of a tool call in a live session is one event.
    r = client.post({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
                     {"params", {{"name", "list_tags"}, {"arguments", json::object()}}}},
                    {"-H", "Accept: application/json, text/event-stream"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/event-stream");
    ASSERT_TRUE(r.body.starts_with("event: message\ndata: ")) << r.body;
    // The "event: message" line takes 15 characters with its line feed and "data: " takes 6, hence
    // 21. The parser refuses trailing text, so a second event after the first would fail here.
    EXPECT_EQ(json::parse(r.body.substr(21))["id"], 3);

    // Built by hand because the client's post always sends POST.
    const std::vector<std::string> del = {"-X", "DELETE", "-H", "Authorization: Bearer " + token, "-H",
                                          "Mcp-Session-Id: " + client.session};
    EXPECT_EQ(httpRequest(httpsUrl, del).status, 204);
    // The first DELETE ended the session, so the same id is no longer found.
    EXPECT_EQ(httpRequest(httpsUrl, del).status, 404);

    ASSERT_EQ(gw.send("DELETE", "/api/ai/mcp/keys/" + keyId).status, 200);
    EXPECT_EQ(gw.send("DELETE", "/api/ai/mcp/keys/" + keyId).status, 404);
    // The client still names the ended session, yet the answer is 401 and concerns the key, so the
    // key is judged before the session.
    r = client.post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.header("www-authenticate"), "Bearer realm=\"ostrel-mcp\"");
}

// The two secrets are planted in tag values, a project description and a screen label, and are
// also saved as provider keys, which is how the gateway comes to know them. Tool results and
// resources must then come back without them.
TEST(McpProcessTest, ResultsAndResourcesAreRedacted) {
    // Stored secrets: a provider key with a quote and a backslash, and a short one.
    const std::string key = R"(Mcp"Key\value-42)";
    // Three characters only, so the test looks for it as a whole value and not inside longer text.
    const std::string pin = "K9x";
    const int httpsPort = freeTcpPort();
    const json tags = json::array({{{"path", "Site/Note"}, {"type", "memory"}, {"dataType", "string"},
                                    {"initialValue", "the key is " + key}},
                                   {{"path", "Site/Pin"}, {"type", "memory"}, {"dataType", "string"}, {"initialValue", pin}}});
    SignedInGateway gw(json{{"kestor", {{"tlsDisable", false}, {"httpsPort", httpsPort}}},
                            {"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", tags}}})},
                            {"projects", json::array({{{"name", "Plant"},
                                                       {"description", "uses " + key},
                                                       {"screens", json::array({{{"name", "Main"}, {"label", key}}})}}})}});
    // No model is asked in this test, so nothing has to listen at the provider's address.
    for (const auto& [id, apiKey] : {std::pair<std::string, std::string>{"p1", key}, {"p2", pin}})
        ASSERT_EQ(gw.send("POST", "/api/ai/providers",
                          json{{"id", id}, {"name", id}, {"baseUrl", "http://127.0.0.1:9/v1"}, {"model", "m"},
                               {"apiKey", apiKey}}
                              .dump())
                      .status,
                  201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/mcp/settings", json{{"enabled", true}}.dump()).status, 200);
    const auto created = gw.send("POST", "/api/ai/mcp/keys", json{{"name", "reader"}, {"role", "Viewer"}}.dump());
    ASSERT_EQ(created.status, 201) << created.body;
    McpClient client{"https://127.0.0.1:" + std::to_string(httpsPort) + "/api/mcp", json::parse(created.body)["secret"], {}};
    const auto opened = client.post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}});
    ASSERT_EQ(opened.status, 200) << opened.body;
    client.session = opened.header("mcp-session-id");

    // The key as it stands inside a JSON string: dump adds the escapes and the two outer quotes,
    // and substr takes the quotes off again.
    const std::string escaped = json(key).dump().substr(1, json(key).dump().size() - 2);
    // Searches the serialised reply. A JSON document carried as text inside another is escaped
    // twice, which the singly escaped form would not match, so the plain fragment "Key" is sought
    // as well; it has nothing to escape. The pin is sought with its quotes, so the same letters
    // within a longer word do not count.
    const auto leaks = [&](const json& reply) {
        const std::string text = reply.dump();
        return text.find("Key") != std::string::npos || text.find(escaped) != std::string::npos ||
               text.find("\"" + pin + "\"") != std::string::npos;
    };
    const json read = client.call("tools/call", {{"name", "read_tags"}, {"arguments", {{"paths", {"[default]Site/Note", "[default]Site/Pin"}}}}});
    // An error reply would hold no secret and pass the leak check while proving nothing, so
    // success is asserted first. The two resource calls below do the same.
    ASSERT_EQ(read["result"]["isError"], false) << read.dump();
    EXPECT_FALSE(leaks(read)) << read.dump();
    // Inside longer text only the secret is replaced and the words around it stay. The values come
    // in the order of the requested paths.
    EXPECT_EQ(read["result"]["structuredContent"]["values"][0]["value"], "the key is [REDACTED]") << read.dump();
    EXPECT_EQ(read["result"]["structuredContent"]["values"][1]["value"], "[REDACTED]");
    const json screen = client.call("resources/read", {{"uri", "ostrel://project/Plant/screen/Main"}});
    ASSERT_TRUE(screen.contains("result")) << screen.dump();
    EXPECT_FALSE(leaks(screen)) << screen.dump();
    const json listed = client.call("resources/list");
    ASSERT_TRUE(listed.contains("result")) << listed.dump();
    EXPECT_FALSE(leaks(listed)) << listed.dump();
}

TEST(McpProcessTest, AKeyHoldsNoMoreThanItsCreatorHoldsNow) {
    const int httpsPort = freeTcpPort();
    SignedInGateway gw(json{{"kestor", {{"tlsDisable", false}, {"httpsPort", httpsPort}}}});
    ASSERT_EQ(gw.send("PUT", "/api/ai/mcp/settings", json{{"enabled", true}}.dump()).status, 200);
    // Serves as the body of both requests: creating the account and logging in to it.
    const json alice = {{"username", "alice"}, {"password", "alice passphrase"}, {"role", "Admin"}};
    ASSERT_EQ(gw.send("POST", "/api/config/users", alice.dump()).status, 200);
    const auto login = httpRequest(gw.url("/api/auth/login"),
                                   {"-X", "POST", "-H", "Content-Type: application/json", "-d", alice.dump()});
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string aliceToken = json::parse(login.body)["token"];
    // Sent with alice's own token and not through gw.send, which would make the gateway's
    // signed-in user the creator of the key.
    const auto created = httpRequest(gw.url("/api/ai/mcp/keys"),
                                     {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                                      "Authorization: Bearer " + aliceToken, "-d",
                                      json{{"name", "alice-bot"}, {"role", "Admin"}}.dump()});
    ASSERT_EQ(created.status, 201) << created.body;
    McpClient client{"https://127.0.0.1:" + std::to_string(httpsPort) + "/api/mcp", json::parse(created.body)["secret"], {}};
    const auto opened = client.post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}});
    ASSERT_EQ(opened.status, 200) << opened.body;
    client.session = opened.header("mcp-session-id");
    // Asks the server anew on each call, in the same session, so every result reflects the rights
    // of that moment. The reply is kept in a named variable because the loop walks a part of it,
    // which must outlive the loop.
    const auto toolNames = [&] {
        std::set<std::string> names;
        const json listed = client.call("tools/list");
        for (const auto& t : listed["result"]["tools"]) names.insert(t["name"].get<std::string>());
        return names;
    };
    // The starting point: without it, the tool's absence after the demotion would prove nothing.
    ASSERT_TRUE(toolNames().contains("query_audit_log"));

    // Demoted: the key keeps its own role but holds only what the creator's role holds now.
    ASSERT_EQ(gw.send("PATCH", "/api/config/users/alice", json{{"role", "Viewer"}}.dump()).status, 200);
    EXPECT_FALSE(toolNames().contains("query_audit_log"));
    // The key itself still works; only the tools beyond the Viewer role are gone.
    EXPECT_TRUE(toolNames().contains("read_tags"));
    // Calling the tool by name is refused as well, so the limit holds for calls and not just for
    // the list.
    const json refused = client.call("tools/call", {{"name", "query_audit_log"}, {"arguments", json::object()}});
    EXPECT_EQ(refused["error"]["message"], "Unknown tool: query_audit_log") << refused.dump();

    // Gone: the key is refused and listed as disabled by its creator's absence.
    ASSERT_EQ(gw.send("DELETE", "/api/config/users/alice").status, 200);
    const auto r = client.post({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "ping"}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(json::parse(r.body)["message"], "This Ondira API key is disabled: the account that created it no longer exists.");
    // The key outlives its creator in the list, so an administrator can still see it, with
    // creatorActive false.
    const json keys = json::parse(gw.send("GET", "/api/ai/mcp/keys").body)["keys"];
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]["creatorActive"], false);
}

// A refused key's audit row waits for its commit off the event loops: with the audit writer
// held, 32 bad keys from 32 addresses (each refusal of an address is audited at once), on
// connections of their own, leave /health answered.
TEST(McpProcessTest, RefusalsWaitingForTheAuditTrailHoldNoEventLoop) {
    for (const char* method : {"POST", "DELETE"}) {
        SCOPED_TRACE(method);
        // Each method gets a gateway of its own, with the hold on the audit writer set through the
        // environment at start.
        SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", "MCP_AUTH"}});
        ASSERT_EQ(gw.send("PUT", "/api/ai/mcp/settings", json{{"enabled", true}}.dump()).status, 200);
        const std::string message = json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}.dump();
        std::vector<HeldRequests::Request> requests;
        for (int i = 0; i < 32; ++i)
            requests.push_back({method, "/api/mcp", message, "127.0.0." + std::to_string(2 + i)});
        // The token has the right prefix but not the form of an issued key, so each request ends
        // as a refused key.
        HeldRequests held(gw.port, "qzr_00000000_bad", requests);
        expectAuditWaitsHoldNoEventLoop(gw, {&held}, "an MCP refusal");
        // A failed ASSERT inside the helper only returns from the helper, so the test has to look
        // for it and stop by itself. The tests below do the same.
        if (HasFatalFailure()) return;
        for (const auto& reply : held.join())
            EXPECT_TRUE(reply.status == 401 || reply.status == 503 || reply.status == 0)
                << reply.text.substr(0, 200);
    }
}

// A tool call's answer, and a turned-away call's refusal, wait for their audit rows, and
// none holds an event loop: with the audit writer held, the tool pool's calls wait on their
// rows and the calls past the key's in-flight limit on their refusals', and /health is still
// answered meanwhile on every loop.
TEST(McpProcessTest, ToolCallsWaitingForTheAuditTrailHoldNoEventLoop) {
    // Only tool-call rows are held, so creating the key and opening the session below go through
    // without waiting.
    SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", "AI_TOOL_CALL"}});
    ASSERT_EQ(gw.send("PUT", "/api/ai/mcp/settings", json{{"enabled", true}}.dump()).status, 200);
    const auto created = gw.send("POST", "/api/ai/mcp/keys", json{{"name", "reader"}, {"role", "Viewer"}}.dump());
    ASSERT_EQ(created.status, 201) << created.body;
    // Unlike the first tests, this gateway is started without TLS settings, and its plain port
    // takes the key.
    McpClient client{gw.url("/api/mcp"), json::parse(created.body)["secret"], {}};
    const auto opened = client.post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}});
    ASSERT_EQ(opened.status, 200) << opened.body;
    client.session = opened.header("mcp-session-id");
    const std::string call =
        json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", {{"name", "list_tags"}}}}.dump();
    // All 32 calls share one key and one session, which takes them past the key's in-flight limit,
    // so both kinds of answer occur. The last member is a raw header line and brings its own line
    // ending.
    std::vector<HeldRequests::Request> requests;
    for (int i = 0; i < 32; ++i)
        requests.push_back({"POST", "/api/mcp", call, {}, "Mcp-Session-Id: " + client.session + "\r\n"});
    HeldRequests held(gw.port, client.token, requests);
    expectAuditWaitsHoldNoEventLoop(gw, {&held}, "an MCP tool call");
    if (HasFatalFailure()) return;
    // The answers are as before: the tool's, the in-flight refusal, or the lane's busy answer at the stop.
    for (const auto& reply : held.join()) {
        EXPECT_TRUE(reply.status == 200 || reply.status == 503 || reply.status == 0) << reply.text.substr(0, 300);
        // The in-flight refusal also comes with HTTP 200, as a JSON-RPC error in the body, so the
        // status alone cannot tell it from the tool's answer. A reply without an error member is
        // the tool's own.
        if (reply.status == 200 && reply.text.find("\"error\"") != std::string::npos)
            EXPECT_TRUE(reply.text.find("in flight. Wait for one to finish.") != std::string::npos ||
                        reply.text.find("Ondira is shutting down.") != std::string::npos)
                << reply.text.substr(0, 300);
    }
}

// A key change waits for its audit row off the event loops: with the audit writer held, 32
// disablings of a key, on connections of their own, leave /health answered.
TEST(McpProcessTest, KeyChangesWaitingForTheAuditTrailHoldNoEventLoop) {
    // MCP is never switched on here: keys can be created and changed while the endpoint is off.
    SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", "MCP_KEY_DISABLE"}});
    const auto created = gw.send("POST", "/api/ai/mcp/keys", json{{"name", "bot"}, {"role", "Viewer"}}.dump());
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string path = "/api/ai/mcp/keys/" + json::parse(created.body)["key"]["id"].get<std::string>();
    std::vector<HeldRequests::Request> requests;
    // All requests disable the same key. Disabling a key that is already disabled has to succeed
    // too, as 404 and 409 are not among the accepted answers.
    for (int i = 0; i < 32; ++i) requests.push_back({"PATCH", path, R"({"enabled":false})"});
    // Key administration takes the signed-in user's token, not an MCP key.
    HeldRequests held(gw.port, gw.token, requests);
    expectAuditWaitsHoldNoEventLoop(gw, {&held}, "a key change");
    if (HasFatalFailure()) return;
    for (const auto& reply : held.join())
        EXPECT_TRUE(reply.status == 200 || reply.status == 503 || reply.status == 0) << reply.text.substr(0, 200);
}

// The settings and provider changes wait for their audit rows off the event loops: with the
// audit writer held on each change's row, 32 changes, on connections of their own, leave
// /health answered.
TEST(McpProcessTest, AiAdminChangesWaitingForTheAuditTrailHoldNoEventLoop) {
    // Builds a provider body with the id p0, p1 and so on, so that the requests below can address
    // a provider by its number.
    const auto provider = [](int i) {
        return json{{"id", "p" + std::to_string(i)}, {"name", "Local"}, {"baseUrl", "http://127.0.0.1:9/v1"},
                    {"model", "m1"}}
            .dump();
    };
    // One kind of change: the audit action to hold, how many providers must exist first, the
    // request for a given number, and the statuses that are right for it. The setup must not write
    // the held action, or it would wait itself, so the create case starts from 0 providers.
    struct Case {
        const char* paused;
        int providersBefore;
        std::function<HeldRequests::Request(int)> request;
        std::set<int> statuses;
    };
    const std::vector<Case> cases = {
        {"AI_SETTINGS_UPDATE", 0, [](int) { return HeldRequests::Request{"PUT", "/api/ai/settings", "{}"}; }, {200}},
        // At most 16 providers: the later ones are refused 400.
        {"AI_PROVIDER_CREATE", 0, [&](int i) { return HeldRequests::Request{"POST", "/api/ai/providers", provider(i)}; },
         {201, 400}},
        {"AI_PROVIDER_UPDATE", 1,
         [](int i) {
             // Every request renames the same provider, the one created beforehand.
             return HeldRequests::Request{"PUT", "/api/ai/providers/p0",
                                          json{{"name", "Renamed " + std::to_string(i)}}.dump()};
         },
         {200}},
        {"AI_PROVIDER_DELETE", 16,
         [](int i) { return HeldRequests::Request{"DELETE", "/api/ai/providers/p" + std::to_string(i % 16)}; },
         {200, 404}},
    };
    // In the delete case 32 requests share 16 ids, so requests 0 and 16 both name p0: one finds it
    // and the other gets 404, which is why both statuses are accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paused);
        // A new gateway for each case, since the action to hold is fixed at start and the provider
        // count has to begin at zero.
        SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", c.paused}});
        for (int i = 0; i < c.providersBefore; ++i)
            ASSERT_EQ(gw.send("POST", "/api/ai/providers", provider(i)).status, 201);
        std::vector<HeldRequests::Request> requests;
        for (int i = 0; i < 32; ++i) requests.push_back(c.request(i));
        HeldRequests held(gw.port, gw.token, requests);
        expectAuditWaitsHoldNoEventLoop(gw, {&held}, "an AI settings change");
        if (HasFatalFailure()) return;
        // 503 and 0 are accepted in every case, next to the case's own statuses.
        for (const auto& reply : held.join())
            EXPECT_TRUE(c.statuses.contains(reply.status) || reply.status == 503 || reply.status == 0)
                << reply.status << " " << reply.text.substr(0, 200);
    }
}

}  // namespace
}  // namespace ostrel::test
