// The real gateway with a backlog of large project saves in flight: the light
// routes and another user's reads and saves are answered while most of
// those saves are still waiting, and UDT writes wait for them off the event loops.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "config/ProjectInheritance.h"
#include "support/AuditHold.h"
#include "support/HeldRequests.h"
#include "support/Http.h"
#include "support/SignedInGateway.h"
#include "support/WholeRequest.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

// Three administrators, each with their share of saves in flight (a user's sessions share one).
constexpr int kSessions = 3;
constexpr int kSavesEach = 8;
constexpr int kSaves = kSessions * kSavesEach;
constexpr auto kDeadline = std::chrono::seconds(300);
// Users of the UDT writes, each with eight: their share of the write lane is 16.
constexpr std::size_t kUdtSessions = 4;

// A project body of about `bytes`: many screens of many labels.
std::string largeProject(std::size_t bytes, int mark) {
    json screens = json::array();
    std::size_t size = 0;
    for (int i = 0; size < bytes; ++i) {
        json children = json::array();
        for (int c = 0; c < 400; ++c)
            children.push_back({{"id", "c" + std::to_string(c)},
                                {"type", "label"},
                                {"props", {{"text", "Motor " + std::to_string(c)}, {"mark", mark}}}});
        json screen = {{"name", "Screen" + std::to_string(i)}, {"root", {{"id", "root"}, {"children", children}}}};
        size += screen.dump().size();
        screens.push_back(std::move(screen));
    }
    return json{{"screens", screens}}.dump();
}

int saveWhole(int port, const std::string& token, const std::string& project, const std::string& body,
              const std::function<void()>& onSent = {}) {
    return requestWhole(port, "POST", token, "/api/projects/" + project, body, onSent).status;
}

const std::string kAuditWaitSignIn =
    json{{"username", "reports"}, {"password", "ftp-Pass-3"}, {"url", "sftp://127.0.0.1:9"}}.dump();

std::string ftpCredentialPath(int i) { return "/api/config/report-ftp-credentials/site-" + std::to_string(i); }

}  // namespace

