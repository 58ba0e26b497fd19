/*
 * Exercises SecretsManager on real files in a temporary directory, then the CryptoUtils random and
 * digest helpers on known values. Most store tests seed a JSON file with spit, build a store on
 * its path, and compare what the store returns with the text or mode of the file on disk. Two
 * tests pass AtomicWriteHooks to the constructor, which lets them count the writes or make one
 * step of a write fail. The hooks capture local variables by reference, so those variables are
 * declared before the store and outlive it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "security/CryptoUtils.h"
#include "security/SecretStore.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

using namespace ostrel;
using nlohmann::json;
namespace fs = std::filesystem;

using test::errorOf;
using test::slurp;
using test::spit;

TEST(SecretStore, FirstStartWritesAnOwnerOnlyFileWithANewSigningSecret) {
    test::TempDir dir;
    // The test creates neither data nor sub, so the constructor has to make the parent directories
    // as well as the file.
    const std::string path = dir / "data/sub/ostrel_secrets.json";
    security::SecretsManager store(path);
    EXPECT_TRUE(std::regex_match(store.jwtSecret(), std::regex("[0-9a-f]{64}")));
    const json doc = json::parse(slurp(path));
    // The whole document is compared, so a new file may hold nothing but jwtSecret, not even an
    // empty "secrets" object.
    EXPECT_EQ(doc, json({{"jwtSecret", store.jwtSecret()}}));
    EXPECT_EQ(test::modeOf(path), 0600u);

    // A second store on the same path stands for a restart: it must read the saved secret, since a
    // new one would invalidate tokens signed earlier.
    security::SecretsManager again(path);
    EXPECT_EQ(again.jwtSecret(), store.jwtSecret());
}

TEST(SecretStore, BadFilesAreRefusedWithTheirReason) {
    test::TempDir dir;
    const std::string path = dir / "s.json";
    struct Case {
        std::string content;
        std::string error;  // prefix
    };
    // The rows that pair "k" with a bad "secrets" value also break the 32-byte rule, yet expect
    // the message about "secrets": the shape of the document is checked before the length of the
    // signing secret.
    const Case cases[] = {
        {R"({"jwtSecret": 5})", "[SecretsManager] secrets file missing 'jwtSecret' field"},
        {R"({"jwtSecret": null})", "[SecretsManager] secrets file missing 'jwtSecret' field"},
        {R"([1,2])", "[SecretsManager] secrets file missing 'jwtSecret' field"},
        {R"({"jwtSecret": ""})", "[SecretsManager] jwtSecret in secrets file is empty"},
        {R"({"jwtSecret": "k", "secrets": []})", "[SecretsManager] 'secrets' in the secrets file must be an object"},
        {R"({"jwtSecret": "k", "secrets": {"a": 1}})", "[SecretsManager] secret 'a' is not a string"},
        {"", "[SecretsManager] malformed secrets file '" + path + "': "},
        {R"({"jwtSecret": "k")", "[SecretsManager] malformed secrets file '" + path + "': "},
        // A secret anyone could guess would let anyone sign tokens.
        {R"({"jwtSecret": "k"})", "[SecretsManager] the JWT signing secret in '" + path + "' is too short: "},
        {R"({"jwtSecret": ")" + std::string(31, 'k') + R"("})",
         "[SecretsManager] the JWT signing secret in '" + path + "' is too short: the JWT signing secret is 31 bytes; "
         "at least 32 are required. Put at least 32 random bytes there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        spit(path, c.content);
        const std::string err = errorOf([&] { security::SecretsManager store(path); });
        // rfind limited to position 0 can match only at the start, which makes this a prefix test.
        // Detail that follows the prefix, such as the parser's own words, is not pinned; err is
        // printed when the test fails.
        EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    }
}

TEST(SecretStore, PutAndRemoveRewriteTheFileAndLoadingDoesNot) {
    test::TempDir dir;
    const std::string path = dir / "s.json";
    spit(path, R"({"jwtSecret":"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"})");
    int writes = 0;
    platform::AtomicWriteHooks hooks;
    // Counts the call and then does the real replacement, so the file still changes and writes
    // grows by one for each rewrite that gets as far as the rename.
    hooks.rename = [&](const fs::path& from, const fs::path& to) {
        ++writes;
        return platform::replacingRename(from, to);
    };
    security::SecretsManager store(path, hooks);
    EXPECT_EQ(store.jwtSecret(), "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk");
    EXPECT_TRUE(store.listNames().empty());
    // The seed is compact while the store writes indented JSON, so a rewrite during loading would
    // show up here as changed bytes.
    EXPECT_EQ(slurp(path), R"({"jwtSecret":"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"})");

    store.put("smtp-password", "pässwörd");
    store.put("", "odd name kept as is");
    // Names come back sorted, not in the order they were stored: the empty name went in second and
    // is listed first.
    EXPECT_EQ(store.listNames(), (std::vector<std::string>{"", "smtp-password"}));
    EXPECT_EQ(slurp(path),
              "{\n  \"jwtSecret\": \"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\",\n  \"secrets\": {\n    \"\": \"odd name kept as is\",\n"
              "    \"smtp-password\": \"pässwörd\"\n  }\n}");
    // A separate store reads the file afresh, which proves the value survived on disk and not just
    // in the first store's memory.
    EXPECT_EQ(security::SecretsManager(path).get("smtp-password"), "pässwörd");

    store.remove("");
    store.remove("smtp-password");
    EXPECT_EQ(json::parse(slurp(path)), json({{"jwtSecret", "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"}}));  // no empty "secrets" left behind
    // Removing a name that is not stored must leave the file alone, so the count is taken just
    // before the call and compared just after.
    const int before = writes;
    store.remove("never-stored");
    EXPECT_EQ(writes, before);
    EXPECT_EQ(store.get("smtp-password"), std::nullopt);
}

// Names come from configuration documents and backups: each enters the log escaped, so
// none can start a line of its own.
TEST(SecretStore, NamesEnterTheLogEscaped) {
    test::TempDir dir;
    const std::string path = dir / "s.json";
    spit(path, R"({"jwtSecret":"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"})");
    security::SecretsManager store(path);
    // The text after the line break copies the store's own removal message; written raw, it would
    // look like a log entry for removing 'b', which never happened.
    const std::string name = "a\n[SecretsManager] removed secret 'b'";
    LogCapture log;
    store.put(name, "one");
    store.putAll({{name, "two"}});
    store.remove(name);
    const std::string shown = "a\\n[SecretsManager] removed secret 'b'";
    // Two entries are expected because put and putAll each log the name once.
    EXPECT_EQ(log.count("info [SecretsManager] stored secret '" + shown + "'."), 2);
    EXPECT_EQ(log.count("info [SecretsManager] removed secret '" + shown + "'."), 1);
    EXPECT_EQ(log.countContaining("\n"), 0);
}

TEST(SecretStore, FailedWriteKeepsMemoryAndDiskAsTheyWere) {
    test::TempDir dir;
    const std::string path = dir / "s.json";
    spit(path, R"({"jwtSecret":"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk","secrets":{"a":"old"}})");
    bool failConfirm = false;
    int calls = 0;
    platform::AtomicWriteHooks hooks;
    // The && stops early while failConfirm is false, so calls counts nothing during construction.
    // Once it is true, odd calls pass and even ones fail: put "a" makes calls 1 and 2, put "b" 3
    // and 4, remove 5 and 6, and each operation fails at its second call.
    hooks.restrict = [&](const fs::path& p) {
        // The second call confirms the mode just before the rename.
        return !(failConfirm && ++calls % 2 == 0) && platform::restrictToOwner(p);
    };
    security::SecretsManager store(path, hooks);
    const std::string diskBefore = slurp(path);

    failConfirm = true;
    EXPECT_NE(errorOf([&] { store.put("a", "new"); }), "(no error)");
    EXPECT_NE(errorOf([&] { store.put("b", "new"); }), "(no error)");
    EXPECT_NE(errorOf([&] { store.remove("a"); }), "(no error)");
    // One check covers two failures: "a" was neither overwritten by the failed put nor dropped by
    // the failed remove.
    EXPECT_EQ(store.get("a"), "old");
    EXPECT_EQ(store.get("b"), std::nullopt);
    EXPECT_EQ(slurp(path), diskBefore);

    // A value that is not UTF-8 cannot be written and is not kept either.
    failConfirm = false;
    // The byte 0xff never occurs in UTF-8. The hook has been switched back to passing, so the
    // encoding alone makes this write fail.
    EXPECT_NE(errorOf([&] { store.put("c", "\xff"); }), "(no error)");
    EXPECT_EQ(store.get("c"), std::nullopt);
}

TEST(SecretStore, AFileOthersCanReadIsRestrictedOnLoad) {
    test::TempDir dir;
    const std::string path = dir / "s.json";
    spit(path, R"({"jwtSecret":"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"})");
    ::chmod(path.c_str(), 0644);
    security::SecretsManager store(path);
    // Loading tightens a mode that is too open instead of refusing the file.
    EXPECT_EQ(test::modeOf(path), 0600u);
}

TEST(CryptoUtils, HexRandomAndDigests) {
    using namespace security::CryptoUtils;
    EXPECT_EQ(randomBytes(0), "");
    EXPECT_TRUE(std::regex_match(randomBytes(16), std::regex("[0-9a-f]{32}")));
    // Two equal draws of 16 random bytes are so unlikely that this does not fail by chance.
    EXPECT_NE(randomBytes(16), randomBytes(16));
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(sha256Hex(""), empty);
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    test::TempDir dir;
    spit(dir / "empty", "");
    spit(dir / "abc", "abc");
    std::atomic<bool> stop{true};
    // An empty file has a real 64-digit digest, which keeps it distinct from the empty string
    // returned below for a missing file, a directory or a stopped run.
    EXPECT_EQ(sha256FileHex(dir / "empty"), empty);
    EXPECT_EQ(sha256FileHex(dir / "abc"), sha256Hex("abc"));
    EXPECT_EQ(sha256FileHex(dir / "missing"), "");
    EXPECT_EQ(sha256FileHex(dir.path()), "");
    // stop is already true but is passed only here, so the same file that hashed normally above
    // now yields no digest.
    EXPECT_EQ(sha256FileHex(dir / "abc", &stop), "");
}
