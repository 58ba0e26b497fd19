// Backup and restore between two gateways' components in process (project
// file, account manager with its users file, secret store): every refusal
// leaves all three as they were, the caller's rights bound what a restore
// changes, and a sealed backup brings secrets and accounts to another gateway.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <csignal>

#include <nlohmann/json.hpp>

#include "backup/BackupWriter.h"
#include "backup/Restore.h"
#include "config/ConfigDocument.h"
#include "config/ProjectInheritance.h"
#include "config/SecretReferences.h"
#include "configapi/MemorySecretStore.h"
#include "project/ProjectDocument.h"
#include "security/AuthManager.h"
#include "support/LogCapture.h"
#include "support/Process.h"
#include "support/TestFiles.h"

using namespace ostrel;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// What an exported file shows where a secret was withheld. The tests expect it as the whole of
// sms.authToken, and inside a relay address in place of the password alone.
const std::string kRestoreMark = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// Builds the object {"secret": name}, the form in which the project file points at an entry of the
// secret store instead of holding the value itself.
json restoreRef(const std::string& name) { return {{"secret", name}}; }

// One gateway made of real files in its own temporary directory and an in-memory secret store. The
// context holds plain pointers to the store and the account manager, and its historian hook
// captures this, so a Gateway has to stay at the address where it was built. The tests therefore
// construct each one in place and never copy or move it.
struct Gateway {
    test::TempDir dir;
    test::MemorySecretStore store;
    std::unique_ptr<security::AuthManager> auth;
    configapi::ConfigApiContext ctx;
    configapi::ConfigCaller admin{{"admin", "Admin"}, "127.0.0.1"};
    // A caller with settings and designer rights but without UserManagement or AiAdmin. Tests pass
    // it wherever a restore has to be refused or cut down because of who asks.
    configapi::ConfigCaller configurator{{"cfg", "Configurator"}, "127.0.0.1"};
    // Each historian section the hook was handed, in order. A test can tell from it that a changed
    // section was applied to the running gateway, and how many times.
    std::vector<json> historianSections;

    explicit Gateway(json document) {
        // The providers of the given document are replaced without asking, so a test cannot set
        // its own here, while a kestor section it passes is kept. A restore refuses a body that
        // lacks either member.
        document["providers"] = json::array({{{"name", "Default"}, {"tags", json::array()}}});
        if (!document.contains("kestor")) document["kestor"] = json::object();
        config::saveConfigDocument(dir / "ostrel_project.json", document);
        auth = std::make_unique<security::AuthManager>(std::string(40, 'k'), 1800s, dir / "ostrel_users.json", 12h, "");
        // The first account has to exist before the role and the user below, because both are
        // added under the admin's claims. The checks are EXPECT and not ASSERT, since ASSERT
        // returns from the function with a value and does not compile in a constructor.
        EXPECT_TRUE(auth->addFirstUser("admin", "correct horse", "Admin"));
        EXPECT_TRUE(auth->addRole(admin.claims, "Configurator",
                                  {api::Capability::KestorConfig, api::Capability::DesignerAccess}));
        EXPECT_TRUE(auth->addUser(admin.claims, "cfg", "correct horse", "Configurator"));
        ctx.configPath = dir / "ostrel_project.json";
        // Both pointers are borrowed from this struct. A test may put another store into the
        // context afterwards, and the restore then uses that one while fingerprint() still reads
        // the member.
        ctx.authManager = auth.get();
        ctx.secretStore = &store;
        ctx.historianSettingsHook = [this](const json& section) { historianSections.push_back(section); };
    }

    // Parses the raw project file, so a test sees what is really stored there, such as a reference
    // in place of a clear token. It throws if the file is not JSON. Tests that look at projects go
    // through config::loadConfigDocument instead.
    json saved() const { return json::parse(test::slurp(dir / "ostrel_project.json")); }

    configapi::ConfigReply restore(const std::string& body, const configapi::ConfigCaller& caller) {
        // restoreBackup takes the text by reference and overwrites it with zero bytes, as the test
        // with the failed live steps shows. The copy keeps the caller's body whole, so that the
        // same text can be restored again.
        std::string text = body;
        const backup::BackupContext b{ctx, nullptr, {}};
        return backup::restoreBackup(b, caller, text);
    }
    configapi::ConfigReply restore(const json& body) { return restore(body.dump(), admin); }

    // A passphrase gives a sealed file. The tests that want the secrets left out pass an empty
    // passphrase with post set to false, and the file then carries an envelope whose mode is
    // "excluded". The backup is written as the admin in both cases.
    backup::BackupDownload backup(const std::string& passphrase, bool post = true) {
        const backup::BackupContext b{ctx, nullptr, {}};
        return backup::writeBackup(b, admin, passphrase, post);
    }

    // The three files a refused restore must not touch.
    std::string fingerprint() const {
        // Joins the raw text of both files and each secret as "|name=value", for example
        // "...|kept=as is". Comparing two of these strings catches a change in any of the three, a
        // secret added or removed included. It does not look at a projects directory, which the
        // first test checks for separately.
        std::string out = test::slurp(dir / "ostrel_project.json") + "|" + test::slurp(dir / "ostrel_users.json");
        for (const auto& [k, v] : store.values) out += "|" + k + "=" + v;
        return out;
    }
};

