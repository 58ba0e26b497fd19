// The assistant through the real gateway: providers, settings, chat (JSON and
// streamed through the front end), limits, the settings file and shutdown,
// against the loopback provider stand-in.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <future>

#include "support/AuditHold.h"
#include "support/HeldRequests.h"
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

// A further administrator, signed in; its token.
std::string signedInUser(const SignedInGateway& gw, const std::string& name) {
    const json user = {{"username", name}, {"password", "correct horse battery"}};
    json created = user;
    created["role"] = "Admin";
    EXPECT_LT(gw.send("POST", "/api/config/users", created.dump()).status, 300);
    const auto r = httpRequest(gw.url("/api/auth/login"),
                               {"-X", "POST", "-H", "Content-Type: application/json", "-d", user.dump()});
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false).value("token", "");
}

HttpReply chatAs(const SignedInGateway& gw, const std::string& token, const json& body,
                 std::vector<std::string> curlArgs = {}) {
    std::vector<std::string> args = {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                                     "Authorization: Bearer " + token, "-d", body.dump()};
    if (body.value("stream", false)) args.insert(args.begin(), "-N");
    args.insert(args.end(), curlArgs.begin(), curlArgs.end());
    return httpRequest(gw.url("/api/ai/chat"), args);
}

TEST(AiChatProcessTest, ProvidersChatStreamsAndLimits) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    EXPECT_NE(gw.process->out().find("[AiService] Ondira registered: tool pool 4 thread(s) queue 32, model pool 4 "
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

    // Eight streams of four people whose provider pauses 5 s between pieces hold no web server thread.
    standIn.setDefault({{"deltas", {"a", "b"}}, {"pauseMs", 5000}});
    std::vector<std::string> people;
    for (int i = 0; i < 4; ++i) people.push_back(signedInUser(gw, "streamer" + std::to_string(i)));
    std::vector<std::future<HttpReply>> streams;
    for (int i = 0; i < 8; ++i)
        streams.push_back(std::async(std::launch::async, [&gw, &people, i] {
            return chatAs(gw, people[i / 2], chatBody("slow", true), {"--max-time", "60"});
        }));
    // Three model workers take chats (the fourth is kept for alarm agents); the other five wait.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (standIn.log().size() < 2 + 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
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

// A provider that stalls: twenty streams of one person get two places; another
// person is still served; clients that leave cancel their chats, which frees
// the workers at once.
TEST(AiChatProcessTest, OneCallerCannotTakeEveryWorker) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", providerBody(standIn).dump()).status, 201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings",
                      json{{"features", {{"operatorChat", true}}}, {"perPrincipal", {{"requestsPerMinute", 0}}},
                           {"sessionRequestsPerMinute", 0}}
                          .dump())
                  .status,
              200);
    const std::string bea = signedInUser(gw, "bea");
    standIn.setDefault({{"silenceMs", 60000}});
    // The clients give up after a few seconds, as a closed browser tab does.
    std::vector<std::future<HttpReply>> streams;
    for (int i = 0; i < 20; ++i)
        streams.push_back(std::async(std::launch::async, [&gw] {
            return chatAs(gw, gw.token, chatBody("stalled", true), {"--max-time", "4"});
        }));
    const auto reached = std::chrono::steady_clock::now() + 30s;
    while (standIn.log().size() < 2 && std::chrono::steady_clock::now() < reached) std::this_thread::sleep_for(20ms);
    // Someone else is still served while the first person's two chats wait on the provider.
    EXPECT_EQ(chatAs(gw, bea, chatBody("mine", true), {"--max-time", "2"}).status, 200);
    int admitted = 0, busy = 0;
    for (auto& f : streams) {
        const auto r = f.get();
        if (r.status == 200) ++admitted;
        else if (r.status == 503 && r.body.find("You already have 2 Ondira chats in progress.") != std::string::npos)
            ++busy;
        else ADD_FAILURE() << r.status << " " << r.body;
    }
    EXPECT_EQ(admitted, 2);
    EXPECT_EQ(busy, 18);
    // The two cancelled chats gave their places and workers back: both people are answered at once.
    const auto cancelled = [&] {
        return sqliteOutput(gw.dir / "ostrel_audit.db",
                            "SELECT count(*) FROM audit_events WHERE action='AI_CHAT' AND target LIKE '%error=CANCELLED%';");
    };
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (cancelled() != "3\n" && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(cancelled(), "3\n");
    standIn.script(json::array({{{"text", "for admin"}}, {{"text", "for bea"}}}));
    auto r = gw.send("POST", "/api/ai/chat", chatBody("again").dump());
    EXPECT_EQ(r.status, 200) << r.body;
    r = chatAs(gw, bea, chatBody("me too"));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(standIn.log().size(), 5u);
}

