/*
 * Feeds endpoint strings, query strings and register addresses to the Modbus driver and pins what
 * comes back. A parsed endpoint is an optional: the accepting cases read its fields, the refusing
 * ones expect it empty together with a log line that quotes the input and the reason. The later
 * tests build drivers from hand-filled endpoints, where transport and clickAddressing together
 * decide the driver type, and clickAddressing also decides which address grammar is understood.
 */
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "drivers/modbus/ModbusDriver.h"

using namespace ostrel::drivers;
using ostrel::platform::SerialParity;

TEST(ModbusEndpoint, ParsesTcpEndpoints) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: rejected
        int port;
        const char* reason;
    };
    // The accepted ports run from 1 to 65535 in plain digits: 0 and 65536 fall just outside, a
    // sign or trailing letter is refused, and leading zeros are harmless, so 00502 gives 502.
    // Without a port the result is 502. Brackets let an IPv6 host contain colons and are stripped
    // from the stored host.
    const Case cases[] = {
        {"modbus-tcp://10.0.0.5", "10.0.0.5", 502, nullptr},
        {"modbus-tcp://plc1:1502", "plc1", 1502, nullptr},
        {"modbus-tcp://plc1:00502", "plc1", 502, nullptr},
        {"modbus-tcp://[::1]:502", "::1", 502, nullptr},
        {"modbus-tcp://[fe80::2]", "fe80::2", 502, nullptr},
        {"modbus-tcp://[::1]:1502", "::1", 1502, nullptr},
        {"modbus-tcp://plc1:0", nullptr, 0, "invalid port '0'"},
        {"modbus-tcp://plc1:65536", nullptr, 0, "invalid port '65536'"},
        {"modbus-tcp://plc1:+502", nullptr, 0, "invalid port '+502'"},
        {"modbus-tcp://plc1:502x", nullptr, 0, "invalid port '502x'"},
        {"modbus-tcp://plc1:", nullptr, 0, "invalid port ''"},
        {"modbus-tcp://[::1]x", nullptr, 0, "invalid port 'x'"},
        {"modbus-tcp://[::1", nullptr, 0, "unterminated '[' in host"},
        {"modbus-tcp://[]:502", nullptr, 0, "empty host"},
        {"modbus-tcp://:502", nullptr, 0, "empty host"},
        {"modbus-tcp://", nullptr, 0, "missing host"},
        {"MODBUS-TCP://plc1", nullptr, 0, "expected modbus-tcp:// or modbus-rtu:// scheme"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto ep = ModbusDriver::parseEndpoint(c.text);
        if (c.host) {
            // ASSERT leaves the test here, because the lines below dereference the optional.
            ASSERT_TRUE(ep) << c.text;
            EXPECT_EQ(ep->transport, ModbusTransport::Tcp);
            EXPECT_EQ(ep->host, c.host);
            EXPECT_EQ(ep->port, c.port);
            // No row sets a unit or a time-out, so these are the parser's defaults.
            EXPECT_EQ(ep->unitId, 1);
            EXPECT_EQ(ep->timeoutMs, 1000);
        } else {
            EXPECT_FALSE(ep) << c.text;
            EXPECT_TRUE(log.has(std::string("error [ModbusDriver] Rejected endpoint '") + c.text + "' — " + c.reason))
                << c.text;
        }
    }
}