TEST(ProjectFairnessProcess, ABacklogOfLargeSavesHoldsUpNeitherLightRoutesNorAnotherUser) {
    SignedInGateway gw;
    const std::string other = gw.signInAs("other");
    ASSERT_FALSE(other.empty());
    const std::vector<std::string> backlog = gw.administrators(kSessions);
    ASSERT_EQ(saveWhole(gw.port, gw.token, "Big", largeProject(2u << 20, 0)), 200);
    std::vector<std::string> udts{"Motor"};
    for (std::size_t s = 0; s < kUdtSessions; ++s)
        for (int i = 0; i < 2; ++i) udts.push_back("Spare" + std::to_string(s) + "_" + std::to_string(i));
    for (const auto& name : udts)
        ASSERT_EQ(requestWhole(gw.port, "POST", other, "/api/udts",
                               json{{"name", name}, {"members", {{{"name", "Speed"}, {"type", "double"}}}}}.dump())
                      .status,
                  200);

    std::mutex m;
    std::condition_variable changed;
    int sent = 0;
    // Saves that ran; one answered busy after its lane's bound never held anyone up.
    std::atomic<int> saved{0};
    std::vector<int> statuses(kSaves, 0);
    std::vector<std::thread> savers;
    std::vector<std::string> bodies;
    for (int i = 0; i < kSaves; ++i) bodies.push_back(largeProject(2u << 20, i + 1));
    for (int i = 0; i < kSaves; ++i)
        savers.emplace_back([&, i] {
            statuses[i] = saveWhole(gw.port, backlog[i % kSessions], "Big", bodies[i], [&] {
                std::lock_guard lock(m);
                ++sent;
                changed.notify_all();
            });
            if (statuses[i] == 200) ++saved;
        });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] { return sent == kSaves; }));
    }

    // The saves run one at a time, each for far longer than a light request takes:
    // those are answered before the backlog moves on, at most while one save ends.
    int before = saved.load();
    const auto health = requestWhole(gw.port, "GET", "", "/health", "");
    EXPECT_EQ(health.status, 200) << health.text;
    EXPECT_LE(saved.load() - before, 1) << "/health waited for the saves";

    before = saved.load();
    const auto list = requestWhole(gw.port, "GET", other, "/api/projects", "");
    EXPECT_EQ(list.status, 200) << list.text;
    EXPECT_NE(list.text.find("\"Big\""), std::string::npos);
    EXPECT_LE(saved.load() - before, 1) << "another user's list waited for the saves";

    // A route of another family that reads the document takes the readers' copy too.
    before = saved.load();
    const auto groups = requestWhole(gw.port, "GET", other, "/api/config/tag-groups", "");
    EXPECT_EQ(groups.status, 200) << groups.text;
    EXPECT_NE(groups.text.find("\"groups\""), std::string::npos);
    EXPECT_LE(saved.load() - before, 1) << "the tag groups read waited for the saves";
    // So do the settings of the notifications, their senders, outbound HTTP and the OPC UA server.
    for (const auto& [path, member] : {std::pair{"/api/config/notifications", "\"notification\""},
                                       std::pair{"/api/config/sms", "\"sms\""},
                                       std::pair{"/api/config/smtp", "\"smtp\""},
                                       std::pair{"/api/config/outbound-http", "\"outboundHttp\""},
                                       std::pair{"/api/config/opcua-server", "\"config\""}}) {
        before = saved.load();
        const auto settings = requestWhole(gw.port, "GET", other, path, "");
        EXPECT_EQ(settings.status, 200) << path << ": " << settings.text;
        EXPECT_NE(settings.text.find(member), std::string::npos) << path << ": " << settings.text;
        EXPECT_LE(saved.load() - before, 1) << path << " waited for the saves";
    }

    // Another user's save waits for the saves under way and one of each backlog
    // user's, not for the whole backlog. On a slow host those can take longer than
    // the lane's bound: then its turn answers it busy, still after no more saves.
    before = saved.load();
    const int otherSave = saveWhole(gw.port, other, "Other", R"({"screens":[]})");
    EXPECT_TRUE(otherSave == 200 || otherSave == 503) << otherSave;
    EXPECT_LE(saved.load() - before, kSessions + 2) << "another user's save waited for the backlog";
    EXPECT_LT(saved.load(), kSaves);

    // UDT writes wait for the document behind the saves on the write lane, not on an event
    // loop: 32 of them from four users (the front end does not spread connections evenly;
    // enough reach each of the web server's four loops), then /health on a loop of its own.
    {
        std::vector<std::string> udtSessions;
        while (udtSessions.size() < kUdtSessions)
            udtSessions.push_back(gw.signInAs("udt" + std::to_string(udtSessions.size())));
        std::vector<std::unique_ptr<HeldRequests>> udtWrites;
        for (std::size_t s = 0; s < kUdtSessions; ++s) {
            const std::string n = std::to_string(s);
            std::vector<HeldRequests::Request> writes;
            for (int i = 0; i < 2; ++i) {
                const std::string k = n + "_" + std::to_string(i);
                writes.push_back({"POST", "/api/udts",
                                  json{{"name", "Valve" + k}, {"members", {{{"name", "Open"}, {"type", "bool"}}}}}.dump()});
                writes.push_back({"PUT", "/api/udts/Motor",
                                  json{{"description", "drive " + k}, {"members", {{{"name", "Speed"}, {"type", "double"}}}}}
                                      .dump()});
                writes.push_back({"POST", "/api/udts/instances",
                                  json{{"path", "Line/M" + k}, {"udtType", "Motor"}}.dump()});
                writes.push_back({"DELETE", "/api/udts/Spare" + k, ""});
            }
            udtWrites.push_back(std::make_unique<HeldRequests>(gw.port, udtSessions[s], writes));
        }
        for (auto& w : udtWrites) ASSERT_TRUE(w->allSent(kDeadline));
        {
            HealthProbe held(gw.port);
            EXPECT_EQ(held.statusWithin(std::chrono::seconds(30)), 200) << "a UDT write held an event loop";
            for (auto& w : udtWrites)
                EXPECT_EQ(w->answered(), 0u) << "a UDT write held an event loop while it waited for the document";
        }
        for (auto& w : udtWrites)
            for (const auto& reply : w->join())
                EXPECT_TRUE(reply.status == 200 || reply.status == 503) << reply.status << ": " << reply.text;
    }

    for (auto& t : savers) t.join();
    // Every save is answered: saved, or busy when it waited in its lane longer than the
    // web server would keep its connection.
    for (int i = 0; i < kSaves; ++i)
        EXPECT_TRUE(statuses[i] == 200 || statuses[i] == 503) << "save " << i << ": " << statuses[i];
    EXPECT_GE(saved.load(), 1);

    // The readers' copy follows the saves: what is read is what the files hold.
    const auto big = httpRequest(gw.url("/api/projects/Big"), {"-H", "Authorization: Bearer " + other});
    ASSERT_EQ(big.status, 200);
    const auto markOf = [](const json& project) {
        return project.at("screens").at(0).at("root").at("children").at(0).at("props").at("mark").get<int>();
    };
    const auto stored = ostrel::config::loadConfigDocument(gw.projectFile());
    EXPECT_EQ(markOf(json::parse(big.body)), markOf(*ostrel::config::findProject(stored, "Big")));
    EXPECT_GE(markOf(json::parse(big.body)), 1);
}

