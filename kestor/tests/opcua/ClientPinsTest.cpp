/*
 * Checks how a server certificate's fingerprint is judged against a JSON file of remembered pins,
 * and what that judgement writes back. Each table row prepares a pin file, makes one decision, and
 * compares both the outcome and the file afterwards. The other tests cover a file that cannot be
 * understood, which must stay as it was, and simultaneous first contacts, which must not lose one
 * another's entries.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "opcua/ClientPins.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel::opcua;
using nlohmann::json;
using ostrel::test::readWholeFile;

namespace {

const std::string kUrl = "opc.tcp://10.0.0.1:4840";
const std::string kServer = "urn:plc";
const std::string kFp = std::string(64, 'a');
const std::string kOther = std::string(64, 'b');

// The default time differs from the 7 used in the device name row, so a carried-over time can be
// told apart.
json pin(const std::string& fp, std::int64_t first = 5) {
    return {{"fingerprintSha256", fp}, {"subject", "/CN=old"}, {"firstSeenEpochMs", first}};
}

}  // namespace

TEST(ClientPins, DecisionsFollowThePinFile) {
    const struct Case {
        std::string name;
        json file;  // null: no file
        PinOutcome outcome;
        // For a changed certificate this is the fingerprint on file, not the one just offered.
        std::string pinned;
        bool rewritten;
    } cases[] = {
        {"no file", nullptr, PinOutcome::FirstUse, kFp, true},
        {"same certificate", {{kUrl + "|" + kServer, pin(kFp)}}, PinOutcome::Match, kFp, false},
        {"renewed certificate", {{kUrl + "|" + kServer, pin(kOther)}}, PinOutcome::Changed, kOther, false},
        {"other application URI, same", {{kUrl + "|urn:old", pin(kFp)}}, PinOutcome::Match, kFp, true},
        {"other application URI, other", {{kUrl + "|urn:old", pin(kOther)}}, PinOutcome::Changed, kOther, false},
        {"device name, same", {{"plc1", pin(kFp, 7)}}, PinOutcome::Moved, kFp, true},
        {"device name, other", {{"plc1", pin(kOther)}}, PinOutcome::Changed, kOther, false},
        {"prefix of another port", {{"opc.tcp://10.0.0.1:48400|" + kServer, pin(kOther)}}, PinOutcome::FirstUse, kFp,
         true},
        {"not a pin", {{kUrl + "|" + kServer, {{"fingerprintSha256", ""}}}}, PinOutcome::FirstUse, kFp, true},
        {"fractional time", {{kUrl + "|" + kServer, {{"fingerprintSha256", kFp}, {"firstSeenEpochMs", 1.5e12}}}},
         PinOutcome::Match, kFp, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ostrel::test::TempDir dir;
        const std::string path = dir / "certs/opcua-client-trust.json";
        std::filesystem::create_directories(dir / "certs");
        if (!c.file.is_null()) std::ofstream(path) << c.file.dump(2);
        const auto before = readWholeFile(path);
        const auto d = decideServerPin(path, "plc1", kUrl, kServer, kFp, "/CN=new");
        EXPECT_EQ(d.outcome, c.outcome);
        EXPECT_EQ(d.pinnedFingerprint, c.pinned);
        EXPECT_TRUE(d.saved);
        // Comparing contents shows that a changed certificate never replaces its pin in these
        // rows.
        EXPECT_EQ(readWholeFile(path) != before, c.rewritten);
        if (!c.rewritten) continue;
        const auto doc = json::parse(readWholeFile(path));
        // Whatever key matched before, a rewrite must store the pin under the current URL and URI.
        const auto written = findClientPin(doc, clientPinKey(kUrl, kServer));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->fingerprintSha256, kFp);
        if (c.outcome == PinOutcome::Moved) {
            // A moved pin keeps its original first-seen time, and the device name entry stays
            // beside the new one.
            EXPECT_EQ(written->firstSeenEpochMs, 7);
            EXPECT_TRUE(doc.contains("plc1"));
        }
    }
}

TEST(ClientPins, AnUnreadablePinFileTrustsNothingAndIsKept) {
    LogCapture log;
    // A file that exists but is not a plain JSON object differs from a missing one: it must not
    // count as first use. Comments are refused too.
    for (const std::string text : {"{\"a\": ", "[1, 2]", "", "// note\n{}"}) {
        ostrel::test::TempDir dir;
        const std::string path = dir / "pins.json";
        std::ofstream(path) << text;
        const auto d = decideServerPin(path, "plc1", kUrl, kServer, kFp, "");
        EXPECT_EQ(d.outcome, PinOutcome::Unreadable) << text;
        EXPECT_EQ(readWholeFile(path), text);
    }
}

TEST(ClientPins, ConcurrentFirstUsesKeepEveryPin) {
    ostrel::test::TempDir dir;
    const std::string path = dir / "pins.json";
    std::vector<std::thread> threads;
    // Ports 4000 to 4015 give sixteen distinct keys in one file. If two threads read the same old
    // contents and both wrote, an entry would vanish and the final count would fall below 16.
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            decideServerPin(path, "", "opc.tcp://h:" + std::to_string(4000 + i), kServer, kFp, "");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(json::parse(readWholeFile(path)).size(), 16u);
}
