// The real gateway raising an alarm from a Modbus register, serving it over
// REST and /ws/tags, and finding it again after a restart.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include <modbus/modbus.h>
#include <nlohmann/json.hpp>

#include "drivers/ModbusServer.h"
#include "support/AuditHold.h"
#include "support/HeldRequests.h"
#include "support/Http.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

const std::string kBin = ostrel::test::kestorBinary();
const std::string kWatch = ostrel::test::sourceDir() + "/kestor/tests/websocket/ws_watch.py";

// Runs one gateway process on a data directory and loopback port of its own. Both outlive stop(),
// so a second start() finds the project, the accounts and the databases of the first run. Requests
// go through get() and post(), which send the token that signIn() stored.
struct AlarmGateway {
    TempDir dir;
    // Picked once and written into the project file, so url() stays right after a restart.
    int port = freeTcpPort();
    // Declared after dir and so destroyed before it: the process object is gone when the directory
    // is removed.
    std::unique_ptr<Process> process;
    std::string token;

    explicit AlarmGateway(const json& doc) {
        json file = doc;
        // Replaces any kestor block the caller's document has, since the port must be the one
        // url() uses.
        file["kestor"] = {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}};
        // No tag is public to callers who have not signed in.
        if (!file.contains("defaultTagAccess")) file["defaultTagAccess"] = "restricted";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before start() launches the process that reads it.
        std::ofstream(dir / "ostrel_project.json") << file.dump(2);
        start();
    }

    // ASSERT_TRUE needs a function returning void and cannot stand in a constructor, which is one
    // reason to keep this apart. A failed assertion only returns from here; the test that called
    // it goes on.
    void start() {
        process = std::make_unique<Process>(
            std::vector<std::string>{kBin, "--data-dir", dir.path()},
            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""},
                                               {"OSTREL_WEB_DIST", ""}, {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
        ASSERT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
    }

    // Expects a clean exit after SIGTERM. The process object is kept, so log() can still be read
    // after the stop.
    void stop() {
        process->signal(SIGTERM);
        EXPECT_EQ(process->wait(), 0) << process->out() << process->err();
    }

    // Covers the current run alone, because start() replaces the process object and the earlier
    // output goes with it.
    std::string log() const { return process->out() + process->err(); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // Needs signIn() to have stored a token, unless signedIn is false; then no Authorization
    // header is sent and the caller is anonymous.
    HttpReply post(const std::string& path, const std::string& body, bool signedIn = true) const {
        std::vector<std::string> args = {"-X", "POST", "-H", "Content-Type: application/json", "-d", body};
        if (signedIn) args.insert(args.end(), {"-H", "Authorization: Bearer " + token});
        return httpRequest(url(path), args);
    }
    HttpReply get(const std::string& path, bool signedIn = true) const {
        std::vector<std::string> args;
        if (signedIn) args = {"-H", "Authorization: Bearer " + token};
        return httpRequest(url(path), args);
    }

    // Works once per data directory, on its first boot: it reads the token the gateway left in a
    // file, creates the admin with it and signs in. After a restart signIn() alone is enough, as
    // the account is kept.
    void commissionAndSignIn() {
        std::ifstream in(dir / "ostrel_first_boot.txt");
        std::string line, firstBoot;
        // The token stands on a line of its own, as four spaces and 64 characters, 68 in all. If
        // several lines match, the last one wins; if none does, the request goes out with an empty
        // token.
        while (std::getline(in, line))
            if (line.size() == 68 && line.starts_with("    ")) firstBoot = line.substr(4);
        auto r = httpRequest(url("/api/commissioning/admin"),
                             {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                              "X-Ostrel-Commissioning-Token: " + firstBoot, "-d",
                              json{{"username", "admin"}, {"password", "correct horse"}}.dump()});
        ASSERT_EQ(r.status, 201) << r.body;
        signIn();
    }
    // Stores the token for the calls that follow. The login itself is sent as anonymous, so it
    // also works when no token, or one from an earlier run, is held.
    void signIn() {
        auto r = post("/api/auth/login", json{{"username", "admin"}, {"password", "correct horse"}}.dump(), false);
        ASSERT_EQ(r.status, 200) << r.body;
        token = json::parse(r.body)["token"].get<std::string>();
    }

    // Polls until the route answers a body for which `ok` holds.
    json waitFor(const std::string& path, const std::function<bool(const json&)>& ok) const {
        json last;
        // 200 tries with 50 ms between them give a condition about ten seconds, plus the time of
        // the requests.
        for (int i = 0; i < 200; ++i) {
            auto r = get(path);
            if (r.status == 200) {
                // With exceptions off, a body that is not JSON becomes a discarded value and is
                // still handed to `ok`, so the predicates must bear values of another type; most
                // check is_array() first.
                last = json::parse(r.body, nullptr, false);
                if (ok(last)) return last;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Marks the test as failed but does not stop it. The caller gets the last body seen, or
        // null, and has to check it again before indexing into it.
        ADD_FAILURE() << path << " never held; last: " << last.dump();
        return last;
    }
};

// Writes one holding register as a Modbus client of its own, the way the plant would change it.
// libmodbus returns 0 for a connection and the number of registers written, so true means that
// both steps worked. The context is closed and freed on either outcome.
bool writeRegister(std::uint16_t port, int offset, std::uint16_t value) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(ctx, 1);
    const bool ok = modbus_connect(ctx) == 0 && modbus_write_register(ctx, offset, value) == 1;
    modbus_close(ctx);
    modbus_free(ctx);
    return ok;
}

// Returns the tool's standard output, in which each row ends with a newline; that is why the
// expected texts end in one. The exit code is dropped, so a query that fails shows up as a text
// that does not match.
std::string sqlite(const std::string& db, const std::string& query) {
    return runProcess({"/usr/bin/sqlite3", db, query}).out;
}

json tankProject(const ModbusServer& server) {
    // A value of 85 is past both setpoints, yet the test below expects a single active alarm, the
    // hiHi one: the outer limit stands in for the inner.
    const json alarms = {{"hiHi", {{"enabled", true}, {"setpoint", 80}, {"priority", "high"}}},
                         {"hi", {{"enabled", true}, {"setpoint", 60}}}};
    return {{"defaultTagAccess", "restricted"},  // the tank's tag is not public to anonymous callers
            {"deviceConnections", json::array({{{"name", "tank"},
                                                {"driver", "modbus-tcp"},
                                                {"endpoint", server.endpoint()},
                                                {"pollRateMs", 50},
                                                {"timeoutMs", 300}}})},
            {"providers", json::array({{{"name", "Default"},
                                        {"type", "internal"},
                                        {"tags", json::array({{{"path", "Tank/Level"},
                                                               {"type", "device"},
                                                               {"device", "tank"},
                                                               {"address", "HR10:int16"},
                                                               {"dataType", "int"},
                                                               {"alarms", alarms}}})}}})}};
}

}  // namespace

TEST(AlarmsProcess, ARegisterCrossingHiHiIsRaisedServedShelvedAcknowledgedAndReattached) {
    // The register starts at 50, below both setpoints, so no alarm exists until the test writes
    // one. Offset 10 is the register the tag reads as HR10.
    ModbusServer server({{{"area", "hr"}, {"offset", 10}, {"type", "int16"}, {"value", 50}}});
    ASSERT_TRUE(server.running());
    AlarmGateway gw(tankProject(server));
    gw.commissionAndSignIn();
    // A copy of the output so far, not a wait: the three lines below must already have been
    // printed by the time the sign-in is done.
    const std::string log = gw.log();
    // The slash binds tighter than the plus, so the database path is built first and then joined
    // to the text.
    EXPECT_NE(log.find("[AlarmManager] Journal opened: " + gw.dir / "ostrel_alarms.db"), std::string::npos) << log;
    EXPECT_NE(log.find("[AlarmManager] DB writer thread started."), std::string::npos);
    EXPECT_NE(log.find("[AlarmManager] Delay timer thread started."), std::string::npos);
    // In WAL mode this second process can read while the gateway keeps writing. The three tables
    // are the journal, the open shelves and the shelve log.
    EXPECT_EQ(sqlite(gw.dir / "ostrel_alarms.db", "PRAGMA journal_mode; SELECT count(*) FROM sqlite_master WHERE "
                                                  "type='table' AND name LIKE 'alarm%';"),
              "wal\n3\n");

    // A client watching the alarm summary sees the counts and the event.
    Process watch({"/usr/bin/python3", kWatch, "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.token,
                   "", json::array({json{{"type", "subscribe"}, {"id", "al"}, {"path", "[@ALARMS]"}}.dump()}).dump(), "8"});
    ASSERT_TRUE(watch.waitForOutput("open"));
    // The subscription must have been answered before the register is written, or the watcher
    // could miss the event.
    ASSERT_TRUE(watch.waitForOutput("\"path\":\"[@ALARMS]\""));
    ASSERT_TRUE(writeRegister(server.port(), 10, 85));
    ASSERT_TRUE(gw.process->waitForOutput(
        "Alarm triggered: [DEFAULT]Tank/Level (hiHi) value=85.000 sp=80.000"))
        << gw.log();

    const json active = gw.waitFor("/api/alarms/active", [](const json& j) { return j.is_array() && j.size() == 1; });
    ASSERT_EQ(active.size(), 1u);
    const json alarm = active[0];
    // The count is exact, so adding a field to the alarm that REST serves, or removing one, has to
    // change this number too.
    EXPECT_EQ(alarm.size(), 14u) << alarm.dump();
    EXPECT_EQ(alarm["limitKey"], "hiHi");
    EXPECT_EQ(alarm["priority"], "high");
    EXPECT_EQ(alarm["state"], "unacknowledged");
    const std::string id = alarm["id"];
    EXPECT_TRUE(watch.waitForOutput("\"type\":\"alarmEvent\""));
    // The counts run by priority and index 3 is high, so the one hiHi alarm appears as the fourth
    // number.
    EXPECT_TRUE(watch.waitForOutput("\"active\":[0,0,0,1,0]")) << watch.out();

    // Anonymous callers see no alarm of a tag that is not public, and cannot act on it.
    EXPECT_EQ(gw.get("/api/alarms/active", false).body, "[]");
    auto r = gw.post("/api/alarms/" + id + "/ack", "", false);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(json::parse(r.body)["error"], "Alarm acknowledge from anonymous sessions is disabled - sign in");
    r = gw.post("/api/alarms/" + id + "/shelve", R"({"minutes":1,"reason":"x"})", false);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(json::parse(r.body)["error"], "Sign in to shelve an alarm");
    // The log is refused outright, while the list of active alarms above answers anonymous callers
    // with an empty array.
    EXPECT_EQ(gw.get("/api/alarms/shelve-log", false).status, 401);

    // Refused shelves change nothing.
    const std::pair<std::string, std::pair<int, std::string>> refusals[] = {
        {"not json", {400, "Body must be a JSON object with minutes and reason"}},
        {R"({"minutes":"30","reason":"x"})", {400, "minutes is required and must be a number"}},
        {R"({"minutes":1440.5,"reason":"x"})", {400, "minutes must be more than 0 and at most 1440"}},
        {R"({"minutes":5})", {400, "reason is required"}},
        {R"({"minutes":5,"reason":"   "})", {400, "reason is required and at most 500 characters"}},
        {R"({"minutes":0.000001,"reason":"x"})", {400, "Invalid shelve duration"}},
    };
    // The last case is more than 0 and so passes the range check on minutes, but 0.000001 min is
    // 0.06 ms, less than the one millisecond a shelve needs. It is turned down a step later, with
    // another message.
    for (const auto& [body, want] : refusals) {
        r = gw.post("/api/alarms/" + id + "/shelve", body);
        EXPECT_EQ(r.status, want.first) << body;
        EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), want.second) << body;
    }
    r = gw.post("/api/alarms/nope/shelve", R"({"minutes":5,"reason":"x"})");
    EXPECT_EQ(r.status, 404);
    // Neither the refused bodies nor the unknown id left a shelf behind.
    EXPECT_EQ(gw.get("/api/alarms/shelved").body, "[]");

    r = gw.post("/api/alarms/" + id + "/shelve", R"({"minutes":5,"reason":"pump swap"})");
    EXPECT_EQ(r.status, 200) << r.body;
    // A shelf is not extended or replaced by a second request: the answer is a conflict, and the
    // reason stays pump swap.
    r = gw.post("/api/alarms/" + id + "/shelve", R"({"minutes":5,"reason":"again"})");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(json::parse(r.body)["error"], "Alarm is already shelved");
    EXPECT_EQ(gw.get("/api/alarms/active").body, "[]");
    EXPECT_EQ(json::parse(gw.get("/api/alarms/active?includeShelved=true").body).at(0)["shelvedBy"], "admin");
    EXPECT_EQ(json::parse(gw.get("/api/alarms/shelved").body).at(0)["reason"], "pump swap");
    // The shelf is ended by hand here, because the next shelve would otherwise get a 409.
    EXPECT_EQ(gw.post("/api/alarms/" + id + "/unshelve", "").status, 200);

    // A shelf of 1.2 s ends by itself.
    r = gw.post("/api/alarms/" + id + "/shelve", R"({"minutes":0.02,"reason":"short"})");
    EXPECT_EQ(r.status, 200) << r.body;
    // The log is served newest first. Two shelves and two ends make four rows: index 0 is the
    // automatic end of the short shelf, 1 its start, 2 the admin's unshelve and 3 the first
    // shelve. Refused requests add none.
    const json log2 = gw.waitFor("/api/alarms/shelve-log", [](const json& j) { return j.is_array() && j.size() == 4; });
    EXPECT_EQ(log2[0]["event"], "unshelve");
    EXPECT_EQ(log2[0]["user"], "system");
    EXPECT_EQ(log2[0]["automatic"], true);
    EXPECT_EQ(log2[0]["reason"], "short");
    EXPECT_EQ(log2[2]["user"], "admin");
    EXPECT_EQ(log2[2]["automatic"], false);
    // The shelf has already ended by itself, so there is nothing left to unshelve.
    EXPECT_EQ(gw.post("/api/alarms/" + id + "/unshelve", "").status, 404);

    r = gw.post("/api/alarms/" + id + "/ack", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    // The journal is written by a thread of its own, so the row may lag behind the reply to the
    // acknowledgement and has to be polled for.
    const json journal = gw.waitFor("/api/alarms/journal?limit=1", [](const json& j) {
        return j.is_array() && j.size() == 1 && j[0]["state"] == "acknowledged";
    });
    EXPECT_EQ(journal[0]["id"], id);
    EXPECT_EQ(journal[0]["shelved"], false);

    gw.stop();
    EXPECT_NE(gw.log().find("[AlarmManager] DB writer thread stopped."), std::string::npos);
    // Read after the stop, when no more rows can come. Seven signed-in shelves were refused before
    // the first success, but just three failure rows are expected, so not each malformed body is
    // audited. The shelf that ended by itself has no row either: the two unshelve rows are the
    // admin's own requests, the one that worked and the late one that got a 404.
    EXPECT_EQ(sqlite(gw.dir / "ostrel_audit.db",
                     "SELECT action || ' ' || result FROM audit_events WHERE action LIKE 'ALARM_%' ORDER BY id"),
              "ALARM_ACK denied\nALARM_SHELVE denied\nALARM_SHELVE_LOG_READ failure\n"
              "ALARM_SHELVE failure\nALARM_SHELVE failure\nALARM_SHELVE failure\nALARM_SHELVE success\n"
              "ALARM_SHELVE failure\nALARM_UNSHELVE success\nALARM_SHELVE success\nALARM_UNSHELVE failure\n"
              "ALARM_ACK success\n");

    // The open alarm comes back under its id.
    gw.start();
    // The admin account came through the restart in the data directory, so signing in is enough
    // and no second commissioning is needed.
    gw.signIn();
    EXPECT_TRUE(gw.process->waitForOutput(
        "[AlarmManager] Re-attached open journal row after restart: [DEFAULT]Tank/Level (hiHi)"));
    // The Modbus server kept running and its register still holds 85, so the alarm is still active
    // when the tag is read again.
    const json again = gw.waitFor("/api/alarms/active", [](const json& j) { return j.is_array() && j.size() == 1; });
    // The same id and the kept acknowledgement show that the old alarm was taken up again and no
    // new one raised.
    EXPECT_EQ(again.at(0)["id"], id);
    EXPECT_EQ(again.at(0)["state"], "acknowledged");
    watch.wait(std::chrono::seconds(10));
    gw.stop();
}

