// The secrets section of a backup in its three forms, and reading it back:
// which credentials are withheld, sealed or kept, the passphrase rules, and
// refusals that leave the restored document as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backup/BackupSecrets.h"
#include "configapi/MemorySecretStore.h"

using namespace ostrel::backup;
using nlohmann::json;

namespace {

// Spelled as UTF-8 bytes, so the comparison does not depend on the encoding the source is read
// with.
const std::string kSecretsMark = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// One sample of each way a credential field can look: clear text, a reference of the form
// {"secret": name}, the mask itself, an empty text, a list element without the field, and empty
// sections. Each call returns a fresh value, so a test may change it in place and call again for
// the original.
json document() {
    return {{"smtp", {{"password", "mail-pw"}, {"host", "mx"}}},
            {"sms", {{"authToken", {{"secret", "sms-auth-token"}}}}},
            {"sso", {{"clientSecret", kSecretsMark}}},
            {"maps", {{"apiKey", ""}}},
            {"historian", {{"connections", {{{"name", "main"}, {"password", "db-pw"}}, {{"name", "b"}}}}}},
            {"deviceConnections", json::object()},
            {"cameras", {{{"password", {{"secret", "cam-1"}}}}}},
            {"providers", json::array()}};
}

}  // namespace

TEST(BackupSecrets, PlainLocationsAreNonEmptyTextsOnly) {
    // The other fields drop out for different reasons: the sso value is already the mask, the maps
    // key is empty, the sms token and the camera password are references, and connection "b" has
    // no password. Locations are JSON pointers, with the element's index for lists.
    EXPECT_EQ(plainSecretLocations(document()),
              (std::vector<std::string>{"/smtp/password", "/historian/connections/0/password"}));
    json d = document();
    // Here the password sits one level deeper, under "security". The element "bare" has no such
    // block and must neither add a location nor fail.
    d["deviceConnections"] = {{{"name", "plc"}, {"security", {{"password", "plc-pw"}}}}, {{"name", "bare"}}};
    EXPECT_EQ(plainSecretLocations(d).back(), "/deviceConnections/0/security/password");
}

TEST(BackupSecrets, EachFormCarriesWhatItShould) {
    ostrel::test::MemorySecretStore store;
    // Three cases for the store: a referenced secret with a value, a referenced one whose value is
    // empty, and one that the document never names. The expectations below let only the first,
    // "tok", reach a backup.
    store.values = {{"sms-auth-token", "tok"}, {"cam-1", ""}, {"unreferenced", "u"}};
    SecretTexts accounts;
    accounts.values["admin"] = "hash";

    // Building rewrites the document it is given and adds "secretsEnvelope" to it, so each form
    // starts from its own copy.
    json excluded = document();
    ASSERT_EQ(buildBackupSecrets(excluded, BackupSecretsMode::exclude, "", &store, accounts), BackupSecretsStatus::Ok);
    // Store and accounts were both passed in, yet the envelope holds nothing but its mode.
    EXPECT_EQ(excluded["secretsEnvelope"], (json{{"mode", "excluded"}}));
    EXPECT_EQ(excluded["smtp"]["password"], kSecretsMark);
    EXPECT_EQ(excluded["historian"]["connections"][0]["password"], kSecretsMark);
    // A reference holds a name and no credential, so it stays as it is in this form.
    EXPECT_EQ(excluded["sms"]["authToken"], (json{{"secret", "sms-auth-token"}}));
    // The closing quote is part of the search: a bare "tok" would also be found inside the
    // reference name "sms-auth-token" and fail the test for no reason.
    EXPECT_EQ(excluded.dump().find("tok\""), std::string::npos);

    json plain = document();
    ASSERT_EQ(buildBackupSecrets(plain, BackupSecretsMode::plain, "", &store, accounts), BackupSecretsStatus::Ok);
    // "cam-1" is missing because its value is empty, "unreferenced" because no field names it.
    // Credentials that stood in the document stay in their fields and are not repeated here.
    EXPECT_EQ(plain["secretsEnvelope"],
              (json{{"mode", "plain"}, {"secrets", {{"sms-auth-token", "tok"}}}, {"accounts", {{"admin", "hash"}}}}));
    EXPECT_EQ(plain["smtp"]["password"], "mail-pw");

    json sealedDoc = document();
    ASSERT_EQ(buildBackupSecrets(sealedDoc, BackupSecretsMode::encrypt, "12345678", &store, accounts),
              BackupSecretsStatus::Ok);
    // The field shows the same mask as in the excluded form; the difference is that the password
    // itself now travels in the envelope and can be put back from there.
    EXPECT_EQ(sealedDoc["smtp"]["password"], kSecretsMark);
    for (const char* clear : {"mail-pw", "db-pw", "\"tok\"", "hash"})
        EXPECT_EQ(sealedDoc.dump().find(clear), std::string::npos) << clear;

    // Read back by an Admin: the credentials return, only referenced secrets come out.
    auto opened = openBackupSecrets(sealedDoc, sealedDoc["secretsEnvelope"], "12345678");
    ASSERT_EQ(opened.status, BackupSecretsStatus::Ok);
    EXPECT_EQ(sealedDoc["smtp"]["password"], "mail-pw");
    EXPECT_EQ(sealedDoc["historian"]["connections"][0]["password"], "db-pw");
    EXPECT_EQ(opened.secrets.values, (std::map<std::string, std::string>{{"sms-auth-token", "tok"}}));
    EXPECT_EQ(opened.accounts.values, (std::map<std::string, std::string>{{"admin", "hash"}}));
}

