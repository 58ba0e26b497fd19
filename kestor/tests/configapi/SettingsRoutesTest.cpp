// Single sign-on settings and the gateway, device and OPC UA client settings
// on a project file of the test's own: every problem of a body in one answer,
// the client secret kept in the secret store, the role ceiling, and the
// ranges, markers and live hooks of the settings writes.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "MemorySecretStore.h"
#include "config/ConfigDocument.h"
#include "configapi/GatewaySettings.h"
#include "configapi/SsoConfig.h"
#include "security/AuthManager.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

using namespace ostrel;
using namespace ostrel::configapi;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The mask that replies show in place of a stored secret. Sent back in a write, it means that the
// secret is unchanged.
const std::string kBullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// Gives each test a temporary project file, a secret store and two callers with different rights.
// A test calls start first: it writes the file and fills ctx, which the routes need.
struct SettingsProject : ::testing::Test {
    test::TempDir dir;
    test::MemorySecretStore store;
    security::AuthManager auth{std::string(40, 's'), 1800s, "", 12h, ""};
    ConfigApiContext ctx;
    ConfigCaller admin{{"admin", "Admin"}, "127.0.0.1"};
    ConfigCaller configurator{{"cfg", "Configurator"}, "127.0.0.1"};
    // Gets one element per call of the hook, so its size counts the reloads and its content shows
    // what was passed on.
    std::vector<json> reloaded;
    std::vector<json> applied;

    // The first user is added before the role, because addRole is called with that user's claims.
    // The function returns void, as the ASSERT macros require.
    void start(const json& document) {
        config::saveConfigDocument(dir / "ostrel_project.json", document);
        ASSERT_TRUE(auth.addFirstUser("admin", "correct horse", "Admin"));
        // Holds what Viewer holds and more, not what Operator holds.
        ASSERT_TRUE(auth.addRole(admin.claims, "Configurator",
                                 {Capability::KestorConfig, Capability::HistoryRead, Capability::RuntimeAccess,
                                  Capability::ReportView}));
        ctx.configPath = dir / "ostrel_project.json";
        ctx.authManager = &auth;
        ctx.secretStore = &store;
        // The hooks capture this and write to members of the fixture, which outlives the calls
        // made in the test body.
        ctx.ssoHotReloadHook = [this](const json& s) { reloaded.push_back(s); };
        ctx.applyDeviceSettingsHook = [this](const json& d) { applied.push_back(d); };
    }
    // Parses the file afresh on each call, so the checks see what reached the disk and not a state
    // held in memory.
    json saved() const { return json::parse(test::slurp(dir / "ostrel_project.json")); }
    // The raw text serves to show that a file did not change at all, and that a clear secret
    // appears nowhere in it.
    std::string text() const { return test::slurp(dir / "ostrel_project.json"); }
};

}  // namespace

