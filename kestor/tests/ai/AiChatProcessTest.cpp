// The assistant through the real gateway: providers, settings, chat (JSON and
// streamed through the front end), limits, the settings file and shutdown,
// against the loopback provider stand-in.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <sstream>

#include "support/LlmStandIn.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

namespace ostrel::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kKey = "sk-standin-0123456789abcdefXYZ";

json providerBody(const LlmStandIn& s) {
    return {{"id", "local1"}, {"name", "Stand-in"}, {"baseUrl", s.baseUrl() + "/v1"}, {"model", "m1"},
            {"apiKey", kKey}, {"retryBaseMs", 10}, {"retryMaxMs", 20}};
}

json chatBody(const std::string& text, bool stream = false) {
    return {{"feature", "operatorChat"}, {"messages", {{{"role", "user"}, {"content", text}}}}, {"stream", stream}};
}

TEST(AiChatProcessTest, ProvidersChatStreamsAndLimits) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    EXPECT_NE(gw.process->out().find("[AiService] Ondira registered: tool pool 2 thread(s) queue 32, model pool 4 "
                                     "thread(s) queue 16; not configured."),
              std::string::npos);

    auto r = gw.send("POST", "/api/ai/providers", providerBody(standIn).dump());
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(json::parse(r.body)["isDefault"], true);
    EXPECT_EQ(json::parse(r.body)["hasKey"], true);
    const std::string settingsFile = gw.dir / "ostrel_ai.json";
    EXPECT_EQ(modeOf(settingsFile) & 0777, 0600u);
    EXPECT_EQ(slurp(settingsFile).find(kKey), std::string::npos);
    EXPECT_NE(slurp(gw.dir / "ostrel_secrets.json").find("ondira.provider.local1.apiKey"), std::string::npos);

    // A cloud provider may not send its key over plain http.
    json cloud = providerBody(standIn);
    cloud["id"] = "cloud1";
    cloud["baseUrl"] = "http://api.example.com/v1";
    r = gw.send("POST", "/api/ai/providers", cloud.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body)["message"],
              "A cloud provider that needs an API key must use https:// (the key would travel in clear text).");

    standIn.script(json::array({{{"text", "ok"}},
                                {{"text", ""}, {"toolCalls", {{{"id", "t1"}, {"name", "ondira_probe"}, {"arguments", "{}"}}}}}}));
    r = gw.send("POST", "/api/ai/providers/local1/test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["message"], "The provider answered.");
    EXPECT_EQ(json::parse(r.body)["toolCalling"], "supported");

    r = gw.send("POST", "/api/ai/chat", chatBody("hello").dump());
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(json::parse(r.body)["message"],
              "Ondira Operator chat is switched off. An administrator turns it on in Vestrin > Ondira AI.");
    r = gw.send("PUT", "/api/ai/settings", json{{"features", {{"operatorChat", true}}}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;

    // Two requests a minute: the third is refused before the provider sees it.
    r = gw.send("PUT", "/api/ai/settings", json{{"perPrincipal", {{"requestsPerMinute", 2}}}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    standIn.reset();
    standIn.setDefault({{"text", "ok"}});
    EXPECT_EQ(gw.send("POST", "/api/ai/chat", chatBody("one").dump()).status, 200);
    EXPECT_EQ(gw.send("POST", "/api/ai/chat", chatBody("two").dump()).status, 200);
    const auto seen = standIn.log().size();
    r = gw.send("POST", "/api/ai/chat", chatBody("three").dump());
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.header("retry-after"), "60");
    EXPECT_EQ(json::parse(r.body)["message"], "You are limited to 2 Ondira requests per minute. Try again in a moment.");
    EXPECT_EQ(standIn.log().size(), seen);
    r = gw.send("PUT", "/api/ai/settings", json{{"perPrincipal", {{"requestsPerMinute", 0}}}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;

    standIn.reset();
    standIn.setDefault({{"text", "Pump 3 runs hot."}});
    r = gw.send("POST", "/api/ai/chat", chatBody(std::string("my key is ") + kKey + " why hot?").dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const json reply = json::parse(r.body);
    EXPECT_EQ(reply["aiGenerated"], true);
    EXPECT_EQ(reply["content"], "Pump 3 runs hot.");
    EXPECT_TRUE(reply["proposals"].is_array());
    const std::string sent = standIn.log().back()["body"].dump();
    EXPECT_NE(sent.find("my key is [REDACTED] why hot?"), std::string::npos) << sent;
    EXPECT_EQ(sent.find(kKey), std::string::npos);
    EXPECT_EQ(sqliteOutput(gw.dir / "ostrel_ai.db", "SELECT count(*) FROM transcripts WHERE body LIKE '%Pump 3 runs hot.%';"), "1\n");
    EXPECT_NE(sqliteOutput(gw.dir / "ostrel_audit.db", "SELECT target FROM audit_events WHERE action='AI_CHAT';")
                  .find("feature=operatorChat provider=local1 model=m1"),
              std::string::npos);

    // Streamed: event-stream frames through the front end.
    standIn.setDefault({{"deltas", {"Pump ", "3 ", "runs hot."}}});
    r = httpRequest(gw.url("/api/ai/chat"), {"-N", "-X", "POST", "-H", "Content-Type: application/json", "-H",
                                             "Authorization: Bearer " + gw.token, "-d", chatBody("stream?", true).dump()});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "text/event-stream");
    EXPECT_EQ(r.header("cache-control"), "no-cache");
    EXPECT_NE(r.body.find("event: delta\ndata: {\"text\":\"Pump \"}\n\n"), std::string::npos) << r.body;
    std::size_t done = 0;
    for (std::size_t p = 0; (p = r.body.find("event: done\n", p)) != std::string::npos; ++p) ++done;
    EXPECT_EQ(done, 1u) << r.body;

    // Eight streams whose provider pauses 5 s between pieces hold no web server thread.
    standIn.setDefault({{"deltas", {"a", "b"}}, {"pauseMs", 5000}});
    std::vector<std::future<HttpReply>> streams;
    for (int i = 0; i < 8; ++i)
        streams.push_back(std::async(std::launch::async, [&gw, i] {
            return httpRequest(gw.url("/api/ai/chat"),
                               {"-N", "--max-time", "60", "-X", "POST", "-H", "Content-Type: application/json", "-H",
                                "Authorization: Bearer " + gw.token, "-d",
                                json{{"feature", "operatorChat"}, {"sessionId", "s" + std::to_string(i)},
                                     {"messages", {{{"role", "user"}, {"content", "slow"}}}}, {"stream", true}}
                                    .dump()});
        }));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (standIn.log().size() < 2 + 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 3; ++i) {
        for (const char* path : {"/health/ready", "/api/tags/browse"}) {
            const auto start = std::chrono::steady_clock::now();
            const auto quick = gw.send("GET", path);
            EXPECT_LT(quick.status, 500) << path;
            EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << path;
        }
    }
    for (auto& f : streams) {
        const auto s = f.get();
        EXPECT_EQ(s.status, 200);
        EXPECT_NE(s.body.find("event: done"), std::string::npos) << s.body;
    }

}

TEST(AiChatProcessTest, RetriesAndRejectedKeys) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", providerBody(standIn).dump()).status, 201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings", json{{"features", {{"operatorChat", true}}}}.dump()).status, 200);
    standIn.script(json::array({{{"status", 503}}, {{"status", 503}}, {{"text", "recovered"}}}));
    auto r = gw.send("POST", "/api/ai/chat", chatBody("x").dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(gw.process->out().find("[AiProvider] 'local1' attempt 1 failed (PROVIDER_ERROR); retrying in "),
              std::string::npos);
    standIn.reset();
    standIn.script(json::array({{{"status", 401}}}));
    r = gw.send("POST", "/api/ai/chat", chatBody("x").dump());
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(json::parse(r.body)["error"], "PROVIDER_REJECTED");
    EXPECT_EQ(standIn.log().size(), 1u);
}

TEST(AiChatProcessTest, AProviderKeyGoesOnlyWhereItWasEnteredFor) {
    LlmStandIn first, second;
    SignedInGateway gw(
        LlmStandIn::reachableFrom({{"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", json::array()}}})}}));
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", providerBody(first).dump()).status, 201);
    const auto hasKey = [&] { return json::parse(gw.send("GET", "/api/ai/providers").body)["providers"][0]["hasKey"]; };
    const auto lastUpdate = [&] {
        return sqliteOutput(gw.dir / "ostrel_audit.db",
                            "SELECT target FROM audit_events WHERE action='AI_PROVIDER_UPDATE' ORDER BY rowid DESC LIMIT 1;");
    };

    // Pointed elsewhere without a new key: the stored key is dropped, audited, and the new address never sees it.
    auto r = gw.send("PUT", "/api/ai/providers/local1", json{{"baseUrl", second.baseUrl() + "/v1"}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["hasKey"], false);
    EXPECT_EQ(lastUpdate(), "id=local1 locality=cloud key=dropped\n");
    second.setDefault({{"text", "ok"}});
    gw.send("POST", "/api/ai/providers/local1/test");
    EXPECT_EQ(second.log().dump().find(kKey), std::string::npos);
    // A new key in the same request stays; a change of path or model keeps it.
    r = gw.send("PUT", "/api/ai/providers/local1", json{{"baseUrl", first.baseUrl() + "/v1"}, {"apiKey", kKey}}.dump());
    EXPECT_EQ(json::parse(r.body)["hasKey"], true);
    EXPECT_EQ(lastUpdate(), "id=local1 locality=cloud key=set\n");
    r = gw.send("PUT", "/api/ai/providers/local1", json{{"baseUrl", first.baseUrl() + "/v2"}, {"model", "m2"}}.dump());
    EXPECT_EQ(json::parse(r.body)["hasKey"], true);
    // A proxy is an address the key would travel through.
    r = gw.send("PUT", "/api/ai/providers/local1", json{{"proxyUrl", "http://127.0.0.1:9"}}.dump());
    EXPECT_EQ(json::parse(r.body)["hasKey"], false);
    ASSERT_EQ(gw.send("PUT", "/api/ai/providers/local1", json{{"proxyUrl", ""}, {"apiKey", kKey}}.dump()).status, 200);

    // Plain http carries a key only to this machine, whatever the locality.
    for (const char* locality : {"private", "local"}) {
        r = gw.send("PUT", "/api/ai/providers/local1",
                    json{{"locality", locality}, {"expectsKey", true}, {"baseUrl", "http://192.0.2.10/v1"}, {"apiKey", kKey}}.dump());
        EXPECT_EQ(r.status, 400) << locality;
        EXPECT_EQ(json::parse(r.body)["message"], "A provider that needs an API key must use https:// unless it runs on "
                                                  "this machine (the key would travel in clear text).");
    }
    EXPECT_EQ(hasKey(), true);

    // A restored section that points the provider elsewhere restores it without the key.
    json backup = json::parse(gw.send("GET", "/api/config/backup").body);
    ASSERT_TRUE(backup.contains("ondira")) << backup.dump();
    backup["ondira"]["settings"]["providers"][0]["baseUrl"] = second.baseUrl() + "/v1";
    r = gw.send("POST", "/api/config/restore", backup.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["ondira"], "restored");
    EXPECT_EQ(hasKey(), false);
    EXPECT_EQ(json::parse(gw.send("GET", "/api/ai/providers").body)["providers"][0]["baseUrl"], second.baseUrl() + "/v1");
}

