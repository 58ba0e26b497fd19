/*
 * Checks how a configuration document and the gateway's runtime status are judged against a
 * hardened target, and how a plan edits the document to reach it. Evaluation yields one row per
 * topic, with current state, target, note and blocking reason, plus a summary word: open, custom
 * or hardened. Planning returns an edited document with lists of applied and skipped rows. Several
 * tests feed the planned document back into the evaluation, so the two must agree on what meets
 * the target. Everything runs on JSON in memory, without a server.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "admin/HardenedProfile.h"
#include "admin/SecurityProfile.h"

namespace ostrel::admin {
namespace {

using nlohmann::json;

// The result refers into the evaluation's items, so it lives only as long as the evaluation passed
// in. Calls on a temporary either read a field in the same expression or copy the row with "const
// auto". An unknown id throws, which fails the test with the missing name instead of reading past
// the list.
const SecurityProfileItem& row(const SecurityProfileEvaluation& e, const std::string& id) {
    for (const auto& i : e.items)
        if (i.id == id) return i;
    throw std::runtime_error("no row " + id);
}

// Every row at its target: what the hardened apply leaves behind.
json hardenedDocument() {
    // The opcuaServer, historian and backupPolicy sections are left out because their absence
    // already meets the target. Tests get their own copy and spoil one section of it, so a
    // "custom" result can be traced to that one change.
    return json{{"kestor", {{"httpsOnly", true}, {"anonymousRuntime", false}, {"allowAnonymousAlarmAck", false},
                            {"allowAnonymousScriptRun", false}}},
                {"defaultTagAccess", "restricted"},
                {"passwordPolicy", {{"minLength", 12}}},
                {"lockoutPolicy", {{"mode", "pair"}, {"maxFailures", 5}, {"windowSeconds", 900}, {"addressBudget", 15},
                                   {"delayCapSeconds", 60}, {"knownAddressDays", 30}}},
                {"audit", {{"verifyChainAtBoot", true}}},
                {"reportDelivery", {{"maxRecipientsPerReport", 10}, {"maxDeliveriesPerHour", 60}}}};
}

TEST(SecurityProfile, ShippedDefaultsReadOpen) {
    // The status says that HTTPS is configured and that no audit chain check has run.
    const auto e = evaluateSecurityProfile(json::object(), {true, std::nullopt});
    // Must stop the test on a mismatch, because the loop below indexes ten items.
    ASSERT_EQ(e.items.size(), 10u);
    const char* order[] = {"httpsOnly", "noAnonymous", "passwordLength", "lockout",      "opcuaServer",
                           "historianTls", "backupSecrets", "auditChain", "reportLimits", "aiSeparateApprover"};
    // Row order is part of the result: the plan tests also rely on httpsOnly coming first.
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(e.items[i].id, order[i]);
    EXPECT_EQ(e.profile, "open");
    EXPECT_FALSE(row(e, "httpsOnly").meets);
    EXPECT_EQ(row(e, "httpsOnly").note, "Plain-HTTP requests are still served. Browsers are redirected to HTTPS; API and "
                                        "WebSocket clients get a 403.");
    // Anonymous acknowledge and script runs are off unless the project stores true.
    EXPECT_EQ(row(e, "noAnonymous").current, "tags are open to anonymous clients by default");
    EXPECT_EQ(row(e, "passwordLength").current, "8");
    EXPECT_EQ(row(e, "lockout").current, "pair: 10 failures / 5 min, address budget 30, delay cap 30 s");
    // Seconds are shown as minutes for the window: 900 s reads "15 min". The delay cap stays in
    // seconds.
    EXPECT_EQ(row(e, "lockout").hardened, "pair: 5 failures / 15 min, address budget 15, delay cap 60 s");
    EXPECT_TRUE(row(e, "opcuaServer").meets);
    EXPECT_TRUE(row(e, "historianTls").meets);
    // With no SQL connection there is nothing to protect, so the row counts as met yet is marked
    // not applicable.
    EXPECT_FALSE(row(e, "historianTls").applicable);
    EXPECT_TRUE(row(e, "backupSecrets").meets);
    EXPECT_EQ(row(e, "auditChain").current, "Not checked at boot");
    EXPECT_EQ(row(e, "reportLimits").current, "unlimited recipients per report, unlimited deliveries per hour");
    EXPECT_FALSE(row(e, "aiSeparateApprover").applicable);  // no assistant
    const auto reply = securityProfileJson(e, std::nullopt);
    // Null means that no check has run, which must stay distinct from false, a check that failed.
    EXPECT_TRUE(reply["auditChain"]["ok"].is_null());
    EXPECT_EQ(reply["restartRequired"], false);
}

TEST(SecurityProfile, SummaryWordAndRowEdges) {
    EXPECT_EQ(evaluateSecurityProfile(hardenedDocument(), {true, std::nullopt}).profile, "hardened");
    // With an assistant, its approval rule is a row of its own.
    SecurityRuntimeStatus assistant{true, std::nullopt, std::nullopt, false};
    // The same document drops from hardened to custom through the runtime status alone: the
    // assistant is present and separateApprover is false.
    EXPECT_EQ(evaluateSecurityProfile(hardenedDocument(), assistant).profile, "custom");
    EXPECT_EQ(row(evaluateSecurityProfile(hardenedDocument(), assistant), "aiSeparateApprover").current, "Off");
    assistant.separateApprover = true;
    EXPECT_EQ(evaluateSecurityProfile(hardenedDocument(), assistant).profile, "hardened");
    // One setting moved to its target is enough to leave "open". Rows that meet their target on an
    // empty document, such as backupSecrets, do not have that effect.
    EXPECT_EQ(evaluateSecurityProfile(json{{"passwordPolicy", {{"minLength", 12}}}}, {true, std::nullopt}).profile, "custom");

    auto noHttps = evaluateSecurityProfile(hardenedDocument(), {false, std::nullopt});
    // The document stores httpsOnly as true, but without HTTPS on the gateway the row still reads
    // Off and carries a blocking reason.
    EXPECT_EQ(row(noHttps, "httpsOnly").current, "Off (HTTPS is not configured on this gateway)");
    EXPECT_EQ(row(noHttps, "httpsOnly").blocked, kHttpsNotConfigured);

    // The project's shared page settings allow what the kestor section denies, and the row must
    // report the looser project setting. The string entry shows that a malformed project is passed
    // over and not counted.
    json projects = hardenedDocument();
    projects["projects"] = json::array({{{"name", "a"},
                                         {"requireAuth", true},
                                         {"sharedPageSettings",
                                          {{"allowAnonymousAlarmAck", true}, {"allowAnonymousScriptRun", true}}}},
                                        "not an object"});
    EXPECT_EQ(row(evaluateSecurityProfile(projects, {true, std::nullopt}), "noAnonymous").current,
              "anonymous alarm acknowledge is allowed; anonymous script runs allowed in 1 project");
    // A project without requireAuth counts as readable without login, even though anonymousRuntime
    // is false for the gateway. Two empty objects therefore give "2 projects".
    projects["projects"] = json::array({json::object(), json::object()});
    EXPECT_NE(row(evaluateSecurityProfile(projects, {true, std::nullopt}), "noAnonymous").current.find(
                  "2 projects are readable without signing in"),
              std::string::npos);

    json account = hardenedDocument();
    account["lockoutPolicy"] = {{"mode", "account"}, {"maxFailures", 5}, {"windowSeconds", 900}, {"addressBudget", 15},
                                {"delayCapSeconds", 0}};
    // The delay cap of 0 is accepted in account mode. With the same numbers in pair mode the row
    // fails, so the cap is part of the target only there.
    EXPECT_TRUE(row(evaluateSecurityProfile(account, {true, std::nullopt}), "lockout").meets);
    account["lockoutPolicy"]["mode"] = "pair";
    EXPECT_FALSE(row(evaluateSecurityProfile(account, {true, std::nullopt}), "lockout").meets);
    account["lockoutPolicy"]["mode"] = "off";
    const auto off = row(evaluateSecurityProfile(account, {true, std::nullopt}), "lockout");
    EXPECT_EQ(off.current, "off");
    // With lockout off there is no mode to keep, so the target shown is the pair one.
    EXPECT_TRUE(off.hardened.starts_with("pair: "));

    json sql = hardenedDocument();
    sql["historian"] = {{"connections", json::array({{{"name", "a"}, {"backend", "postgres"}, {"tls", "verify-full"}},
                                                      {{"name", "b"}, {"backend", "mariadb"}}})}};
    const auto tls = row(evaluateSecurityProfile(sql, {true, std::nullopt}), "historianTls");
    EXPECT_EQ(tls.current, "1 of 2 SQL connections verify-full");
    // Only "b", which has no tls setting, is named; "a" is already at verify-full.
    EXPECT_EQ(tls.blocked, "Set a CA file or enable TLS on this connection first: b.");

    // The check failed at time 0, which prints as the Unix epoch. Verification at boot is switched
    // on, yet the failed result alone keeps the row from meeting its target. The explanation
    // belongs in the note, and blocked stays empty.
    const auto failed = row(evaluateSecurityProfile(hardenedDocument(), {true, AuditChainCheck{false, 0, 3}}), "auditChain");
    EXPECT_EQ(failed.current, "Verified at boot; last check 1970-01-01 00:00 UTC FAILED");
    EXPECT_FALSE(failed.meets);
    EXPECT_TRUE(failed.blocked.empty());
    EXPECT_FALSE(failed.note.empty());

    // The limits are inclusive: 10 and 60 pass, 11 recipients do not. Zero is refused too, so it
    // cannot pass as the strictest value.
    for (const auto& [r, d, meets] : {std::tuple{10, 60, true}, std::tuple{11, 60, false}, std::tuple{0, 0, false}}) {
        json limits = hardenedDocument();
        limits["reportDelivery"] = {{"maxRecipientsPerReport", r}, {"maxDeliveriesPerHour", d}};
        EXPECT_EQ(row(evaluateSecurityProfile(limits, {true, std::nullopt}), "reportLimits").meets, meets) << r << "/" << d;
    }
}

// The row combines stored settings with the facts of the running server, and both have to be
// hardened when the server is enabled. Cases cover a disabled server, invalid settings, a missing
// service account and a running server that differs from what is stored. The second half plans the
// change for an allowed and a blocked document.
TEST(SecurityProfile, OpcUaServerRowFromSettingsAndTheRunningServer) {
    const std::string restartNote = "Applying restarts the OPC-UA listener, which drops connected OPC-UA clients.";
    const json openServer = {{"enabled", true}, {"securityMode", "None"}, {"allowAnonymous", true}};
    json withAccount = openServer;
    withAccount["authUsernameEnvVar"] = "OPC_USER";
    withAccount["authPasswordEnvVar"] = "OPC_PASS";
    // Security mode and anonymous access as the live server reports them, independent of the
    // stored section.
    const OpcUaServerLiveFacts runsOpen{"None", true}, runsHardened{"SignAndEncrypt", false};
    struct Case {
        json section;
        std::optional<OpcUaServerLiveFacts> live;
        bool meets;
        std::string current, note, blocked;
    };
    // Unset fields take hardened defaults: a section with only enabled and the two account
    // variables reads "SignAndEncrypt, no anonymous". Invalid settings and a missing account put
    // the same text in note and blocked, while a change that can be applied has only the restart
    // note.
    const Case cases[] = {
        {nullptr, std::nullopt, true, "Disabled: SignAndEncrypt, no anonymous", "", ""},
        {nullptr, runsHardened, true, "Disabled: SignAndEncrypt, no anonymous", "", ""},
        {{{"port", 0}}, std::nullopt, false, "Settings are invalid: must be between 1 and 65535",
         "The OPC-UA server settings are invalid; fix them on the OPC-UA Server page first.",
         "The OPC-UA server settings are invalid; fix them on the OPC-UA Server page first."},
        {openServer, runsOpen, false, "Enabled: None, anonymous allowed",
         "The server could not start with a login required: allowAnonymous is false but authUsernameEnvVar is not "
         "configured; allowAnonymous is false but authPasswordEnvVar is not configured. Set the service account on the "
         "OPC-UA Server page first.",
         "The server could not start with a login required: allowAnonymous is false but authUsernameEnvVar is not "
         "configured; allowAnonymous is false but authPasswordEnvVar is not configured. Set the service account on the "
         "OPC-UA Server page first."},
        {withAccount, runsOpen, false, "Enabled: None, anonymous allowed", restartNote, ""},
        {{{"securityMode", "Sign"}}, std::nullopt, false, "Disabled: Sign, no anonymous", restartNote, ""},
        // Stored hardened, but a failed restart left the server on its earlier settings.
        {{{"enabled", true}, {"authUsernameEnvVar", "U"}, {"authPasswordEnvVar", "P"}}, runsOpen, false,
         "Enabled: SignAndEncrypt, no anonymous; running: None, anonymous allowed", restartNote, ""},
    };
    for (const auto& c : cases) {
        json document = hardenedDocument();
        // A null section leaves the key out of the document, which is not the same input as
        // storing null under it.
        if (!c.section.is_null()) document["opcuaServer"] = c.section;
        const auto e = evaluateSecurityProfile(document, {true, std::nullopt, c.live});
        const auto& r = row(e, "opcuaServer");
        EXPECT_EQ(r.meets, c.meets) << c.section;
        EXPECT_EQ(r.current, c.current) << c.section;
        EXPECT_EQ(r.note, c.note) << c.section;
        EXPECT_EQ(r.blocked, c.blocked) << c.section;
        // The other rows are at their target, so the summary word depends on this row alone.
        EXPECT_EQ(e.profile, c.meets ? "hardened" : "custom") << c.section;
    }

    // The plan writes the whole section in its canonical form, or skips a blocked row.
    json document = hardenedDocument();
    document["opcuaServer"] = withAccount;
    auto plan = planHardenedProfile(document, {true, std::nullopt, runsOpen});
    // Stops here if the row was not applied, since changes[0] is read next.
    ASSERT_EQ(plan.applied, std::vector<std::string>{"opcuaServer"});
    EXPECT_EQ(plan.changes[0], "opcuaServer Enabled: None, anonymous allowed -> SignAndEncrypt, no anonymous");
    const json& section = plan.document["opcuaServer"];
    // The input held five keys; the planned section has twelve, because settings that were left
    // unset are written out as well.
    EXPECT_EQ(section.size(), 12u);
    EXPECT_EQ(section["securityMode"], "SignAndEncrypt");
    EXPECT_EQ(section["allowAnonymous"], false);
    EXPECT_EQ(section["authUsernameEnvVar"], "OPC_USER");
    // The live facts switch to runsHardened, as after a restart. With runsOpen the row would still
    // fail, as in the last case above, because the server would be running its earlier settings.
    EXPECT_EQ(evaluateSecurityProfile(plan.document, {true, std::nullopt, runsHardened}).profile, "hardened");

    document["opcuaServer"] = openServer;
    plan = planHardenedProfile(document, {true, std::nullopt, runsOpen});
    EXPECT_TRUE(plan.applied.empty());
    ASSERT_EQ(plan.skipped.size(), 1u);
    EXPECT_EQ(plan.skipped[0].first, "opcuaServer");
    // A blocked row leaves its section exactly as it was. Writing only part of the change would
    // store a server that requires a login but has no account for it.
    EXPECT_EQ(plan.document["opcuaServer"], openServer);
}

TEST(HardenedPlan, ShippedDefaultsChangeTheChangeableRows) {
    const auto plan = planHardenedProfile(json::object(), {true, std::nullopt});
    ASSERT_FALSE(plan.error);
    // Rows that an empty document already meets are absent here, so applied lists real changes
    // only.
    EXPECT_EQ(plan.applied, (std::vector<std::string>{"httpsOnly", "noAnonymous", "passwordLength", "lockout",
                                                      "auditChain", "reportLimits"}));
    EXPECT_EQ(plan.changes[0], "httpsOnly off -> on");
    // Entries in changes follow the order of applied: index 2 is passwordLength in both.
    EXPECT_EQ(plan.changes[2], "minLength 8 -> 12");
    EXPECT_EQ(plan.document["reportDelivery"], (json{{"maxRecipientsPerReport", 10}, {"maxDeliveriesPerHour", 60}}));
    // Applying the plan must land on "hardened"; this fails if planning and evaluation ever use
    // different targets.
    EXPECT_EQ(evaluateSecurityProfile(plan.document, {true, std::nullopt}).profile, "hardened");

    const auto noHttps = planHardenedProfile(json::object(), {false, std::nullopt});
    // Without HTTPS the first row moves from applied to skipped, and the rest of the plan still
    // goes ahead.
    EXPECT_EQ(noHttps.applied.front(), "noAnonymous");
    ASSERT_FALSE(noHttps.skipped.empty());
    EXPECT_EQ(noHttps.skipped.front().first, "httpsOnly");
}

TEST(HardenedPlan, EditsAndRefusals) {
    EXPECT_EQ(planHardenedProfile(json::array(), {}).error, "the configuration is not a JSON object");
    // Both sections have the wrong type, but only kestor is named. It is reported first although
    // "audit" sorts before it in the JSON object.
    EXPECT_EQ(planHardenedProfile(json{{"audit", 1}, {"kestor", "x"}}, {}).error, "kestor must be an object");
    EXPECT_EQ(planHardenedProfile(json{{"projects", 1}}, {}).error, "projects must be an array");

    const auto none = planHardenedProfile(json{{"passwordPolicy", {{"minLength", 12}}}, {"reportDelivery", {{"maxRecipientsPerReport", 5}}}}, {true, {}});
    // Five recipients is stricter than the target of 10 and is kept; only the missing hourly limit
    // is filled in with 60.
    EXPECT_EQ(none.document["reportDelivery"], (json{{"maxRecipientsPerReport", 5}, {"maxDeliveriesPerHour", 60}}));
    EXPECT_EQ(none.document["passwordPolicy"]["minLength"], 12);

    // Each section here needs an edit while also holding something the plan has to handle with
    // care: another lockout mode, an extra key, a project that is not an object, and a connection
    // that cannot be upgraded.
    json doc = {{"lockoutPolicy", {{"mode", "account"}}},
                {"backupPolicy", {{"secrets", "plain"}, {"other", 1}}},
                {"projects", json::array({"text", {{"name", "p"}, {"anonymousRuntime", true}}})},
                {"historian", {{"connections", json::array({{{"name", "a"}, {"backend", "postgres"}, {"tls", "require"}},
                                                            {{"name", "b"}, {"backend", "mariadb"}, {"tls", "prefer"}}})}}}};
    const auto plan = planHardenedProfile(doc, {true, std::nullopt});
    ASSERT_FALSE(plan.error);
    // Account mode is an accepted choice, so hardening does not switch it to pair.
    EXPECT_EQ(plan.document["lockoutPolicy"]["mode"], "account");
    // The section is replaced as a whole, so the "other" key does not survive.
    EXPECT_EQ(plan.document["backupPolicy"], (json{{"secrets", "encrypt"}}));
    // The malformed entry stays in place, which keeps the positions of the projects after it
    // unchanged.
    EXPECT_EQ(plan.document["projects"][0], "text");
    EXPECT_EQ(plan.document["projects"][1]["anonymousRuntime"], false);
    EXPECT_EQ(plan.document["projects"][1]["requireAuth"], true);
    EXPECT_EQ(plan.document["historian"]["connections"][0]["tls"], "verify-full");
    // One row can be partly done: "a" goes from require to verify-full and is listed in
    // historianConnections, while "b" keeps "prefer" and the row also appears in skipped with the
    // reason.
    EXPECT_EQ(plan.document["historian"]["connections"][1]["tls"], "prefer");
    EXPECT_EQ(plan.historianConnections, std::vector<std::string>{"a"});
    const auto skippedTls = std::find_if(plan.skipped.begin(), plan.skipped.end(),
                                         [](const auto& s) { return s.first == "historianTls"; });
    // Must be fatal, because the next line dereferences the iterator.
    ASSERT_NE(skippedTls, plan.skipped.end());
    EXPECT_EQ(skippedTls->second, "Set a CA file or enable TLS on this connection first: b.");

    // Verification at boot is already on and the last check failed, so no setting can bring this
    // row to its target. The plan leaves the audit section alone and reports the row as skipped.
    json failedChain = json{{"audit", {{"verifyChainAtBoot", true}}}};
    const auto chain = planHardenedProfile(failedChain, {true, AuditChainCheck{false, 0, 1}});
    EXPECT_EQ(chain.document["audit"], failedChain["audit"]);
    EXPECT_NE(std::find_if(chain.skipped.begin(), chain.skipped.end(), [](const auto& s) { return s.first == "auditChain"; }),
              chain.skipped.end());
}

}  // namespace
}  // namespace ostrel::admin
