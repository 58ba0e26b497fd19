#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>

#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "core/TagValuePrinter.h"
#include "drivers/ModbusServer.h"
#include "drivers/RtuPeer.h"
#include "drivers/modbus/ModbusDriver.h"

using namespace ostrel::drivers;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;
using ostrel::test::Process;
using ostrel::test::TempDir;

namespace {

// The peer the driver tests talk to.
struct TestPeer : ostrel::test::RtuPeer {
    TestPeer()
        : RtuPeer(nlohmann::json::parse(R"([{"area":"hr","offset":10,"type":"float32","word":"little","byte":"big","value":2.5},
                                             {"area":"hr","offset":20,"type":"int32","value":-70000},
                                             {"area":"co","offset":4,"value":true}])")) {}
};

// The server needs a moment before it listens on its end; the first good answer says so.
bool waitForAnswer(ModbusDriver& driver) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end;) {
        if (!driver.readValue("HR0", 250).quality) return true;
    }
    return false;
}

// Bytes that have reached the gateway's end of the line and wait there to be read: the input
// queue is the line's, so another open end of the device shows it without taking any.
bool waitForBytesOnTheLine(const std::string& device, int count) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool there = ostrel::test::eventually([&] {
        int waiting = 0;
        return ::ioctl(fd, TIOCINQ, &waiting) == 0 && waiting >= count;
    });
    ::close(fd);
    return there;
}

// Long enough for a loaded host's Python peer to answer.
constexpr int kRtuDeadlineMs = 10000;

}  // namespace

TEST(ModbusDriverRtu, ReadsAndWritesOverASerialLine) {
    TestPeer peer;
    ASSERT_TRUE(peer.ready());
    auto ep = ModbusDriver::parseEndpoint("modbus-rtu://" + peer.device() + "?baud=19200");
    ASSERT_TRUE(ep);
    ep->wordOrder = 1;
    ModbusDriver driver(*ep);
    ASSERT_TRUE(driver.connect()) << driver.lastError();
    EXPECT_TRUE(driver.isConnected());
    ASSERT_TRUE(waitForAnswer(driver)) << peer.log();

    auto values = driver.readTagsTimestamped({"HR10:float32", "C4", "C5"}, kRtuDeadlineMs);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].value, TagValue{2.5f});
    EXPECT_EQ(values[1].value, TagValue{true});
    EXPECT_EQ(values[2].value, TagValue{false});

    EXPECT_TRUE(driver.writeTag("HR30:float32", kRtuDeadlineMs, 4.0));
    EXPECT_EQ(driver.readTag("HR30:float32", kRtuDeadlineMs), TagValue{4.0f});
    EXPECT_TRUE(driver.writeTag("C7", kRtuDeadlineMs, true));
    EXPECT_EQ(driver.readTag("C7", kRtuDeadlineMs), TagValue{true});

    // An exception reply is five bytes; the read ends on it instead of waiting for more.
    const auto unanswered = driver.unansweredExchanges();
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.readValue("HR65535:int64", 3 * kRtuDeadlineMs).quality, TagQuality::Bad);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kRtuDeadlineMs));
    EXPECT_TRUE(log.has("error [ModbusDriver] readTag('HR65535:int64') failed — Illegal data address"));
    EXPECT_TRUE(driver.isConnected());
    EXPECT_FALSE(driver.writeTag("HR65535:int64", kRtuDeadlineMs, std::int64_t{1}));
    EXPECT_EQ(driver.unansweredExchanges(), unanswered) << "the device answered, it said no";
}

TEST(ModbusDriverRtu, ALateReplyIsNotTakenForTheNextAnswer) {
    TestPeer peer;
    ASSERT_TRUE(peer.ready());
    auto ep = ModbusDriver::parseEndpoint("modbus-rtu://" + peer.device());
    ModbusDriver driver(*ep);
    ASSERT_TRUE(driver.connect());
    ASSERT_TRUE(waitForAnswer(driver)) << peer.log();
    // A time-out too short for the answer leaves it on the line (address, function, count, two
    // registers, CRC)...
    const auto unanswered = driver.unansweredExchanges();
    driver.readValue("HR20:int32", 0);
    EXPECT_EQ(driver.unansweredExchanges(), unanswered + 1);  // the serial line stays open
    ASSERT_TRUE(waitForBytesOnTheLine(peer.device(), 9)) << peer.log();
    // ...and the next request, for another point, still gets its own answer.
    EXPECT_EQ(driver.readTag("C4", kRtuDeadlineMs), TagValue{true});
    EXPECT_EQ(driver.readTag("HR20:int32", kRtuDeadlineMs), TagValue{std::int64_t{-70000}});
}

TEST(SerialPort, RefusesAnythingButACharacterDeviceUnderDev) {
    TempDir dir;
    ostrel::test::spit(dir / "not-a-port", "frames must never land here");
    std::filesystem::create_symlink("/etc/hostname", dir / "link");
    for (const std::string& path : {dir / "not-a-port", dir / "link", dir.path(), std::string("/dev/null/x")}) {
        LogCapture log;
        ModbusEndpoint ep;
        ep.transport = ModbusTransport::Rtu;
        ep.serial.serialDevice = path;
        ModbusDriver driver(ep);
        EXPECT_FALSE(driver.connect()) << path;
        EXPECT_EQ(driver.lastError(), "cannot open serial device '" + path + "'");
        EXPECT_EQ(log.countContaining("[SerialPort] Refusing to open '" + path + "'"), 1) << path;
    }
    EXPECT_EQ(ostrel::test::slurp(dir / "not-a-port"), "frames must never land here");
    {
        // The device name comes from the project file: it reaches the log escaped, on one line.
        LogCapture log;
        ModbusEndpoint ep;
        ep.transport = ModbusTransport::Rtu;
        ep.serial.serialDevice = "ttyX\n[error] forged";
        ModbusDriver driver(ep);
        EXPECT_FALSE(driver.connect());
        EXPECT_EQ(log.countContaining("[SerialPort] Refusing to open 'ttyX\\n[error] forged'"), 1);
        for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    EXPECT_EQ(ostrel::platform::SerialPort::checkCharacterDevice("/dev/null"), "");
    EXPECT_EQ(ostrel::platform::SerialPort::devicePath("ttyUSB0"), "/dev/ttyUSB0");
}