// Budgets: a call that reached the provider counts even when its client left,
// reported counts are capped, concurrent calls cannot pass on the same room,
// and usage that cannot be read refuses instead of reading as none.
TEST(AiChatProcessTest, BudgetsHoldConcurrentCallsAndFailClosed) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", providerBody(standIn).dump()).status, 201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings",
                      json{{"features", {{"operatorChat", true}}}, {"perPrincipal", {{"requestsPerMinute", 0}}},
                           {"sessionRequestsPerMinute", 0}}
                          .dump())
                  .status,
              200);
    const std::string db = gw.dir / "ostrel_ai.db";
    const auto usageOf = [&](const std::string& who) {
        return sqliteOutput(db, "SELECT calls || ' ' || prompt_tokens || ' ' || completion_tokens FROM usage WHERE "
                                "principal='" + who + "';");
    };

    // A client that leaves after the first piece is still charged for the request it sent.
    const std::string dee = signedInUser(gw, "dee");
    standIn.setDefault({{"deltas", {"first", "second"}}, {"pauseMs", 20000}, {"usage", "none"}});
    EXPECT_EQ(chatAs(gw, dee, chatBody("leave early", true), {"--max-time", "2"}).status, 200);
    const auto charged = std::chrono::steady_clock::now() + 30s;
    while (usageOf("dee").empty() && std::chrono::steady_clock::now() < charged) std::this_thread::sleep_for(50ms);
    const std::string deeUsage = usageOf("dee");
    ASSERT_TRUE(deeUsage.starts_with("1 ")) << deeUsage;
    EXPECT_NE(deeUsage.substr(2, 2), "0 ") << deeUsage;

    // A provider that reports absurd counts is counted for a capped amount, never a negative one.
    const std::string eve = signedInUser(gw, "eve");
    standIn.setDefault({{"text", "ok"}, {"usage", {{"prompt", 18446744073709551615ull}, {"completion", 18446744073709551615ull}}}});
    EXPECT_EQ(chatAs(gw, eve, chatBody("count me")).status, 200);
    EXPECT_EQ(usageOf("eve"), "1 10000000 10000000\n");

    // 50 tokens left of the provider's day: of six concurrent chats only one reaches it.
    const auto usedToday =
        std::stoll(sqliteOutput(db, "SELECT SUM(prompt_tokens + completion_tokens) FROM usage WHERE provider='local1';"));
    json budgeted = providerBody(standIn);
    budgeted["budget"] = {{"dailyTokens", usedToday + 50}};
    ASSERT_EQ(gw.send("PUT", "/api/ai/providers/local1", budgeted.dump()).status, 200);
    standIn.reset();
    standIn.setDefault({{"text", "slow"}, {"silenceMs", 2000}, {"usage", {{"prompt", 40}, {"completion", 10}}}});
    std::vector<std::string> people = {gw.token, signedInUser(gw, "fay"), signedInUser(gw, "gus")};
    std::vector<std::future<HttpReply>> chats;
    for (int i = 0; i < 6; ++i)
        chats.push_back(std::async(std::launch::async, [&, i] { return chatAs(gw, people[i % 3], chatBody("race")); }));
    int answered = 0, refused = 0;
    for (auto& f : chats) {
        const auto r = f.get();
        if (r.status == 200) ++answered;
        else if (r.status == 429 && r.body.find("BUDGET_EXCEEDED") != std::string::npos) ++refused;
        else ADD_FAILURE() << r.status << " " << r.body;
    }
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(standIn.log().size(), 1u);
    budgeted["budget"] = {{"dailyTokens", 0}};
    ASSERT_EQ(gw.send("PUT", "/api/ai/providers/local1", budgeted.dump()).status, 200);

    // Usage that cannot be read refuses a budgeted call before the provider sees it.
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings",
                      json{{"perPrincipal", {{"dailyTokens", 1000000}, {"requestsPerMinute", 0}}}}.dump())
                  .status,
              200);
    sqliteOutput(db, "DROP TABLE usage;");
    standIn.reset();
    standIn.setDefault({{"text", "ok"}});
    const auto r = chatAs(gw, signedInUser(gw, "hal"), chatBody("no records"));
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), "UNAVAILABLE") << r.body;
    EXPECT_EQ(standIn.log().size(), 0u);
}