TEST(AiChatProcessTest, TheProviderFollowsTheOutboundDestinationRules) {
    LlmStandIn standIn;
    standIn.setDefault({{"text", "ok"}});
    SignedInGateway gw;  // outbound HTTP as it comes: loopback is not reachable
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", providerBody(standIn).dump()).status, 201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings", json{{"features", {{"operatorChat", true}}}}.dump()).status, 200);
    auto r = gw.send("POST", "/api/ai/chat", chatBody("x").dump());
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(json::parse(r.body)["message"],
              "Could not reach the provider: the outbound HTTP settings refuse it (127.0.0.1 is a loopback address; "
              "only an allow-list address or CIDR entry can permit it).");
    r = gw.send("POST", "/api/ai/providers/local1/test");
    EXPECT_EQ(json::parse(r.body)["ok"], false) << r.body;
    EXPECT_TRUE(standIn.log().empty());
    // Allowed where the policy allows it.
    r = gw.send("PUT", "/api/config/outbound-http", json{{"allow", {"127.0.0.1"}}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    r = gw.send("POST", "/api/ai/chat", chatBody("x").dump());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(standIn.log().size(), 1u);
}

TEST(AiChatProcessTest, BrokenSettingsFileIsReportedAndKept) {
    SignedInGateway probe;  // the data folder of a first run, then a restart on a broken file
    const std::string dataDir = probe.dir.path();
    probe.process->signal(SIGTERM);
    probe.process->wait();
    spit(probe.dir / "ostrel_ai.json", "{");
    Process again({kestorBinary(), "--data-dir", dataDir},
                  {{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""}, {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
    ASSERT_TRUE(again.waitForOutput("gate OPEN")) << again.err();
    const json login = {{"username", "admin"}, {"password", "correct horse"}};
    auto r = httpRequest(probe.url("/api/auth/login"), {"-X", "POST", "-H", "Content-Type: application/json", "-d", login.dump()});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string token = json::parse(r.body)["token"];
    r = httpRequest(probe.url("/api/ai/status"), {"-H", "Authorization: Bearer " + token});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string loadError = json::parse(r.body)["settingsFileError"];
    EXPECT_FALSE(loadError.empty());
    r = httpRequest(probe.url("/api/ai/settings"), {"-X", "PUT", "-H", "Content-Type: application/json", "-H",
                                                    "Authorization: Bearer " + token, "-d", R"({"maxToolSteps":3})"});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(json::parse(r.body)["message"], "The Ondira settings file failed to load (" + loadError +
                                                  ") and will not be written over. Fix or remove it first.");
    EXPECT_EQ(slurp(probe.dir / "ostrel_ai.json"), "{");
    again.signal(SIGTERM);
    again.wait();
}

TEST(AiChatProcessTest, QueuedChatsAreAnsweredStoppingAtShutdown) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", providerBody(standIn).dump()).status, 201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings",
                      json{{"features", {{"operatorChat", true}}}, {"perPrincipal", {{"requestsPerMinute", 0}}},
                           {"sessionRequestsPerMinute", 0}}
                          .dump())
                  .status,
              200);
    standIn.setDefault({{"silenceMs", 8000}});
    std::vector<std::future<HttpReply>> chats;
    const auto launch = [&] {
        chats.push_back(std::async(std::launch::async, [&gw] { return gw.send("POST", "/api/ai/chat", chatBody("wait").dump()); }));
    };
    for (int i = 0; i < 4; ++i) launch();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (standIn.log().size() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(standIn.log().size(), 4u);  // every model worker is busy
    for (int i = 0; i < 2; ++i) launch();
    // The two wait in the queue once the front end has handed them on to the web server behind
    // it (on the gateway's other listening port); the provider never sees them.
    const auto relayed = [&] {
        const std::string owner = "pid=" + std::to_string(gw.process->pid()) + ",";
        std::string filter;
        std::istringstream listening(runProcess({"/usr/bin/ss", "-Hltnp"}).out);
        for (std::string line; std::getline(listening, line);) {
            std::istringstream fields(line);
            std::string state, recvQ, sendQ, local;
            fields >> state >> recvQ >> sendQ >> local;
            const std::string port = local.substr(local.rfind(':') + 1);
            if (line.find(owner) == std::string::npos || port == std::to_string(gw.port)) continue;
            filter += (filter.empty() ? "" : " or ") + std::string("dport = :") + port;
        }
        if (filter.empty()) return std::ptrdiff_t{0};
        const auto out = runProcess({"/usr/bin/ss", "-Htn", "state", "established", "( " + filter + " )"}).out;
        return std::count(out.begin(), out.end(), '\n');
    };
    while (relayed() < 6 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_GE(relayed(), 6);
    gw.process->signal(SIGTERM);
    int stopping = 0;
    std::string answers;
    for (auto& f : chats) {
        const auto r = f.get();
        answers += std::to_string(r.status) + " " + r.body + "\n";
        if (r.status == 503 && json::parse(r.body)["error"] == "STOPPING") ++stopping;
        else EXPECT_TRUE(r.status == 499 || r.status == 503) << r.status << " " << r.body;
    }
    EXPECT_GE(stopping, 2) << answers;
    EXPECT_EQ(gw.process->wait(), 0);
}

}  // namespace
}  // namespace ostrel::test
