// The sealed secrets envelope: what opens, what is refused as malformed and
// what fails as a wrong passphrase, and the same format read and written by
// Python's own PBKDF2 and python3-cryptography's AES-GCM.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backup/SecretsEnvelope.h"
#include "support/BuildPaths.h"
#include "support/Process.h"
#include "support/TestFiles.h"

using namespace ostrel::backup;
using nlohmann::json;

namespace {

const std::string kEnvelopeScript = ostrel::test::sourceDir() + "/kestor/tests/backup/backup_envelope.py";

// Gives the tests a fresh envelope. The status check is EXPECT because ASSERT needs a function
// that returns void, so after a failed seal the caller goes on with whatever the envelope holds.
json sealed(const std::string& passphrase, const std::string& text) {
    json envelope;
    EXPECT_EQ(sealBackupSecrets(passphrase, text, envelope), BackupSecretsStatus::Ok);
    return envelope;
}

// The output string starts with a marker text, so each refusal also proves that a failed open
// leaves the caller's string as it was.
BackupSecretsStatus openStatus(const json& envelope, const std::string& passphrase = "correct horse") {
    std::string out = "untouched";
    const auto status = openSecretsEnvelope(passphrase, envelope, out);
    if (status != BackupSecretsStatus::Ok) EXPECT_EQ(out, "untouched");
    return status;
}

}  // namespace

TEST(SecretsEnvelope, SealsAndOpensWithFreshSaltAndNonce) {
    const std::string text = R"({"plain":{},"refs":{"a":"\u00e9t\u00e9"},"v":1})";
    const json a = sealed("correct horse", text);
    const json b = sealed("correct horse", text);
    EXPECT_EQ(a["iterations"], 600000);
    EXPECT_EQ(a["kdf"], "PBKDF2-HMAC-SHA256");
    EXPECT_EQ(a["cipher"], "AES-256-GCM");
    EXPECT_EQ(a["version"], 1);
    EXPECT_EQ(a["mode"], "encrypted");
    EXPECT_EQ(base64Decode(a["salt"].get<std::string>())->size(), 16u);
    EXPECT_EQ(base64Decode(a["nonce"].get<std::string>())->size(), 12u);
    // GCM encrypts without padding and the tag is a member of its own, so the ciphertext is
    // exactly as long as the text.
    EXPECT_EQ(base64Decode(a["ciphertext"].get<std::string>())->size(), text.size());
    // Passphrase and text are the same in both, so only a new salt and nonce can make the four
    // members differ. A reused nonce under one key would break GCM.
    for (const char* member : {"salt", "nonce", "ciphertext", "tag"}) EXPECT_NE(a[member], b[member]) << member;
    std::string out;
    ASSERT_EQ(openSecretsEnvelope("correct horse", a, out), BackupSecretsStatus::Ok);
    EXPECT_EQ(out, text);
    EXPECT_EQ(openStatus(a, "wrong horse"), BackupSecretsStatus::PassphraseWrong);
}

