// A provider configured in mixed case ("Plant") against the real gateway: every consumer of its
// tags' changes sees them, whichever spelling of its name it was given.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <open62541/client_config_default.h>
#include <open62541/client_highlevel.h>
#include <open62541/plugin/log_stdout.h>

#include <nlohmann/json.hpp>

#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/SignedInGateway.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

// Brackets would be curl's globbing.
std::string encoded(const std::string& path) {
    std::string out;
    for (char c : path) out += c == '[' ? "%5B" : c == ']' ? "%5D" : std::string(1, c);
    return out;
}

json tag(const std::string& path, json extra = json::object()) {
    json t = {{"path", path}, {"dataType", "double"}, {"initialValue", 1.0}};
    t.update(extra);
    return t;
}

// An anonymous session of the open62541 client.
class UaReader {
public:
    explicit UaReader(int port) : client_(UA_Client_new()) {
        UA_ClientConfig* config = UA_Client_getConfig(client_);
        config->logging = UA_Log_Stdout_new(UA_LOGLEVEL_FATAL);
        UA_ClientConfig_setDefault(config);
        config->securityMode = UA_MESSAGESECURITYMODE_NONE;
        config->timeout = 30000;
        const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
        UA_String uri = UA_STRING(const_cast<char*>("urn:ostrel:tags"));
        connected_ = UA_Client_connect(client_, url.c_str()) == UA_STATUSCODE_GOOD &&
                     UA_Client_NamespaceGetIndex(client_, &uri, &ns_) == UA_STATUSCODE_GOOD;
    }
    ~UaReader() {
        UA_Client_disconnect(client_);
        UA_Client_delete(client_);
    }
    UaReader(const UaReader&) = delete;
    UaReader& operator=(const UaReader&) = delete;

    bool connected() const { return connected_; }

    std::optional<double> read(const std::string& fullPath) {
        std::string id = "tag:" + fullPath;
        UA_Variant variant;
        UA_Variant_init(&variant);
        std::optional<double> value;
        if (UA_Client_readValueAttribute(client_, UA_NODEID_STRING(ns_, id.data()), &variant) == UA_STATUSCODE_GOOD &&
            UA_Variant_hasScalarType(&variant, &UA_TYPES[UA_TYPES_DOUBLE]))
            value = *static_cast<double*>(variant.data);
        UA_Variant_clear(&variant);
        return value;
    }

private:
    UA_Client* client_;
    UA_UInt16 ns_ = 0;
    bool connected_ = false;
};

struct Gateway : SignedInGateway {
    using SignedInGateway::SignedInGateway;
    json get(const std::string& path) const {
        const auto r = send("GET", path);
        return r.status == 200 ? json::parse(r.body, nullptr, false) : json();
    }
    json tag(const std::string& fullPath) const { return get("/api/tags/" + encoded(fullPath)); }
    bool historyHas(const std::string& fullPath, double value) const {
        const json body = get("/api/history?path=" + encoded(fullPath) + "&from=0&to=32503680000000");
        if (!body.is_object() || !body["records"].is_array()) return false;
        for (const auto& record : body["records"])
            if (record["value"] == value) return true;
        return false;
    }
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
    const json tags = json::array({
        tag("Trigger"),
        tag("Seen", {{"initialValue", 0.0}}),
        tag("Logged", {{"historyConnection", "default"}}),
        tag("Checked", {{"quality", {{"max", 100}}}}),
        tag("Served", {{"publicRead", true}}),
        tag("Source"),
        tag("Alarmed", {{"alarms", {{"hi", {{"enabled", true}, {"setpoint", 50}}}}}}),
    });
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
    UaReader opcua(opcuaPort);
    ASSERT_TRUE(opcua.connected());

    // Each consumer: the tag written (as configured, "[Plant]...") and how it shows the value.
    struct Case {
        const char* consumer;
        std::string written;
        double value;
        std::function<bool()> reached;
    };
    const std::vector<Case> cases = {
        {"tag-change script", "[Plant]Trigger", 7, [&] { return gw.tag("[PLANT]Seen")["value"] == 7; }},
        {"history", "[Plant]Logged", 8, [&] { return gw.historyHas("[PLANT]Logged", 8); }},
        {"plausibility check", "[Plant]Checked", 500, [&] { return gw.tag("[plant]Checked")["quality"] != "Good"; }},
        {"OPC UA node", "[Plant]Served", 9, [&] { return opcua.read("[PLANT]Served") == 9; }},
        {"expression in another provider", "[plant]Source", 5, [&] { return gw.tag("[DEFAULT]Twice")["value"] == 10; }},
        {"alarm", "[Plant]Alarmed", 80, [&] { return gw.alarmActive("[PLANT]Alarmed"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.consumer);
        const auto w = gw.send("POST", "/api/tags/" + encoded(c.written), json{{"value", c.value}}.dump());
        ASSERT_EQ(w.status, 200) << w.body;
        EXPECT_TRUE(eventually(c.reached)) << gw.process->out();
    }
}
