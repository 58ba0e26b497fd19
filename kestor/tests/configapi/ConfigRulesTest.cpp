// The pure checks of the configuration API: alarm limits, tag entries,
// device settings, lockout and password policies, import plans.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "MemorySecretStore.h"
#include "configapi/AlarmLimits.h"
#include "configapi/DeviceRules.h"
#include "configapi/PendingSecrets.h"
#include "configapi/SignInPolicies.h"
#include "configapi/TagEntryRules.h"
#include "configapi/TagImportPlan.h"

using namespace ostrel::configapi;
using nlohmann::json;

using ostrel::test::MemorySecretStore;


// The validator returns one message, so a row with two faults also fixes which one is told. In the
// row that writes lo before hi, hi is reported: nlohmann::json keeps object members sorted by key,
// so the order in the text is lost at parsing.
TEST(ConfigRules, AlarmLimitsGiveTheFirstProblemInKeyOrder) {
    // An empty string means the body is accepted. Delays take whole-valued floats, so 1500.0
    // passes and 1500.5 does not, and 86400001 is one above 24 * 60 * 60 * 1000. The meaning of
    // some fields hangs on the mode: a setpoint of 64 is refused only because bitState makes it a
    // bit index, and deadband 0.5 passes for aboveSetpoint but not for equal.
    const std::pair<const char*, std::string> cases[] = {
        {"null", ""},
        {"{}", ""},
        {"[]", "alarms must be an object"},
        {R"({"HI":{}})", "unknown alarm limit 'HI' (expected hiHi, hi, lo or loLo)"},
        {R"({"lo":{"enabled":1},"hi":{"enabled":1}})", "hi.enabled must be a boolean"},
        {R"({"hi":true})", "alarm limit 'hi' must be an object"},
        {R"({"hi":{"activeDelayMs":1500.0}})", ""},
        {R"({"hi":{"activeDelayMs":1500.5}})", "hi.activeDelayMs must be an integer number of milliseconds"},
        {R"({"hi":{"clearDelayMs":-1}})", "hi.clearDelayMs must not be negative"},
        {R"({"hi":{"activeDelayMs":86400001}})", "hi.activeDelayMs must not exceed 86400000 ms (24 hours)"},
        {R"({"hi":{"activeDelayMs":"1500"}})", "hi.activeDelayMs must be a number of milliseconds"},
        {R"({"lo":{"priority":"High"}})", "lo.priority 'High' is not one of diagnostic, low, medium, high, critical"},
        {R"({"hi":{"mode":"equal","deadband":0}})", ""},
        {R"({"hi":{"mode":"equal","deadband":0.5}})",
         "hi.deadband must be 0 for mode 'equal' \xE2\x80\x94 deadband only applies to aboveSetpoint/belowSetpoint"},
        {R"({"hi":{"mode":"aboveSetpoint","deadband":0.5}})", ""},
        {R"({"hi":{"mode":"bitState","setpoint":63}})", ""},
        {R"({"hi":{"mode":"bitState","setpoint":64}})", "hi.setpoint must be between 0 and 63 for mode 'bitState'"},
        {R"({"hi":{"mode":"bitState","setpoint":2.5}})",
         "hi.setpoint must be an integer bit index (0-63) for mode 'bitState'"},
        {R"({"hi":{"deadband":-1,"mode":"x"}})", "hi.deadband must not be negative"},
        {R"({"lo":{"severity":1}})", "unknown field 'severity' on alarm limit 'lo'"},
        {R"({"hi":{"setpoint":true}})", "hi.setpoint must be a number"},
    };
    // The streamed text names the failing row, since the loop gives each row the same source line.
    for (const auto& [alarms, expected] : cases) EXPECT_EQ(validateAlarmLimits(json::parse(alarms)), expected) << alarms;
}

