#pragma once

#include <cstdint>
#include <string>

namespace ostrel::api {

// What every controller's wiring function receives beside the services.
struct ControllerConfig {
    std::string configPath;
    std::uint16_t port = 0;
    std::string logPath;
    std::string webDistPath;
    std::string historianDbPath;
    bool tlsDisable = false;
    bool devMode = false;
};

}  // namespace ostrel::api
