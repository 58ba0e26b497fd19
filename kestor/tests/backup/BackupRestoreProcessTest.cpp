// Two real gateways: a backup taken from the first in each secrets form, its
// envelope opened by Python's own PBKDF2 and AES-GCM, bad restores into a
// freshly commissioned second gateway that change no file there, and a good
// one after which the second gateway runs the first one's device, accounts,
// roles and secrets. The settings routes answer on the real gateway too.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "drivers/DeviceGateway.h"
#include "drivers/ModbusServer.h"
#include "security/CryptoUtils.h"
#include "support/Http.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

const std::string kEnvelope = sourceDir() + "/kestor/tests/backup/backup_envelope.py";
const std::string kPassphrase = "long enough passphrase";

// The body goes through a file, so its size and quoting don't matter to the command line, and
// --data-binary sends it byte for byte. scratch has to live until httpRequest returns, since the
// body is read from there.
HttpReply request(int port, const std::string& token, const std::string& method, const std::string& path,
                  const std::optional<std::string>& body = {}) {
    static int counter = 0;
    TempDir scratch;
    std::vector<std::string> args = {"--max-time", "60", "-X", method};
    // Login is sent with an empty token and therefore without the header.
    if (!token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + token});
    if (body) {
        const std::string file = scratch / ("body" + std::to_string(++counter));
        spit(file, *body);
        args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", "@" + file});
    }
    return httpRequest("http://127.0.0.1:" + std::to_string(port) + path, args);
}

std::string loginToken(int port, const std::string& user, const std::string& password) {
    const auto r = request(port, "", "POST", "/api/auth/login", json{{"username", user}, {"password", password}}.dump());
    // Any refused login gives an empty string, which the callers test for.
    return r.status == 200 ? json::parse(r.body)["token"].get<std::string>() : std::string();
}

// SHA-256 of every file of the data directory but the logs and the audit
// trail, which every request may extend.
std::map<std::string, std::string> dataChecksums(const std::string& dir) {
    std::map<std::string, std::string> sums;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string rel = std::filesystem::relative(entry.path(), dir).string();
        // Either word anywhere in the relative path, folder names included, leaves the file out of
        // the comparison.
        if (rel.find("log") != std::string::npos || rel.find("audit") != std::string::npos) continue;
        sums[rel] = ostrel::security::CryptoUtils::sha256FileHex(entry.path());
    }
    return sums;
}

}  // namespace