TEST(ConfigRules, TagEntriesReportEveryProblemOfEachEntry) {
    // The nested braces build arrays holding one object each, so the context knows one device,
    // plc, and one tag group, fast.
    const json document = {{"deviceConnections", {{{"name", "plc"}}}}, {"tagGroups", {{{"name", "fast"}}}}};
    const auto context = tagEntryContextOf(document);
    // Flattens the issues to their reasons in the order found, so an expected V{} means that no
    // entry had a problem.
    const auto reasons = [&](const char* entries) {
        std::vector<std::string> out;
        for (const auto& i : validateTagEntries(json::parse(entries), context)) out.push_back(i.reason);
        return out;
    };
    using V = std::vector<std::string>;
    // An empty path ends the checks of that entry: the bad dataType and the unknown group x are
    // not reported beside it.
    EXPECT_EQ(reasons(R"([{"dataType":"long","tagGroup":"x"}])"), V{"Tag path is empty"});
    // With a path present the checks carry on past the first fault, so one entry gives two
    // reasons.
    EXPECT_EQ(reasons(R"([{"path":"A/B","dataType":"long","type":"device"}])"),
              (V{"Unsupported dataType 'long' (expected \"bool\", \"int\", \"float\", \"double\" or \"string\")",
                 "A device tag requires both \"device\" and \"address\""}));
    // Device names are compared with case, so PLC does not find the connection plc.
    EXPECT_EQ(reasons(R"([{"path":"A","type":"device","device":"PLC","address":"HR1"}])"),
              V{"No device connection named 'PLC'"});
    // The group default is accepted although the document defines only fast.
    EXPECT_EQ(reasons(R"([{"path":"A","tagGroup":"default"},{"path":"B","tagGroup":"fast"}])"), V{});
    // An entry without a type is judged as a memory tag, which is why the scale mode is refused
    // here.
    EXPECT_EQ(reasons(R"([{"path":"A","scaleMode":"Linear"}])"),
              V{"Scaling applies to device and expression tags only; this is a memory tag, which holds the value "
                "written to it"});
    // A numeric string is not converted, while the null in the next check counts as no deadband at
    // all.
    EXPECT_EQ(reasons(R"([{"path":"A","deadband":"5"}])"), V{"Deadband must be a number"});
    EXPECT_EQ(reasons(R"([{"path":"A","deadband":null,"deadbandMode":"Absolute"}])"), V{});
    // The limit is inclusive: 7 * 86400 = 604800 passes for B, and one second more fails for A.
    EXPECT_EQ(reasons(R"([{"path":"A","historyMaxIntervalSec":604801},{"path":"B","historyMaxIntervalSec":604800}])"),
              V{"historyMaxIntervalSec must be at most 604800 (7 days)"});
    // An expression of blanks counts as empty. The stray 5 gets an issue of its own and does not
    // stop the run.
    EXPECT_EQ(reasons(R"([{"path":"A","type":"expression","expression":"   "},5])"),
              (V{"An expression tag requires a non-empty \"expression\"", "Entry must be a JSON object"}));
    // The alarms text is the one validateAlarmLimits gives for an array, with a prefix added, and
    // it comes before the group problem.
    EXPECT_EQ(reasons(R"([{"path":"A","tagGroup":"slow","alarms":[]}])"),
              (V{"Invalid alarms: alarms must be an object", "Unknown tag group 'slow'"}));

    // Of the three fields besides path and type, deadband and engLow need the capability and
    // alarms does not. The 7 is passed over, as the shape of an entry is the concern of
    // validateTagEntries.
    const json fields = json::parse(R"([{"path":"P","type":"device","deadband":1,"engLow":0,"alarms":{}},7])");
    const auto issues = checkTagFieldCapabilities(fields, false);
    // ASSERT stops the test here on a wrong count, because the lines below index into the list.
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].field, "deadband");
    EXPECT_EQ(issues[1].reason, "Field 'engLow' requires the KestorConfig capability");
    EXPECT_EQ(issues[1].path, "P");
    EXPECT_TRUE(checkTagFieldCapabilities(fields, true).empty());

    // Known modes are matched without regard to case and rewritten in their canonical spelling. An
    // unknown mode stays as it was, so it is not silently turned into a valid one.
    json entry = {{"scaleMode", "squareroot"}, {"clampMode", "clamp_both"}, {"deadbandMode", "nonsense"}};
    canonicaliseConditioningModes(entry);
    EXPECT_EQ(entry, (json{{"scaleMode", "SquareRoot"}, {"clampMode", "Clamp_Both"}, {"deadbandMode", "nonsense"}}));
}