// Saves of the project file fail while it lives (file modes would not stop root).
struct FailingRestoreSaves {
    // The limits found at construction. The destructor sets them again, so that saves after the
    // scope work as before.
    rlimit before{};
    FailingRestoreSaves() {
        ::getrlimit(RLIMIT_FSIZE, &before);
        // Going over the file size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write fails with an error instead, and that is what the restore
        // has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit drops, to one byte. The hard limit stays as it was, because a
        // process without privileges could not raise it again and the destructor would then be
        // unable to undo this. The limit holds for the whole process, so anything a test needs on
        // disk is written before the object exists.
        const rlimit tiny{1, before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~FailingRestoreSaves() { ::setrlimit(RLIMIT_FSIZE, &before); }
};

// The smallest body a restore accepts: an empty kestor section and a list of providers. It has no
// schema version, accounts or projects, so a test that adds one member knows that this member
// decides the outcome.
json minimalBackup() {
    return {{"kestor", json::object()}, {"providers", json::array({{{"name", "Default"}, {"tags", json::array()}}})}};
}

}  // namespace

// Runs a table of bad bodies against one gateway and expects the exact status and text for each.
// As the gateway is shared, a case that changed something would also make the cases after it fail
// on the fingerprint.
TEST(Restore, EveryRefusalLeavesProjectUsersAndSecretsAsTheyWere) {
    // The source exists only to produce a really sealed file. That file is used bare, for the
    // missing passphrase, and inside a wrapper with a wrong one.
    Gateway source({{"smtp", {{"host", "mx"}, {"password", restoreRef("smtp-password")}}}, {"backupPolicy", {{"secrets", "encrypt"}}}});
    source.store.values["smtp-password"] = "mail-pw";
    const std::string sealedText = source.backup("a long passphrase").body;

    // The stored minimum of 8 is what makes the later case with 10 a change of the policy, and so
    // a matter of the caller's rights. The secret set below gives the fingerprint something to
    // lose.
    Gateway gw({{"passwordPolicy", {{"minLength", 8}}}});
    gw.store.values["kept"] = "as is";
    const std::string before = gw.fingerprint();
    const auto withMember = [](const char* key, json value) {
        json b = minimalBackup();
        b[key] = std::move(value);
        return b.dump();
    };
    // The second shape a body can have: the file under "backup" next to its "passphrase". The
    // other cases send the backup itself as the body.
    json sealedWrapper = {{"backup", json::parse(sealedText)}, {"passphrase", "not the passphrase"}};
    json ghost = minimalBackup();
    // "<hashed>" marks a password hash that was taken out on export. The restore can only fill it
    // from an account of the same name, and this gateway has no ghost.
    ghost["users"] = {{{"username", "ghost"}, {"role", "Viewer"}, {"passwordHash", "<hashed>"}}};
    json newUser = minimalBackup();
    // The admin row is redacted but matches a stored account, and newbie brings a hash of its own,
    // so neither row is refused for a missing password. What remains is that a configurator would
    // be adding an account, which gives 403 and not 400.
    newUser["users"] = {{{"username", "admin"}, {"role", "Admin"}, {"passwordHash", "<hashed>"}},
                        {{"username", "newbie"}, {"role", "Viewer"}, {"passwordHash", std::string(32, 'a') + ":" + std::string(64, 'b')}}};
    // Each row names its body, its caller and the exact answer. The rows on schema versions check
    // that the number is compared and printed as it was sent: 6.5 and 6.0 are both newer than 5
    // and keep their fraction in the message, and 1e30 fits no 64-bit integer, so the comparison
    // must not go through one.
    const struct {
        const char* what;
        std::string body;
        const configapi::ConfigCaller* caller;
        int status;
        std::string error;
    } cases[] = {
        {"not JSON", "{\"kestor\":", &gw.admin, 400, "The backup is not valid JSON. Nothing was restored."},
        {"no kestor", R"({"providers": []})", &gw.admin, 400, "Missing kestor or providers"},
        {"newer schema", withMember("schemaVersion", 6), &gw.admin, 400,
         "Config schemaVersion 6 is newer than this Kestor understands (5). Upgrade Kestor before restoring this "
         "backup."},
        {"newer schema as a fraction", withMember("schemaVersion", 6.5), &gw.admin, 400,
         "Config schemaVersion 6.5 is newer than this Kestor understands (5). Upgrade Kestor before restoring this "
         "backup."},
        {"newer schema as a whole float", withMember("schemaVersion", 6.0), &gw.admin, 400,
         "Config schemaVersion 6.0 is newer than this Kestor understands (5). Upgrade Kestor before restoring this "
         "backup."},
        {"newer schema past 64 bits", withMember("schemaVersion", 1e30), &gw.admin, 400,
         "Config schemaVersion 1e+30 is newer than this Kestor understands (5). Upgrade Kestor before restoring this "
         "backup."},
        {"lockout policy", withMember("lockoutPolicy", {{"mode", "x"}}), &gw.admin, 400,
         "lockoutPolicy: mode must be one of pair, account, address, off. Nothing was restored."},
        {"backup policy", withMember("backupPolicy", {{"secrets", "Encrypt"}}), &gw.admin, 400,
         "backupPolicy: secrets must be one of encrypt, exclude, plain. Nothing was restored."},
        {"smtp shape", withMember("smtp", "x"), &gw.admin, 400, "smtp must be an object. Nothing was restored."},
        {"sealed without passphrase", sealedText, &gw.admin, 400,
         "This backup's secrets are encrypted. Enter the passphrase it was exported with. Nothing was changed."},
        {"wrong passphrase", sealedWrapper.dump(), &gw.admin, 400,
         "The passphrase does not open this backup's secrets (or the file is damaged). Nothing was restored."},
        {"unknown redacted account", ghost.dump(), &gw.admin, 400,
         "Cannot restore user 'ghost': the backup carries a redacted password and this Kestor has no matching "
         "account to take the real one from."},
        {"sqlite without file", withMember("historian", {{"connections", {{{"backend", "sqlite"}}}}}), &gw.admin, 400,
         "Missing dbPath for sqlite historian connection"},
        {"password policy beyond the caller", withMember("passwordPolicy", {{"minLength", 10}}), &gw.configurator,
         403,
         "This restore would change 'passwordPolicy', which needs the UserManagement capability and a role at or "
         "below your own. Nothing was restored."},
        {"accounts beyond the caller", newUser.dump(), &gw.configurator, 403,
         "This restore would change 'users', which needs the UserManagement capability and a role at or below your "
         "own. Nothing was restored."},
        // What the gateway would pass over at its next start, or could not store, is refused now.
        {"port as text", withMember("kestor", {{"port", "8080"}}), &gw.admin, 400,
         "kestor.port must be a port number from 0 to 65535. Nothing was restored."},
        {"port out of range", withMember("kestor", {{"httpsPort", 70000}}), &gw.admin, 400,
         "kestor.httpsPort must be a port number from 0 to 65535. Nothing was restored."},
        {"unknown data type",
         withMember("providers", json::array({{{"name", "Default"}, {"tags", {{{"path", "a"}, {"dataType", "quux"}}}}}})),
         &gw.admin, 400,
         "providers[0].tags[0]: Unsupported dataType 'quux' (expected \"bool\", \"int\", \"float\", \"double\" or "
         "\"string\"). Nothing was restored."},
        {"projects not a list", withMember("projects", 5), &gw.admin, 400,
         "projects must be an array. Nothing was restored."},
        {"project name not text", withMember("projects", json::array({{{"name", 5}}})), &gw.admin, 400,
         "projects[0].name must be a string. Nothing was restored."},
        {"project name not text, by a configurator", withMember("projects", json::array({{{"name", json::array()}}})),
         &gw.configurator, 400, "projects[0].name must be a string. Nothing was restored."},
        {"report without a name",
         withMember("projects", json::array({{{"name", "P"}, {"reporting", {{"reports", json::array({{{"name", 5}}})}}}}})),
         &gw.admin, 400,
         "The backup's projects cannot be stored:\n  - project 'P': reporting.reports[0] has no string 'name'. Nothing "
         "was restored."},
        // Stored, these would fail every read of the project, or the next start.
        {"sign-in flag as text", withMember("projects", json::array({{{"name", "P"}, {"requireAuth", "yes"}}})),
         &gw.admin, 400,
         "The backup's projects cannot be stored:\n  - project 'P': \"requireAuth\" must be true or false. Nothing "
         "was restored."},
        {"script body no text",
         withMember("projects", json::array({{{"name", "P"}, {"projectScripts", {{{"name", "m"}, {"body", 5}}}}}})),
         &gw.admin, 400,
         "The backup's projects cannot be stored:\n  - project 'P': projectScripts[0] \"body\" must be a string. "
         "Nothing was restored."},
    };
    for (const auto& c : cases) {
        const auto reply = gw.restore(c.body, *c.caller);
        // EXPECT lets the loop go on after a failed row, and the label says which row it was.
        EXPECT_EQ(reply.status, c.status) << c.what << " " << reply.body;
        EXPECT_EQ(reply.body["error"], c.error) << c.what;
        EXPECT_EQ(gw.fingerprint(), before) << c.what;
        // The fingerprint covers single files only, so a refused restore that had begun to write
        // projects into their directory would go unnoticed without this.
        EXPECT_FALSE(std::filesystem::exists(gw.dir / "projects")) << c.what;
    }
    // Besides the text, this one refusal carries a fixed code, by which a client can tell that it
    // should ask for the passphrase and send the backup again.
    EXPECT_EQ(gw.restore(sealedText, gw.admin).body["code"], "BACKUP_PASSPHRASE_REQUIRED");
}

// A gateway setting of another type than its loader takes would be passed over at the next start.
TEST(Restore, GatewaySettingsOfTheWrongTypeAreRefused) {
    Gateway gw({{"kestor", {{"bindAddress", "127.0.0.1"}}}});
    const std::string before = gw.fingerprint();
    // The rows use both "kestor" and "gateway" as the section, so the type check has to cover the
    // two alike. The problem is only the middle of the message; the loop builds the rest.
    const struct {
        const char* section;
        const char* key;
        json value;
        const char* problem;
    } cases[] = {
        {"kestor", "bindAddress", 5, "must be a string"},
        {"kestor", "tlsCertPath", json::array({"a"}), "must be a string"},
        {"kestor", "tlsKeyPath", false, "must be a string"},
        {"gateway", "devOrigin", 1, "must be a string"},
        {"kestor", "webDistPath", json::object(), "must be a string"},
        {"kestor", "tlsDisable", "true", "must be true or false"},
        {"gateway", "httpDisable", 1, "must be true or false"},
        {"kestor", "devMode", "yes", "must be true or false"},
        {"kestor", "maxTagWritesPerSec", "100", "must be a number"},
        {"kestor", "tokenLifetimeMinutes", true, "must be a number"},
        {"gateway", "httpsMaxConnections", "4096", "must be a number"},
    };
    for (const auto& c : cases) {
        json b = minimalBackup();
        // minimalBackup has no gateway section, and the first index creates it as an object. For
        // the row with devOrigin and 1 the expected text becomes "gateway.devOrigin must be a
        // string. Nothing was restored."
        b[c.section][c.key] = c.value;
        const auto reply = gw.restore(b);
        const std::string label = std::string(c.section) + "." + c.key;
        EXPECT_EQ(reply.status, 400) << label << " " << reply.body;
        EXPECT_EQ(reply.body.value("error", ""), label + " " + c.problem + ". Nothing was restored.");
        EXPECT_EQ(gw.fingerprint(), before) << label;
    }

    // The counterpart to the refusals: right types pass, a fraction such as 12.5 counts as a
    // number, and null is accepted for a text setting. It has to come after the loop, because it
    // changes the gateway whose fingerprint the loop compares.
    json good = minimalBackup();
    good["kestor"] = {{"bindAddress", "0.0.0.0"},  {"tlsCertPath", "cert.pem"},        {"tlsDisable", true},
                      {"devMode", false},          {"maxTagWritesPerSec", 12.5},        {"tokenLifetimeMinutes", 45},
                      {"webDistPath", nullptr},    {"httpsMaxConnectionsPerAddress", 8}};
    const auto reply = gw.restore(good);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(gw.saved()["kestor"]["bindAddress"], "0.0.0.0");
    EXPECT_EQ(gw.saved()["kestor"]["maxTagWritesPerSec"], 12.5);
}

// Follows a sealed backup from one gateway to another and then restores the same gateway's backup
// without its secrets. Together the two show what the envelope adds: with it nothing has to be
// typed again, without it each credential is asked for.
TEST(Restore, SealedBackupBringsSecretsAccountsAndRolesToAnotherGateway) {
    // Two credentials are references into the store and one, the sms token, stands in the document
    // as clear text. The restore has to bring back both kinds.
    Gateway source({{"smtp", {{"host", "mx"}, {"password", restoreRef("smtp-password")}}},
                    {"sms", {{"authToken", "clear-token"}}},
                    {"deviceConnections", {{{"name", "plc"}, {"security", {{"password", restoreRef("device-plc-password")}}}}}}});
    // No place in the document refers to "unused", so it must not travel. That is why the restore
    // below reports "restored 3": the two referenced secrets and the clear token.
    source.store.values = {{"smtp-password", "mail-pw"}, {"device-plc-password", "plc-pw"}, {"unused", "x"}};
    ASSERT_TRUE(source.auth->addRole(source.admin.claims, "Shift", {api::Capability::TagWrite}));
    ASSERT_TRUE(source.auth->addUser(source.admin.claims, "op1", "op1 passphrase", "Shift"));
    const auto download = source.backup("a long passphrase");
    ASSERT_EQ(download.status, 200) << download.body;
    EXPECT_EQ(download.secretsHeader, "encrypt");
    for (const char* clear : {"mail-pw", "plc-pw", "clear-token", "op1 passphrase"})
        EXPECT_EQ(download.body.find(clear), std::string::npos) << clear;
    const json file = json::parse(download.body);
    // The visible part of the file shows the hash as redacted even when the backup is sealed. The
    // real one travels in the envelope, which the sign-in of op1 on the target proves further
    // down.
    EXPECT_EQ(file["users"][0]["passwordHash"], "<hashed>");
    EXPECT_EQ(file["sms"]["authToken"], kRestoreMark);

    Gateway target(json::object());
    const auto reply = target.restore(json{{"backup", file}, {"passphrase", "a long passphrase"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body["secrets"], "restored 3") << reply.body;
    // When nothing is missing, the member is absent altogether and not an empty list.
    EXPECT_FALSE(reply.body.contains("needsReentry")) << reply.body;
    EXPECT_EQ(target.store.values["smtp-password"], "mail-pw");
    EXPECT_EQ(target.store.values["device-plc-password"], "plc-pw");
    EXPECT_FALSE(target.store.values.contains("unused"));
    // The clear token came back from the envelope and went to the store, not the file.
    const json saved = target.saved();
    EXPECT_TRUE(config::isSecretReference(saved["sms"]["authToken"])) << saved["sms"];
    // The restore picks the name under which the token is stored, so the test reads it from the
    // reference in the saved file and does not assume one.
    EXPECT_EQ(target.store.values[saved["sms"]["authToken"]["secret"].get<std::string>()], "clear-token");
    // Accounts and roles belong to the account manager and its own file. Left in the project file,
    // they would be a second copy that sign-in does not use.
    EXPECT_FALSE(saved.contains("users"));
    EXPECT_FALSE(saved.contains("roles"));
    EXPECT_TRUE(target.auth->roleExists("Shift"));
    // op1 does not exist on a new gateway, so signing in with its passphrase shows that account,
    // role and real hash all arrived. The cfg account exists on both sides with the same
    // passphrase and has to keep working.
    EXPECT_TRUE(target.auth->signIn("op1", "op1 passphrase", "127.0.0.1").ok);
    EXPECT_TRUE(target.auth->signIn("cfg", "correct horse", "127.0.0.1").ok);

    // Excluded, the same backup asks for every credential again.
    Gateway bare(json::object());
    json excluded = json::parse(source.backup("", false).body);
    EXPECT_EQ(excluded["secretsEnvelope"], (json{{"mode", "excluded"}}));
    // The accounts in this file carry redacted hashes, and the new gateway has no op1 to take one
    // from. With the users left in, the whole restore would be refused, as for the ghost account
    // in the first test.
    excluded.erase("users");
    const auto partial = bare.restore(excluded);
    ASSERT_EQ(partial.status, 200) << partial.body;
    // The places in the document come first and the names of stored secrets after them. The smtp
    // password appears in both forms, the device password only under its secret name.
    EXPECT_EQ(partial.body["needsReentry"],
              (json{"needs re-entry: sms.authToken", "needs re-entry: smtp.password",
                    "needs re-entry: secret 'device-plc-password'", "needs re-entry: secret 'smtp-password'"}))
        << partial.body;
}

// A TURN password in a relay address travels only sealed; an excluded backup gives the gateway's own
// address back, or asks for it again rather than storing the mask as the password.
TEST(Restore, TurnPasswordsTravelSealedOnlyAndOtherwiseStayAsTheGatewayHasThem) {
    const std::string turn = "turn:relay:turn-pw@t1.example.org:3478";
    // Only the password between the second colon and the @ is masked. User, host and port stay
    // readable, which lets a restore find the matching address on the gateway. The stun address
    // has no password and is exported unchanged.
    const std::string masked = "turn:relay:" + kRestoreMark + "@t1.example.org:3478";
    const json relay = {{"iceServers", {"stun:s.example.org", turn}}};
    Gateway source({{"cameraRelay", relay}});
    const auto sealed = source.backup("a long passphrase");
    ASSERT_EQ(sealed.status, 200) << sealed.body;
    const auto withheld = source.backup("", false);
    ASSERT_EQ(withheld.status, 200) << withheld.body;
    // The visible document is the same in both files: even the sealed one shows the mask, and its
    // password is inside the envelope.
    for (const auto* download : {&sealed, &withheld}) {
        EXPECT_EQ(download->body.find("turn-pw"), std::string::npos);
        EXPECT_EQ(json::parse(download->body)["cameraRelay"]["iceServers"][1], masked);
    }

    Gateway target(json::object());
    auto reply = target.restore(json{{"backup", json::parse(sealed.body)}, {"passphrase", "a long passphrase"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_FALSE(reply.body.contains("needsReentry")) << reply.body;
    EXPECT_EQ(target.saved()["cameraRelay"], relay);

    json excluded = json::parse(withheld.body);
    excluded.erase("users");
    // The source still has the address that the masked one was made from, so the restore takes the
    // password from there and the section ends up exactly as it was.
    reply = source.restore(excluded);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(source.saved()["cameraRelay"], relay);
    Gateway bare(json::object());
    reply = bare.restore(excluded);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // A new gateway has no such address. The entry is named for re-entry and dropped from the
    // list, so that only the stun server is stored and the mask never becomes a password.
    EXPECT_EQ(reply.body["needsReentry"], json::array({"needs re-entry: cameraRelay.iceServers[" + masked + "]"}));
    EXPECT_EQ(bare.saved()["cameraRelay"]["iceServers"], json::array({"stun:s.example.org"}));

    // A caller who is no Admin brings no TURN password in.
    json typed = minimalBackup();
    // The same relay and user as the stored address but with another password. The restore still
    // answers 200: the configurator's version is passed over and the gateway's own address stays.
    typed["cameraRelay"] = {{"iceServers", {"stun:s.example.org", "turn:relay:other-pw@t1.example.org:3478"}}};
    reply = source.restore(typed.dump(), source.configurator);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(source.saved()["cameraRelay"], relay);
}

// Here the restore succeeds in part: what only an Admin sets is held at the gateway's value and
// listed in the reply, and the rest goes through. This differs from accounts and the password
// policy, where the same caller is refused outright.
TEST(Restore, ACallerWhoIsNoAdminCannotGrantWhatOnlyAnAdminSets) {
    Gateway gw({{"defaultTagAccess", "restricted"},
                {"smtp", {{"password", restoreRef("smtp-password")}}},
                {"opcuaServer", {{"allowAnonymous", false}}}});
    gw.store.values["smtp-password"] = "mail-pw";
    json b = minimalBackup();
    b["kestor"] = {{"httpsOnly", true}, {"anonymousRuntime", true}, {"allowAnonymousScriptRun", true}};
    b["defaultTagAccess"] = "open";
    b["opcuaServer"] = {{"allowAnonymous", true}};
    b["backupPolicy"] = {{"secrets", "plain"}};
    b["mfaPolicy"] = {{"requireForLocalAccounts", true}};
    b["smtp"] = {{"password", "typed-in"}};
    // The backup offers two ways to replace the smtp password, a value typed into the document and
    // an entry in a plain envelope. Neither may reach the store for this caller, and the reference
    // in the file has to survive as well.
    b["secretsEnvelope"] = {{"mode", "plain"}, {"secrets", {{"smtp-password", "stolen"}}}};
    const auto reply = gw.restore(json{{"backup", b}, {"passphrase", "ignored"}}.dump(), gw.configurator);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body["kept"], json::array({"backupPolicy"}));
    // The list holds tighter settings too: httpsOnly and the mfa policy would be stricter than
    // what the gateway has. What counts is who may set them, not in which direction they move.
    EXPECT_EQ(reply.body["refused"], (json{"kestor.httpsOnly", "kestor.anonymousRuntime", "opcuaServer.allowAnonymous",
                                           "defaultTagAccess", "mfaPolicy"}))
        << reply.body;
    const json saved = gw.saved();
    // The gateway's document never named these two settings. Held back, they are saved as an
    // explicit false, while backupPolicy, which the gateway did not have either, stays absent.
    EXPECT_EQ(saved["kestor"]["httpsOnly"], false);
    EXPECT_EQ(saved["kestor"]["anonymousRuntime"], false);
    EXPECT_EQ(saved["defaultTagAccess"], "restricted");
    EXPECT_EQ(saved["opcuaServer"]["allowAnonymous"], false);
    EXPECT_FALSE(saved.contains("backupPolicy"));
    EXPECT_EQ(saved["smtp"]["password"], restoreRef("smtp-password"));
    EXPECT_EQ(gw.store.values["smtp-password"], "mail-pw");
}

// A project the backup lacks goes only when the caller may remove all it holds: one holding agents or
// propose-class tools stays for a caller without AiAdmin, one holding scripts, queries, reports,
// tools or pipelines also for one without DesignerAccess, each as the gateway has it.
TEST(Restore, AProjectMissingFromTheBackupKeepsWhatTheCallerMayNotRemove) {
    // Each project is an example of one kind of content, so that the expected lists show which
    // right each kind needs.
    const json agents = {{"name", "Agents"}, {"agents", json::array({{{"name", "a1"}}})}};
    const json proposing = {{"name", "Proposing"},
                            {"mcpTools", json::array({{{"name", "p"}, {"class", "propose"}}})}};
    const json scripts = {{"name", "Scripts"}, {"projectScripts", json::array({{{"name", "m"}, {"body", "x = 1"}}})}};
    // A tool of class read is no propose-class tool, and an empty agents list does not count as
    // holding agents. Plain can therefore be removed by a designer, but not by a caller without
    // DesignerAccess, because it still holds a tool.
    const json plain = {{"name", "Plain"}, {"mcpTools", json::array({{{"name", "r"}, {"class", "read"}}})},
                        {"agents", json::array()}};
    const json kept = {{"name", "Kept"}, {"agents", json::array({{{"name", "a2"}}})}};
    json b = minimalBackup();
    // The only project in the backup. Its agents are unchanged and the title is new, so the test
    // can tell the restored version from the gateway's.
    json backedUp = kept;
    backedUp["title"] = "from the backup";
    b["projects"] = json::array({backedUp});
    // The expected order is the backup's projects first and then the kept ones in the gateway's
    // order. For the settings caller the stored Agents, Kept, Proposing, Scripts, Plain becomes
    // Kept, Agents, Proposing, Scripts, Plain.
    const struct {
        const char* caller;
        security::CapabilitySet rights;  // none: the Admin
        std::vector<std::string> projects;    // what the restore leaves, in order
    } cases[] = {
        {"admin", {}, {"Kept"}},
        {"designer", {api::Capability::KestorConfig, api::Capability::DesignerAccess},
         {"Kept", "Agents", "Proposing"}},
        {"settings", {api::Capability::KestorConfig}, {"Kept", "Agents", "Proposing", "Scripts", "Plain"}},
        {"ai", {api::Capability::KestorConfig, api::Capability::DesignerAccess, api::Capability::AiAdmin}, {"Kept"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        // A restore changes the projects, so each caller starts from a gateway of its own.
        Gateway gw({{"projects", json::array({agents, kept, proposing, scripts, plain})}});
        configapi::ConfigCaller caller = gw.admin;
        if (!c.rights.empty()) {
            ASSERT_TRUE(gw.auth->addRole(gw.admin.claims, "Restorer", c.rights));
            ASSERT_TRUE(gw.auth->addUser(gw.admin.claims, c.caller, "correct horse", "Restorer"));
            caller = {{c.caller, "Restorer"}, "127.0.0.1"};
        }
        // The reference for the comparison is what the gateway loads after its own save and not
        // the literals above, because the loaded projects carry a revision that the literals lack.
        const json current = config::loadConfigDocument(gw.dir / "ostrel_project.json");
        const auto reply = gw.restore(b.dump(), caller);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const json saved = config::loadConfigDocument(gw.dir / "ostrel_project.json");
        std::vector<std::string> names;
        for (const auto& p : saved["projects"]) {
            names.push_back(p["name"]);
            if (p["name"] == "Kept") {
                EXPECT_EQ(p["title"], "from the backup");
                continue;
            }
            // Left as the gateway had it, revision and all.
            for (const auto& q : current["projects"])
                if (q["name"] == p["name"]) EXPECT_EQ(p, q) << p["name"];
        }
        EXPECT_EQ(names, c.projects);
    }
}

// A kept project whose parent the restore took away is served as any project whose parent is missing
// (its own content, no inheritance markers, its save refused until its parent is set again), and the
// log says so; a parent the backup holds or that is kept itself is no such case.
TEST(Restore, AKeptProjectWhoseParentWentIsServedWithoutItAndSaidSo) {
    const json agents = json::array({{{"name", "a"}}});
    const json base = {{"name", "Base"}, {"screens", json::array({{{"name", "Home"}}})}};
    // Its agents keep this project in place, since the caller lacks AiAdmin. Its parent Base holds
    // nothing but a screen, which the caller may remove, so the parent goes and the child stays.
    const json orphan = {{"name", "Orphan"}, {"inheritsFrom", "Base"}, {"agents", agents},
                         {"screens", json::array({{{"name", "Own"}}})}};
    // A parent that is kept for its own scripts. In the gateway's list it stands after its child
    // ToScripted, so the search for lost parents has to look at the finished list and not only at
    // the projects already passed.
    const json scripted = {{"name", "Scripted"}, {"projectScripts", json::array({{{"name", "m"}, {"body", "x = 1"}}})}};
    const json toScripted = {{"name", "ToScripted"}, {"inheritsFrom", "Scripted"}, {"agents", agents}};
    const json shared = {{"name", "Shared"}};
    const json toShared = {{"name", "ToShared"}, {"inheritsFrom", "Shared"}, {"agents", agents}};
    Gateway gw({{"projects", json::array({base, orphan, toScripted, scripted, toShared, shared})}});
    ASSERT_TRUE(gw.auth->addRole(gw.admin.claims, "Restorer", {api::Capability::KestorConfig}));
    ASSERT_TRUE(gw.auth->addUser(gw.admin.claims, "settings", "correct horse", "Restorer"));
    json b = minimalBackup();
    b["projects"] = json::array({shared});
    // The capture has to exist before the restore, because the warning is written during it.
    LogCapture log;
    const auto reply = gw.restore(b.dump(), {{"settings", "Restorer"}, "127.0.0.1"});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json saved = config::loadConfigDocument(gw.dir / "ostrel_project.json");
    std::vector<std::string> names;
    for (const auto& p : saved["projects"]) names.push_back(p["name"]);
    // Shared comes from the backup and therefore stands first; the others are kept in their old
    // order. Base is the only one missing.
    EXPECT_EQ(names, (std::vector<std::string>{"Shared", "Orphan", "ToScripted", "Scripted", "ToShared"}));

    const int at = project::indexOfProject(saved, "Orphan");
    // A negative index means that the project was not found. The test stops here, because the
    // index is used right below.
    ASSERT_GE(at, 0);
    const json served = project::effectiveProject(saved, at, {});
    // Just its own screen is left. Home, which came from Base, is gone, and without inheritedFrom
    // nothing in the served project points to a parent any more.
    EXPECT_EQ(served["screens"], orphan["screens"]);
    EXPECT_FALSE(served.contains("inheritedFrom"));
    EXPECT_EQ(config::validateInheritsFrom(saved, "Orphan", "Base"), "Parent project 'Base' does not exist.");
    EXPECT_EQ(log.count("warning [ConfigController] Restore by 'settings' kept project 'Orphan', whose parent 'Base' "
                        "the backup lacks: it is served without the parent's content, and its saves are refused until "
                        "its parent is set again."),
              1);
    // Exactly one line about a parent in the whole log means that ToScripted and ToShared, whose
    // parents are still there, caused no warning.
    EXPECT_EQ(log.countContaining("whose parent"), 1);
}

// What a caller who is no Admin may not change is kept from the current document, so while that
// cannot be read only an Admin's restore, which keeps nothing of it, goes on.
TEST(Restore, ACallerWhoIsNoAdminIsRefusedWhileTheCurrentConfigurationCannotBeRead) {
    const json strict = {{"kestor", {{"allowAnonymousScriptRun", false}, {"allowAnonymousAlarmAck", false}}},
                         {"mfaPolicy", {{"requireForLocalAccounts", true}}}};
    Gateway gw(strict);
    json b = minimalBackup();
    // update() replaces whole top-level members, so the empty kestor section gives way to the
    // strict one. The backup then asks for just what the gateway had, and the refusal below cannot
    // come from a difference between the two.
    b.update(strict);
    {
        // The inner scope closes the stream. Without it the damaged text could still sit in the
        // buffer when the fingerprint reads the file.
        std::ofstream damaged(gw.dir / "ostrel_project.json", std::ios::trunc);
        damaged << "{ not json";
    }
    // Taken after the damage, so the test also demands that a refused restore leaves the
    // unreadable file as it is.
    const std::string before = gw.fingerprint();
    auto reply = gw.restore(b.dump(), gw.configurator);
    EXPECT_EQ(reply.status, 503) << reply.body;
    EXPECT_EQ(reply.body["error"],
              std::string("The current configuration of this Kestor cannot be read, so a restore that must keep some of its "
              "settings cannot be checked against it; only an Admin may restore now. Nothing was restored."));
    EXPECT_EQ(gw.fingerprint(), before);

    // An Admin's restore takes everything from the backup and needs nothing from the old file.
    // saved() would throw if the file were still damaged, so reading it also shows that it was
    // replaced.
    reply = gw.restore(b);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json saved = gw.saved();
    EXPECT_EQ(saved["kestor"]["allowAnonymousScriptRun"], false);
    EXPECT_EQ(saved["kestor"]["allowAnonymousAlarmAck"], false);
    EXPECT_EQ(saved["mfaPolicy"]["requireForLocalAccounts"], true);
}

// The parser's and the gateway's own error texts stay in the log.
TEST(Restore, FailedRestoresWriteNothingAndSayWhy) {
    // A store that fails as soon as its names are listed. Even the minimal backup, which brings no
    // secret, makes the restore ask for them, so the failure comes without any further setup.
    struct FailingStore : test::MemorySecretStore {
        std::vector<std::string> listNames() const override {
            throw std::runtime_error("/var/lib/ostrel/secrets.db: permission denied");
        }
    };
    json wrongType = minimalBackup();
    // The backend is a number where the first test sends text. The restore runs into the wrong
    // type and has to answer 400, as the body is at fault, while a failing store gives 500.
    wrongType["historian"] = {{"connections", {{{"backend", 5}}}}};
    const struct {
        const char* what;
        json backup;
        bool failingStore;
        int status;
        const char* error;
    } cases[] = {
        {"a value of the wrong type", wrongType, false, 400, "Invalid JSON or error: "},
        {"the secret store fails", minimalBackup(), true, 500,
         "The restore failed on this Kestor: /var/lib/ostrel/secrets.db: permission denied. Nothing was restored."},
    };
    for (const auto& c : cases) {
        Gateway gw(json::object());
        FailingStore failing;
        // Only the context is redirected. fingerprint() goes on reading the gateway's own store,
        // which works, so the comparison below does not run into the failure itself.
        if (c.failingStore) gw.ctx.secretStore = &failing;
        const std::string before = gw.fingerprint();
        const auto reply = gw.restore(c.backup.dump(), gw.configurator);
        EXPECT_EQ(reply.status, c.status) << c.what << " " << reply.body;
        // Compares the beginning only, because for the wrong type the text goes on with details
        // that the test does not pin down.
        EXPECT_TRUE(reply.body["error"].get<std::string>().starts_with(c.error)) << c.what << " " << reply.body;
        EXPECT_EQ(gw.fingerprint(), before) << c.what;
    }
}

TEST(Restore, OlderBackupsNeverWeakenTheOriginCheckAndRestartsAreNamed) {
    Gateway gw({{"historian", {{"flushIntervalMs", 1000}}}});
    json old = minimalBackup();
    // A backup of an older schema with no originCheck in it. On a gateway that has none either,
    // the result is "enforce", so an old file cannot leave the check unset.
    old["schemaVersion"] = 4;
    old["historian"] = {{"flushIntervalMs", 500}};
    auto reply = gw.restore(old);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(gw.saved()["kestor"]["originCheck"], "enforce");
    // The historian takes its new interval while running, through the hook, so no restart is asked
    // for. The hook must have been called exactly once and with the value of the backup, 500 in
    // place of 1000.
    EXPECT_EQ(reply.body["restartRequired"], false) << reply.body;
    ASSERT_EQ(gw.historianSections.size(), 1u);
    EXPECT_EQ(gw.historianSections[0]["flushIntervalMs"], 500);

    // This gateway had chosen "warn" itself. The same old backup leaves that choice alone, even
    // though its kestor section now replaces the port.
    Gateway lenient({{"kestor", {{"originCheck", "warn"}}}});
    old["kestor"] = {{"port", 9999}};
    reply = lenient.restore(old);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(lenient.saved()["kestor"]["originCheck"], "warn");
    // A port takes effect at the next start only, so the reply asks for a restart and names the
    // exact setting and not just its section.
    EXPECT_EQ(reply.body["restartRequired"], true);
    EXPECT_EQ(reply.body["restartSections"], json::array({"kestor.port"})) << reply.body;
}

// The providers projects declare are registered at the start only: a restore that changes them
// names them among what waits for a restart. A backup without projects leaves the stored ones.
TEST(Restore, ChangedProjectProvidersAreNamedAmongTheRestartSections) {
    const json plant = {{"name", "Plant"},
                        {"providers", {{{"name", "LINE"}, {"type", "internal"}, {"tags", json::array()}}}}};
    const json mill = {{"name", "Mill"}, {"providers", {{{"name", "MILL"}, {"type", "internal"}}}}};
    // Adds a projects list to the minimal backup. An empty list and no list mean different things:
    // the first removes the stored project, the second leaves it.
    const auto withProjects = [](json projects) {
        json b = minimalBackup();
        b["projects"] = std::move(projects);
        return b;
    };
    json renamed = plant;
    renamed["providers"][0]["name"] = "PRESS";
    json restyled = plant;
    restyled["stylesheet"] = "body { color: red; }";
    const json waits = json::array({"projects.providers"});
    // Each row starts from a gateway with only Plant in it. Renaming LINE to PRESS, removing Plant
    // or adding Mill changes the declared providers; a new stylesheet alters the project but not
    // its providers and needs no restart.
    const struct {
        const char* what;
        json backup;
        json sections;
    } cases[] = {
        {"a provider renamed", withProjects({renamed}), waits},
        {"the project gone", withProjects(json::array()), waits},
        {"a project with providers added", withProjects({plant, mill}), waits},
        {"only the stylesheet changed", withProjects({restyled}), json::array()},
        {"no projects in the backup", minimalBackup(), json::array()},
    };
    for (const auto& c : cases) {
        Gateway gw({{"projects", {plant}}});
        const auto reply = gw.restore(c.backup);
        ASSERT_EQ(reply.status, 200) << c.what << " " << reply.body;
        // The whole list is compared, so a section named without need fails the test as well. The
        // flag has to agree with the list: true exactly when the list is not empty.
        EXPECT_EQ(reply.body["restartSections"], c.sections) << c.what;
        EXPECT_EQ(reply.body["restartRequired"], !c.sections.empty()) << c.what;
    }
}

TEST(Restore, AFailedSaveIsTheGatewaysFaultAndAFailedLiveStepStillRestores) {
    // The document refers to smtp-password, but the store of this gateway does not have it. A
    // secret written before the failed save and left behind would therefore show up in the
    // fingerprint.
    Gateway gw({{"smtp", {{"password", restoreRef("smtp-password")}}}});
    Gateway source({{"smtp", {{"password", restoreRef("smtp-password")}}}});
    source.store.values["smtp-password"] = "mail-pw";
    // Built before the limit is set, so that only the save of the restore itself meets it.
    const std::string body =
        json{{"backup", json::parse(source.backup("a long passphrase").body)}, {"passphrase", "a long passphrase"}}.dump();
    const std::string before = gw.fingerprint();
    {
        FailingRestoreSaves failing;
        const auto reply = gw.restore(body, gw.admin);
        EXPECT_EQ(reply.status, 500) << reply.body;
        EXPECT_EQ(reply.body["error"], "Could not save the configuration. Nothing was restored.");
    }
    // Checked after the limit is lifted. Whatever the restore did to accounts and secrets before
    // the save failed has to be undone by now.
    EXPECT_EQ(gw.fingerprint(), before);

    // After the save nothing is undone: the failed step is named.
    std::string text = body;
    // This context is made by hand because the test sets its live steps, and because it has to see
    // what becomes of the text it passes.
    backup::BackupContext b{gw.ctx, nullptr, {}};
    // The two ways in which a live step can fail: one throws, the other returns false. Both appear
    // in the reply, so the failure of one does not stop the other, and the status stays 200
    // because the configuration is already saved.
    b.live.projects = [](const json&) { throw std::runtime_error("script engine gone"); };
    b.live.smtp = [](const json&) { return false; };
    const auto reply = backup::restoreBackup(b, gw.admin, text);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body["applyFailed"], (json{"smtp", "projects"})) << reply.body;
    EXPECT_EQ(gw.store.values["smtp-password"], "mail-pw");
    // The body carries the passphrase, so the restore overwrites it in place. Its length is
    // unchanged and each byte is zero.
    EXPECT_EQ(text, std::string(body.size(), '\0'));
}

// A configurator who is no Admin keeps every stored secret where it is: a backup that points one
// at another server, or at another place of the document, is refused whole.
TEST(Restore, ACallerWhoIsNoAdminCannotMoveAStoredSecret) {
    const json device = {{"name", "plc"}, {"host", "10.0.0.5"}, {"security", {{"password", restoreRef("plc-pw")}}}};
    Gateway gw({{"deviceConnections", json::array({device})}});
    gw.store.values["plc-pw"] = "secret";
    const std::string before = gw.fingerprint();
    json moved = minimalBackup();
    // The reference stays at its old place, but the device's host is another, so the stored
    // password would be sent to a different server.
    moved["deviceConnections"] = json::array({device});
    moved["deviceConnections"][0]["host"] = "attacker.example";
    json elsewhere = minimalBackup();
    // Here the device is unchanged and a second place, the smtp section, refers to the same
    // secret. Checking only the places that already exist would miss this one.
    elsewhere["deviceConnections"] = json::array({device});
    elsewhere["smtp"] = {{"host", "attacker.example"}, {"password", restoreRef("plc-pw")}};
    for (const json& body : {moved, elsewhere}) {
        const auto reply = gw.restore(body.dump(), gw.configurator);
        EXPECT_EQ(reply.status, 403) << reply.body;
        EXPECT_EQ(reply.body["error"],
                  "This backup points the stored secret 'plc-pw' at another place or server than this Kestor does, "
                  "which needs the Admin role. Nothing was restored.");
        EXPECT_EQ(gw.fingerprint(), before);
    }
    // The same reference where it is goes through, and an Admin may move it.
    json same = minimalBackup();
    same["deviceConnections"] = json::array({device});
    // A change to the same device that does not touch where the password goes. The rule is bound
    // to the server and the place of the reference, not to the whole entry.
    same["deviceConnections"][0]["pollMs"] = 500;
    EXPECT_EQ(gw.restore(same.dump(), gw.configurator).status, 200);
    // Has to come after the configurator's restore, because it gives the device a new host, and
    // the unchanged reference would then count as moved.
    EXPECT_EQ(gw.restore(moved.dump(), gw.admin).status, 200);
    EXPECT_EQ(gw.saved()["deviceConnections"][0]["host"], "attacker.example");
}

// The report deliveries' sign-ins, named by text rather than referenced, travel in sealed backups only,
// with the server each is bound to, and come back into a store that lost them.
TEST(Restore, SealedBackupsCarryTheReportSignIns) {
    Gateway source(json::object());
    // Nothing in the document refers to these entries, and still they must travel, unlike the
    // "unused" secret in the earlier test. The sign-in and the server it is bound to are two
    // entries with the same ending, here "plant".
    source.store.values = {{"report-ftp:plant", "reports:ftp-pw"},
                           {"report-ftp-server:plant", R"({"allowPlainFtp":false,"server":"ftps://files:990"})"}};
    const auto sealed = source.backup("a long passphrase");
    ASSERT_EQ(sealed.status, 200) << sealed.body;
    EXPECT_EQ(sealed.body.find("ftp-pw"), std::string::npos);
    // Without a passphrase the sign-in is left out of the file altogether and does not appear in
    // any part of it.
    EXPECT_EQ(json::parse(source.backup("", false).body).dump().find("ftp-pw"), std::string::npos);

    Gateway target(json::object());
    // An entry that only the target has. The restore adds what the backup brings and does not
    // clear the rest, so this one is still there afterwards.
    target.store.values["report-ftp:kept"] = "other:pw";
    const auto reply = target.restore(json{{"backup", json::parse(sealed.body)}, {"passphrase", "a long passphrase"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(target.store.values["report-ftp:plant"], "reports:ftp-pw");
    EXPECT_EQ(target.store.values["report-ftp-server:plant"], R"({"allowPlainFtp":false,"server":"ftps://files:990"})");
    EXPECT_EQ(target.store.values["report-ftp:kept"], "other:pw");
}