TEST(AlarmsProcess, AnonymousAcknowledgeIsOffByDefaultAndNeverAboveAViewer) {
    const json alarms = {{"hi", {{"enabled", true}, {"setpoint", 60}}}};
    json tags = json::array();
    // All three tags can be read by anyone, and they start at 0, below the setpoint of 60. Only C
    // can also be written by anyone, which the write checks at the end depend on.
    for (const char* path : {"A", "B", "C"})
        tags.push_back({{"path", path}, {"type", "memory"}, {"dataType", "double"}, {"initialValue", 0},
                        {"publicRead", true}, {"publicWrite", std::string(path) == "C"}, {"alarms", alarms}});
    AlarmGateway gw(json{{"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", tags}}})}});
    gw.commissionAndSignIn();
    auto r = gw.post("/api/config/users",
                     json{{"username", "viewer"}, {"password", "correct horse battery"}, {"role", "Viewer"}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // Signs in by hand and not through signIn(), so that gw.token remains the admin's and the
    // viewer has a token of its own.
    r = gw.post("/api/auth/login", json{{"username", "viewer"}, {"password", "correct horse battery"}}.dump(), false);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string viewer = json::parse(r.body)["token"].get<std::string>();
    // An empty token means no Authorization header at all, that is, an anonymous caller.
    const auto ackAs = [&](const std::string& token, const std::string& id) {
        std::vector<std::string> args = {"-X", "POST"};
        if (!token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + token});
        return httpRequest(gw.url("/api/alarms/" + id + "/ack"), args);
    };
    // %5B and %5D are the encoded brackets. The provider is named Default in the project, default
    // in this URL and DEFAULT in the alarms' tag paths, so its case does not matter. 75 is over
    // the setpoint of 60 and raises an alarm on each tag.
    for (const char* path : {"A", "B", "C"})
        ASSERT_EQ(gw.post(std::string("/api/tags/%5Bdefault%5D") + path, R"({"value":75})").status, 200);
    const json active = gw.waitFor("/api/alarms/active", [](const json& j) { return j.is_array() && j.size() == 3; });
    std::map<std::string, std::string> ids;
    // Keyed by tag path, so the test does not depend on the order in which the list comes.
    for (const auto& a : active) ids[a["tagPath"].get<std::string>()] = a["id"].get<std::string>();
    // Since the tags are publicly readable, an anonymous caller gets the same list as the admin,
    // byte for byte.
    EXPECT_EQ(gw.get("/api/alarms/active", false).body, gw.get("/api/alarms/active").body);

    // Nothing stored: the switch is off, and the view says so.
    auto view = json::parse(gw.get("/api/config/anonymous-access").body);
    EXPECT_EQ(view["allowAnonymousAlarmAck"], false);
    EXPECT_EQ(view["allowAnonymousScriptRun"], false);
    // 401 asks the anonymous caller to sign in; 403 tells the viewer, who has, that the role is
    // not enough. Both refusals leave the alarm on A open for the next step.
    r = ackAs("", ids["[DEFAULT]A"]);
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(ackAs(viewer, ids["[DEFAULT]A"]).status, 403);

    // A stored true lets anonymous callers acknowledge, and a Viewer then may too.
    r = httpRequest(gw.url("/api/config/anonymous-access"),
                    {"-X", "PUT", "-H", "Content-Type: application/json", "-H", "Authorization: Bearer " + gw.token,
                     "-d", R"({"allowAnonymousAlarmAck":true})"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ackAs("", ids["[DEFAULT]A"]).status, 200);
    // A second alarm is used because A has just been acknowledged anonymously; on B the name in
    // ackedBy can come from the viewer alone.
    r = ackAs(viewer, ids["[DEFAULT]B"]);
    EXPECT_EQ(r.status, 200) << r.body;
    // The result is dropped on purpose: waitFor() itself records a failure if the condition never
    // holds.
    gw.waitFor("/api/alarms/active", [](const json& j) {
        for (const auto& a : j)
            if (a["tagPath"] == "[DEFAULT]B") return a["state"] == "acknowledged" && a["ackedBy"] == "viewer";
        return false;
    });

    // A tag anyone may write, a Viewer may write too; any other tag needs TagWrite.
    const auto writeAs = [&](const std::string& token, const std::string& path) {
        std::vector<std::string> args = {"-X", "POST", "-H", "Content-Type: application/json", "-d", R"({"value":1})"};
        if (!token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + token});
        return httpRequest(gw.url("/api/tags/%5Bdefault%5D" + path), args).status;
    };
    EXPECT_EQ(writeAs("", "C"), 200);
    EXPECT_EQ(writeAs(viewer, "C"), 200);
    // A differs from C in publicWrite alone, so the refusals come from that flag. Switching on
    // anonymous acknowledgement did not open it for writing.
    EXPECT_EQ(writeAs("", "A"), 401);
    EXPECT_EQ(writeAs(viewer, "A"), 403);
    gw.stop();
}