TEST(ConfigRules, DriverSettingsAreCheckedInOrderAndCopied) {
    // A nullopt means accepted. The value 1e12 is a whole number too large for a port and gets the
    // range message, while the string "502" gets the type message. Driver and word order are
    // matched with case, so OPC-UA and Big are refused.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"driver":"OPC-UA"})", "Unknown driver: OPC-UA"},
        {R"({"port":0})", "port must be 1-65535"},
        {R"({"port":"502"})", "port must be an integer"},
        {R"({"port":1e12})", "port must be 1-65535"},
        {R"({"rack":8})", "rack must be 0-7"},
        {R"({"path":""})", "path must not be empty"},
        {R"({"wordOrder":"Big"})", "wordOrder must be \"big\" or \"little\""},
        {R"({"driver":"modbus-tcp","port":502,"unitId":1,"wordOrder":"little","transport":"tcp"})", std::nullopt},
    };
    for (const auto& [body, expected] : cases) {
        // A fresh entry per row keeps settings copied by one row from reaching the next.
        json entry = json::object();
        EXPECT_EQ(validateDriverSettings(json::parse(body), entry), expected) << body;
    }
    // Accepted settings are copied into the entry. nlohmann::json compares integers and floats by
    // value, so 502.0 matches 502 here.
    json entry = json::object();
    validateDriverSettings(json::parse(R"({"port":502.0,"gateway":"10.0.0.1"})"), entry);
    EXPECT_EQ(entry, (json{{"port", 502}, {"gateway", "10.0.0.1"}}));

    // A driver that is set decides alone and with exact case; the scheme of the endpoint counts
    // when the driver is empty. That is why OPC-UA with an opc.tcp address is still false.
    EXPECT_TRUE(isOpcUaDevice("opc-ua", ""));
    EXPECT_TRUE(isOpcUaDevice("", "opc.tcp://10.0.0.5:4840"));
    EXPECT_FALSE(isOpcUaDevice("OPC-UA", "opc.tcp://x"));
    // A null security value stands for no block sent, so nothing is ignored. An empty object is
    // already a block, and a Modbus device ignores it.
    EXPECT_FALSE(ignoresSecurityBlock(json{{"driver", "modbus-tcp"}}, json()));
    EXPECT_TRUE(ignoresSecurityBlock(json{{"driver", "modbus-tcp"}}, json::object()));
}

