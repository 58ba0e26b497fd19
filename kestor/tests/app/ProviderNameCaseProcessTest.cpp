// A provider configured in mixed case ("Plant") against the real gateway: every consumer of its
// tags' changes sees them, whichever spelling of its name it was given.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/SignedInGateway.h"
#include "support/UaSession.h"
#include "support/UrlPath.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {


// Builds one tag of the project. Keys in extra replace the defaults: "Seen" passes an initialValue
// of 0.0, which overwrites the 1.0 set here.
json tag(const std::string& path, json extra = json::object()) {
    json t = {{"path", path}, {"dataType", "double"}, {"initialValue", 1.0}};
    t.update(extra);
    return t;
}


// Adds the questions that the cases poll. They return plain values instead of asserting, because
// an early "not yet" is normal and must not fail the test.
struct Gateway : SignedInGateway {
    using SignedInGateway::SignedInGateway;
    // A status other than 200 gives null. A body that is not JSON gives a discarded value instead
    // of an exception, which the is_object and is_array checks below turn away.
    json get(const std::string& path) const {
        const auto r = send("GET", path);
        return r.status == 200 ? json::parse(r.body, nullptr, false) : json();
    }
    json tag(const std::string& fullPath) const { return get("/api/tags/" + encoded(fullPath)); }
    bool historyHas(const std::string& fullPath, double value) const {
        // The range is wide, so the test need not know when the value was recorded.
        const json body = get("/api/history?path=" + encoded(fullPath) + "&from=0&to=32503680000000");
        // The type is checked first because a const value that is no object cannot be indexed by
        // key.
        if (!body.is_object() || !body["records"].is_array()) return false;
        for (const auto& record : body["records"])
            if (record["value"] == value) return true;
        return false;
    }
    // The path is compared letter by letter, so with "[PLANT]Alarmed" the reply must spell the
    // provider in upper case too.
    bool alarmActive(const std::string& fullPath) const {
        const json alarms = get("/api/alarms/active");
        if (!alarms.is_array()) return false;
        for (const auto& alarm : alarms)
            if (alarm["tagPath"] == fullPath && alarm["active"] == true) return true;
        return false;
    }
};

}  // namespace

TEST(ProviderNameCaseProcess, EveryConsumerSeesTheChangesOfAProviderNamedInMixedCase) {
    const int opcuaPort = freeTcpPort();
    // One tag per consumer, so a write in one case cannot satisfy another.
    const json tags = json::array({
        tag("Trigger"),
        tag("Seen", {{"initialValue", 0.0}}),
        tag("Logged", {{"historyConnection", "default"}}),
        tag("Checked", {{"quality", {{"max", 100}}}}),
        tag("Served", {{"publicRead", true}}),
        tag("Source"),
        tag("Alarmed", {{"alarms", {{"hi", {{"enabled", true}, {"setpoint", 50}}}}}}),
    });
    // Access is restricted by default and Served alone has publicRead, for the OPC UA read. "Echo"
    // copies Trigger to Seen, and "Twice" sits in a second provider, so its expression has to
    // follow a change across providers.
    const json project = {
        {"defaultTagAccess", "restricted"},
        {"historian", {{"flushIntervalMs", 100}}},
        {"providers",
         json::array({{{"name", "Plant"}, {"tags", tags}},
                      {{"name", "Default"},
                       {"tags", json::array({{{"path", "Twice"}, {"type", "expression"}, {"dataType", "double"},
                                              {"expression", "{[Plant]Source} * 2"}}})}}})},
        {"scripts", json::array({{{"name", "Echo"}, {"type", "tagChange"}, {"triggerTag", "[Plant]Trigger"},
                                  {"body", "ostrel.write_tag('[Plant]Seen', new_value)"}}})},
        {"opcuaServer", {{"enabled", true}, {"port", opcuaPort}, {"bindAddress", "127.0.0.1"},
                         {"securityMode", "None"}, {"allowAnonymous", true}}},
    };
    Gateway gw(project);
    ASSERT_FALSE(gw.token.empty());
    // Connects once the gateway is up. The cases below capture both by reference, so gw and opcua
    // must outlive them.
    UaSession opcua(opcuaPort, 30000);
    ASSERT_TRUE(opcua.connected());

    // Each consumer: the tag written (as configured, "[Plant]...") and how it shows the value.
    struct Case {
        const char* consumer;
        std::string written;
        double value;
        std::function<bool()> reached;
    };
    // The expected results differ from the starting state, so a stale value cannot pass. Twice
    // starts from 1 * 2 = 2 and reaches 10 only after 5 is written to Source; 500 exceeds the
    // maximum of 100, and 80 the setpoint of 50.
    const std::vector<Case> cases = {
        {"tag-change script", "[Plant]Trigger", 7, [&] { return gw.tag("[PLANT]Seen")["value"] == 7; }},
        {"history", "[Plant]Logged", 8, [&] { return gw.historyHas("[PLANT]Logged", 8); }},
        {"plausibility check", "[Plant]Checked", 500, [&] { return gw.tag("[plant]Checked")["quality"] != "Good"; }},
        {"OPC UA node", "[Plant]Served", 9, [&] { return opcua.read("[PLANT]Served").second == 9; }},
        {"expression in another provider", "[plant]Source", 5, [&] { return gw.tag("[DEFAULT]Twice")["value"] == 10; }},
        {"alarm", "[Plant]Alarmed", 80, [&] { return gw.alarmActive("[PLANT]Alarmed"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.consumer);
        const auto w = gw.send("POST", "/api/tags/" + encoded(c.written), json{{"value", c.value}}.dump());
        // A refused write ends the whole test, since polling for its effect would only run into
        // the time-out.
        ASSERT_EQ(w.status, 200) << w.body;
        // Polled because a consumer may show the value later than the reply to the write.
        EXPECT_TRUE(eventually(c.reached)) << gw.process->out();
    }
}
