#pragma once
// The systemd unit that runs the gateway as a service.

#include <string>
#include <vector>

namespace ostrel::app {

inline constexpr const char* kServiceName = "ostrel-kestor";
inline constexpr const char* kServiceUnitFile = "ostrel-kestor.service";
inline constexpr const char* kServiceDisplayName = "Ostrel Kestor SCADA Gateway";
inline constexpr const char* kDefaultServiceAccount = "ostrel";

struct ServiceUnitSettings {
    std::string executable;
    std::string dataDir;
    std::string configPath;  // the next three may be empty
    std::string webDist;
    std::string logLevel;
    std::string account;
};

// The service's arguments: --service --data-dir DIR, then --config, --web-dist
// and --log-level only when given. Nothing else of the install's command line.
std::vector<std::string> serviceArguments(const ServiceUnitSettings& settings);

// One argument as systemd reads it on an Exec line: double-quoted, with
// backslash, quote, "%" specifiers and "$" expansion escaped.
std::string quoteUnitArgument(const std::string& argument);

// The ExecStart command line.
std::string serviceCommandLine(const ServiceUnitSettings& settings);

// The whole unit file.
std::string renderServiceUnit(const ServiceUnitSettings& settings);

// "root" and the spellings of the local system account.
bool isLocalSystemAccount(const std::string& account);

// A name that useradd accepts and that is safe in a unit file.
bool isValidAccountName(const std::string& account);

}  // namespace ostrel::app