// A model that answers with a thousand tool calls: eight run, and neither the
// next request nor the stored transcript carries the rest.
TEST(AiChatProcessTest, ToolCallSpamIsNotKept) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", providerBody(standIn).dump()).status, 201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings", json{{"features", {{"operatorChat", true}}}}.dump()).status, 200);
    json calls = json::array();
    for (int i = 0; i < 1000; ++i)
        calls.push_back({{"id", "c" + std::to_string(i)}, {"name", "list_tags"}, {"arguments", "{}"}});
    standIn.script(json::array({{{"text", ""}, {"toolCalls", calls}}, {{"text", "done"}}}));
    const auto r = gw.send("POST", "/api/ai/chat", chatBody("spam").dump());
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(standIn.log().size(), 2u);
    const json resent = standIn.log()[1]["body"]["messages"];
    EXPECT_EQ(std::count_if(resent.begin(), resent.end(), [](const json& m) { return m["role"] == "tool"; }), 9);
    const std::string stored = sqliteOutput(gw.dir / "ostrel_ai.db", "SELECT length(body) FROM transcripts;");
    EXPECT_LT(std::stoll(stored), 200000) << stored;
}

// A transcript export that matches nothing is an empty export, and no export leaves files behind.
TEST(AiChatProcessTest, TranscriptExportsEmptyOrNot) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", providerBody(standIn).dump()).status, 201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings", json{{"features", {{"operatorChat", true}}}}.dump()).status, 200);
    standIn.setDefault({{"text", "kept"}});
    ASSERT_EQ(gw.send("POST", "/api/ai/chat", chatBody("keep this").dump()).status, 200);
    auto r = gw.send("GET", "/api/ai/transcripts/export?principal=nobody");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["count"], 0);
    EXPECT_EQ(json::parse(r.body)["transcripts"], json::array());
    r = gw.send("GET", "/api/ai/transcripts/export");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["count"], 1);
    for (const auto& entry : std::filesystem::directory_iterator(gw.dir / "ondira-exports"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("rows-")) << entry.path();
}