TEST(ConfigRules, DevicePasswordsLiveInTheStoreAndRepliesShowTheMask) {
    MemorySecretStore store;
    store.values["device-line-1-plc-password"] = "taken";
    json entry = {{"name", "Line 1/PLC"}, {"driver", "opc-ua"}};
    EXPECT_EQ(applyDeviceSecurity(entry, json{{"username", 5}}, &store), "security.username must be a string");
    ASSERT_EQ(applyDeviceSecurity(entry, json{{"username", "op"}, {"password", "s3cret"}}, &store), std::nullopt);
    // The entry holds a reference by name and the clear password goes to the store alone.
    EXPECT_EQ(entry["security"], (json{{"username", "op"}, {"password", {{"secret", "device-line-1-plc-password-2"}}}}));
    EXPECT_EQ(store.values["device-line-1-plc-password-2"], "s3cret");
    EXPECT_EQ(deviceSecurityView(entry)["security"]["password"], "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");

    // The mask sent back as a password means unchanged. Without that rule, saving a form as it was
    // read would replace the real password with three bullets.
    ASSERT_EQ(applyDeviceSecurity(entry, json{{"password", "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"}}, &store), std::nullopt);
    EXPECT_EQ(store.values["device-line-1-plc-password-2"], "s3cret");
    EXPECT_EQ(storedPasswordSecretName(entry), "device-line-1-plc-password-2");
    // An empty password clears it: the stored secret is removed and the reference becomes an empty
    // string.
    ASSERT_EQ(applyDeviceSecurity(entry, json{{"password", ""}}, &store), std::nullopt);
    EXPECT_EQ(entry["security"]["password"], "");
    EXPECT_FALSE(store.values.contains("device-line-1-plc-password-2"));
    // With no password set the view still carries the key, as an empty string and not as the mask.
    EXPECT_EQ(deviceSecurityView(json{{"security", {{"username", "u"}}}})["security"]["password"], "");
}

TEST(ConfigRules, PendingSecretsReachTheStoreOnlyWhenCommittedAndAreUndone) {
    MemorySecretStore store;
    // One name exists already and b does not, so the undo has to both restore an old value and
    // erase a new one.
    store.values["a"] = "old";
    PendingSecrets pending(&store);
    pending.put("a", "new");
    pending.put("b", "fresh");
    pending.remove("c");
    // Reads see the staged value first, while the store keeps the old one until the commit.
    EXPECT_EQ(pending.get("a"), "new");
    EXPECT_EQ(store.values["a"], "old");
    pending.commitWrites();
    EXPECT_EQ(store.values["a"], "new");
    EXPECT_EQ(store.values["b"], "fresh");
    pending.undoWrites();  // the save failed
    // Comparing the whole map shows that b is gone, not merely emptied.
    EXPECT_EQ(store.values, (std::map<std::string, std::string, std::less<>>{{"a", "old"}}));
    // Removals are only collected. After commit and undo c is still listed, which leaves the
    // deletion to the caller.
    EXPECT_EQ(pending.removals(), std::vector<std::string>{"c"});

    PendingSecrets failing(&store);
    failing.put("a", "x");
    failing.put("z", "y");
    // The store throws before it changes its map, and commitWrites passes the exception on, so the
    // old value of a survives.
    store.failPut = true;
    EXPECT_THROW(failing.commitWrites(), std::runtime_error);
    store.failPut = false;
    EXPECT_EQ(store.values, (std::map<std::string, std::string, std::less<>>{{"a", "old"}}));
}