TEST(SecretsEnvelope, RefusesMalformedEnvelopesAndFailsAlteredOnes) {
    const json good = sealed("correct horse", "{}");
    // Works on a copy, so each case differs from the good envelope in one member. A discarded JSON
    // value stands for "remove the member", since null would be a value of its own.
    const auto with = [&](const char* member, json value) {
        json e = good;
        if (value.is_discarded()) e.erase(member);
        else e[member] = std::move(value);
        return e;
    };
    const std::string ct = good["ciphertext"];
    // The sealed text "{}" gives two ciphertext bytes, so index 0 exists. Flipping a bit keeps the
    // length and the Base64 valid, which leaves only the tag check to notice it.
    std::string flipped = *base64Decode(ct);
    flipped[0] ^= 1;
    // Cases that break the form expect SecretsMalformed, and well-formed ones that fail to
    // authenticate expect PassphraseWrong. The count's lower bound shows in the pair 99999,
    // refused, and 100000, which gets as far as the tag. 600000.0 equals the right count but is a
    // floating-point JSON number, so it is refused by type.
    const struct {
        const char* what;
        json envelope;
        BackupSecretsStatus expected;
    } cases[] = {
        {"iterations 99999", with("iterations", 99999), BackupSecretsStatus::SecretsMalformed},
        {"iterations 2000001", with("iterations", 2000001), BackupSecretsStatus::SecretsMalformed},
        {"iterations as a fraction", with("iterations", 600000.0), BackupSecretsStatus::SecretsMalformed},
        {"iterations as text", with("iterations", "600000"), BackupSecretsStatus::SecretsMalformed},
        {"iterations missing", with("iterations", json::value_t::discarded), BackupSecretsStatus::SecretsMalformed},
        {"kdf missing", with("kdf", json::value_t::discarded), BackupSecretsStatus::SecretsMalformed},
        {"cipher in other case", with("cipher", "aes-256-gcm"), BackupSecretsStatus::SecretsMalformed},
        {"salt of 15 bytes", with("salt", base64Encode(std::string(15, 'x'))), BackupSecretsStatus::SecretsMalformed},
        {"nonce of 16 bytes", with("nonce", base64Encode(std::string(16, 'x'))), BackupSecretsStatus::SecretsMalformed},
        {"tag not a multiple of 4", with("tag", "AAAAA"), BackupSecretsStatus::SecretsMalformed},
        {"ciphertext not Base64", with("ciphertext", "@@@@"), BackupSecretsStatus::SecretsMalformed},
        // The label carries the count: a count changed within range fails the tag.
        {"iterations 100000", with("iterations", 100000), BackupSecretsStatus::PassphraseWrong},
        {"iterations 700000", with("iterations", 700000), BackupSecretsStatus::PassphraseWrong},
        {"one ciphertext bit", with("ciphertext", base64Encode(flipped)), BackupSecretsStatus::PassphraseWrong},
        {"empty ciphertext", with("ciphertext", ""), BackupSecretsStatus::PassphraseWrong},
        {"another tag", with("tag", base64Encode(std::string(16, '\0'))), BackupSecretsStatus::PassphraseWrong},
    };
    // The default passphrase is the one used for sealing, so PassphraseWrong here comes from the
    // altered envelope alone.
    for (const auto& c : cases) EXPECT_EQ(openStatus(c.envelope), c.expected) << c.what;
}

TEST(SecretsEnvelope, Base64FollowsTheStandardAlphabetWithPadding) {
    EXPECT_EQ(base64Encode(""), "");
    // The byte 0x66 splits into 011001 and 10 filled up to 100000, that is 25 and 32, or "Zg", and
    // two padding signs complete the group of four.
    EXPECT_EQ(base64Encode("f"), "Zg==");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    EXPECT_EQ(base64Encode("foo"), "Zm9v");
    // The bits 111110 111111 111100 are 62, 63 and 60, so this pair reaches the two signs, + and
    // /, in which the URL-safe alphabet differs.
    EXPECT_EQ(base64Encode(std::string("\xfb\xff", 2)), "+/8=");
    // Empty input decodes to an empty string, which is a success and not the empty optional that
    // marks a refusal.
    EXPECT_EQ(base64Decode(""), std::string());
    EXPECT_EQ(base64Decode("Zg=="), "f");
    EXPECT_EQ(base64Decode("Zm8="), "fo");
    EXPECT_EQ(base64Decode("+/8="), std::string("\xfb\xff", 2));
    // Refused in turn for missing padding, for a length of five, and for a sign outside the
    // alphabet in a group of the right length.
    EXPECT_FALSE(base64Decode("Zm8"));
    EXPECT_FALSE(base64Decode("Zm9v!"));
    EXPECT_FALSE(base64Decode("Z$9v"));
}

TEST(SecretsEnvelope, PythonOpensWhatTheGatewaySealsAndTheReverse) {
    ostrel::test::TempDir dir;
    const std::string text = R"({"plain":{"/smtp/password":"m\u00e4il"},"refs":{"x":"y"},"v":1})";
    // The passphrase holds a two-byte UTF-8 letter, so both sides must derive the key from the
    // same bytes. The script's "open" gets the envelope nested in a backup file.
    ostrel::test::spit(dir / "backup.okbk", json{{"secretsEnvelope", sealed("p\xC3\xA4ss phrase", text)}}.dump());
    auto r = ostrel::test::runProcess({"/usr/bin/python3", kEnvelopeScript, "open", dir / "backup.okbk",
                                       "p\xC3\xA4ss phrase"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, text);

    // In this direction the script prints the bare envelope, so its output is parsed and opened
    // without unwrapping.
    r = ostrel::test::runProcess({"/usr/bin/python3", kEnvelopeScript, "seal", "py-side passphrase", text});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string out;
    ASSERT_EQ(openSecretsEnvelope("py-side passphrase", json::parse(r.out), out), BackupSecretsStatus::Ok);
    EXPECT_EQ(out, text);
}