// An export whose last bytes do not reach the disk (a full disk, here a file size limit that
// leaves the file one byte short) is answered as failed, never sent cut short as a download.
TEST(AiChatProcessTest, ATranscriptExportTheDiskCannotHoldIsAFailure) {
    // The gateway inherits the ignored signal: a write past the limit then fails instead of killing it.
    struct IgnoredSignal {
        void (*before)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ~IgnoredSignal() { std::signal(SIGXFSZ, before); }
    } ignored;
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", providerBody(standIn).dump()).status, 201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings", json{{"features", {{"operatorChat", true}}}}.dump()).status, 200);
    // Replies long enough that the export outgrows the gateway's output files, which the limit holds for too.
    std::string reply = "kept";
    for (int i = 0; i < 700; ++i) reply += " the pump runs at speed.";
    standIn.setDefault({{"text", reply}});
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(gw.send("POST", "/api/ai/chat", chatBody("keep this " + std::to_string(i)).dump()).status, 200);
    auto whole = gw.send("GET", "/api/ai/transcripts/export");
    ASSERT_EQ(whole.status, 200) << whole.body.substr(0, 300);
    ASSERT_EQ(json::parse(whole.body, nullptr, false).value("count", 0), 8);

    const rlimit limit{whole.body.size() - 1, RLIM_INFINITY}, unlimited{RLIM_INFINITY, RLIM_INFINITY};
    // The export's own failure line must still fit in the output under the limit.
    ASSERT_LT(gw.process->out().size() + gw.process->err().size() + 16384, limit.rlim_cur);
    ASSERT_EQ(::prlimit(gw.process->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    const auto cut = gw.send("GET", "/api/ai/transcripts/export");
    ASSERT_EQ(::prlimit(gw.process->pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);
    EXPECT_EQ(cut.status, 500) << cut.body.size() << " bytes";
    const json answer = json::parse(cut.body, nullptr, false);
    EXPECT_TRUE(answer.is_object() && answer.value("error", "") == "INTERNAL") << cut.body.substr(0, 300);
    // It was the export file that could not be written, not another of the gateway's files.
    EXPECT_TRUE(gw.process->waitForOutput("The transcript export failed: cannot write the export file",
                                          std::chrono::seconds(30)));

    // Nothing of the failed export stays beside the whole one.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(gw.dir / "ondira-exports")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("rows-")) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(gw.send("GET", "/api/ai/transcripts/export").status, 200);
}

// A purge, an export, a listing, a read or a usage report the store could not carry out is
// answered as failed, not as nothing left to remove, to export, to list or to show, or no usage.
TEST(AiChatProcessTest, ATranscriptPurgeThatFailsSaysSo) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", providerBody(standIn).dump()).status, 201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings", json{{"features", {{"operatorChat", true}}}}.dump()).status, 200);
    standIn.setDefault({{"text", "kept"}});
    ASSERT_EQ(gw.send("POST", "/api/ai/chat", chatBody("keep this").dump()).status, 200);
    auto r = gw.send("DELETE", "/api/ai/transcripts");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["removed"], 1);
    // An empty store is still an answer of nothing.
    for (const auto& [path, list] : {std::pair<std::string, std::string>{"/api/ai/transcripts", "transcripts"},
                                     {"/api/ai/agents/runs", "runs"}}) {
        r = gw.send("GET", path);
        ASSERT_EQ(r.status, 200) << path << " " << r.body;
        EXPECT_EQ(json::parse(r.body)[list], json::array()) << path << " " << r.body;
    }
    // The chat's usage is kept after its transcript went.
    r = gw.send("GET", "/api/ai/usage");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["daily"].size(), 1u) << r.body;
    // A run whose transcript is gone is shown without it; a run that is not there is not found.
    const std::string db = gw.dir / "ostrel_ai.db";
    const std::string run = "/api/ai/agents/runs/" +
        std::to_string(std::stoll(sqliteOutput(db, "INSERT INTO agent_runs (agent, started, outcome, transcript_id) "
                                                   "VALUES ('a', '2024-01-01T00:00:00Z', 'done', 999); "
                                                   "SELECT last_insert_rowid();")));
    r = gw.send("GET", run);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(json::parse(r.body).contains("transcript")) << r.body;
    r = gw.send("GET", run + "0");
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), "NOT_FOUND") << r.body;
    // A transcript that cannot be read is not left out as if it were gone.
    sqliteOutput(db, "DROP TABLE transcripts;");
    r = gw.send("GET", run);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), "INTERNAL") << r.body;
    sqliteOutput(db, "DROP TABLE agent_runs; DROP TABLE usage;");
    for (const auto& [method, path] : {std::pair<std::string, std::string>{"DELETE", "/api/ai/transcripts"},
                                       {"DELETE", "/api/ai/transcripts?olderThanDays=0"},
                                       {"GET", "/api/ai/transcripts/export"},
                                       {"GET", "/api/ai/transcripts"},
                                       {"GET", "/api/ai/transcripts?limit=5&before=9&principal=admin"},
                                       {"GET", "/api/ai/agents/runs"},
                                       {"GET", "/api/ai/agents/runs?limit=5&before=9&agent=a&alarmId=b"},
                                       {"GET", run},
                                       {"GET", "/api/ai/usage"}}) {
        r = gw.send(method, path);
        EXPECT_EQ(r.status, 500) << method << " " << path << " " << r.body;
        EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), "INTERNAL") << r.body;
    }
    for (const auto& entry : std::filesystem::directory_iterator(gw.dir / "ondira-exports"))
        ADD_FAILURE() << "left behind: " << entry.path();
}

