/*
 * Runs the driver over UDP loopback against the test device and checks three sides together: what
 * the driver returns, what it logs and what reached the device. A rig owns the device and its
 * capture folder; each test connects, reads or writes, then disconnects. The first two tests
 * finish by stopping the device and having tshark decode the capture, which must yield the service
 * numbers the device logged. Error answers leave the link up, while silence or a stop request
 * takes it down.
 */
#include <gtest/gtest.h>

#include <bit>
#include <future>
#include <thread>
#include <limits>

#include "drivers/TsharkCapture.h"
#include "drivers/bacnet/BacnetDevice.h"
#include "drivers/bacnet/BacnetIpDriver.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel::drivers;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;
using ostrel::test::BacnetDevice;
using BacMode = ostrel::test::BacnetDevice::Mode;

namespace {

constexpr int kBacnetWait = 2000;

// A value without a quality counts as good, the same as one marked Good.
bool bacGood(const DriverValue& v) { return !v.quality || *v.quality == TagQuality::Good; }

// dir must stay ahead of device: the capture path comes from it, and members are destroyed in
// reverse, so the device stops writing before the folder object goes.
struct BacnetRig {
    ostrel::test::TempDir dir;
    std::unique_ptr<BacnetDevice> device = std::make_unique<BacnetDevice>(dir.path() + "/bacnet.pcap");

    // Needs a live device, since the port is known once it has started, and so cannot be called
    // after expectCleanCapture(). Priority 16 is BACnet's lowest.
    BacnetIpConfig config(std::uint64_t perRequest = 20, std::uint8_t priority = 16) const {
        BacnetIpConfig c;
        c.host = "127.0.0.1";
        c.port = device->port();
        c.maxObjectsPerRequest = perRequest;
        c.writePriority = priority;
        return c;
    }
    // Stops the device and checks its capture: clean, and the services it saw both ways.
    void expectCleanCapture() {
        // Copied first, because the reset destroys the log along with the device. The reset also
        // joins the device's thread, so no packet is still being added when tshark reads the file.
        // References to the device dangle afterwards, so this call belongs at the end of a test.
        const auto expected = device->services();
        device.reset();
        const auto decoded = ostrel::test::tsharkCleanFields(dir.path() + "/bacnet.pcap", "bacapp.confirmed_service");
        std::vector<std::string> texts;
        for (int s : expected) texts.push_back(std::to_string(s));
        EXPECT_EQ(decoded, texts);
    }
};

}  // namespace

