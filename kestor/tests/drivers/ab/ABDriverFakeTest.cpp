/*
 * Runs ABDriver against an in-memory FakeTagApi, so that handle creation, listing refreshes,
 * in-flight bounds and stops can be counted and timed without a controller or a socket. Tests fill
 * the fake's objects, where the "@tags" entry is the listing the driver decodes on connect and the
 * other entries hold the raw bytes a read returns. They then switch its behaviour, drive the
 * driver and check its values against the fake's counters and the captured log. The two stop tests
 * run the driver call on a second thread and wait until the fake has seen it before they interrupt
 * it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <future>

#include "drivers/PolledDeviceConnection.h"
#include "drivers/ab/ABDriver.h"
#include "drivers/ab/FakeTagApi.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

using namespace ostrel::drivers;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;
using ostrel::test::eventually;
using ostrel::test::FakeTagApi;
using ostrel::test::listingEntry;

namespace {

// Builds a listing of D0, D1 and so on, plus Short, and hands the fake to a driver that is not
// connected yet. The tag Di holds the little-endian bytes {i, 0, 0, 0}, so D2 reads as 2, and a
// byte wraps at 256, so D300 reads as 44.
struct FakeRig {
    // Shared with the driver, so a test can change the fake's behaviour and read its counters
    // after construction.
    std::shared_ptr<FakeTagApi> api = std::make_shared<FakeTagApi>();
    std::unique_ptr<ABDriver> driver;
    explicit FakeRig(int maxConcurrentReads = 200, int dints = 3) {
        std::vector<std::uint8_t> listing;
        for (int i = 0; i < dints; ++i) {
            const auto name = "D" + std::to_string(i);
            auto e = listingEntry(static_cast<std::uint32_t>(i + 1), 0xC4, name);
            listing.insert(listing.end(), e.begin(), e.end());
            api->objects[name] = {static_cast<std::uint8_t>(i), 0, 0, 0};
        }
        // Listed with the same type code as the DINTs, so the driver accepts the tag and meets the
        // short buffer when it decodes the value.
        auto shortTag = listingEntry(100, 0xC4, "Short");
        listing.insert(listing.end(), shortTag.begin(), shortTag.end());
        api->objects["Short"] = {1, 2};  // fewer bytes than a DINT
        api->objects["@tags"] = listing;
        driver = std::make_unique<ABDriver>("fake", "1,0", "controllogix", "ab_eip", 1000, maxConcurrentReads, api);
    }
};

// Each listing has one good entry followed by a bad one: a name of 400 bytes, or an entry that
// declares 50 bytes for the three of "Cut". Connect must still succeed, since the entry decoded
// before the bad one is usable.
TEST(ABDriverFake, AMalformedListingEntryEndsTheDecodeKeepingWhatCameBefore) {
    const std::pair<std::vector<std::uint8_t>, const char*> tails[] = {
        {listingEntry(9, 0xC4, std::string(400, 'x')), "name of 400 byte(s)"},
        {listingEntry(9, 0xC4, "Cut", 0, 50), "name of 50 byte(s)"},
    };
    for (const auto& [tail, why] : tails) {
        auto api = std::make_shared<FakeTagApi>();
        auto listing = listingEntry(1, 0xC4, "First");
        listing.insert(listing.end(), tail.begin(), tail.end());
        api->objects["@tags"] = listing;
        ABDriver driver("fake", "1,0", "controllogix", "ab_eip", 1000, 200, api);
        LogCapture log;
        EXPECT_TRUE(driver.connect());
        EXPECT_EQ(driver.listTags(0), std::vector<std::string>{"First\tI32"});
        EXPECT_EQ(log.countContaining(why), 2) << why;  // connect and listTags
    }
}

// The create counter shows when a handle is reused. Two reads share one creation, and a time-out
// keeps the handle, so the count stays 1 once the controller answers again. Disconnect drops it,
// so the next read raises the count to 2.
TEST(ABDriverFake, HandlesAreMadeOnceKeptAfterATimeoutAndRemadeAfterDisconnect) {
    FakeRig rig;
    ASSERT_TRUE(rig.driver->connect());
    EXPECT_EQ(rig.driver->readValue("D2", 500).value, TagValue{2});
    EXPECT_EQ(rig.driver->readValue("D2", 500).value, TagValue{2});
    EXPECT_EQ(rig.api->creates["D2"], 1);
    rig.api->silent = true;
    EXPECT_EQ(rig.driver->readValue("D2", 500).quality, TagQuality::Bad);
    rig.api->silent = false;
    EXPECT_EQ(rig.driver->readValue("D2", 500).value, TagValue{2});
    EXPECT_EQ(rig.api->creates["D2"], 1);
    rig.driver->disconnect();
    // A second disconnect in a row must do no harm.
    rig.driver->disconnect();
    EXPECT_FALSE(rig.driver->isConnected());
    // The read works although isConnected is false: the driver makes the handle it needs without
    // another connect.
    EXPECT_EQ(rig.driver->readValue("D2", 500).value, TagValue{2});
    EXPECT_EQ(rig.api->creates["D2"], 2);
    LogCapture log;
    EXPECT_EQ(rig.driver->readValue("Short", 500).quality, TagQuality::Bad);  // an offset past the buffer
    EXPECT_EQ(log.countContaining("Cannot read 'Short' — offset 0 is outside the 2 byte(s) returned"), 1);
}

// A path that does not resolve may mean a stale listing, so the driver fetches "@tags" once more.
// D1 is known but has no members, so its second lookup falls within the ten seconds and costs no
// request.
TEST(ABDriverFake, AMissingMemberPathRefreshesTheListingAtMostOncePerTenSeconds) {
    FakeRig rig;
    ASSERT_TRUE(rig.driver->connect());
    // Connect has already read the listing, so the counts are taken relative to this one.
    const int before = rig.api->creates["@tags"];
    EXPECT_FALSE(rig.driver->lookupTagInfo("D1.Member").has_value());
    EXPECT_EQ(rig.api->creates["@tags"], before + 1);
    EXPECT_FALSE(rig.driver->lookupTagInfo("D1.Member").has_value());
    EXPECT_EQ(rig.api->creates["@tags"], before + 1);
    EXPECT_FALSE(rig.driver->lookupTagInfo("Nope.Member").has_value());
    EXPECT_EQ(rig.api->creates["@tags"], before + 2);  // a missing base tag is looked for again
    // D1 is an integer, so the number after the dot names a bit and not a member.
    EXPECT_TRUE(rig.driver->lookupTagInfo("D1.7")->bitOfInteger);
}

// Whichever limit is lower decides: 1 read at a time for the first case, 300 by bytes when the
// count allows 1000, and 200 by count when the bytes would allow 300.
TEST(ABDriverFake, ReadsInFlightAreBoundedByCountAndByExpectedBytes) {
    struct Case {
        int maxConcurrent;
        int tags;
        int expectedMax;
    };
    // A DINT read expects 4 + 8 bytes: 300 of them fill the 3600-byte budget.
    for (const auto& c : {Case{1, 5, 1}, Case{1000, 400, 300}, Case{200, 400, 200}}) {
        FakeRig rig(c.maxConcurrent, c.tags);
        // Reads that need more than one poll overlap, which lets maxInFlight climb to the bound.
        rig.api->pollsToFinish = 2;
        ASSERT_TRUE(rig.driver->connect());
        std::vector<std::string> addresses;
        for (int i = 0; i < c.tags; ++i) addresses.push_back("D" + std::to_string(i));
        const auto values = rig.driver->readTagsTimestamped(addresses, 5000);
        ASSERT_EQ(values.size(), addresses.size());
        for (int i = 0; i < c.tags; ++i) EXPECT_EQ(values[static_cast<std::size_t>(i)].value, TagValue{i % 256});
        EXPECT_EQ(rig.api->maxInFlight, c.expectedMax) << c.maxConcurrent;
    }
}

// Polling the same list again must not pin what was resolved for it the first time: handles
// dropped by a disconnect are remade, and a type changed by a new listing takes effect in the next
// read.
TEST(ABDriverFake, ARepeatedListIsReadAgainstCurrentHandlesAndTypesAndLogsRejectionsEachCycle) {
    FakeRig rig;
    ASSERT_TRUE(rig.driver->connect());
    for (int cycle = 0; cycle < 2; ++cycle) {
        // A fresh capture for each cycle, so the count of 1 proves that the second cycle logs the
        // rejection again.
        LogCapture log;
        const auto values = rig.driver->readTagsTimestamped({"D0", "D1", "bad path"}, 1000);
        EXPECT_EQ(values[1].value, TagValue{1});
        EXPECT_EQ(values[2].quality, TagQuality::Bad);
        EXPECT_EQ(log.countContaining("Rejected illegal tag path 'bad path'"), 1) << cycle;
    }
    const std::vector<std::string> list{"D0", "D1"};
    for (int cycle = 0; cycle < 2; ++cycle) EXPECT_EQ(rig.driver->readTagsTimestamped(list, 1000)[1].value, TagValue{1});
    // Four reads of D1 so far, over two different lists, and one creation.
    EXPECT_EQ(rig.api->creates["D1"], 1);
    rig.driver->disconnect();
    EXPECT_EQ(rig.driver->readTagsTimestamped(list, 1000)[1].value, TagValue{1});
    EXPECT_EQ(rig.api->creates["D1"], 2);
    // A refreshed listing that retypes D1 as REAL.
    auto listing = listingEntry(1, 0xC4, "D0");
    const auto real = listingEntry(2, 0xCA, "D1");
    listing.insert(listing.end(), real.begin(), real.end());
    rig.api->objects["@tags"] = listing;
    rig.driver->listTags(0);
    // The bytes of D1 are still {1, 0, 0, 0}. Read as a REAL they give the float with bit pattern
    // 1, a tiny denormal, while a remembered DINT type would still give the integer 1.
    EXPECT_EQ(rig.driver->readTagsTimestamped(list, 1000)[1].value, TagValue{std::bit_cast<float>(1u)});
}

TEST(ABDriverFake, TheConnectionStatusCarriesPollDiagnosticsAlsoWhileDisconnected) {
    FakeRig rig;
    ASSERT_TRUE(rig.driver->connect());
    // D0 appears twice, so three slots need two requests and one slot is filled from the other's
    // result.
    rig.driver->readTagsTimestamped({"D0", "D1", "D0"}, 1000);
    rig.driver->disconnect();
    // The connection takes over the driver already disconnected, so rig.driver is null from here
    // on. The statistics of the cycle above must have outlived the disconnect.
    PolledDeviceConnection connection("plc", std::move(rig.driver));
    const auto status = connection.statusJson();
    EXPECT_FALSE(status["connected"].get<bool>());
    // Stops the test when the key is absent, because the lookup below works on a const object and
    // requires the key to exist.
    ASSERT_TRUE(status.contains("pollDiagnostics")) << status.dump();
    const auto& d = status["pollDiagnostics"];
    // The keys in their documented order, not sorted.
    std::vector<std::string> keys;
    for (const auto& [key, value] : d.items()) keys.push_back(key);
    const std::vector<std::string> documented{
        "lastCycleDurationMs", "avgCycleDurationMs", "cipRequestsLastCycle", "cipRequestsPerSec",
        "tagsPerRequestLastCycle", "readErrorsTotal", "cycles", "slotsLastCycle", "aggregateReadsLastCycle",
        "individualReadsLastCycle", "dedupedSlotsLastCycle", "bytesLastCycle", "handlesCreatedLastCycle",
        "handleCreateMsLastCycle", "requestsTotal", "timeoutsTotal", "requestLatencySamples", "lastRequestMs",
        "meanRequestMs", "p95RequestMs", "maxRequestMs", "slowestLastCycle"};
    EXPECT_EQ(keys, documented);
    EXPECT_EQ(d["slotsLastCycle"], 3);
    EXPECT_EQ(d["cipRequestsLastCycle"], 2);
    EXPECT_EQ(d["dedupedSlotsLastCycle"], 1);
    // The average must stay a floating-point number in the JSON even when its value is whole.
    EXPECT_TRUE(d["avgCycleDurationMs"].is_number_float());
    ASSERT_TRUE(d["slowestLastCycle"].is_array());
    EXPECT_EQ(d["slowestLastCycle"].size(), 2u);
    EXPECT_TRUE(d["slowestLastCycle"][0].contains("address"));
}

// A controller gone silent in the middle of a poll: a stop ends the handle creations and the
// reads at once, and they count as aborted, not as the controller's time-outs.
TEST(ABDriverFake, AStopEndsTheBatchedReadsOfASilentController) {
    using namespace std::chrono_literals;
    // Without handles the silence catches the driver while it creates them; with handles made
    // beforehand it catches the reads themselves.
    for (const bool handlesMade : {false, true}) {
        FakeRig rig;
        ASSERT_TRUE(rig.driver->connect());
        const std::vector<std::string> list{"D0", "D1"};
        if (handlesMade) ASSERT_EQ(rig.driver->readTagsTimestamped(list, 1000)[1].value, TagValue{1});
        rig.api->silent = true;
        LogCapture log;
        // Taken before the reader starts, so a higher count proves that it is polling the silent
        // fake when the stop arrives.
        const int polls = rig.api->statusPolls;
        // The 60 s budget is longer than the 20 s wait below, so the reader can finish in time
        // only because of the stop. The future is declared after the rig and its destructor waits
        // for the thread, so the rig outlives the reader.
        auto reading = std::async(std::launch::async, [&] { return rig.driver->readTagsTimestamped(list, 60000); });
        ASSERT_TRUE(eventually([&] { return rig.api->statusPolls > polls; }));
        rig.driver->requestStop();
        ASSERT_EQ(reading.wait_for(20s), std::future_status::ready) << handlesMade;
        for (const auto& value : reading.get()) EXPECT_EQ(value.quality, TagQuality::Bad) << handlesMade;
        EXPECT_EQ(rig.driver->readStatistics().timeoutsTotal, 0) << handlesMade;
        EXPECT_EQ(log.countContaining("timed out"), 0) << handlesMade;
        EXPECT_EQ(log.countContaining("did not finish creating"), 0) << handlesMade;
        EXPECT_EQ(log.countContaining("aborted (stopping)"), handlesMade ? 1 : 2) << handlesMade;
    }
}

// A disconnect that raises and lowers the stop while the listing is out: the connect it cut
// short is no controller fault, even though the flag is down again when the connect looks. A
// listing that completes all the same leaves the driver down: the disconnect came after.
TEST(ABDriverFake, AConnectCutShortByADisconnectIsNoControllerFault) {
    using namespace std::chrono_literals;
    for (const bool completes : {false, true}) {
        SCOPED_TRACE(completes ? "listing completes" : "listing aborted");
        FakeRig rig;
        // Set before the second thread starts, so that its connect is sure to meet the hold.
        rig.api->holdListing = true;
        rig.api->heldListingCompletes = completes;
        LogCapture log;
        auto connecting = std::async(std::launch::async, [&] { return rig.driver->connect(); });
        // Puts the disconnect in the middle of the connect and not before it.
        ASSERT_TRUE(eventually([&] { return rig.api->listingHeld.load(); }));
        // Must return while the listing is still held, because the release follows on this same
        // thread.
        rig.driver->disconnect();
        rig.api->releaseListing();
        ASSERT_EQ(connecting.wait_for(20s), std::future_status::ready);
        EXPECT_FALSE(connecting.get());
        EXPECT_FALSE(rig.driver->isConnected());
        // An aborted connect leaves no error text, so a status display would not blame the
        // controller.
        EXPECT_EQ(rig.driver->lastError(), "");
        EXPECT_TRUE(log.has("debug [ABDriver] connect aborted (stopping)"));
        EXPECT_EQ(log.countContaining("error [ABDriver]"), 0);
        EXPECT_EQ(log.countContaining("probe failed"), 0);
        // The stop is over: the next connect runs as usual.
        rig.api->holdListing = false;
        EXPECT_TRUE(rig.driver->connect()) << rig.driver->lastError();
        EXPECT_TRUE(rig.driver->isConnected());
    }
}

}  // namespace
