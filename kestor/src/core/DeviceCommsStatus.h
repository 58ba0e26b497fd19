#pragma once

#include <string>

namespace ostrel::core {

// One device connection's communication state as the device connection
// manager reports it.
struct DeviceCommsStatus {
    std::string name;
    std::string driver;
    std::string state;
    bool connected = false;
    std::string lastError;
};

}  // namespace ostrel::core