// Requests that wait for their audit rows hold up no project read, however many of them wait
// on a held audit writer: MCP refusals from eight addresses (each one's first is audited at
// once) and one operator's eight alarm shelves.
TEST(ProjectFairnessProcess, RequestsWaitingForTheAuditTrailHoldUpNoProjectRead) {
    struct Case {
        const char* name;
        const char* paused;
    };
    for (const Case c : {Case{"mcp refusals", "MCP_AUTH"}, Case{"alarm shelves", "ALARM_"}}) {
        SCOPED_TRACE(c.name);
        SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", c.paused}});
        std::vector<HeldRequests::Request> requests;
        std::string token;
        if (std::string(c.paused) == "MCP_AUTH") {
            ASSERT_EQ(gw.send("PUT", "/api/ai/mcp/settings", json{{"enabled", true}}.dump()).status, 200);
            token = "qzr_00000000_bad";
            for (int i = 0; i < 8; ++i)
                requests.push_back({"POST", "/api/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                                    "127.0.0." + std::to_string(2 + i)});
        } else {
            token = gw.sessions(2)[1];
            for (int i = 0; i < 8; ++i)
                requests.push_back({"POST", "/api/alarms/gone" + std::to_string(i) + "/shelve",
                                    R"({"minutes":5,"reason":"x"})"});
        }
        HeldRequests held(gw.port, token, requests);
        ASSERT_TRUE(held.allSent(kDeadline));
        ASSERT_TRUE(gw.process->waitForOutput("The writer is paused before a commit", std::chrono::seconds(60)))
            << gw.process->out() << gw.process->err();
        // A project read that waited behind them would be turned away as busy.
        const RawReply read = requestWhole(gw.port, "GET", gw.token, "/api/projects", "");
        EXPECT_EQ(read.status, 200) << read.text.substr(0, 300);
        gw.process->signal(SIGTERM);
        EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->err();
    }
}

// Routes whose rows go to the audit trail: with the audit writer held on each route's row, 32
// such requests, each on a connection of its own, leave /health answered.
TEST(AuditWaitsProcess, RoutesWaitingForTheAuditTrailHoldNoEventLoop) {
    struct Case {
        const char* paused;
        int credentialsBefore;
        std::function<HeldRequests::Request(int)> request;
        std::set<int> statuses;
    };
    const std::vector<Case> cases = {
        {"REPORT_FTP_CREDENTIAL_SAVE", 0, [](int i) { return HeldRequests::Request{"PUT", ftpCredentialPath(i), kAuditWaitSignIn}; },
         {200}},
        {"REPORT_FTP_CREDENTIAL_DELETE", 32, [](int i) { return HeldRequests::Request{"DELETE", ftpCredentialPath(i)}; },
         {200}},
        {"REPORT_RENDER", 0, [](int) { return HeldRequests::Request{"POST", "/api/reports/Plant/Daily/render", "[]"}; },
         {400}},
        {"ESIGNATURE_SIGNER_MISMATCH", 0,
         [](int) {
             return HeldRequests::Request{"POST", "/api/audit/sign-and-execute",
                                          json{{"action", "tagWrite"}, {"meaning", "approved"},
                                               {"targetPath", "[default]Sig"}, {"value", 9},
                                               {"username", "someone-else"}, {"password", "correct horse"}}
                                              .dump()};
         },
         {403}},
        {"WORKSPACE_SELECTION_CHANGED", 0,
         [](int) { return HeldRequests::Request{"PUT", "/api/workspaces", R"({"workspaces":{"twilio":true}})"}; }, {200}},
        {"WORKSPACE_OVERRIDE_CLEARED", 0, [](int) { return HeldRequests::Request{"DELETE", "/api/workspaces/override"}; },
         {200}},
        // A palette template without its kind is refused, and its refusal audited.
        {"TEMPLATE_SAVE", 0, [](int) { return HeldRequests::Request{"POST", "/api/palette-templates", R"({"name":"T"})"}; },
         {400}},
        {"TEMPLATE_DELETE", 0,
         [](int i) { return HeldRequests::Request{"DELETE", "/api/project-templates/t" + std::to_string(i)}; }, {404}},
        {"CAMERAS_CONFIG_SAVE", 0,
         [](int) { return HeldRequests::Request{"PUT", "/api/config/cameras", R"({"cameras":[]})"}; }, {200}},
        {"CAMERA_PROBE", 0,
         [](int) { return HeldRequests::Request{"POST", "/api/config/cameras/probe", R"({"xaddr":"ftp://cam"})"}; },
         {400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paused);
        SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", c.paused}});
        for (int i = 0; i < c.credentialsBefore; ++i) ASSERT_EQ(gw.send("PUT", ftpCredentialPath(i), kAuditWaitSignIn).status, 200);
        std::vector<HeldRequests::Request> requests;
        for (int i = 0; i < 32; ++i) requests.push_back(c.request(i));
        HeldRequests held(gw.port, gw.token, requests);
        expectAuditWaitsHoldNoEventLoop(gw, {&held}, "a request");
        if (HasFatalFailure()) return;
        for (const auto& reply : held.join())
            EXPECT_TRUE(c.statuses.contains(reply.status) || reply.status == 503 || reply.status == 0)
                << reply.status << " " << reply.text.substr(0, 200);
    }
}