TEST(BacnetIpDriver, ReadsPresentValuesInBatchesAndWritesAtThePriority) {
    BacnetRig rig;
    auto& device = *rig.device;
    device.setAnalog(0, 1, 12.5f);
    device.setAnalog(1, 2, 40.0f);
    device.setAnalog(2, 3, 21.5f);
    device.setBinary(3, 0, true);
    device.setBinary(4, 1, false);
    device.setBinary(5, 2, true);
    // AV9 exists but is left out of answers, whereas AV77 below is not set at all: one gives a
    // missing result, the other an error result.
    device.setAnalog(2, 9, 1.0f);
    device.omit(2, 9);

    BacnetIpDriver driver(rig.config(3, 8));
    {
        LogCapture log;
        ASSERT_TRUE(driver.connect());
        EXPECT_TRUE(log.has("info [BacnetIpDriver] UDP peer set to '127.0.0.1:" + std::to_string(device.port()) +
                            "' (BACnet/IP has no connect handshake — reachability is proven at the first read/write)"));
    }
    {
        LogCapture log;
        // Results must keep the order of the addresses, with the malformed XX5 filling its own
        // slot but taking no place in a request. That leaves nine objects to ask for, AV3 twice
        // among them.
        const auto values =
            driver.readTagsTimestamped({"BI0", "AV3", "AI1", "XX5", "AO2", "BO1", "bv2", "AV9", "AV77", "AV3"},
                                       kBacnetWait);
        ASSERT_EQ(values.size(), 10u);
        EXPECT_EQ(values[0].value, TagValue(true));
        EXPECT_EQ(values[1].value, TagValue(21.5f));
        EXPECT_EQ(values[2].value, TagValue(12.5f));
        EXPECT_EQ(values[3].quality, TagQuality::Bad);
        EXPECT_EQ(values[4].value, TagValue(40.0f));
        EXPECT_EQ(values[5].value, TagValue(false));
        EXPECT_EQ(values[6].value, TagValue(true));
        EXPECT_EQ(values[7].quality, TagQuality::Bad);
        EXPECT_EQ(values[8].quality, TagQuality::Bad);
        EXPECT_EQ(values[9].value, TagValue(21.5f));
        for (int i : {0, 1, 2, 4, 5, 6, 9}) EXPECT_TRUE(bacGood(values[i])) << i;
        EXPECT_TRUE(log.has("error [BacnetIpDriver] readTags() object for 'AV9' missing from the reply"));
        EXPECT_TRUE(log.has("error [BacnetIpDriver] readTags() property read failed for 'AV77' — "
                            "object/unknown-object"));
        EXPECT_TRUE(log.has("error [BacnetIpDriver] readTags() rejected malformed address 'XX5'"));
    }
    EXPECT_EQ(device.requests(), 3);  // nine objects, three per request

    EXPECT_TRUE(driver.writeTag("AV3", kBacnetWait, TagValue(55.25)));
    // Read straight from the device, so it shows the value that arrived. 55.25 is exact in a
    // float, which makes plain equality work.
    EXPECT_EQ(device.analog(2, 3), 55.25f);
    EXPECT_TRUE(driver.writeTag("BO1", kBacnetWait, TagValue(std::int32_t{1})));
    {
        LogCapture log;
        const int before = device.requests();
        EXPECT_FALSE(driver.writeTag("AI1", kBacnetWait, TagValue(1.0)));
        EXPECT_TRUE(log.has("error [BacnetIpDriver] writeTag('AI1') rejected — input objects have no priority array "
                            "and are not writable"));
        EXPECT_FALSE(driver.writeTag("BO1", kBacnetWait, TagValue(std::numeric_limits<double>::quiet_NaN())));
        EXPECT_FALSE(driver.writeTag("AV3", kBacnetWait, TagValue(1e300)));
        EXPECT_FALSE(driver.writeTag("BV2", kBacnetWait, TagValue(std::string("on"))));
        EXPECT_EQ(device.requests(), before);  // nothing sent for a refused value
    }
    const auto writes = device.writes();
    // Two, because the four refused writes above did not reach the device.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].priority, 8u);
    // The integer 1 went out as an enumerated value, since the target is a binary object.
    EXPECT_EQ(writes[1].value, (std::vector<std::uint8_t>{0x91, 0x01}));
    EXPECT_EQ(writes[1].priority, 8u);
    EXPECT_EQ(driver.readValue("BO1", kBacnetWait).value, TagValue(true));
    // A list read again is answered as it stands, under a new invoke id each time; a list that
    // differs in one address reads that address.
    for (int round = 0; round < 2; ++round) {
        const auto again = driver.readTagsTimestamped({"AV3", "AI1"}, kBacnetWait);
        EXPECT_EQ(again[0].value, TagValue(55.25f)) << round;
        EXPECT_TRUE(bacGood(again[0]) && bacGood(again[1])) << round;
    }
    EXPECT_EQ(driver.readTagsTimestamped({"AV3", "AO2"}, kBacnetWait)[1].value, TagValue(40.0f));
    // An object named twice in one request takes the first result for it, both times.
    const auto twice = driver.readTagsTimestamped({"AO2", "AV3", "AV3"}, kBacnetWait);
    EXPECT_EQ(twice[0].value, TagValue(40.0f));
    EXPECT_EQ(twice[1].value, TagValue(55.25f));
    EXPECT_EQ(twice[2].value, TagValue(55.25f));
    for (const auto& v : twice) EXPECT_TRUE(bacGood(v));
    EXPECT_TRUE(driver.isConnected());
    driver.disconnect();
    rig.expectCleanCapture();
}