// A TURN password lives inside its relay address: the address stays readable with the mask in the
// password's place, so that a restore can tell which stored address it stands for.
TEST(BackupSecrets, TurnPasswordsAreWithheldInsideTheirRelayAddresses) {
    const std::string turn = "turn:relay:turn-pw@t1.example.org:3478";
    const std::string masked = "turn:relay:" + kSecretsMark + "@t1.example.org:3478";
    json d = document();
    // Five entries, one credential: a STUN address, a TURN address with its password, one already
    // masked, one with a user but no password, and a number. Only index 1 is a location; the rest
    // must pass through each form unchanged, the number included.
    d["cameraRelay"] = {{"iceServers", {"stun:s.example.org", turn, "turn:other:" + kSecretsMark + "@t2", "turn:u@t3", 7}}};
    EXPECT_EQ(plainSecretLocations(d).back(), "/cameraRelay/iceServers/1");
    // The two locations of the sample document plus the relay address.
    EXPECT_EQ(plainSecretLocations(d).size(), 3u);

    json excluded = d;
    ASSERT_EQ(buildBackupSecrets(excluded, BackupSecretsMode::exclude, "", nullptr, {}), BackupSecretsStatus::Ok);
    EXPECT_EQ(excluded["cameraRelay"]["iceServers"],
              (json{"stun:s.example.org", masked, "turn:other:" + kSecretsMark + "@t2", "turn:u@t3", 7}));
    json plain = d;
    ASSERT_EQ(buildBackupSecrets(plain, BackupSecretsMode::plain, "", nullptr, {}), BackupSecretsStatus::Ok);
    EXPECT_EQ(plain["cameraRelay"], d["cameraRelay"]);

    json sealed = d;
    ASSERT_EQ(buildBackupSecrets(sealed, BackupSecretsMode::encrypt, "abcdefgh", nullptr, {}), BackupSecretsStatus::Ok);
    EXPECT_EQ(sealed["cameraRelay"]["iceServers"][1], masked);
    EXPECT_EQ(sealed.dump().find("turn-pw"), std::string::npos);
    // Sealed for one address, the password goes back there only: not to an address edited to
    // another host or user, and not over a password typed in.
    for (const std::string& edited : {"turn:relay:" + kSecretsMark + "@evil.example.org:3478",
                                      "turn:admin:" + kSecretsMark + "@t1.example.org:3478", turn + "x"}) {
        // Each edit gets a fresh copy, so "sealed" stays as built for the successful opening at
        // the end.
        json target = sealed;
        target["cameraRelay"]["iceServers"][1] = edited;
        // The section also carries the smtp and historian passwords, whose fields still hold the
        // mask. Equality with this copy shows that one address that does not fit keeps those from
        // being filled in as well.
        const json untouched = target;
        EXPECT_EQ(openBackupSecrets(target, sealed["secretsEnvelope"], "abcdefgh").status,
                  BackupSecretsStatus::SecretsMalformed)
            << edited;
        EXPECT_EQ(target, untouched) << edited;
    }
    ASSERT_EQ(openBackupSecrets(sealed, sealed["secretsEnvelope"], "abcdefgh").status, BackupSecretsStatus::Ok);
    EXPECT_EQ(sealed["cameraRelay"], d["cameraRelay"]);
}

