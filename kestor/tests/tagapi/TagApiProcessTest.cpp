// The real gateway: tag reads, writes, browse and changes over REST, a Modbus
// device behind a real Modbus server, and a /ws/tags subscriber.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/ModbusServer.h"
#include "support/Eventually.h"
#include "support/HeldRequests.h"
#include "support/Http.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

// Both are worked out once, before the first test runs, so they cannot depend on anything a test
// sets up.
const std::string kBin = kestorBinary();
const std::string kWatch = sourceDir() + "/kestor/tests/websocket/ws_watch.py";

// The extra settings are merged at the top level and replace a key as a whole. An extra with
// "kestor" would lose the port the tests connect to, and one with "providers" would lose the tags.
json baseProject(int port, json tags, json extra = json::object()) {
    json doc = {
        {"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}}},
        {"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", std::move(tags)}}})},
    };
    doc.update(extra);
    return doc;
}

// One gateway process on its own temporary data folder and port. The constructor writes the
// project file, starts the process, waits until it is ready and signs in unless told not to.
// Members are destroyed in reverse order, so the process object goes before the folder it works
// in.
struct Gateway {
    TempDir dir;
    int port = freeTcpPort();
    std::unique_ptr<Process> process;
    std::string token;

    // The project comes as a function because the port is picked only here and has to be written
    // into the file before the process starts.
    explicit Gateway(const std::function<json(int port)>& project, bool signIn = true) {
        spit(dir / "ostrel_project.json", project(port).dump(2));
        process = std::make_unique<Process>(
            std::vector<std::string>{kBin, "--data-dir", dir.path()},
            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""},
                                               {"OSTREL_WEB_DIST", ""}, {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
        // Waits for the readiness text before any request is sent. This is an EXPECT because the
        // fatal GoogleTest assertions return from their function and cannot be used in a
        // constructor, so the object exists even if the start failed.
        EXPECT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
        // The parameter hides the method of the same name, hence the explicit this.
        if (signIn) this->signIn();
    }

    // The same data folder again after a clean stop; signed in anew.
    void restart() {
        process->signal(SIGTERM);
        // The old process must be gone before the next one starts, as both use the same folder and
        // port. Exit status 0 shows that it stopped in order and was not killed by the signal.
        EXPECT_EQ(process->wait(), 0) << process->err();
        // The new process is created before the assignment destroys the old Process object, so it
        // is the wait above, not the assignment, that keeps two gateways from running at once.
        process = std::make_unique<Process>(
            std::vector<std::string>{kBin, "--data-dir", dir.path()},
            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""},
                                               {"OSTREL_WEB_DIST", ""}, {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
        ASSERT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
        // Only the login is repeated. The administrator was created by signIn and is kept in the
        // data folder, so the commissioning step is not run a second time.
        const auto r = call("POST", "/api/auth/login", json{{"username", "admin"}, {"password", "correct horse"}}, {},
                            false);
        ASSERT_EQ(r.status, 200) << r.body;
        token = json::parse(r.body)["token"].get<std::string>();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string projectText() const { return slurp(dir / "ostrel_project.json"); }
    json project() const { return json::parse(projectText()); }

    // Sends one request and returns whatever came back, refusals included. An empty body argument
    // sends no body and no content type. The token goes along only if there is one and withToken
    // is true, so a gateway started without sign-in is always called anonymously unless extra
    // brings its own header.
    HttpReply call(const std::string& method, const std::string& path, const std::optional<json>& body = {},
                   std::vector<std::string> extra = {}, bool withToken = true) const {
        // The -g switches off curl's URL globbing. Without it the brackets of "[DEFAULT]" in a
        // path would be read as a range.
        std::vector<std::string> args = {"-g", "-X", method};
        if (body) {
            args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body->dump()});
        }
        if (withToken && !token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + token});
        args.insert(args.end(), extra.begin(), extra.end());
        return httpRequest(url(path), args);
    }
    // Leaves the token out even on a gateway that is signed in, so one test can compare both kinds
    // of caller.
    HttpReply anonymous(const std::string& method, const std::string& path, const std::optional<json>& body = {}) const {
        return call(method, path, body, {}, false);
    }