TEST(ConfigRules, LockoutPolicyMergesWholeOrNotAtAll) {
    using ostrel::security::LockoutPolicy;
    // Whole numbers are taken strictly here: 10.0 is refused, unlike in the alarm delays and the
    // port. The value 5000000000 does not fit 32 bits and gets a message of its own, apart from
    // the 1 to 1000 limit. A wrong type in addressBudget is told before the bad mode in the same
    // body.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"maxFailures":0})", "maxFailures must be between 1 and 1000"},
        {R"({"maxFailures":5000000000})", "maxFailures is out of range"},
        {R"({"maxFailures":10.0})", "maxFailures must be a whole number"},
        {R"({"maxFailures":"10"})", "maxFailures must be a whole number"},
        {R"({"mode":"bad","addressBudget":"x"})", "addressBudget must be a whole number"},
        {R"({"maxfailures":3})", "unknown field 'maxfailures'"},
        {R"({"mode":"Pair"})", "mode must be one of pair, account, address, off"},
        {R"({"windowSeconds":5,"addressBudget":0})", "windowSeconds must be between 10 and 86400"},
        {R"([])", "lockoutPolicy must be an object"},
        {R"({"mode":"off"})", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        LockoutPolicy policy;
        // 7 differs from the default of 10 and from the values in the rows, so a refused body that
        // had changed or reset the policy would show.
        policy.maxFailures = 7;
        EXPECT_EQ(mergeLockoutPolicy(json::parse(value), policy), expected) << value;
        if (expected) EXPECT_EQ(policy.maxFailures, 7) << value;
    }
    // Members missing from the saved section take their defaults, here all but maxFailures.
    const auto parsed = parseLockoutPolicy(json{{"lockoutPolicy", {{"maxFailures", 5}}}});
    EXPECT_EQ(lockoutPolicyToJson(parsed), (json{{"mode", "pair"}, {"maxFailures", 5}, {"windowSeconds", 300},
                                                 {"addressBudget", 30}, {"delayCapSeconds", 30},
                                                 {"knownAddressDays", 30}}));
    // One bad member discards the whole saved section: windowSeconds 5 is below its minimum of 10,
    // so the valid maxFailures 5 is dropped too and the default 10 returns.
    EXPECT_EQ(parseLockoutPolicy(json{{"lockoutPolicy", {{"maxFailures", 5}, {"windowSeconds", 5}}}}).maxFailures, 10);
    EXPECT_EQ(lockoutPolicyReply(LockoutPolicy{})["limits"]["windowSeconds"], (json{{"min", 10}, {"max", 86400}}));

    for (const char* ok : {"1", "128"}) EXPECT_EQ(validatePasswordMinLength(json::parse(ok)), std::nullopt);
    for (const char* bad : {"0", "129", "-3"})
        EXPECT_EQ(validatePasswordMinLength(json::parse(bad)), "minLength must be between 1 and 128");
    EXPECT_EQ(validatePasswordMinLength(12.0), "minLength must be a whole number");
    // A saved length outside 1 to 128 is read as not set; it is not clamped to 128.
    EXPECT_EQ(savedMinPasswordLength(json{{"passwordPolicy", {{"minLength", 200}}}}), std::nullopt);
    EXPECT_EQ(savedMinPasswordLength(json{{"passwordPolicy", {{"minLength", 12}}}}), 12);
}

TEST(ConfigRules, ImportPlansSettleEveryCollision) {
    // A collides with an earlier entry of the same import and B with a tag that exists already;
    // both kinds count as collisions.
    const json entries = json::parse(R"([{"path":"A"},{"path":"A"},{"path":"B"}])");
    const std::set<std::string> existing = {"B"};
    const auto refuse = planTagImport(entries, existing, CollisionPolicy::Refuse);
    EXPECT_FALSE(refuse.ok);
    EXPECT_EQ(refuse.refused, (std::vector<std::string>{"A", "B"}));
    // A refused plan carries no actions, not even the insert of the first A, so it cannot be
    // applied in part.
    EXPECT_TRUE(refuse.actions.empty());
    const auto kinds = [&](CollisionPolicy p) {
        std::vector<ImportKind> out;
        for (const auto& a : planTagImport(entries, existing, p).actions) out.push_back(a.kind);
        return out;
    };
    // The first A is new and inserted. The second A then finds the first and overwrites it, so the
    // last one wins; under Skip the first one wins.
    EXPECT_EQ(kinds(CollisionPolicy::Overwrite),
              (std::vector<ImportKind>{ImportKind::Insert, ImportKind::Overwrite, ImportKind::Overwrite}));
    EXPECT_EQ(kinds(CollisionPolicy::Skip), (std::vector<ImportKind>{ImportKind::Insert, ImportKind::Skip, ImportKind::Skip}));
    // An empty policy falls back to Refuse, the choice that changes nothing, while a name in the
    // wrong case is an error and not a fallback.
    EXPECT_EQ(parseCollisionPolicy(""), CollisionPolicy::Refuse);
    EXPECT_EQ(parseCollisionPolicy("Overwrite"), std::nullopt);
}