TEST(AlarmsProcess, AMalformedAlarmBlockStartsWithNoLimits) {
    // The flag enabled is a string here and not a boolean, which makes the alarm block unreadable.
    const json doc = {{"providers", json::array({{{"name", "Default"},
                                                  {"type", "internal"},
                                                  {"tags", json::array({{{"path", "T"},
                                                                         {"type", "memory"},
                                                                         {"dataType", "double"},
                                                                         {"alarms", {{"hi", {{"enabled", "yes"}}}}}}})}}})}};
    AlarmGateway gw(doc);
    // The constructor has already waited for the gate to open, so the bad block is logged and does
    // not keep the gateway from starting.
    EXPECT_TRUE(gw.process->waitForOutput("[AlarmManager] Could not load alarm configs from project JSON: "));
    gw.commissionAndSignIn();
    EXPECT_EQ(gw.get("/api/alarms/active").body, "[]");
    gw.stop();
}

// Shelves and unshelves wait for their audit rows off the web server's event loops: with the
// audit writer held, 32 of them from four sessions, on connections of their own (the front end
// does not spread them evenly, and enough reach each of its four loops), are none answered while
// /health still is.
TEST(AlarmsProcess, ShelvesWaitingForTheAuditTrailHoldNoEventLoop) {
    // The variable holds back the audit rows whose action begins with ALARM_, which is what keeps
    // the requests below waiting.
    SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", "ALARM_"}});
    const std::vector<std::string> sessions = gw.sessions(4);
    std::vector<std::unique_ptr<HeldRequests>> held;
    for (std::size_t s = 0; s < sessions.size(); ++s) {
        std::vector<HeldRequests::Request> requests;
        for (int i = 0; i < 4; ++i) {
            // The ids run from gone0 to gone3, then gone10 to gone13 and so on, different for each
            // session and round. No such alarms exist and none are needed, because a request for
            // an unknown alarm is audited too.
            const std::string id = "gone" + std::to_string(s * 10 + i);
            requests.push_back({"POST", "/api/alarms/" + id + "/shelve", R"({"minutes":5,"reason":"x"})"});
            requests.push_back({"POST", "/api/alarms/" + id + "/unshelve", ""});
        }
        held.push_back(std::make_unique<HeldRequests>(gw.port, sessions[s], requests));
    }
    std::vector<HeldRequests*> all;
    // These pointers stay valid because held owns the objects through unique_ptr and outlives the
    // check.
    for (auto& h : held) all.push_back(h.get());
    expectAuditWaitsHoldNoEventLoop(gw, all, "a shelve", [&] {
        // If one of them had been answered, it would not have waited for its audit row, and a live
        // /health would prove nothing.
        for (auto* h : all) EXPECT_EQ(h->answered(), 0u);
    });
}

