#pragma once

#include <cstdint>
#include <string>

namespace ostrel::api {

// How the bootstrap wants the web server set up.
struct RestServerConfig {
    std::string webDistPath = "web/dist";
    std::uint16_t port = 7070;
    std::string bindAddress = "0.0.0.0";
    std::string configPath = "ostrel_project.json";
    std::string logPath = "logs/ostrel_kestor.log";
    std::string uploadPath;
    std::uint16_t httpsPort = 0;
    std::string tlsCertPath;
    std::string tlsKeyPath;
    // Set through kestor.tlsCertPath/tlsKeyPath: used as is, never replaced.
    bool tlsPairConfigured = false;
    bool tlsDisable = false;
    // Limits of the HTTPS front end (kestor.httpsIdleTimeoutSeconds,
    // httpsMaxConnections, httpsMaxConnectionsPerAddress).
    std::uint32_t httpsIdleTimeoutSeconds = 120;
    std::uint32_t httpsMaxConnections = 4096;
    std::uint32_t httpsMaxConnectionsPerAddress = 256;
    bool httpDisable = false;
    bool devMode = false;
    std::string devOrigin;
};

// Which listeners the configuration asks for.
struct ListenerPlan {
    enum class NoCertificate { NotChecked, SkipHttps, Refuse };
    bool https = false;
    std::uint16_t httpsPort = 0;
    bool plain = false;
    std::uint16_t plainPort = 0;
    NoCertificate noCertificate = NoCertificate::NotChecked;
};

ListenerPlan planListeners(const RestServerConfig& config);

}  // namespace ostrel::api