TEST(BackupSecrets, PassphraseRulesOfSealingAndOpening) {
    // Sealing accepts 8 to 1024 bytes, both ends included; the rows stand on and just outside each
    // limit. An empty passphrase has its own status, apart from one that is too short.
    const struct {
        std::string passphrase;
        BackupSecretsStatus expected;
    } seal[] = {{"", BackupSecretsStatus::PassphraseRequired},
                {std::string(7, 'p'), BackupSecretsStatus::PassphraseTooShort},
                {std::string(8, 'p'), BackupSecretsStatus::Ok},
                {std::string(1024, 'p'), BackupSecretsStatus::Ok},
                {std::string(1025, 'p'), BackupSecretsStatus::PassphraseTooLong},
                // Bytes count, not characters: four two-byte letters are 8 bytes.
                {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", BackupSecretsStatus::Ok}};
    for (const auto& c : seal) {
        json d = document();
        const json before = d;
        EXPECT_EQ(buildBackupSecrets(d, BackupSecretsMode::encrypt, c.passphrase, nullptr, {}), c.expected)
            << c.passphrase.size();
        // On a refusal the document has neither masks nor an envelope, so its credentials are
        // still there for another try.
        if (c.expected != BackupSecretsStatus::Ok) EXPECT_EQ(d, before);
    }
    json d = document();
    ASSERT_EQ(buildBackupSecrets(d, BackupSecretsMode::encrypt, "abcdefgh", nullptr, {}), BackupSecretsStatus::Ok);
    // Copied out because the document is passed to the calls below as the one to be changed.
    const json section = d["secretsEnvelope"];
    EXPECT_EQ(openBackupSecrets(d, section, "").status, BackupSecretsStatus::PassphraseRequired);
    EXPECT_EQ(openBackupSecrets(d, section, std::string(1025, 'a')).status, BackupSecretsStatus::PassphraseTooLong);
    // Opening has no minimum: one byte is tried.
    EXPECT_EQ(openBackupSecrets(d, section, "a").status, BackupSecretsStatus::PassphraseWrong);
    // After three failed openings the mask still stands where the password belongs.
    EXPECT_EQ(d["smtp"]["password"], kSecretsMark);
}

TEST(BackupSecrets, SectionsThatDoNotReadChangeNothing) {
    json d = document();
    const json before = d;
    // A null section and the excluded mode are both Ok, with nothing to give back. Anything else
    // in the table is malformed: mode names are compared with their case, and an unknown mode is
    // not treated as excluded.
    const struct {
        const char* what;
        json section;
        BackupSecretsStatus expected;
    } cases[] = {
        {"absent", json(), BackupSecretsStatus::Ok},
        {"excluded", {{"mode", "excluded"}}, BackupSecretsStatus::Ok},
        {"not an object", json::array(), BackupSecretsStatus::SecretsMalformed},
        {"mode in other case", {{"mode", "Encrypted"}}, BackupSecretsStatus::SecretsMalformed},
        {"mode none", {{"mode", "none"}}, BackupSecretsStatus::SecretsMalformed},
        {"mode not text", {{"mode", 1}}, BackupSecretsStatus::SecretsMalformed},
    };
    for (const auto& c : cases) {
        auto opened = openBackupSecrets(d, c.section, "whatever");
        EXPECT_EQ(opened.status, c.expected) << c.what;
        EXPECT_TRUE(opened.secrets.values.empty()) << c.what;
        EXPECT_EQ(d, before) << c.what;
    }
    // A sealed credential aimed at a field that holds a real value refuses the whole section.
    SecretTexts none;
    // Sealed without a store, so the section carries the document's own credentials.
    json other = document();
    ASSERT_EQ(buildBackupSecrets(other, BackupSecretsMode::encrypt, "abcdefgh", nullptr, none), BackupSecretsStatus::Ok);
    json target = other;
    target["smtp"]["password"] = "typed in";
    const json untouched = target;
    EXPECT_EQ(openBackupSecrets(target, other["secretsEnvelope"], "abcdefgh").status,
              BackupSecretsStatus::SecretsMalformed);
    // The historian password, whose field still held the mask, is not filled in either.
    EXPECT_EQ(target, untouched);
    // What the passphrase opens is read with the same depth bound as the backup: a plaintext
    // nested 100,000 levels deep is malformed, not a walk that runs out of stack.
    json deep;
    const std::string nested = R"({"refs":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Sealed directly instead of through buildBackupSecrets, with the right passphrase: the
    // section decrypts, and the refusal comes from reading the plaintext.
    ASSERT_EQ(sealBackupSecrets("abcdefgh", nested, deep), BackupSecretsStatus::Ok);
    EXPECT_EQ(openBackupSecrets(d, deep, "abcdefgh").status, BackupSecretsStatus::SecretsMalformed);
    EXPECT_EQ(d, before);
    // In the plain form a secret the document does not reference is dropped.
    auto opened = openBackupSecrets(d, {{"mode", "plain"}, {"secrets", {{"sms-auth-token", "t"}, {"stray", "s"}}}}, "");
    EXPECT_EQ(opened.secrets.values, (std::map<std::string, std::string>{{"sms-auth-token", "t"}}));
}

TEST(BackupSecrets, ErrorRepliesCarryTheirCodes) {
    EXPECT_EQ(backupSecretsErrorBody(BackupSecretsStatus::PassphraseTooShort),
              (json{{"error", "The passphrase must be at least 8 characters long."},
                    {"code", "BACKUP_PASSPHRASE_TOO_SHORT"}}));
    // A wrong passphrase is answered as the caller's error, a failure of the secrets handling as
    // the server's.
    EXPECT_EQ(backupSecretsError(BackupSecretsStatus::PassphraseWrong).httpStatus, 400);
    EXPECT_EQ(backupSecretsError(BackupSecretsStatus::SecretsError).httpStatus, 500);
    // A value outside the enum still gets a usable reply, with the general code.
    EXPECT_EQ(backupSecretsError(static_cast<BackupSecretsStatus>(42)).code, "BACKUP_SECRETS_ERROR");
}