TEST(ModbusEndpoint, ParsesRtuEndpointsAndTheirLineSettings) {
    auto plain = ModbusDriver::parseEndpoint("modbus-rtu://ttyUSB0");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->transport, ModbusTransport::Rtu);
    EXPECT_EQ(plain->serial.serialDevice, "ttyUSB0");
    EXPECT_EQ(plain->serial.baud, 9600);
    EXPECT_EQ(plain->serial.parity, SerialParity::None);
    EXPECT_EQ(plain->serial.dataBits, 8);
    EXPECT_EQ(plain->serial.stopBits, 1);

    // The third slash belongs to the device path. The double ampersand leaves an empty piece that
    // is skipped, and the parity letter is taken in lower case too.
    auto tuned = ModbusDriver::parseEndpoint("modbus-rtu:///dev/ttyS1?baud=19200&parity=e&stopBits=2&&dataBits=7");
    ASSERT_TRUE(tuned);
    EXPECT_EQ(tuned->serial.serialDevice, "/dev/ttyS1");
    EXPECT_EQ(tuned->serial.baud, 19200);
    EXPECT_EQ(tuned->serial.parity, SerialParity::Even);
    EXPECT_EQ(tuned->serial.stopBits, 2);
    EXPECT_EQ(tuned->serial.dataBits, 7);
    // A repeated parameter overrides the earlier one: O is replaced by N.
    EXPECT_EQ(ModbusDriver::parseEndpoint("modbus-rtu://x?parity=O&parity=N")->serial.parity, SerialParity::None);

    struct Refusal {
        const char* text;
        const char* reason;
    };
    // Parameter names are case-sensitive, so Baud is unknown. A bare baud counts as an empty
    // value, and 2147483648 is one more than a signed 32-bit integer holds.
    const Refusal refusals[] = {
        {"modbus-rtu://x?parity=X", "invalid parity 'X'"},
        {"modbus-rtu://x?parity=none", "invalid parity 'none'"},
        {"modbus-rtu://x?dataBits=9", "invalid dataBits '9'"},
        {"modbus-rtu://x?stopBits=0", "invalid stopBits '0'"},
        {"modbus-rtu://x?Baud=9600", "unknown query param 'Baud'"},
        {"modbus-rtu://x?baud", "invalid baud ''"},
        {"modbus-rtu://x?baud=0", "invalid baud '0'"},
        {"modbus-rtu://x?baud=2147483648", "invalid baud '2147483648'"},
        {"modbus-rtu://?baud=9600", "empty serial device"},
        {"modbus-rtu://", "missing serial device"},
    };
    for (const auto& r : refusals) {
        LogCapture log;
        EXPECT_FALSE(ModbusDriver::parseEndpoint(r.text)) << r.text;
        EXPECT_TRUE(log.has(std::string("error [ModbusDriver] Rejected endpoint '") + r.text + "' — " + r.reason))
            << r.text;
    }
}

TEST(ModbusEndpoint, QueryStringsKeepOrderAndSkipEmptyPieces) {
    using P = std::vector<std::pair<std::string, std::string>>;
    // Each piece splits at its first equals sign, so c keeps the value x=y, while b without one
    // gets an empty value.
    EXPECT_EQ(parseQueryString("a=1&&b&c=x=y"), (P{{"a", "1"}, {"b", ""}, {"c", "x=y"}}));
    EXPECT_EQ(parseQueryString(""), P{});
}

TEST(ModbusEndpoint, DriverTypeFollowsTransportAndAddressing) {
    ModbusEndpoint ep;
    EXPECT_EQ(ModbusDriver(ep).driverType(), "modbus-tcp");
    // The same endpoint is changed step by step, so each expectation differs from the one before
    // in a single field.
    ep.clickAddressing = 1;
    EXPECT_EQ(ModbusDriver(ep).driverType(), "click");
    ep.transport = ModbusTransport::Rtu;
    EXPECT_EQ(ModbusDriver(ep).driverType(), "click-rtu");
    ep.clickAddressing = 0;
    EXPECT_EQ(ModbusDriver(ep).driverType(), "modbus-rtu");
}

TEST(ModbusEndpoint, ClickDriversSpeakOnlyTheClickGrammar) {
    ModbusEndpoint ep;
    ep.clickAddressing = 1;
    ModbusDriver click(ep);
    LogCapture log;
    // DF1 lands on register 28672 (0x7000) as a Float32, which takes two registers.
    EXPECT_EQ(click.resolveAddress("DF1"), (ModbusAddress{ModbusArea::HoldingRegisters, 28672, ModbusValueType::Float32}));
    EXPECT_FALSE(click.resolveAddress("HR5"));
    EXPECT_EQ(log.countContaining("error [ModbusDriver] Rejected CLICK address 'HR5' does not start with"), 1);
    // Lower case passes the prefix check, so xd9 is refused for its index and not for its
    // spelling.
    EXPECT_FALSE(click.resolveAddress("xd9"));
    EXPECT_TRUE(log.has("error [ModbusDriver] Rejected CLICK address 'xd9' — XD index must be 0-8"));
    ModbusDriver plain(ModbusEndpoint{});
    EXPECT_FALSE(plain.resolveAddress("DS1"));
}