// An operator chat's limits follow the signed-in session, whatever conversation
// id the client sends, and the chat route serves only its chat features.
TEST(AiChatProcessTest, OperatorChatLimitsFollowTheSignedInSession) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", providerBody(standIn).dump()).status, 201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings",
                      json{{"features", {{"operatorChat", true}, {"summaries", true}}},
                           {"perPrincipal", {{"requestsPerMinute", 0}}}, {"sessionRequestsPerMinute", 2}}
                          .dump())
                  .status,
              200);
    standIn.setDefault({{"text", "ok"}});
    json body = chatBody("one");
    body["sessionId"] = "a";
    EXPECT_EQ(gw.send("POST", "/api/ai/chat", body.dump()).status, 200);
    body["sessionId"] = "b";
    EXPECT_EQ(gw.send("POST", "/api/ai/chat", body.dump()).status, 200);
    for (const json& id : {json(""), json("c")}) {
        json again = chatBody("three");
        if (!id.get<std::string>().empty()) again["sessionId"] = id;
        const auto r = gw.send("POST", "/api/ai/chat", again.dump());
        EXPECT_EQ(r.status, 429) << r.body;
        EXPECT_EQ(json::parse(r.body, nullptr, false).value("message", ""),
                  "This session is limited to 2 Ondira requests per minute. Try again in a moment.");
    }
    // Another sign-in is another session.
    EXPECT_EQ(chatAs(gw, signedInUser(gw, "ivy"), chatBody("mine")).status, 200);

    for (const char* feature : {"summaries", "agents"}) {
        json other = chatBody("full tool chat please");
        other["feature"] = feature;
        const auto r = gw.send("POST", "/api/ai/chat", other.dump());
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_NE(json::parse(r.body, nullptr, false).value("message", "").find("not chat"), std::string::npos) << r.body;
    }
    EXPECT_EQ(standIn.log().size(), 3u);
}

// Twenty summaries asked at once by one person: two are admitted and gathered,
// the others are refused before any data is gathered.
TEST(AiChatProcessTest, SummariesAreAdmittedBeforeTheyGather) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", providerBody(standIn).dump()).status, 201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings",
                      json{{"features", {{"summaries", true}}}, {"perPrincipal", {{"requestsPerMinute", 0}}}}.dump())
                  .status,
              200);
    standIn.setDefault({{"silenceMs", 60000}});
    const json body = {{"scope", {{"kind", "alarmGroup"}, {"id", "*"}}}, {"refresh", true}};
    std::vector<std::future<HttpReply>> asked;
    for (int i = 0; i < 20; ++i)
        asked.push_back(std::async(std::launch::async, [&] {
            return httpRequest(gw.url("/api/ai/summary"),
                               {"--max-time", "4", "-X", "POST", "-H", "Content-Type: application/json", "-H",
                                "Authorization: Bearer " + gw.token, "-d", body.dump()});
        }));
    int busy = 0, waiting = 0;
    for (auto& f : asked) {
        const auto r = f.get();
        if (r.status == 503 && r.body.find("You already have 2 Ondira chats in progress.") != std::string::npos) ++busy;
        else if (r.status == 0) ++waiting;  // still waiting on the provider when the client gave up
        else ADD_FAILURE() << r.status << " " << r.body;
    }
    EXPECT_EQ(busy, 18);
    EXPECT_EQ(waiting, 2);
    EXPECT_EQ(standIn.log().size(), 2u);
}