TEST(BackupRestoreProcess, ABackupRestoresIntoAnotherGatewayWithEverythingWorkingAndNothingLeaked) {
    // 21.5 has an exact float32 form, so the value can be compared with == after it has gone
    // through the registers and back to a double.
    ModbusServer plc({{{"area", "hr"}, {"offset", 10}, {"type", "float32"}, {"value", 21.5}}});
    ASSERT_TRUE(plc.running()) << plc.log();
    // Clear credentials in the project file go to the secret store at the first start.
    DeviceGateway a(json::array({{{"name", "tank"}, {"protocol", "modbus"}, {"driver", "modbus-tcp"},
                                  {"endpoint", plc.endpoint()}, {"pollRateMs", 100}, {"reconnectDelayMs", 200},
                                  {"security", {{"password", "plc-Secret-77"}}}}}),
                    json::array({{{"path", "Tank/Level"}, {"type", "device"}, {"device", "tank"},
                                  {"address", "HR10:float32"}, {"dataType", "double"}}}));
    ASSERT_FALSE(a.token.empty());
    // Reads port and token from a at each call, so it would go to the second gateway once a.port
    // and a.token are changed near the end.
    const auto callA = [&](const std::string& method, const std::string& path, const std::optional<json>& body = {}) {
        return request(a.port, a.token, method, path, body ? std::optional(body->dump()) : std::nullopt);
    };
    auto r = callA("PUT", "/api/config/smtp",
                   json{{"host", "mx.example"}, {"port", 25}, {"fromAddress", "kestor@example"}, {"password", "mail-Secret-55"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The role must exist before the account that is given it. It carries two capabilities,
    // neither of which opens the backup route, as the 403 further down shows.
    r = callA("POST", "/api/config/roles", json{{"name", "Shift"}, {"capabilities", {"TagWrite", "RuntimeAccess"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    r = callA("POST", "/api/config/users", json{{"username", "op1"}, {"password", "op1 passphrase"}, {"role", "Shift"}});
    ASSERT_EQ(r.status, 200) << r.body;

    // The settings routes answer and apply.
    r = callA("GET", "/api/config/kestor");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["httpPort"], a.port);
    EXPECT_EQ(callA("POST", "/api/config/kestor", json{{"bufferFlushIntervalMs", 500}}).status, 200);
    // The log line shows that the running process took the value, not just that the route answered
    // 200.
    EXPECT_TRUE(a.process->waitForOutput("Flush interval set to 500 ms."));
    EXPECT_EQ(callA("POST", "/api/config/device-settings", json{{"reconnectDelayMs", 250}}).status, 200);
    EXPECT_EQ(callA("POST", "/api/config/opcua", json{{"securityMode", "Sign"}}).status, 200);
    r = callA("PUT", "/api/config/sso", json{{"issuer", "https://idp.example"}, {"clientSecret", "sso-Secret-33"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Three bullets in UTF-8: the reply shows that a secret is set and not what it is.
    EXPECT_EQ(json::parse(r.body)["clientSecret"], "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
    EXPECT_TRUE(a.process->waitForOutput("[RestServer] OidcService config hot-reloaded."));
    EXPECT_EQ(json::parse(callA("GET", "/api/config/backup-policy").body),
              (json{{"default", "encrypt"}, {"minPassphraseLength", 8}, {"restartRequired", false}, {"secrets", "encrypt"}}));

    const std::vector<std::string> secrets = {"plc-Secret-77", "mail-Secret-55", "sso-Secret-33", "op1 passphrase"};
    // Excluded (a GET under the encrypt policy) and sealed: no secret and no password form in the file.
    const auto withheld = callA("GET", "/api/config/backup");
    ASSERT_EQ(withheld.status, 200) << withheld.body;
    EXPECT_EQ(withheld.header("x-ostrel-backup-secrets"), "withheld");
    EXPECT_EQ(withheld.header("content-disposition"), "attachment; filename=\"ostrel_backup.okbk\"");
    EXPECT_EQ(withheld.header("cache-control"), "no-store");
    // Five characters, below the minimum of 8 that the policy reported above.
    EXPECT_EQ(callA("POST", "/api/config/backup", json{{"passphrase", "short"}}).status, 400);
    const auto sealed = callA("POST", "/api/config/backup", json{{"passphrase", kPassphrase}});
    ASSERT_EQ(sealed.status, 200) << sealed.body;
    EXPECT_EQ(sealed.header("x-ostrel-backup-secrets"), "encrypt");
    for (const auto* file : {&withheld, &sealed}) {
        // The plain search works because none of these texts holds a character that JSON would
        // escape.
        for (const auto& s : secrets) EXPECT_EQ(file->body.find(s), std::string::npos) << s;
        for (const auto& user : json::parse(file->body)["users"]) EXPECT_EQ(user["passwordHash"], "<hashed>");
    }

    // Code nobody here wrote opens the envelope and finds the same secrets.
    TempDir scratch;
    spit(scratch / "sealed.okbk", sealed.body);
    const auto opened = runProcess({"/usr/bin/python3", kEnvelope, "open", scratch / "sealed.okbk", kPassphrase});
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    const json plaintext = json::parse(opened.out);
    EXPECT_EQ(plaintext["v"], 1);
    // The reference name combines the device name 'tank' with the field 'password' from its
    // security settings.
    EXPECT_EQ(plaintext["refs"]["device-tank-password"], "plc-Secret-77");
    EXPECT_EQ(plaintext["refs"]["smtp-password"], "mail-Secret-55");
    EXPECT_EQ(plaintext["refs"]["sso-client-secret"], "sso-Secret-33");
    EXPECT_TRUE(plaintext["accounts"].contains("op1"));

    // Plain, for an Admin only; the download is audited with the policy in force.
    ASSERT_EQ(callA("PUT", "/api/config/backup-policy", json{{"secrets", "plain"}}).status, 200);
    // The same GET that withheld the secrets now carries them, since the policy has changed.
    // sealed was taken before this change and is the file restored below.
    const auto plain = callA("GET", "/api/config/backup");
    EXPECT_EQ(plain.header("x-ostrel-backup-secrets"), "plain");
    EXPECT_EQ(json::parse(plain.body)["secretsEnvelope"]["secrets"]["smtp-password"], "mail-Secret-55");
    r = callA("GET", "/api/audit/log?user=admin&limit=20");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("policy plain"), std::string::npos) << r.body;
    const std::string shiftToken = loginToken(a.port, "op1", "op1 passphrase");
    ASSERT_FALSE(shiftToken.empty());
    EXPECT_EQ(request(a.port, shiftToken, "GET", "/api/config/backup").status, 403);

    // A freshly commissioned second gateway refuses every bad restore and changes no file.
    SignedInGateway b;
    // The kestor section comes from b itself, so the restore doesn't bring in the first gateway's
    // port and b can still be reached after its restart. The envelope still opens with that
    // section exchanged.
    json good = json::parse(sealed.body);
    good["kestor"] = json::parse(slurp(b.projectFile()))["kestor"];
    // One snapshot serves the four bad restores, so a change made by an earlier one would show in
    // the later ones too.
    const auto before = dataChecksums(b.dir.path());
    json tampered = good;
    std::string ct = tampered["secretsEnvelope"]["ciphertext"];
    // The replacement differs from what was there whatever it was: 'A' becomes 'B', anything else
    // becomes 'A'. AES-GCM then fails its authentication, which looks the same as a wrong
    // passphrase, hence the same code in both rows.
    ct[4] = ct[4] == 'A' ? 'B' : 'A';
    tampered["secretsEnvelope"]["ciphertext"] = ct;
    json newer = good;
    // One above the 5 this program understands; the passphrase is right, so the version alone
    // causes the refusal.
    newer["schemaVersion"] = 6;
    const std::string wrapped = json{{"backup", good}, {"passphrase", kPassphrase}}.dump();
    // field names the reply key to compare: 'code' for the passphrase failures, 'error' for the
    // message text of the others.
    const struct {
        const char* what;
        std::string body;
        std::string field;
        std::string expected;
    } bad[] = {
        {"wrong passphrase", json{{"backup", good}, {"passphrase", "not the passphrase"}}.dump(), "code",
         "BACKUP_PASSPHRASE_WRONG"},
        {"truncated file", wrapped.substr(0, wrapped.size() / 2), "error",
         "The backup is not valid JSON. Nothing was restored."},
        {"schema version 6", json{{"backup", newer}, {"passphrase", kPassphrase}}.dump(), "error",
         "Config schemaVersion 6 is newer than this Kestor understands (5). Upgrade Kestor before restoring this "
         "backup."},
        {"tampered ciphertext", json{{"backup", tampered}, {"passphrase", kPassphrase}}.dump(), "code",
         "BACKUP_PASSPHRASE_WRONG"},
    };
    for (const auto& c : bad) {
        r = request(b.port, b.token, "POST", "/api/config/restore", c.body);
        EXPECT_EQ(r.status, 400) << c.what << " " << r.body;
        EXPECT_EQ(json::parse(r.body)[c.field], c.expected) << c.what;
        EXPECT_EQ(dataChecksums(b.dir.path()), before) << c.what;
    }

    // The same backup, whole and with the right passphrase, is accepted, which ties the refusals
    // to what was altered in each row.
    r = request(b.port, b.token, "POST", "/api/config/restore", wrapped);
    ASSERT_EQ(r.status, 200) << r.body;
    const json outcome = json::parse(r.body);
    EXPECT_EQ(outcome["restartRequired"], true);
    EXPECT_FALSE(outcome.contains("needsReentry")) << outcome;
    EXPECT_FALSE(outcome.contains("applyFailed")) << outcome;
    EXPECT_NE(std::find(outcome["restartSections"].begin(), outcome["restartSections"].end(), "deviceConnections"),
              outcome["restartSections"].end());
    const std::string projectB = slurp(b.projectFile());
    // The restored secrets belong in the secret store beside the project file; the project itself
    // must not hold them in clear.
    for (const auto& s : secrets) EXPECT_EQ(projectB.find(s), std::string::npos) << s;
    EXPECT_EQ(json::parse(slurp(b.dir / "ostrel_secrets.json"))["secrets"]["device-tank-password"], "plc-Secret-77");

    // Restarted, the second gateway runs the first one's device, accounts and roles.
    b.process->signal(SIGTERM);
    // The first process has to be gone before another one opens the same data directory and port.
    ASSERT_EQ(b.process->wait(), 0) << b.process->err();
    b.process = std::make_unique<Process>(
        std::vector<std::string>{kestorBinary(), "--data-dir", b.dir.path()},
        std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""},
                                           {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
    // A login sent before this line appears could meet a gateway that is not serving yet.
    ASSERT_TRUE(b.process->waitForOutput("gate OPEN")) << b.process->err();
    const std::string operatorToken = loginToken(b.port, "op1", "op1 passphrase");
    EXPECT_FALSE(operatorToken.empty());
    const std::string adminToken = loginToken(b.port, "admin", "correct horse");
    ASSERT_FALSE(adminToken.empty());
    EXPECT_NE(request(b.port, adminToken, "GET", "/api/config/roles").body.find("\"Shift\""), std::string::npos);
    r = request(b.port, adminToken, "GET", "/api/config/smtp");
    EXPECT_EQ(json::parse(r.body)["smtp"]["password"], "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2") << r.body;
    // The first gateway's WebSocket client, pointed at the second one.
    a.port = b.port;
    a.token = adminToken;
    const std::string level = "[DEFAULT]Tank/Level", connected = "[SYSTEM]Devices/tank/Connected";
    // Polls, because the device connects some time after the start. Value and Connected must hold
    // in the same look, so a level without a live connection is not enough.
    EXPECT_TRUE(a.eventually({level, connected}, [&](auto& s) {
        return s[level]["value"] == 21.5 && s[connected]["value"] == true;
    })) << a.lastFrames;
}

// A backup larger than the web server keeps in memory reaches a temporary file on its way in:
// its passphrase travels in a header, and one in such a body is refused.
TEST(BackupRestoreProcess, ALargeBackupTakesItsPassphraseFromTheHeaderNeverFromTheSpooledBody) {
    json tags = json::array();
    // Written compactly a tag takes about 63 bytes, so 1'500 come to some 94'500, well over the
    // 65'536 that the size check below asks for.
    for (int i = 0; i < 1500; ++i)
        tags.push_back({{"path", "Area/Tank" + std::to_string(i) + "/Level"}, {"type", "memory"}, {"dataType", "double"}});
    SignedInGateway gw(json{{"providers", json::array({{{"name", "Default"}, {"tags", tags}}})}});
    ASSERT_FALSE(gw.token.empty());
    auto r = request(gw.port, gw.token, "PUT", "/api/config/smtp",
                     json{{"host", "mx.example"}, {"port", 25}, {"fromAddress", "kestor@example"},
                          {"password", "mail-Secret-55"}}
                         .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const auto sealed = request(gw.port, gw.token, "POST", "/api/config/backup", json{{"passphrase", kPassphrase}}.dump());
    ASSERT_EQ(sealed.status, 200) << sealed.body;
    ASSERT_GT(sealed.body.size(), 64u * 1024);

    const auto before = dataChecksums(gw.dir.path());
    const std::string wrapped = json{{"backup", json::parse(sealed.body)}, {"passphrase", kPassphrase}}.dump();
    // The passphrase is the right one; it is refused for where it travels. The checksums then show
    // that no watched file changed.
    r = request(gw.port, gw.token, "POST", "/api/config/restore", wrapped);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(json::parse(r.body)["error"],
              "A backup this large is spooled to disk on its way in, so its passphrase must travel in the "
              "X-Ostrel-Backup-Passphrase header, never in the body. Nothing was restored.");
    EXPECT_EQ(dataChecksums(gw.dir.path()), before);

    TempDir scratch;
    spit(scratch / "backup.okbk", sealed.body);
    // Sends the bare backup file as the body, without the object that wraps backup and passphrase
    // in the small case.
    const auto withHeader = [&](const std::string& passphrase) {
        return httpRequest(gw.url("/api/config/restore"),
                           {"--max-time", "60", "-X", "POST", "-H", "Authorization: Bearer " + gw.token, "-H",
                            "Content-Type: application/json", "-H", "X-Ostrel-Backup-Passphrase: " + passphrase,
                            "--data-binary", "@" + (scratch / "backup.okbk")});
    };
    // The wrong one goes first: it shows that the header is read and tested, and that a refusal
    // doesn't stop the next attempt.
    r = withHeader("not the passphrase");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(json::parse(r.body)["code"], "BACKUP_PASSPHRASE_WRONG");
    r = withHeader(kPassphrase);
    ASSERT_EQ(r.status, 200) << r.body;
    // The envelope opened: the mail password is the one this gateway already holds.
    EXPECT_EQ(json::parse(r.body)["secretsKept"], json::array({"smtp-password"})) << r.body;
}

// A restore puts back the backup's older projects: each it changes gets a revision newer than
// any a designer holds, so no copy read before saves over the restore, and the designers hear
// of it at once instead of being refused on their next save.
TEST(BackupRestoreProcess, ARestoredProjectIsNewerThanEveryCopyHeldAndTheDesignersAreTold) {
    // Plant is changed after the backup and Yard is not, so one restore shows both outcomes for a
    // revision.
    SignedInGateway gw(json{{"providers", json::array({{{"name", "Default"}, {"tags", json::array()}}})},
                            {"projects", json::array({{{"name", "Plant"}, {"screens", json::array()}},
                                                      {{"name", "Yard"}, {"screens", json::array()}}})}});
    const auto screen = [](const std::string& title) {
        return json::array({{{"name", "Main"}, {"root", {{"id", "root"}, {"title", title}}}}});
    };
    // A body with screens alone has no updatedAt and is accepted over whatever is stored; a copy
    // that came from read() is held to the updatedAt it carries.
    const auto save = [&](const std::string& project, const json& body) {
        return request(gw.port, gw.token, "POST", "/api/projects/" + project, body.dump());
    };
    const auto read = [&](const std::string& project) {
        return json::parse(request(gw.port, gw.token, "GET", "/api/projects/" + project).body);
    };
    ASSERT_EQ(save("Plant", json{{"screens", screen("before")}}).status, 200);
    ASSERT_EQ(save("Yard", json{{"screens", json::array()}}).status, 200);
    const auto backup = request(gw.port, gw.token, "GET", "/api/config/backup");
    ASSERT_EQ(backup.status, 200) << backup.body;
    // One designer keeps the copy the backup holds, the other one read after the next save.
    const auto heldAtBackup = read("Plant");
    const auto yard = read("Yard");
    // Revisions now run in order: the one in the backup, the newer one of this save, and after the
    // restore a third that must be newer still, although its screens are the older ones.
    ASSERT_EQ(save("Plant", json{{"screens", screen("after")}}).status, 200);
    const auto heldAfter = read("Plant");

    Process designer({"/usr/bin/python3", sourceDir() + "/kestor/tests/websocket/ws_watch.py",
                      "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.token, "", "[]",
                      "120"});
    // The watcher must be connected before the restore is sent, or it could miss the announcement
    // it waits for.
    ASSERT_TRUE(designer.waitForOutput("open")) << designer.err();
    const auto r = request(gw.port, gw.token, "POST", "/api/config/restore", backup.body);
    ASSERT_EQ(r.status, 200) << r.body;

    const auto restored = read("Plant");
    EXPECT_EQ(restored["screens"], heldAtBackup["screens"]);
    const std::string revision = restored.value("updatedAt", "");
    // A comparison of text, so revisions must be written in a form that sorts by age.
    EXPECT_GT(revision, heldAfter.value("updatedAt", "")) << restored.dump();
    // nlohmann::json writes keys in alphabetical order, which makes this piece of the message
    // predictable, down to the exact revision just read.
    EXPECT_TRUE(designer.waitForOutput(R"("project":"Plant","savedBy":"admin","type":"projectTreeChanged","updatedAt":")" +
                                       revision + "\""))
        << designer.out();
    // The first copy has the same screens as the restored project and is refused all the same: the
    // revision decides, not the content.
    for (const auto& copy : {heldAtBackup, heldAfter}) {
        const auto refused = save("Plant", copy);
        EXPECT_EQ(refused.status, 409) << copy.dump() << " " << refused.body;
    }
    // Neither refused save may leave a trace.
    EXPECT_EQ(read("Plant")["screens"], heldAtBackup["screens"]);
    // A project the restore leaves as it was keeps its revision: its copies still save.
    EXPECT_EQ(read("Yard").value("updatedAt", ""), yard.value("updatedAt", ""));
    EXPECT_EQ(save("Yard", yard).status, 200);
}