// Callers who have not signed in (or whose token is bad) cost nothing per request: their
// refusals on every alarm action together get one address's anonymous allowance of audit
// rows a minute, and the alarm id the URL carries is cut in the row.
TEST(AlarmsProcess, RefusalsWithoutASignInAreAuditedWithinTheAnonymousAllowance) {
    SignedInGateway gw;
    // Far longer than the 220 characters the audit row may hold, so the last check can tell a cut
    // id from a whole one.
    const std::string longId(600, 'x');
    struct Case {
        const char* route;
        const char* authorization;
    };
    const Case cases[] = {
        {"shelve", ""}, {"unshelve", ""}, {"ack", ""}, {"shelve", "Bearer bad"}, {"unshelve", "Bearer bad"},
    };
    for (const auto& c : cases) {
        // Five cases of ten requests make 50 refusals, well over the allowance of 20 rows. All
        // five share it, so changing the route or adding a bad token must not earn a fresh one.
        for (int i = 0; i < 10; ++i) {
            std::vector<std::string> args = {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                             R"({"minutes":5,"reason":"x"})"};
            if (*c.authorization) args.insert(args.end(), {"-H", std::string("Authorization: ") + c.authorization});
            const auto r = httpRequest(gw.url("/api/alarms/" + longId + "/" + c.route), args);
            EXPECT_EQ(r.status, 401) << c.route << " " << c.authorization << ": " << r.body;
        }
    }
    // Comes from the same address after the anonymous allowance has been used. A signed-in caller
    // must still get an audit row, which the count for admin checks below.
    EXPECT_EQ(gw.send("POST", "/api/alarms/" + longId + "/shelve", R"({"minutes":5,"reason":"x"})").status, 404);
    gw.process->signal(SIGTERM);
    // The rows are read once the process has ended, so that none are still on their way to the
    // database.
    ASSERT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->err();
    const std::string audit = gw.dir / "ostrel_audit.db";
    // The allowance is one address's: 20 rows a minute.
    const int anonymousRows = std::atoi(
        sqlite(audit, "SELECT count(*) FROM audit_events WHERE username='anonymous' AND action LIKE 'ALARM_%'").c_str());
    // The lower bound matters as well: refusals are limited in number, not left out of the trail.
    EXPECT_GE(anonymousRows, 1);
    EXPECT_LE(anonymousRows, 20);
    EXPECT_EQ(sqlite(audit, "SELECT count(*) FROM audit_events WHERE username='admin' AND action='ALARM_SHELVE'"),
              "1\n");
    EXPECT_EQ(sqlite(audit, "SELECT max(length(target)) <= 220 FROM audit_events WHERE action LIKE 'ALARM_%'"),
              "1\n");
}

