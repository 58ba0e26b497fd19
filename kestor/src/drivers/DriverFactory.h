#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "drivers/IDriver.h"

namespace ostrel::drivers {

struct OpcEndpoint {
    std::string host = "localhost";
    std::string port = "4840";
    std::string protocol = "tcp";
};

// The entry's "driver" when it is a non-empty string; "opc-ua" for an "opc." endpoint; else "".
std::string resolveDriverKey(const nlohmann::json& entry);
bool isOpcUaDevice(const std::string& driverKey, const std::string& endpoint);
// Host, port and transport of "opc.<protocol>://host[:port][/path]"; "[v6]" hosts lose their brackets.
OpcEndpoint parseOpcEndpoint(const std::string& endpoint);

// Checks the driver's settings in the merged entry and builds it; null (after one log line) for
// a refused entry.
std::unique_ptr<IDriver> createDriver(const std::string& driverKey, const nlohmann::json& entry);

}  // namespace ostrel::drivers