// Replies nested 200,000 levels deep, from both dialects, as one body, as a
// stream chunk and as a model's tool arguments: refused, and the gateway stays up.
TEST(AiChatProcessTest, DeepProviderRepliesAreRefused) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    json anthropic = providerBody(standIn);
    anthropic["id"] = "local2";
    anthropic["baseUrl"] = standIn.baseUrl();
    anthropic["apiStyle"] = "anthropic";
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", providerBody(standIn).dump()).status, 201);
    ASSERT_EQ(gw.send("POST", "/api/ai/providers", anthropic.dump()).status, 201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings",
                      json{{"features", {{"operatorChat", true}}}, {"perPrincipal", {{"requestsPerMinute", 0}}},
                           {"sessionRequestsPerMinute", 0}}
                          .dump())
                  .status,
              200);
    const auto streamed = [&](const json& body) {
        return httpRequest(gw.url("/api/ai/chat"), {"-N", "-X", "POST", "-H", "Content-Type: application/json", "-H",
                                                    "Authorization: Bearer " + gw.token, "-d", body.dump()});
    };
    for (const std::string provider : {"local1", "local2"}) {
        SCOPED_TRACE(provider);
        ASSERT_EQ(gw.send("PUT", "/api/ai/settings", json{{"defaultProviderId", provider}}.dump()).status, 200);
        standIn.reset();
        standIn.script(json::array({{{"deepArguments", 200000}}}));
        auto r = gw.send("POST", "/api/ai/chat", chatBody("deep body").dump());
        EXPECT_EQ(r.status, 502) << r.body;
        EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), "PROVIDER_BAD_RESPONSE") << r.body;

        standIn.script(json::array({{{"deepChunk", 200000}}}));
        r = streamed(chatBody("deep chunk", true));
        EXPECT_NE(r.body.find("event: error\ndata: {\"error\":\"PROVIDER_BAD_RESPONSE\""), std::string::npos) << r.body;

        // Deep arguments inside a streamed tool call: the call is refused and the model told so.
        standIn.reset();
        standIn.script(json::array({{{"text", ""}, {"deepArguments", 200000}}, {{"text", "Could not read."}}}));
        r = streamed(chatBody("deep arguments", true));
        if (provider == "local1") {
            EXPECT_NE(r.body.find("event: done"), std::string::npos) << r.body;
            ASSERT_EQ(standIn.log().size(), 2u);
            EXPECT_NE(standIn.log()[1]["body"].dump().find("BAD_ARGUMENTS"), std::string::npos);
        } else {
            // The Messages dialect rebuilds the tool input itself, so the reply is refused whole.
            EXPECT_NE(r.body.find("\"error\":\"PROVIDER_BAD_RESPONSE\""), std::string::npos) << r.body;
        }
    }
    EXPECT_EQ(gw.send("GET", "/health/ready").status, 200);
    EXPECT_FALSE(gw.process->poll().has_value());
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
    // The provider answers nothing before the stop, however long the test takes to get there.
    standIn.setDefault({{"silenceMs", 150000}});
    const std::string bea = signedInUser(gw, "bea"), cy = signedInUser(gw, "cy");
    // Each chat waits for its answer until well after the stop, not for a web request's usual 10 s.
    const auto launch = [&](std::vector<std::future<HttpReply>>& into, const std::string& token) {
        into.push_back(std::async(std::launch::async,
                                  [&gw, token] { return chatAs(gw, token, chatBody("wait"), {"--max-time", "120"}); }));
    };
    std::vector<std::future<HttpReply>> running, beaQueued, cyQueued;
    for (const std::string& token : {gw.token, gw.token, bea}) launch(running, token);
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (standIn.log().size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(standIn.log().size(), 3u);  // every model worker that takes chats is busy
    // A caller has at most two chats in progress, queued ones included: one more than that is
    // refused at once, and that refusal shows the others are in the queue. Bea has one running.
    for (int i = 0; i < 2; ++i) launch(beaQueued, bea);
    for (int i = 0; i < 3; ++i) launch(cyQueued, cy);
    const auto errorOf = [](const HttpReply& r) {
        const json body = json::parse(r.body, nullptr, false);
        return body.is_object() ? body.value("error", "") : std::string();
    };
    const auto refusedOne = [&](std::vector<std::future<HttpReply>>& chats) {
        for (auto it = chats.begin(); it != chats.end(); ++it) {
            if (it->wait_for(0s) != std::future_status::ready) continue;
            const auto r = it->get();
            chats.erase(it);
            EXPECT_EQ(r.status, 503) << r.body;
            EXPECT_EQ(errorOf(r), "BUSY") << r.body;
            return true;
        }
        return false;
    };
    bool beaFull = false, cyFull = false;
    while (!(beaFull && cyFull) && std::chrono::steady_clock::now() < deadline) {
        beaFull = beaFull || refusedOne(beaQueued);
        cyFull = cyFull || refusedOne(cyQueued);
        if (!(beaFull && cyFull)) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(beaFull && cyFull);
    EXPECT_EQ(standIn.log().size(), 3u);  // the queued ones never reached the provider
    gw.process->signal(SIGTERM);
    std::string answers;
    const auto answer = [&](std::future<HttpReply>& f) {
        const auto r = f.get();
        answers += std::to_string(r.status) + " " + r.body + "\n";
        return std::pair{r.status, errorOf(r)};
    };
    int stopping = 0;
    for (auto* queued : {&beaQueued, &cyQueued})
        for (auto& f : *queued)
            if (answer(f) == std::pair{503, std::string("STOPPING")}) ++stopping;
    EXPECT_EQ(stopping, 3) << answers;
    for (auto& f : running) {
        const int status = answer(f).first;
        EXPECT_TRUE(status == 499 || status == 503) << answers;
    }
    EXPECT_EQ(gw.process->wait(), 0);
}

// A refused chat, summary or editor request is answered once its audit row is stored, and none
// waits for it on an event loop: with the audit writer held, 32 of them (the features are off)
// leave /health answered. (They once waited there, up to a minute each.)
TEST(AiChatProcessTest, RefusalsWaitingForTheAuditTrailHoldNoEventLoop) {
    SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", "AI_"}});
    const std::pair<const char*, json> kinds[] = {
        {"/api/ai/chat", chatBody("hello")},
        {"/api/ai/summary", {{"scope", {{"kind", "tagFolder"}, {"id", "Line"}}}}},
        {"/api/ai/assist", {{"editor", "script"}, {"action", "explain"}, {"text", "x = 1"}}},
    };
    std::vector<HeldRequests::Request> requests;
    for (int i = 0; i < 33; ++i) requests.push_back({"POST", kinds[i % 3].first, kinds[i % 3].second.dump()});
    HeldRequests held(gw.port, gw.token, requests);
    expectAuditWaitsHoldNoEventLoop(gw, {&held}, "an Ondira refusal");
    if (HasFatalFailure()) return;
    // The refusal, the lane's busy answer (past the caller's share, or at the stop), or none at the stop.
    for (const auto& reply : held.join())
        EXPECT_TRUE(reply.status == 403 || reply.status == 503 || reply.status == 0) << reply.text.substr(0, 300);
}

}  // namespace
}  // namespace ostrel::test