// The alarm lists refuse a bad token with an anonymous audit row, which waits for its commit
// off the event loops: with the audit writer held, 32 list reads with a bad token, on
// connections of their own, leave /health answered.
TEST(AlarmsProcess, ListReadsWithABadTokenWaitingForTheAuditTrailHoldNoEventLoop) {
    SignedInGateway gw(json::object(), {{"OSTREL_TEST_AUDIT_PAUSE", "ALARM_"}});
    std::vector<HeldRequests::Request> requests;
    // Sixteen rounds of two lists give the 32 requests.
    for (int i = 0; i < 16; ++i) {
        requests.push_back({"GET", "/api/alarms/active", ""});
        requests.push_back({"GET", "/api/alarms/shelved", ""});
    }
    HeldRequests held(gw.port, "not-a-token", requests);
    expectAuditWaitsHoldNoEventLoop(gw, {&held}, "a list read");
    // A fatal failure inside the helper only returns from the helper. The test has to leave by
    // itself, before join() waits for replies.
    if (HasFatalFailure()) return;
    // The replies are as before: refusals, or the lane's busy answer at the stop.
    for (const auto& reply : held.join()) EXPECT_TRUE(reply.status == 401 || reply.status == 503 || reply.status == 0)
        << reply.text.substr(0, 200);
}