    // Creates the first administrator with the token from the first-boot file, then logs in as
    // that user and keeps the session token. The order matters: there is no account to log in with
    // before the commissioning request has answered 201.
    void signIn() {
        std::ifstream in(dir / "ostrel_first_boot.txt");
        std::string line, firstBoot;
        // The token is found by its layout: four spaces and then 64 characters, 68 in all. If
        // several lines fit, the last one is used.
        while (std::getline(in, line))
            if (line.size() == 68 && line.starts_with("    ")) firstBoot = line.substr(4);
        auto r = call("POST", "/api/commissioning/admin", json{{"username", "admin"}, {"password", "correct horse"}},
                      {"-H", "X-Ostrel-Commissioning-Token: " + firstBoot}, false);
        // A failed assertion leaves only this method, not the test that called it. The token then
        // stays empty, and later calls go out without one.
        ASSERT_EQ(r.status, 201) << r.body;
        r = call("POST", "/api/auth/login", json{{"username", "admin"}, {"password", "correct horse"}}, {}, false);
        ASSERT_EQ(r.status, 200) << r.body;
        token = json::parse(r.body)["token"].get<std::string>();
    }

    // Counts the rows straight in the database file while the gateway is running, so the result
    // does not depend on an audit endpoint. The target must be spelled as it was stored, with the
    // provider as "[DEFAULT]".
    int auditRows(const std::string& action, const std::string& target) const {
        const auto r = runProcess({"/usr/bin/sqlite3", dir / "ostrel_audit.db",
                                   "SELECT count(*) FROM audit_events WHERE action='" + action + "' AND target='" + target +
                                       "';"});
        // Empty output is read as 0, so a query that failed looks like a missing row. The tests
        // ask for exactly 1 and would fail on it.
        return std::atoi(r.out.c_str());
    }
};

// A reply that is not JSON becomes null instead of an exception. A lookup by key in that null
// gives null again, so the comparison in the test fails and the test goes on.
json body(const HttpReply& r) {
    try {
        return json::parse(r.body);
    } catch (...) {
        return json();
    }
}


}  // namespace

