#pragma once
// --install-service and --uninstall-service on a systemd host.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::app {

// What the installer touches outside the data directory. The defaults are the
// real system; tests point them elsewhere.
struct ServiceHost {
    std::filesystem::path unitDirectory = "/etc/systemd/system";
    std::filesystem::path executable;  // empty: this program
    // Runs a program such as systemctl or useradd; returns its exit code or -1.
    std::function<int(const std::vector<std::string>&)> run;
};

struct ServiceInstallRequest {
    std::string dataDir;  // empty: the default data directory
    std::string configPath;
    std::string webDist;
    std::string logLevel;
    std::string account;  // empty: the dedicated account, created when missing
};

// Both write their lines to standard output and standard error and return the
// exit code 0 or 1.
int installService(const ServiceInstallRequest& request, const ServiceHost& host = {});
int uninstallService(const ServiceHost& host = {});

}  // namespace ostrel::app