// A limit a live save adds or moves is held against the tag's current value at once: a memory
// tag already past it may never be written again. The other rules still hold: an active delay
// still delays, a deadband still keeps an alarm whose setpoint moved above the value.
TEST(AlarmsProcess, ALimitALiveSaveAddsOrMovesJudgesTheValueTheTagAlreadyHas) {
    // Builds a memory tag; passing null leaves the alarms block out, so the tag starts with no
    // limits.
    const auto memory = [](const char* path, double initial, json alarms) {
        json tag = {{"path", path}, {"type", "memory"}, {"dataType", "double"}, {"initialValue", initial}};
        if (!alarms.is_null()) tag["alarms"] = std::move(alarms);
        return tag;
    };
    const json hi80 = {{"hi", {{"enabled", true}, {"setpoint", 80}}}};
    AlarmGateway gw(json{{"providers", json::array({{{"name", "Default"},
                                                     {"type", "internal"},
                                                     {"tags", json::array({memory("Tank/Level", 0, nullptr),
                                                                           memory("Tank/Slow", 0, nullptr),
                                                                           memory("Tank/Held", 90, hi80)})}}})}});
    gw.commissionAndSignIn();
    ASSERT_TRUE(gw.process->waitForOutput("Alarm triggered: [DEFAULT]Tank/Held (hi)")) << gw.log();
    // Both tags reach 90 while they have no limit, and they are not written again. Any alarm on
    // them can therefore come only from a configuration save.
    for (const char* path : {"Tank/Level", "Tank/Slow"})
        ASSERT_EQ(gw.post(std::string("/api/tags/%5BDEFAULT%5D") + path, R"({"value":90})").status, 200) << path;
    // The hi block that is sent takes the place of the stored one as a whole: the last call below
    // leaves out the deadband and counts on it being gone.
    const auto patchAlarms = [&](const std::string& path, const json& hi) {
        const auto r = httpRequest(gw.url("/api/config/tags/%5BDEFAULT%5D" + path),
                                   {"-X", "PATCH", "-H", "Content-Type: application/json", "-H",
                                    "Authorization: Bearer " + gw.token, "-d", json{{"alarms", {{"hi", hi}}}}.dump()});
        EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    };
    // False covers two cases: the tag has no alarm in the list, or the first one found there has
    // already cleared.
    const auto activeOn = [&](const std::string& tagPath) {
        for (const auto& a : json::parse(gw.get("/api/alarms/active").body, nullptr, false))
            if (a["tagPath"] == tagPath) return a["active"] == true;
        return false;
    };

    // The setpoint moves above the value, the deadband still covers it: the alarm stays.
    patchAlarms("Tank/Held", {{"enabled", true}, {"setpoint", 95}, {"deadband", 10}});
    // A new limit the value already crosses raises at once.
    patchAlarms("Tank/Level", {{"enabled", true}, {"setpoint", 80}});
    EXPECT_TRUE(gw.process->waitForOutput("Alarm triggered: [DEFAULT]Tank/Level (hi) value=90.000 sp=80.000"))
        << gw.log();
    // A new limit with an active delay raises when the delay is over, not before. Its save is
    // applied after the ones above, so once it raises those have been judged.
    patchAlarms("Tank/Slow", {{"enabled", true}, {"setpoint", 80}, {"activeDelayMs", 200}});
    EXPECT_TRUE(gw.process->waitForOutput("Alarm activated after 200ms active delay: [DEFAULT]Tank/Slow (hi)"))
        << gw.log();
    // A delayed alarm logs that it was activated after its delay. A triggered line for this tag
    // would mean that the delay had been skipped.
    EXPECT_EQ(gw.log().find("Alarm triggered: [DEFAULT]Tank/Slow"), std::string::npos) << gw.log();
    EXPECT_EQ(gw.log().find("Alarm cleared (unacked): [DEFAULT]Tank/Held"), std::string::npos) << gw.log();
    // With a setpoint of 95 and a deadband of 10 the alarm holds down to 85, and the tag is still
    // at 90.
    EXPECT_TRUE(activeOn("[DEFAULT]Tank/Held"));
    EXPECT_TRUE(activeOn("[DEFAULT]Tank/Level"));

    // Without the deadband the moved setpoint clears it.
    patchAlarms("Tank/Held", {{"enabled", true}, {"setpoint", 95}});
    // Now 95 alone decides, and 90 is below it. Nobody acknowledged the alarm, which is why the
    // log calls it unacked.
    EXPECT_TRUE(gw.process->waitForOutput("Alarm cleared (unacked): [DEFAULT]Tank/Held (hi)")) << gw.log();
    gw.stop();
}