// Follows writes to three tags: a device tag answered at once, a device tag that waits for its
// read-back, and a memory tag watched by a subscriber. Each is checked somewhere other than the
// write's own reply: in the Modbus registers, in the subscriber's output or in the audit database.
TEST(TagApiProcess, WritesReachTheDeviceTheSubscriberAndTheAuditTrail) {
    ModbusServer server({{{"area", "hr"}, {"offset", 20}, {"type", "int16"}, {"value", 1}},
                         {{"area", "hr"}, {"offset", 30}, {"type", "int16"}, {"value", 0}}});
    // Checked first because the project below contains the server's endpoint.
    ASSERT_TRUE(server.running()) << server.log();
    Gateway gw([&](int port) {
        return baseProject(
            port,
            json::array({{{"path", "Mem"}, {"dataType", "double"}, {"initialValue", 1.0}, {"engHigh", 100},
                          {"engUnit", "m"}},
                         {{"path", "Tank/Valve"}, {"type", "device"}, {"device", "plc"}, {"address", "HR20:int16"},
                          {"dataType", "int"}},
                         {{"path", "Tank/Cmd"}, {"type", "device"}, {"device", "plc"}, {"address", "HR30:int16"},
                          {"dataType", "int"}, {"tagGroup", "confirm"}}}),
            {{"deviceConnections", json::array({{{"name", "plc"}, {"driver", "modbus-tcp"}, {"endpoint", server.endpoint()},
                                                  {"pollRateMs", 50}, {"timeoutMs", 500}}})},
             {"tagGroups", json::array({{{"name", "confirm"}, {"rateMs", 50}, {"optimisticWrites", false}}})}});
    });
    // The assertions inside signIn cannot stop this test, so a failed sign-in is caught here,
    // before the token goes into the subscriber's URL.
    ASSERT_FALSE(gw.token.empty());

    // The message is dumped to text and the list around it is dumped again, so the script receives
    // one argument: a JSON array of texts, each to be sent as it is.
    Process watcher({"/usr/bin/python3", kWatch,
                     "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.token, "",
                     json::array({json{{"type", "subscribe"}, {"id", "m"}, {"path", "[DEFAULT]Mem"}}.dump()}).dump(),
                     "20"});
    // The first update shows that the subscription is in place before the test writes anything.
    ASSERT_TRUE(watcher.waitForOutput("\"type\":\"tagUpdate\"", std::chrono::seconds(60))) << watcher.out();

    // The designer's client sends the path as one encoded segment.
    auto r = gw.call("POST", "/api/tags/%5BDEFAULT%5DTank%2FValve", json{{"value", 42}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Valve is not in the group with optimisticWrites off, so its write is not reported as
    // pending. The reply also spells the path in its normal form, whatever encoding the request
    // used.
    EXPECT_EQ(body(r), (json{{"written", true}, {"path", "[DEFAULT]Tank/Valve"}, {"pending", false},
                             {"dataType", "int"}, {"value", 42}}));
    // A second Modbus client reads the registers directly, so the check does not rely on what the
    // gateway believes it wrote. It polls, because the reply may come before the device holds the
    // value.
    ReferenceClient peer(server.port());
    ASSERT_TRUE(peer.connected());
    EXPECT_TRUE(eventually([&] { return peer.holding(20, 1) == std::vector<std::uint16_t>{42}; }));

    // A commanded write stays pending until the device reads back the new value.
    r = gw.call("POST", "/api/tags/[default]Tank/Cmd", json{{"value", 7}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The "confirm" group of this tag has optimisticWrites off, which makes the reply say pending.
    // The value is then looked for both in register 30 and in the gateway's own read.
    EXPECT_EQ(body(r)["pending"], true);
    EXPECT_TRUE(eventually([&] { return peer.holding(30, 1) == std::vector<std::uint16_t>{7}; }));
    EXPECT_TRUE(eventually([&] { return body(gw.call("GET", "/api/tags/[DEFAULT]Tank/Cmd"))["value"] == 7; }));
    // The request said "[default]", but the row is found under "[DEFAULT]": the audit trail stores
    // the normal form.
    EXPECT_EQ(gw.auditRows("TAG_WRITE", "[DEFAULT]Tank/Cmd"), 1);

    // A retry with the same key is answered from the first write: one audit row.
    const std::vector<std::string> key = {"-H", "Idempotency-Key: retry-1"};
    r = gw.call("POST", "/api/tags/[DEFAULT]Mem", json{{"value", 55.5}}, key);
    ASSERT_EQ(r.status, 200) << r.body;
    // The first answer must not carry the replay header, or the header would prove nothing on the
    // second.
    EXPECT_FALSE(r.has("idempotent-replay"));
    const auto replay = gw.call("POST", "/api/tags/[DEFAULT]Mem", json{{"value", 55.5}}, key);
    EXPECT_EQ(replay.status, 200);
    EXPECT_EQ(replay.header("idempotent-replay"), "true");
    EXPECT_EQ(replay.body, r.body);
    EXPECT_EQ(gw.auditRows("TAG_WRITE", "[DEFAULT]Mem"), 1);
    // 55.5 differs from the initial value 1.0, so this text can only come from the write.
    EXPECT_TRUE(watcher.waitForOutput("\"value\":55.5", std::chrono::seconds(60))) << watcher.out();

    // Refusals with their texts, nothing written.
    r = gw.call("POST", "/api/tags/[DEFAULT]Mem", json{{"value", 150}});
    // 150 is above the tag's engHigh of 100. The reply gives the bound, the limit and the unit as
    // separate fields, so a client need not take the message apart.
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body(r), (json{{"error", "E_RANGE"}, {"code", "E_RANGE"},
                             {"message", "Tag '[DEFAULT]Mem': 150 is above EngHigh (100.000000)"}, {"bound", "high"},
                             {"limit", 100}, {"value", 150}, {"unit", "m"}}));
    r = gw.call("POST", "/api/tags/[DEFAULT]Mem", json{{"value", "abc"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body(r)["message"], "Tag '[DEFAULT]Mem' is a double tag; 'abc' is not a valid double value");
    r = gw.call("POST", "/api/tags/[DEFAULT]Mem", json{{"value", nullptr}});
    // A value of null and a body without a value are told apart: this one is an unsupported type,
    // while the array below has no 'value' at all.
    EXPECT_EQ(body(r)["error"], "Unsupported value type");
    r = gw.call("POST", "/api/tags/[DEFAULT]Mem", json::array({1}));
    EXPECT_EQ(body(r)["error"], "Request body must include 'value'");
    // After four refused writes the tag still holds the last accepted value.
    EXPECT_EQ(body(gw.call("GET", "/api/tags/[DEFAULT]Mem"))["value"], 55.5);
    EXPECT_EQ(gw.auditRows("TAG_WRITE_OUT_OF_RANGE", "[DEFAULT]Mem"), 1);
    // Only the "abc" write counts as a bad type. The null value and the array body add no row
    // under this action, or the count would be above 1.
    EXPECT_EQ(gw.auditRows("TAG_WRITE_BAD_TYPE", "[DEFAULT]Mem"), 1);
}

// Takes one project through reading, creating, renaming and deleting, and compares the project
// file after each change. The steps build on each other: the tag created as Line/Count is renamed
// to Cell/Count and then deleted, which leaves the list with the one tag it began with.
TEST(TagApiProcess, ReadsCreateRenameAndDeleteThroughBothPathForms) {
    Gateway gw([](int port) {
        return baseProject(port,
                           json::array({{{"path", "Tank/Level One"}, {"dataType", "double"}, {"initialValue", 2.5},
                                         {"engUnit", "m"}}}),
                           {{"udtDefinitions", json::array({{{"name", "Pump"},
                                                             {"members", json::array({{{"name", "Speed"},
                                                                                       {"type", "double"}}})}}})},
                            {"udtInstances", json::array({{{"path", "[DEFAULT]Pump1"}, {"udtType", "Pump"}}})}});
    });

    // Raw and encoded forms, member suffixes and spaces reach the same handler.
    for (const std::string path : {"/api/tags/[DEFAULT]Tank/Level%20One", "/api/tags/%5BDEFAULT%5DTank%2FLevel%20One",
                                   "/api/tags/%5Bdefault%5DTank%2FLevel%20One"}) {
        const auto r = gw.call("GET", path);
        EXPECT_EQ(r.status, 200) << path << " " << r.body;
        // The three requests differ in encoding and in the case of the provider, but the reply
        // names the same path for all of them.
        EXPECT_EQ(body(r)["path"], "[DEFAULT]Tank/Level One") << path;
        EXPECT_EQ(body(r)["value"], 2.5) << path;
    }
    auto r = gw.call("GET", "/api/tags/%5BDEFAULT%5DTank%2FLevel%20One.engunit");
    // The member was asked for as "engunit" and is answered under its catalogue spelling, with
    // custom false.
    EXPECT_EQ(body(r), (json{{"path", "[DEFAULT]Tank/Level One"}, {"member", "EngUnit"}, {"value", "m"},
                             {"custom", false}}));
    r = gw.call("GET", "/api/tags/[DEFAULT]Tank/Level%20One.Nope");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(body(r)["error"], "Tag '[DEFAULT]Tank/Level One' has no member 'Nope'");

    // Create, then find it in the project file.
    r = gw.call("POST", "/api/tags", json{{"provider", "default"}, {"path", "Line/Count"}, {"dataType", "Integer"},
                                          {"initialValue", 3}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The file is read once, without polling, so the save has to be finished when the reply
    // arrives.
    auto tags = gw.project()["providers"][0]["tags"];
    // The stored entry is normalised: "Integer" became "int", the type "memory" was filled in, and
    // the provider given as "default" was matched to "Default".
    EXPECT_EQ(tags.back(), (json{{"path", "Line/Count"}, {"type", "memory"}, {"dataType", "int"}, {"initialValue", 3}}));

    // Refused requests leave the file byte-identical.
    const std::string before = gw.projectText();
    // In order: the tag already exists, the name has a "." (which separates a member from its
    // tag), the provider is unknown, the provider is missing, a UDT member cannot be renamed as a
    // tag, and a delete without a token. The comparison of the whole text after them would even
    // notice a file rewritten with the same content.
    EXPECT_EQ(gw.call("POST", "/api/tags", json{{"provider", "DEFAULT"}, {"path", "Line/Count"}}).status, 409);
    EXPECT_EQ(gw.call("POST", "/api/tags", json{{"provider", "DEFAULT"}, {"path", "Bad.Name"}}).status, 400);
    EXPECT_EQ(gw.call("POST", "/api/tags", json{{"provider", "NOPE"}, {"path", "X"}}).status, 400);
    EXPECT_EQ(gw.call("POST", "/api/tags", json{{"path", "X"}}).status, 400);
    EXPECT_EQ(gw.call("POST", "/api/tags/rename", json{{"oldPath", "[DEFAULT]Pump1/Speed"}, {"newPath", "[DEFAULT]S"}})
                  .status,
              400);
    EXPECT_EQ(gw.anonymous("DELETE", "/api/tags/[DEFAULT]Line/Count").status, 401);
    EXPECT_EQ(gw.projectText(), before);

    r = gw.call("POST", "/api/tags/rename", json{{"oldPath", "[DEFAULT]Line"}, {"newPath", "[DEFAULT]Cell"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Line is only a folder here. Renaming it moves the one tag below it, and the count is of
    // tags, not folders.
    EXPECT_EQ(body(r)["tagsMoved"], 1);
    EXPECT_EQ(gw.project()["providers"][0]["tags"].back()["path"], "Cell/Count");
    EXPECT_EQ(body(gw.call("GET", "/api/tags/[DEFAULT]Cell/Count"))["value"], 3);

    r = gw.call("DELETE", "/api/tags/%5Bdefault%5DCell%2FCount");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r), (json{{"deleted", true}, {"path", "[DEFAULT]Cell/Count"}, {"persisted", true}}));
    // Only Tank/Level One is left, the tag the project started with.
    EXPECT_EQ(gw.project()["providers"][0]["tags"].size(), 1u);
    EXPECT_EQ(gw.call("GET", "/api/tags/[DEFAULT]Cell/Count").status, 404);

    // Member writes are persisted under the catalogue's key.
    r = gw.call("POST", "/api/tags/[DEFAULT]Tank/Level%20One.enghigh", json{{"value", 80}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The request wrote "enghigh", but the file has "engHigh". A second key in another case next
    // to the first would be the mistake to catch.
    EXPECT_EQ(gw.project()["providers"][0]["tags"][0]["engHigh"], 80.0);
    // Sent without the token: an anonymous property write is refused with 403, where the anonymous
    // delete above got 401.
    EXPECT_EQ(gw.call("POST", "/api/tags/[DEFAULT]Tank/Level%20One.Name", json{{"value", "x"}}, {}, false).status, 403);
}

// Runs the same three tags under a missing and under a restricted default, on gateways where
// nobody signs in. Each gateway lives in its own block, so the first is gone before the second
// starts.
TEST(TagApiProcess, AnonymousCallersGetWhatTheDefaultAccessAllows) {
    const json tags = json::array({{{"path", "Open/A"}, {"dataType", "int"}},
                                   {{"path", "Open/Pub"}, {"dataType", "int"}, {"publicWrite", true}},
                                   {{"path", "Hidden/B"}, {"dataType", "int"}, {"publicRead", false}}});
    {
        // No defaultTagAccess: screens read without signing in, but writes need a publicWrite mark.
        Gateway gw([&](int port) { return baseProject(port, tags); }, false);
        auto r = gw.anonymous("GET", "/api/tags/browse?path=%5BDEFAULT%5D");
        ASSERT_EQ(r.status, 200) << r.body;
        // Hidden is missing altogether because its only tag is private; an empty folder would
        // still give away its name.
        EXPECT_EQ(body(r)["children"], json::array({{{"name", "Open"}, {"path", "[DEFAULT]Open"}, {"kind", "folder"}}}));
        r = gw.anonymous("GET", "/api/tags/search?q=open");
        EXPECT_EQ(body(r)["matches"].size(), 2u);  // Open/A and Open/Pub; Hidden/B is private
        EXPECT_EQ(gw.anonymous("GET", "/api/tags/[DEFAULT]Open/A").status, 200);
        EXPECT_EQ(gw.anonymous("GET", "/api/tags/[DEFAULT]Hidden/B").status, 401);
        EXPECT_EQ(gw.anonymous("POST", "/api/tags/[DEFAULT]Open/A", json{{"value", 1}}).status, 401);
        EXPECT_EQ(gw.anonymous("POST", "/api/tags/[DEFAULT]Open/Pub", json{{"value", 1}}).status, 200);
        // A token that is not valid is refused even on a route that is open without one. The
        // caller is not treated as anonymous instead.
        EXPECT_EQ(gw.call("GET", "/api/tags/browse", {}, {"-H", "Authorization: Bearer nonsense"}, false).status, 401);
        // Pre-flight requests are answered before any token check, on plain and pattern routes alike.
        for (const std::string path : {"/api/tags/browse", "/api/tags/[DEFAULT]Open/A", "/api/udts/Pump"}) {
            // The route for the UDT Pump answers as well, although this project defines no such
            // type.
            r = gw.anonymous("OPTIONS", path);
            EXPECT_EQ(r.status, 200) << path;
            EXPECT_TRUE(r.body.empty()) << path;
        }
    }
    {
        Gateway gw([&](int port) { return baseProject(port, tags, {{"defaultTagAccess", "restricted"}}); }, false);
        EXPECT_EQ(gw.anonymous("GET", "/api/tags/browse?path=%5BDEFAULT%5D").status, 401);
        EXPECT_EQ(gw.anonymous("GET", "/api/tags/search?q=open").status, 401);
        EXPECT_EQ(gw.anonymous("GET", "/api/tags/[DEFAULT]Open/A").status, 401);
        // The publicWrite mark still opens the write when the default is restricted, while the
        // three reads above are refused.
        EXPECT_EQ(gw.anonymous("POST", "/api/tags/[DEFAULT]Open/Pub", json{{"value", 1}}).status, 200);
    }
}

// Goes through the REST routes next to plain tag access: signed writes, UDT definitions and
// instances, tag groups and the transform preview. Later steps need the earlier ones: the UDT
// member P1/Speed is one of the paths in the group assignment, and Mem's group is what blocks
// emptying the list.
TEST(TagApiProcess, UdtsTagGroupsAndTransformPreviewOverRest) {
    Gateway gw([](int port) {
        return baseProject(port, json::array({{{"path", "Mem"}, {"dataType", "int"}, {"initialValue", 1}},
                                              {{"path", "Sig"}, {"dataType", "int"}, {"initialValue", 1},
                                               {"requiresSignature", true}}}));
    });
    // A tag that requires a signature is written only through a signed execution, by the same write path.
    auto r = gw.call("POST", "/api/tags/[DEFAULT]Sig", json{{"value", 2}});
    // Being signed in as the administrator is not enough for this tag. The signed call below
    // carries the user name and password again.
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(body(r)["error"], "SIGNATURE_REQUIRED");
    r = gw.call("POST", "/api/audit/sign-and-execute",
                json{{"action", "tagWrite"}, {"meaning", "approved"}, {"targetPath", "[default]Sig"}, {"value", 9},
                     {"username", "admin"}, {"password", "correct horse"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["outcome"], "success");
    // 9 is the signed value. A 2 here would mean that the refused write had gone through after
    // all.
    EXPECT_EQ(body(gw.call("GET", "/api/tags/[DEFAULT]Sig"))["value"], 9);
    EXPECT_EQ(gw.call("POST", "/api/tags/[DEFAULT]Sig.RequiresSignature", json{{"value", false}}).status, 200);

    r = gw.call("POST", "/api/udts",
                     json{{"name", "Pump"}, {"members", json::array({{{"name", "Speed"}, {"type", "double"},
                                                                      {"defaultValue", 3.5}}})}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The name in the body must be that of the type in the URL, so a PUT cannot be used to rename
    // a type.
    EXPECT_EQ(gw.call("PUT", "/api/udts/Pump", json{{"name", "Other"}}).status, 400);
    r = gw.call("POST", "/api/udts/instances", json{{"path", "[default]P1"}, {"udtType", "Pump"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The instance sets no value of its own, so its member starts with the 3.5 from the
    // definition.
    EXPECT_EQ(body(gw.call("GET", "/api/tags/[DEFAULT]P1/Speed"))["value"], 3.5);
    EXPECT_EQ(body(gw.call("GET", "/api/udts/Pump"))["instanceCount"], 1);
    // The type still has the one instance counted above, and a type in use cannot be deleted.
    EXPECT_EQ(gw.call("DELETE", "/api/udts/Pump").status, 409);
    EXPECT_EQ(gw.project()["udtInstances"][0]["path"], "[DEFAULT]P1");
    EXPECT_EQ(gw.call("GET", "/api/udts").status, 200);

    // Tag groups: a saved list, an assignment that never makes a UDT member a memory tag.
    r = gw.call("PUT", "/api/config/tag-groups", json::array({{{"name", "fast"}, {"rateMs", 100}}}));
    ASSERT_EQ(r.status, 200) << r.body;
    r = gw.call("POST", "/api/config/tag-groups/assign",
                json{{"paths", json::array({"[DEFAULT]Mem", "[DEFAULT]P1/Speed"})}, {"group", "fast"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Each path gets its own result inside a reply with status 200: a path that is not found does
    // not undo the assignment of the other.
    EXPECT_EQ(body(r)["results"], (json::array({{{"path", "[DEFAULT]Mem"}, {"result", "updated"}},
                                                {{"path", "[DEFAULT]P1/Speed"}, {"result", "notFound"}}})));
    EXPECT_EQ(gw.project()["providers"][0]["tags"].size(), 2u);  // Mem and Sig, no entry for the UDT member
    EXPECT_EQ(body(gw.call("GET", "/api/config/tag-groups/resolve?tag=%5BDEFAULT%5DMem"))["group"], "fast");
    const std::string before = gw.projectText();
    r = gw.call("PUT", "/api/config/tag-groups", json::array());
    // PUT replaces the whole list, so an empty array would delete "fast" while Mem still uses it.
    // The reply lists the tags that would lose their group.
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(body(r)["orphanedTags"], json::array({"[DEFAULT]Mem"}));
    EXPECT_EQ(gw.call("PUT", "/api/config/tag-groups", json::array({{{"name", "x"}, {"rateMs", 0}}})).status, 400);
    EXPECT_EQ(gw.projectText(), before);

    r = gw.call("POST", "/api/transforms/preview",
                json{{"value", 5}, {"transforms", json::array({{{"type", "expression"}, {"expression", "value * 2"}},
                                                               {{"type", "bogus"}}})}});
    ASSERT_EQ(r.status, 200) << r.body;
    // 5 goes through "value * 2" and gives 10. The unknown second step reports its error in its
    // own entry and sets ok to false, while the request as a whole still answers 200.
    EXPECT_EQ(body(r)["steps"][0]["value"], 10);
    EXPECT_EQ(body(r)["steps"][1]["code"], "E_TRANSFORM");
    EXPECT_EQ(body(r)["ok"], false);
    EXPECT_EQ(gw.call("POST", "/api/transforms/preview", json{{"transforms", json::object()}}).status, 400);
}

// Instances are stored as "[DEFAULT]Area/Motor1" or as "Area/Sub/Motor2"; either way a folder
// that holds one cannot be renamed under it, and deleting the folder deletes it for good.
TEST(TagApiProcess, DeletingAFolderDeletesItsUdtInstancesForGood) {
    // Area and Keep are each a tag and at the same time a folder with something below it. The
    // instances come in both spellings, with and without the provider, so that a delete that
    // matches only one of them is noticed.
    Gateway gw([](int port) {
        return baseProject(
            port,
            json::array({{{"path", "Area"}, {"dataType", "int"}, {"initialValue", 1}},
                         {{"path", "Area/Note"}, {"dataType", "int"}, {"initialValue", 2}},
                         {{"path", "Keep"}, {"dataType", "int"}, {"initialValue", 3}}}),
            {{"udtDefinitions",
              json::array({{{"name", "Motor"},
                            {"members", json::array({{{"name", "Speed"}, {"type", "double"}, {"default", 3.5}}})}}})},
             {"udtInstances", json::array({{{"path", "[DEFAULT]Area/Motor1"}, {"udtType", "Motor"}},
                                           {{"path", "Area/Sub/Motor2"}, {"udtType", "Motor"}},
                                           {{"path", "Keep/Motor3"}, {"udtType", "Motor"}}})}});
    });
    // Returns the whole reply, so a caller can look at the status or at the value.
    const auto value = [&](const std::string& path) { return gw.call("GET", "/api/tags/" + path); };
    ASSERT_EQ(value("[DEFAULT]Area/Sub/Motor2/Speed").status, 200);

    // Neither a folder with an instance below it nor a member of an instance can be renamed. The
    // file and the live tag are both checked afterwards, since either could have been changed on
    // its own.
    const std::string before = gw.projectText();
    for (const std::string old : {"[DEFAULT]Area/Sub", "[DEFAULT]Area/Sub/Motor2/Speed"}) {
        const auto r = gw.call("POST", "/api/tags/rename", json{{"oldPath", old}, {"newPath", "[DEFAULT]Moved"}});
        EXPECT_EQ(r.status, 400) << old << " " << r.body;
    }
    EXPECT_EQ(gw.projectText(), before);
    EXPECT_EQ(value("[DEFAULT]Area/Sub/Motor2/Speed").status, 200);

    // Only the definition of the tag Keep goes; the instance below it stays live.
    auto r = gw.call("DELETE", "/api/config/tags/%5BDEFAULT%5DKeep");
    // This route differs from the delete of /api/tags used next: it takes out the one entry and
    // leaves what is below that path alone.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(value("[DEFAULT]Keep/Motor3/Speed").status, 200);

    r = gw.call("DELETE", "/api/tags/[DEFAULT]Area");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body(r)["persisted"], true);
    const json kept = json::array({{{"path", "Keep/Motor3"}, {"udtType", "Motor"}}});
    // The remaining instance keeps the spelling it was written with; no provider is added to its
    // path.
    EXPECT_EQ(gw.project()["udtInstances"], kept);
    // The list is empty because Keep went with the earlier delete, and Area and Area/Note went
    // with this one.
    EXPECT_EQ(gw.project()["providers"][0]["tags"], json::array());

    // The live tags are rebuilt from the saved project here. An instance that was only removed
    // from memory would come back.
    gw.restart();
    for (const std::string gone : {"[DEFAULT]Area/Motor1/Speed", "[DEFAULT]Area/Sub/Motor2/Speed", "[DEFAULT]Area/Note"})
        EXPECT_EQ(value(gone).status, 404) << gone;
    EXPECT_EQ(body(value("[DEFAULT]Keep/Motor3/Speed"))["value"], 3.5);
    r = gw.call("GET", "/api/udts/instances");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(body(r)["instances"].size(), 1u) << r.body;
    EXPECT_EQ(body(r)["instances"][0]["path"], "Keep/Motor3");
}

namespace {

// Each user's requests, sent while a project save is held with the config write lock (paused
// before its staging) on a gateway whose provider holds Line/A and Line/B: none is answered and
// /health still is. They go on many connections of a few users: the front end does not spread
// connections evenly, and enough reach each of the web server's four loops. Each user's share
// of the write lane is 16.
void expectHeldOffTheEventLoops(const std::function<std::vector<HeldRequests::Request>(std::size_t)>& requestsOf,
                                const char* what) {
    const json memory = {{"type", "memory"}, {"dataType", "double"}};
    json a = memory, b = memory;
    a["path"] = "Line/A";
    b["path"] = "Line/B";
    // The environment entry makes the gateway stop in the middle of the save below, which keeps
    // the lock taken for as long as the test needs it.
    SignedInGateway gw(
        json{{"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", json::array({a, b})}}})},
             {"projects", json::array({{{"name", "Plant"}, {"screens", json::array()}}})}},
        {{"OSTREL_TEST_SAVE_PAUSE", "unstaged"}});
    const std::vector<std::string> users = gw.administrators(4);
    // The save gets no answer before the stop, so it runs on its own thread. The jthread joins
    // when the function is left, and the gateway, declared before it, is still there by then.
    std::jthread save([&] {
        gw.send("POST", "/api/projects/Plant",
                json{{"screens", json::array({{{"name", "Main"}, {"root", {{"id", "root"}}}}})}}.dump());
    });
    // Nothing else is sent before the save is known to be paused. An earlier request could get the
    // lock first and be answered.
    ASSERT_TRUE(gw.process->waitForOutput("paused before its staging", std::chrono::seconds(60))) << gw.process->out();

    std::vector<std::unique_ptr<HeldRequests>> held;
    // The index goes to requestsOf so that users can ask for different names. Both tests send 8
    // requests a user, 32 in all, which stays below each user's share.
    for (std::size_t s = 0; s < users.size(); ++s)
        held.push_back(std::make_unique<HeldRequests>(gw.port, users[s], requestsOf(s)));
    // Only when everything has been sent does the probe mean anything; sooner, it might find loops
    // that no request has reached yet.
    for (auto& h : held) ASSERT_TRUE(h->allSent(std::chrono::seconds(60)));
    {
        HealthProbe health(gw.port);
        EXPECT_EQ(health.statusWithin(std::chrono::seconds(30)), 200) << what << " held an event loop";
        // Counted before the signal, because the stop ends the pause and lets the waiting requests
        // go on.
        for (auto& h : held) EXPECT_EQ(h->answered(), 0u);
        // The stop ends the pause, and with it every hold.
        gw.process->signal(SIGTERM);
    }
    // Stopping with requests still waiting must end in a normal exit too.
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->err();
}

}  // namespace

// Tag create, rename and delete wait for the project document off the event loops.
TEST(TagApiProcess, TagChangesWaitingForTheDocumentHoldNoEventLoop) {
    expectHeldOffTheEventLoops(
        [](std::size_t s) {
            // Users multiply by ten, so names do not meet: user 2 with i = 3 creates Line/C23. The
            // rename and the delete aim at the same two tags for every user, which does no harm,
            // as the requests are only checked for waiting and not for how they end.
            std::vector<HeldRequests::Request> requests;
            for (int i = 0; i < 6; ++i)
                requests.push_back(
                    {"POST", "/api/tags",
                     json{{"provider", "default"}, {"path", "Line/C" + std::to_string(s * 10 + i)}}.dump()});
            requests.push_back(
                {"POST", "/api/tags/rename",
                 json{{"oldPath", "[default]Line/A"}, {"newPath", "[default]Line/A" + std::to_string(s)}}.dump()});
            requests.push_back({"DELETE", "/api/tags/%5Bdefault%5DLine%2FB", ""});
            return requests;
        },
        "a tag change");
}

// So do property writes, of catalogue members and custom ones alike, which save the project too.
TEST(TagApiProcess, PropertyWritesWaitingForTheDocumentHoldNoEventLoop) {
    expectHeldOffTheEventLoops(
        [](std::size_t s) {
            // Four rounds of two writes make 8 requests a user. EngUnit is the catalogue member
            // and Site the custom one.
            std::vector<HeldRequests::Request> requests;
            for (int i = 0; i < 4; ++i) {
                // Gives each request its own text, such as "u12" for user 1 and i = 2, so no write
                // repeats the value of another.
                const std::string text = "u" + std::to_string(s * 10 + i);
                requests.push_back({"POST", "/api/tags/%5Bdefault%5DLine%2FA.EngUnit", json{{"value", text}}.dump()});
                requests.push_back({"POST", "/api/tags/%5Bdefault%5DLine%2FB.Site", json{{"value", text}}.dump()});
            }
            return requests;
        },
        "a property write");
}
