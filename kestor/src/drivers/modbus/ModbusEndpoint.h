#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/SerialPort.h"

namespace ostrel::drivers {

enum class ModbusTransport : std::int32_t { Tcp = 0, Rtu = 1 };

// Where and how a Modbus device is reached. The endpoint text sets the transport, host, port
// and serial line; the factory sets the rest from the device's settings.
struct ModbusEndpoint {
    ModbusTransport transport = ModbusTransport::Tcp;
    std::string host;
    std::uint16_t port = 502;
    platform::SerialSettings serial;
    std::int32_t unitId = 1;
    std::int32_t wordOrder = 0;  // 0 big, 1 little
    std::int32_t byteOrder = 0;  // 0 big, 1 little
    std::int32_t timeoutMs = 1000;  // bounds the TCP connect only
    std::int32_t clickAddressing = 0;
};

// "a=1&b=2" as ordered pairs; a piece without '=' is a key with an empty value.
std::vector<std::pair<std::string, std::string>> parseQueryString(std::string_view query);

}  // namespace ostrel::drivers
