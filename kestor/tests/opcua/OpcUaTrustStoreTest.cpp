/*
 * Drives the certificate trust store through its calls and through the JSON file it reads and
 * writes. An attempt creates or counts an entry keyed by fingerprint, a verdict moves that entry
 * out of quarantine, and saving then loading into a second store shows what reaches the disk. The
 * loading tests write trust.json by hand into a temporary directory and check both the entries
 * left and the messages logged. Each test builds its own store, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "opcua/OpcUaTrustStore.h"
#include "platform/AtomicFile.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel::opcua;
using nlohmann::json;
using ostrel::test::readWholeFile;

namespace {

// A complete entry that loads without a message, so a test can break one member and know which
// check answered. "AAEC" is base64 for the bytes 00 01 02. The subject is left out on purpose:
// loading accepts that and gives an empty one.
json entry(const std::string& fp) {
    return {{"fingerprintSha256", fp}, {"certificateDerBase64", "AAEC"}, {"state", "trusted"},
            {"firstSeenEpochMs", 1}, {"lastSeenEpochMs", 2}, {"attemptCount", 3}};
}

// Adds 1 for each name with the prefix, since the comparison is a bool. The rest of the name is
// not checked, and subfolders are not entered.
std::size_t asideFiles(const std::string& dir) {
    std::size_t n = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir))
        n += f.path().filename().string().starts_with("trust.json.malformed-");
    return n;
}

}  // namespace

TEST(OpcUaTrustStore, LoadSkipsBadEntriesOneByOne) {
    ostrel::test::TempDir dir;
    LogCapture log;
    const struct {
        json patch;
        std::string message;
    } bad[] = {
        {{{"state", "Trusted"}}, "has an unrecognized 'state' value 'Trusted'"},
        {{{"firstSeenEpochMs", 1.7e12}}, "missing a numeric 'firstSeenEpochMs'"},
        {{{"attemptCount", -1}}, "missing a non-negative integer 'attemptCount'"},
        {{{"certificateDerBase64", "AAE"}}, "has malformed base64"},
        {{{"fingerprintSha256", ""}}, "missing a non-empty 'fingerprintSha256'"},
    };
    // Two entries share the fingerprint "good" and the 7 is no object at all. With the five bad
    // ones below the list has eight elements, of which one survives.
    json list = json::array({entry("good"), entry("good"), 7});
    // Marks the second duplicate, so the empty subject checked below proves that the first one
    // stayed.
    list[1]["subject"] = "second";
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        // A fingerprint of its own keeps each bad entry from being dropped as a duplicate before
        // its defect is looked at.
        auto e = entry("bad" + std::to_string(i));
        // Replaces the one patched member and leaves the others valid, which is why each message
        // is expected exactly once.
        e.update(bad[i].patch);
        list.push_back(e);
    }
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before load reads it.
    std::ofstream(dir / "trust.json") << json{{"certificates", list}}.dump();
    OpcUaTrustStore store;
    // Skipped entries do not make the load fail; true means that the file as a whole was usable.
    ASSERT_TRUE(store.load(dir / "trust.json"));
    const auto entries = store.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subject, "") << "the first of two entries with one fingerprint stays";
    // The explicit length is needed: the literal starts with a zero byte and would otherwise give
    // an empty string.
    EXPECT_EQ(entries[0].certificateDer, std::string("\x00\x01\x02", 3));
    for (const auto& b : bad) EXPECT_EQ(log.countContaining(b.message), 1) << b.message;
    EXPECT_EQ(log.countContaining("is not an object"), 1);
}

TEST(OpcUaTrustStore, ARefusedFileIsKeptAsideAndTheStoreStartsEmpty) {
    // An object without the list, JSON cut off in the middle, and valid JSON of the wrong kind are
    // all refused as whole files.
    for (const std::string text : {"{}", "{\"certificates\": [", "[]"}) {
        ostrel::test::TempDir dir;
        OpcUaTrustStore store;
        // Gives the store something to lose, so the empty result below shows that a refused load
        // also drops what was in memory.
        store.recordAttempt("der", "fp", "", "", 1);
        std::ofstream(dir / "trust.json") << text;
        EXPECT_FALSE(store.load(dir / "trust.json")) << text;
        EXPECT_TRUE(store.entries().empty());
        EXPECT_EQ(asideFiles(dir.path()), 1u) << text;
        EXPECT_FALSE(std::filesystem::exists(dir / "trust.json"));
    }
    ostrel::test::TempDir dir;
    OpcUaTrustStore store;
    // A file that does not exist is no failure, unlike one that cannot be used.
    EXPECT_TRUE(store.load(dir / "missing.json"));
}

TEST(OpcUaTrustStore, VerdictsSurviveASaveAndLoad) {
    ostrel::test::TempDir dir;
    OpcUaTrustStore store;
    // The bytes ff 00 are neither text nor free of zeros, so they come back intact only if the
    // base64 and the lengths are right.
    store.recordAttempt(std::string("\xff\x00", 2), "fp1", "/CN=é", "urn:a", 100);
    // A known fingerprint keeps its first certificate, subject and URI; just the count and the
    // last-seen time move.
    store.recordAttempt("ignored", "fp1", "other", "other", 200);
    store.recordAttempt("der2", "fp2", "", "", 300);
    EXPECT_TRUE(store.markTrusted("fp1"));
    EXPECT_FALSE(store.markRejected("unknown"));
    // An attempt after the verdict does not put the entry back in quarantine. It is the third for
    // fp1, hence the count of 3 and the last-seen time of 400 below.
    store.recordAttempt("x", "fp1", "", "", 400);
    // Neither folder exists yet, so save has to create both.
    const std::string path = dir / "new/folder/trust.json";
    ASSERT_TRUE(store.save(path));
    EXPECT_TRUE(ostrel::platform::isOwnerOnly(path));
    const auto text = readWholeFile(path);
    EXPECT_LT(text.find("\"applicationUri\""), text.find("\"attemptCount\"")) << "members in key order";
    EXPECT_NE(text.find("/CN=é"), std::string::npos) << "raw UTF-8";

    OpcUaTrustStore loaded;
    ASSERT_TRUE(loaded.load(path));
    const auto trusted = loaded.entriesInState(TrustState::Trusted);
    ASSERT_EQ(trusted.size(), 1u);
    EXPECT_EQ(trusted[0].certificateDer, std::string("\xff\x00", 2));
    EXPECT_EQ(trusted[0].attemptCount, 3u);
    EXPECT_EQ(trusted[0].firstSeenEpochMs, 100);
    EXPECT_EQ(trusted[0].lastSeenEpochMs, 400);
    EXPECT_EQ(trusted[0].subject, "/CN=é");
    EXPECT_EQ(loaded.trustedCertificates(), std::vector<std::string>{std::string("\xff\x00", 2)});
    EXPECT_EQ(loaded.entriesInState(TrustState::Quarantined).size(), 1u);
    // A value outside the enumeration is named as the state that grants nothing.
    EXPECT_STREQ(trustStateName(static_cast<TrustState>(9)), "quarantined");
}

// The URI of a refused client's certificate is the client's bytes; the store is still
// written, and the verdicts beside it are kept.
TEST(OpcUaTrustStore, ACertificateUriThatIsNotUtf8IsSavedReplaced) {
    ostrel::test::TempDir dir;
    OpcUaTrustStore store;
    store.recordAttempt("der1", "fp1", "/CN=a", "urn:a", 100);
    ASSERT_TRUE(store.markTrusted("fp1"));
    // The bytes ff and fe cannot occur in UTF-8, and nlohmann's dump throws on such text unless
    // told to replace it.
    store.recordAttempt("der2", "fp2", "/CN=b", "urn:\xff\xfe", 200);
    const std::string path = dir / "trust.json";
    ASSERT_TRUE(store.save(path));
    OpcUaTrustStore loaded;
    ASSERT_TRUE(loaded.load(path));
    ASSERT_EQ(loaded.entriesInState(TrustState::Trusted).size(), 1u);
    const auto quarantined = loaded.entriesInState(TrustState::Quarantined);
    ASSERT_EQ(quarantined.size(), 1u);
    // One U+FFFD (EF BF BD) stands for each bad byte, two in all.
    EXPECT_EQ(quarantined[0].applicationUri, "urn:\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(quarantined[0].certificateDer, "der2");
}

TEST(OpcUaTrustStore, ARepeatedAttemptIsOnlyCounted) {
    OpcUaTrustStore store;
    // Counting an unknown fingerprint creates no entry. The later count of 3 and first-seen time
    // of 100 confirm that this call left no trace.
    EXPECT_FALSE(store.recordRepeatedAttempt("fp", 50));
    EXPECT_TRUE(store.recordAttempt("der", "fp", "/CN=a", "urn:a", 100));
    // The result tells a new fingerprint (true) from a known one (false), not success from
    // failure.
    EXPECT_FALSE(store.recordAttempt("other", "fp", "/CN=b", "urn:b", 200));
    const auto known = store.recordRepeatedAttempt("fp", 300);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->subject, "/CN=a");
    EXPECT_EQ(known->applicationUri, "urn:a");
    const auto all = store.entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].attemptCount, 3u);
    EXPECT_EQ(all[0].firstSeenEpochMs, 100);
    EXPECT_EQ(all[0].lastSeenEpochMs, 300);
    EXPECT_EQ(all[0].certificateDer, "der");
    EXPECT_EQ(store.stateOf("fp"), TrustState::Quarantined);
    ASSERT_TRUE(store.markTrusted("fp"));
    EXPECT_EQ(store.stateOf("fp"), TrustState::Trusted);
    // An unknown fingerprint has no state, which differs from being quarantined.
    EXPECT_FALSE(store.stateOf("unknown"));
}

TEST(OpcUaTrustStore, Base64) {
    const struct {
        std::string bytes, text;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        // Empty input is left out because decoding it gives no value, although encoding no bytes
        // gives empty text; the last line checks that side.
        if (!c.text.empty()) EXPECT_EQ(base64Decode(c.text), c.bytes);
    }
    EXPECT_EQ(base64Decode("Zm9v\nYmFy\n"), "foobar");
    // In turn: nothing, a group of three characters, a character outside the alphabet, and blanks
    // with no data. Line breaks alone are tolerated, as the case above shows.
    for (const char* bad : {"", "Zm9", "Zm9*", "   "}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(OpcUaTrustStore, QuarantineKeepsTheNewestAndEveryVerdict) {
    OpcUaTrustStore store;
    for (int i = 0; i < 6; ++i) store.recordAttempt("der", "q" + std::to_string(i), "", "", 100 + i);
    // The two entries that get verdicts carry the oldest times, so they would go first if verdicts
    // did not protect them.
    store.recordAttempt("der", "t", "", "", 1);
    store.recordAttempt("der", "r", "", "", 2);
    ASSERT_TRUE(store.markTrusted("t"));
    ASSERT_TRUE(store.markRejected("r"));
    // Six entries are quarantined, so keeping four drops q0 and q1. Counting the two verdicts as
    // well would drop four.
    EXPECT_EQ(store.dropOldestQuarantined(4), 2u);
    EXPECT_EQ(store.dropOldestQuarantined(4), 0u);
    std::vector<std::string> left;
    for (const auto& e : store.entries()) left.push_back(e.fingerprintSha256);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"q2", "q3", "q4", "q5", "r", "t"}));
}
