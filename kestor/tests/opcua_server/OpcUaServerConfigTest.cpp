/*
 * Checks the three operations on the OPC UA server's settings: reading them from JSON with a list
 * of problems, validating whether a session could ever open, and writing them back to JSON.
 * Reading does not stop at a bad member; it reports the member and goes on with the default.
 * Validation is a separate step on the finished settings, since a file can be well formed and
 * still admit nobody.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "opcua_server/OpcUaServerConfig.h"

using namespace ostrel::opcua_server;
using nlohmann::json;

namespace {

// Keeps the reader's order, so the comparisons below also fix the order in which problems are
// reported.
std::vector<std::string> problemTexts(const OpcUaServerConfigParse& p) {
    std::vector<std::string> out;
    for (const auto& x : p.problems) out.push_back(x.path + ": " + x.message);
    return out;
}

}  // namespace

TEST(OpcUaServerConfig, ReaderReportsEveryBadMemberAndKeepsItsDefault) {
    struct Case {
        json value;
        std::vector<std::string> problems;
    };
    // A null section counts as an absent one. A port written as 4840.0 is refused although its
    // value is whole, because the JSON number is a floating one. In a trust list the first bad
    // element is reported and the 8 after it is not. Unknown fields come first, in key order with
    // capitals ahead, then the bad values.
    const std::vector<Case> cases = {
        {nullptr, {}},
        {json::object(), {}},
        {json::array(), {"opcuaServer: must be an object"}},
        {"text", {"opcuaServer: must be an object"}},
        {{{"port", 0}}, {"opcuaServer.port: must be between 1 and 65535"}},
        {{{"port", -1}}, {"opcuaServer.port: must be between 1 and 65535"}},
        {{{"port", 65536}}, {"opcuaServer.port: must be between 1 and 65535"}},
        {{{"port", 65535}}, {}},
        {{{"port", 4840.0}}, {"opcuaServer.port: must be a whole number"}},
        {{{"port", "4840"}}, {"opcuaServer.port: must be a whole number"}},
        {{{"port", true}}, {"opcuaServer.port: must be a whole number"}},
        {{{"securityMode", "sign"}}, {"opcuaServer.securityMode: must be one of: None, Sign, SignAndEncrypt"}},
        {{{"securityMode", 1}}, {"opcuaServer.securityMode: must be a string"}},
        {{{"trustList", json::array({"a.der", 7, 8})}}, {"opcuaServer.trustList[1]: must be a string"}},
        {{{"trustList", "a.der"}}, {"opcuaServer.trustList: must be an array of strings"}},
        {{{"enabled", nullptr}}, {"opcuaServer.enabled: must be a boolean"}},
        {{{"bindAddress", ""}}, {}},
        {{{"zeta", 1}, {"Enabled", true}, {"alpha", 2}, {"port", "x"}},
         {"opcuaServer.Enabled: unknown field", "opcuaServer.alpha: unknown field", "opcuaServer.zeta: unknown field",
          "opcuaServer.port: must be a whole number"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const auto parsed = parseOpcUaServerConfig(c.value);
        EXPECT_EQ(problemTexts(parsed), c.problems);
        // Limited to objects with a single bad member, where each of the checked settings must be
        // at its default. For the trust list this means that "a.der", read before the bad element,
        // is dropped too.
        if (!c.problems.empty() && c.value.is_object() && c.value.size() == 1) {
            EXPECT_EQ(parsed.config.port, 4840);
            EXPECT_EQ(parsed.config.securityMode, OpcUaServerSecurityMode::SignAndEncrypt);
            EXPECT_TRUE(parsed.config.trustList.empty());
        }
    }
    EXPECT_EQ(parseOpcUaServerConfig(json{{"port", 65535}}).config.port, 65535);
}

TEST(OpcUaServerConfig, ValidateNamesWhyNoSessionCouldOpen) {
    OpcUaServerConfig c;
    c.securityMode = OpcUaServerSecurityMode::None;
    std::vector<std::string> reasons;
    EXPECT_FALSE(c.validate(&reasons));
    ASSERT_EQ(reasons.size(), 3u);
    EXPECT_EQ(reasons[0], "allowAnonymous is false but authUsernameEnvVar is not configured");
    EXPECT_EQ(reasons[1], "allowAnonymous is false but authPasswordEnvVar is not configured");
    // The third reason stands apart from the missing names: password logins are not offered
    // without message security, so naming the variables would not be enough.
    EXPECT_TRUE(reasons[2].starts_with("allowAnonymous is false with securityMode 'None'"));

    c.allowAnonymous = true;
    // Emptied so that the next check sees just what this call reports.
    reasons.clear();
    EXPECT_TRUE(c.validate(&reasons));
    EXPECT_TRUE(reasons.empty());

    c.allowAnonymous = false;
    c.securityMode = OpcUaServerSecurityMode::Sign;
    c.authUsernameEnvVar = "U";
    c.authPasswordEnvVar = "P";
    // The reasons are optional. The names of the variables satisfy validation; whether they
    // resolve is not asked here.
    EXPECT_TRUE(c.validate());
}

TEST(OpcUaServerConfig, WrittenSettingsReadBackUnchanged) {
    OpcUaServerConfig c;
    const auto back = parseOpcUaServerConfig(opcUaServerConfigToJson(c));
    EXPECT_TRUE(back.problems.empty());
    EXPECT_EQ(opcUaServerConfigToJson(back.config), opcUaServerConfigToJson(c));
    // Fixes the number of members written, so a setting added or lost on the writing side shows up
    // here.
    EXPECT_EQ(opcUaServerConfigToJson(c).size(), 12u);

    // Defaults alone would also survive a reader that ignored its input, so the second round uses
    // values that differ from them.
    c.enabled = true;
    c.port = 4999;
    c.securityMode = OpcUaServerSecurityMode::Sign;
    c.trustList = {"a.der", "b.der"};
    c.allowAnonymous = true;
    const auto again = parseOpcUaServerConfig(opcUaServerConfigToJson(c));
    EXPECT_TRUE(again.problems.empty());
    EXPECT_EQ(opcUaServerConfigToJson(again.config), opcUaServerConfigToJson(c));
}