TEST(BacnetIpDriver, FailuresFromTheDeviceAreReportedAndStrayDatagramsSkipped) {
    BacnetRig rig;
    auto& device = *rig.device;
    device.setAnalog(2, 3, 21.5f);
    device.setBinary(4, 1, false);
    BacnetIpDriver driver(rig.config());
    ASSERT_TRUE(driver.connect());

    const struct {
        BacMode mode;
        const char* readLine;
    } failures[] = {
        {BacMode::ErrorPdu, "error [BacnetIpDriver] readTags() request failed — device returned an error: "
                         "property/unknown-property"},
        {BacMode::Reject, "error [BacnetIpDriver] readTags() request failed — device rejected the request (reason 9)"},
        {BacMode::Abort, "error [BacnetIpDriver] readTags() request failed — device aborted the request (reason 4)"},
        {BacMode::Segmented, "error [BacnetIpDriver] readTags() request failed — segmented response not supported — "
                          "reduce the number of objects polled per request, or the device's configured "
                          "max-APDU-length"},
    };
    // An error answer is still an answer: the value turns Bad and the connection stays.
    for (const auto& f : failures) {
        device.setMode(f.mode);
        LogCapture log;
        EXPECT_EQ(driver.readValue("AV3", kBacnetWait).quality, TagQuality::Bad);
        EXPECT_TRUE(log.has(f.readLine)) << f.readLine;
        EXPECT_TRUE(driver.isConnected());
    }
    device.setMode(BacMode::ErrorPdu);
    {
        LogCapture log;
        EXPECT_FALSE(driver.writeTag("BO1", kBacnetWait, TagValue(true)));
        EXPECT_TRUE(log.has("error [BacnetIpDriver] writeTag('BO1') failed — device returned an error: "
                            "property/unknown-property"));
    }

    // An answer under another invoke id and an unsolicited I-Am are skipped; the answer is used.
    for (BacMode mode : {BacMode::WrongInvokeFirst, BacMode::IAmFirst}) {
        device.setMode(mode);
        LogCapture log;
        const auto v = driver.readValue("AV3", kBacnetWait);
        EXPECT_TRUE(bacGood(v));
        EXPECT_EQ(v.value, TagValue(21.5f));
        // The I-Am has no invoke id, yet it is skipped with the same message, so both modes expect
        // one line.
        EXPECT_EQ(log.countContaining("ignoring response for invoke id"), 1);
    }

    // Silence: the read ends at its deadline and the link drops; it comes back once the device answers.
    device.setMode(BacMode::Silent);
    {
        LogCapture log;
        // The limit is short because the silence uses it up in full. Both addresses fit in one
        // request, so one timeout line is expected, not two.
        const auto values = driver.readTagsTimestamped({"AV3", "BO1"}, 300);
        EXPECT_EQ(values[0].quality, TagQuality::Bad);
        EXPECT_EQ(values[1].quality, TagQuality::Bad);
        EXPECT_EQ(log.countContaining("recv failed or timed out waiting for invoke id"), 1);
    }
    EXPECT_FALSE(driver.isConnected());
    // The mode has to go back before the read: connect() exchanges nothing with the device, so the
    // read after it is the first call to need an answer.
    device.setMode(BacMode::Normal);
    ASSERT_TRUE(driver.connect());
    EXPECT_EQ(driver.readValue("AV3", kBacnetWait).value, TagValue(21.5f));
    driver.disconnect();
    rig.expectCleanCapture();
}

TEST(BacnetIpDriver, AStopRequestEndsTheWaitForAnAnswer) {
    BacnetRig rig;
    rig.device->setAnalog(2, 3, 21.5f);
    rig.device->setMode(BacMode::Silent);
    BacnetIpDriver driver(rig.config());
    ASSERT_TRUE(driver.connect());
    // The limit is far longer than the test needs, so that the read ends through the stop request
    // and not by its own timeout.
    auto read = std::async(std::launch::async, [&driver] { return driver.readValue("AV3", 120000); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The stop has to hit a read that is already waiting, so the loop holds until the request has
    // arrived; a silent device counts it without answering. The 30 second limit keeps a lost
    // request from hanging the loop.
    while (rig.device->requests() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(rig.device->requests(), 1);
    driver.requestStop();
    // A future from std::async blocks in its destructor until the task ends, so a failure here
    // still waits for the read to finish.
    ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(read.get().quality, TagQuality::Bad);
    EXPECT_FALSE(driver.isConnected());
    driver.disconnect();
}