TEST_F(SettingsProject, SsoReadsDefaultsAndReportsEveryProblemAtOnce) {
    start(json::object());
    // With no sso section in the file, the read answers with a complete set of defaults, so a
    // client finds each key present.
    EXPECT_EQ(readSsoConfig(ctx).body,
              (json{{"enabled", false}, {"displayName", "SSO"}, {"issuer", ""}, {"clientId", ""}, {"clientSecret", ""},
                    {"publicBaseUrl", ""}, {"scopes", {"openid", "profile", "email"}},
                    {"usernameClaim", "preferred_username"}, {"groupsClaim", "groups"},
                    {"roleMappings", json::array()}, {"defaultRole", ""}, {"loginPresentation", "local"},
                    {"idpCaCertPath", ""}}));
    const std::string before = text();
    // Each body is expected to yield its full list of errors in this order. Unknown fields come
    // sorted, clientSecrets before foo. In the mapping row Viewer is known, so only Nobody is
    // named. The last two paths exist, but one is a directory and the other a device, and neither
    // is a regular file.
    const struct {
        json body;
        json errors;
    } cases[] = {
        {{{"foo", 1}, {"clientSecrets", "x"}}, {"unknown field: clientSecrets", "unknown field: foo"}},
        {{{"enabled", "true"}, {"loginPresentation", "web"}, {"scopes", {1}}},
         {"enabled must be a boolean", "loginPresentation must be one of: local, sso, both (got 'web')",
          "scopes must be an array of strings"}},
        {{{"roleMappings", {{{"group", "ops"}, {"role", "Viewer"}}, {{"group", "x"}, {"role", "Nobody"}}}}},
         json::array({"roleMappings references unknown role: Nobody"})},
        {{{"idpCaCertPath", "/"}}, json::array({"idpCaCertPath must name a readable regular file"})},
        {{{"idpCaCertPath", "/dev/null"}}, json::array({"idpCaCertPath must name a readable regular file"})},
    };
    for (const auto& c : cases) {
        const auto reply = writeSsoConfig(ctx, admin, c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(reply.body["errors"], c.errors) << c.body;
        // A refused body leaves the file byte for byte as it was, even where some of its fields
        // were valid.
        EXPECT_EQ(text(), before);
    }
    // The reload hook belongs to successful writes; none of the refused ones reached it.
    EXPECT_TRUE(reloaded.empty());
}

TEST_F(SettingsProject, SsoClientSecretLivesInTheStoreAndTheSectionReloads) {
    start(json::object());
    // Gives idpCaCertPath a readable regular file to name. Its single line is enough for the write
    // to accept the path.
    test::spit(dir / "ca.pem", "-----BEGIN CERTIFICATE-----\n");
    // The body carries an empty scopes list and an extra key inside a mapping, to show below what
    // is kept as sent and what is dropped.
    auto reply = writeSsoConfig(ctx, admin,
                                json{{"enabled", true}, {"issuer", "https://idp"}, {"clientSecret", "s3cret"},
                                     {"idpCaCertPath", dir / "ca.pem"}, {"scopes", json::array()},
                                     {"roleMappings", {{{"group", "ops"}, {"role", "Viewer"}, {"extra", 1}}}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body["clientSecret"], kBullets);
    EXPECT_EQ(store.values["sso-client-secret"], "s3cret");
    EXPECT_EQ(saved()["sso"]["clientSecret"], (json{{"secret", "sso-client-secret"}}));
    // Only group and role are saved from a mapping; the extra key is gone.
    EXPECT_EQ(saved()["sso"]["roleMappings"], (json{{{"group", "ops"}, {"role", "Viewer"}}}));
    EXPECT_EQ(saved()["sso"]["scopes"], json::array());
    // Searches the whole file, so the secret would be found under any key.
    EXPECT_EQ(text().find("s3cret"), std::string::npos);
    ASSERT_EQ(reloaded.size(), 1u);
    // The hook receives the reference as well, so whoever handles the reload has to look the
    // secret up in the store.
    EXPECT_EQ(reloaded[0]["clientSecret"], (json{{"secret", "sso-client-secret"}}));
    // Sent back as read, the secret stays; an empty one removes it.
    reply = writeSsoConfig(ctx, admin, readSsoConfig(ctx).body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(store.values["sso-client-secret"], "s3cret");
    // The empty list was saved as sent, but a read answers an empty list with the three default
    // scopes.
    EXPECT_EQ(readSsoConfig(ctx).body["scopes"], (json{"openid", "profile", "email"}));
    reply = writeSsoConfig(ctx, admin, json{{"clientSecret", ""}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_FALSE(store.values.contains("sso-client-secret"));
    // The reference is replaced by an empty string, so the file does not point to a secret that no
    // longer exists.
    EXPECT_EQ(saved()["sso"]["clientSecret"], "");
}

TEST_F(SettingsProject, SsoRoleCeilingStopsCallersBelowTheMappedRoles) {
    // The caller's role covers Viewer, so this saved default role does not yet block the change of
    // a plain field.
    start({{"sso", {{"defaultRole", "Viewer"}}}});
    // Within the caller's rights, plain fields change; a new mapping needs UserManagement.
    EXPECT_EQ(writeSsoConfig(ctx, configurator, json{{"issuer", "https://idp"}}).status, 200);
    // Operator holds a capability that Configurator lacks. The reply is 403, not 400, because the
    // body itself is valid.
    auto reply = writeSsoConfig(ctx, configurator, json{{"defaultRole", "Operator"}});
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body["error"],
              "Changing sso.defaultRole needs the UserManagement capability and, while the configuration maps users to "
              "a role holding a capability you do not have, is not allowed at all");
    // Refused although the caller's rights cover Viewer: handing out any role by mapping is itself
    // a matter of user management.
    EXPECT_EQ(writeSsoConfig(ctx, configurator, json{{"roleMappings", {{{"group", "g"}, {"role", "Viewer"}}}}}).status,
              403);
    // Once users map to Admin, nothing changes for a caller below it, but an empty change passes.
    ASSERT_EQ(writeSsoConfig(ctx, admin, json{{"defaultRole", "Admin"}}).status, 200);
    // The message names a single field, enabled, although the body lists issuer first.
    reply = writeSsoConfig(ctx, configurator, json{{"issuer", "x"}, {"enabled", true}});
    EXPECT_EQ(reply.status, 403);
    EXPECT_TRUE(reply.body["error"].get<std::string>().starts_with("Changing sso.enabled ")) << reply.body;
    // The mask stands for an unchanged secret, so this body changes nothing and the ceiling does
    // not apply.
    EXPECT_EQ(writeSsoConfig(ctx, configurator, json{{"clientSecret", kBullets}}).status, 200);
    // The check returns the bare name of the offending field; the replies above show it with the
    // prefix sso.
    EXPECT_EQ(ssoCeilingViolation(auth, configurator.claims, {{"defaultRole", "Admin"}}, json(), true), "defaultRole");
}

TEST_F(SettingsProject, GatewaySettingsKeepTheirRangesAndApplyLive) {
    // This section lacks the inheritedByConnections marker, which decides how the first device
    // write below treats it.
    start({{"deviceSettings", {{"maxRetries", 5}, {"reconnectDelayMs", 2000}}}});
    // The function pointer lets three validators share one table; an empty problem means accepted.
    // Keys that are not settings are refused whatever their value, even null, and in the first row
    // before the bad port. Limits are probed one step outside: 36501 days, 49 ms, 86400001 ms.
    // Whole-valued floats pass, so 30.0 is accepted and 30.5 is not. A certificate and its key are
    // valid together or both empty.
    const struct {
        std::string (*validate)(const json&);
        json body;
        std::string problem;
    } cases[] = {
        {validateKestorSettings, {{"historianBackend", "x"}, {"httpsPort", -1}},
         "'historianBackend' is not a gateway setting: each named database connection chooses its own backend, and "
         "the historian does not pool or time out queries."},
        {validateKestorSettings, {{"queryTimeoutMs", nullptr}},
         "'queryTimeoutMs' is not a gateway setting: each named database connection chooses its own backend, and the "
         "historian does not pool or time out queries."},
        {validateKestorSettings, {{"historianRetentionDays", 36501}},
         "historianRetentionDays must be a whole number of days from 0 (keep everything) to 36500"},
        {validateKestorSettings, {{"historianRetentionDays", 30.5}},
         "historianRetentionDays must be a whole number of days from 0 (keep everything) to 36500"},
        {validateKestorSettings, {{"historianRetentionDays", 30.0}, {"httpsPort", 65535}}, ""},
        {validateKestorSettings, {{"bufferFlushIntervalMs", 49}},
         "bufferFlushIntervalMs must be a whole number of milliseconds from 50 to 3600000"},
        {validateKestorSettings, {{"httpsPort", nullptr}}, "httpsPort must be a port number from 0 to 65535"},
        {validateDeviceSettings, {{"maxRetries", 1}, {"reconnectDelayMs", 0}},
         "'maxRetries' is not a setting: a device whose connection drops keeps retrying every reconnect delay until "
         "it comes back, so there is no retry limit to set."},
        {validateDeviceSettings, {{"reconnectDelayMs", 0}}, "reconnectDelayMs must be a whole number from 1 to 3600000"},
        {validateOpcUaClientSettings, {{"sessionTimeoutMs", 86400001}},
         "sessionTimeoutMs must be a whole number from 1 to 86400000"},
        {validateOpcUaClientSettings, {{"securityMode", "sign"}}, "securityMode must be None, Sign or SignAndEncrypt"},
        {validateOpcUaClientSettings, {{"certificatePath", "/etc/hostname"}, {"privateKeyPath", ""}},
         "certificatePath and privateKeyPath must be set together (or both left empty to use the generated "
         "certificate)"},
        {validateOpcUaClientSettings, {{"certificatePath", "/"}}, "certificatePath must name a readable regular file"},
        {validateOpcUaClientSettings, {{"privateKeyPath", "/dev/zero"}},
         "privateKeyPath must name a readable regular file"},
        {validateOpcUaClientSettings, {{"certificatePath", ""}, {"privateKeyPath", ""}, {"securityPolicy", "Basic256Sha256"}},
         ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.validate(c.body), c.problem) << c.body;

    // The one request spans two sections: the retention goes to historian.retentionDays in the
    // file. Neither field needs a restart, while the port written next does.
    auto reply = writeKestorConfig(ctx, json{{"name", "Line 1"}, {"historianRetentionDays", 30.0}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body["restartRequired"], false);
    EXPECT_EQ(saved()["historian"]["retentionDays"], 30);
    EXPECT_EQ(writeKestorConfig(ctx, json{{"httpsPort", 9443}}).body["restartRequired"], true);
    // The write of the port left the name from the earlier write in place, so these writes merge.
    // The flush interval was not set and shows its default.
    const json read = readKestorConfig(ctx).body;
    EXPECT_EQ(read["name"], "Line 1");
    EXPECT_EQ(read["httpsPort"], 9443);
    EXPECT_EQ(read["bufferFlushIntervalMs"], 1000);

    // An unmarked section is replaced, then marked; null removes a key.
    ASSERT_EQ(writeDeviceSettings(ctx, json{{"connectionTimeoutMs", 5000}}).status, 200);
    // The maxRetries and reconnectDelayMs from the start are gone, because the section had no
    // marker when it was written.
    EXPECT_EQ(saved()["deviceSettings"], (json{{"connectionTimeoutMs", 5000}, {"inheritedByConnections", true}}));
    ASSERT_EQ(writeDeviceSettings(ctx, json{{"connectionTimeoutMs", nullptr}}).status, 200);
    // The section is marked by now, so this write merges into it: null takes out the timeout and
    // the marker stays.
    EXPECT_EQ(saved()["deviceSettings"], (json{{"inheritedByConnections", true}}));
    // One call for each of the two device writes; the gateway writes before them did not call this
    // hook.
    ASSERT_EQ(applied.size(), 2u);

    // No opcua section exists yet, so this is the default mode.
    EXPECT_EQ(readOpcUaConfig(ctx).body["securityMode"], "SignAndEncrypt");
    ASSERT_EQ(writeOpcUaConfig(ctx, json{{"securityMode", "Sign"}, {"sessionTimeoutMs", 30000.0}}).status, 200);
    EXPECT_EQ(readOpcUaConfig(ctx).body["securityMode"], "Sign");
    EXPECT_EQ(readOpcUaConfig(ctx).body["sessionTimeoutMs"], 30000);
    const std::string before = text();
    EXPECT_EQ(writeOpcUaConfig(ctx, json{{"securityPolicy", "Basic512"}}).status, 400);
    // An empty optional stands for a request body that could not be parsed as JSON.
    EXPECT_EQ(writeOpcUaConfig(ctx, std::nullopt).body["error"], "Invalid JSON body");
    // Covers both refused writes at once, as the text was taken before the first.
    EXPECT_EQ(text(), before);
}

// A section edited by hand may hold a member of the wrong kind: its read answers as an unreadable
// configuration does, with the reason in the log only.
TEST_F(SettingsProject, ASettingOfTheWrongKindIsAnsweredAsAnUnreadableConfiguration) {
    // Fills ctx from a valid file; each row then replaces the file at the same path.
    start(json::object());
    // The route is kept with each read function to find its log line. One retention row goes
    // through readKestorConfig, since that read also takes values from the historian section.
    const struct {
        json document;
        ConfigReply (*read)(const ConfigApiContext&);
        std::string route;
    } cases[] = {
        {{{"kestor", {{"name", 5}}}}, readKestorConfig, "/api/config/kestor"},
        {{{"historian", {{"retentionDays", "30"}}}}, readKestorConfig, "/api/config/kestor"},
        {{{"opcua", {{"inheritedByConnections", true}, {"securityPolicy", json::array()}}}}, readOpcUaConfig,
         "/api/config/opcua"},
        {{{"sso", {{"enabled", "yes"}}}}, readSsoConfig, "/api/config/sso"},
        {{{"sso", {{"issuer", 3}}}}, readSsoConfig, "/api/config/sso"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document.dump());
        // Saved directly, as a hand edit would be, because the write routes would refuse such
        // values.
        config::saveConfigDocument(dir / "ostrel_project.json", c.document);
        // Created for each row and after the save, so the count of 1 below refers to this read
        // alone.
        LogCapture log;
        const auto reply = c.read(ctx);
        EXPECT_EQ(reply.status, 500);
        // Comparing the whole body makes sure that no detail of the failure is added to the reply.
        EXPECT_EQ(reply.body, (json{{"error", "Could not read the configuration"}}));
        EXPECT_EQ(log.countContaining("error [ConfigController] GET " + c.route + " failed: "), 1);
    }
}

// A section edited by hand into something other than an object is not written over: the write
// answers as the read does, and the file stays as it was.
TEST_F(SettingsProject, AGatewaySettingsWriteIntoASectionThatIsNoObjectIsAnsweredAsAnUnreadableConfiguration) {
    start(json::object());
    // The sections are a string, an array and a number. The requests are valid in themselves, so
    // the failure comes from the saved section and not from the check of the body. The last row
    // reaches historian through the retention setting.
    const struct {
        json document;
        json request;
    } cases[] = {
        {{{"kestor", "gateway"}}, {{"name", "Plant"}}},
        {{{"kestor", json::array({1})}}, {{"httpsPort", 9443}}},
        {{{"historian", 30}}, {{"historianRetentionDays", 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document.dump());
        config::saveConfigDocument(dir / "ostrel_project.json", c.document);
        // Taken after the broken document is saved, so it is the hand-edited text that must
        // survive the write.
        const std::string before = text();
        LogCapture log;
        const auto reply = writeKestorConfig(ctx, c.request);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, (json{{"error", "Could not read the configuration"}}));
        // The log names the route as POST, which tells this failure from the one a read of the
        // same section would log.
        EXPECT_EQ(log.countContaining("error [ConfigController] POST /api/config/kestor failed: "), 1);
        EXPECT_EQ(text(), before);
    }
}
