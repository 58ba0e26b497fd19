#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::app {

// The parsed command line of an ordinary run.
struct CommandLineOptions {
    std::filesystem::path configPath;
    std::filesystem::path dataDir;
    std::filesystem::path webDist;
    std::string logLevel;  // empty or one of debug | info | warn | error
    bool validateConfig = false;
    bool allowMissingConfig = false;
    bool showVersion = false;
    bool showHelp = false;
};

enum class ServiceVerb { None = 0, Install = 1, Uninstall = 2, RunService = 3, Invalid = 4 };

// What the lenient pre-parser finds of the service verbs.
struct ServiceArguments {
    ServiceVerb verb = ServiceVerb::None;
    std::string serviceAccount;
    std::string dataDir;
    std::string configPath;
    std::string webDist;
    std::string logLevel;
    std::string error;
    std::vector<std::string> forwardedArguments;
};

std::expected<CommandLineOptions, std::string> parseCommandLine(int argc, const char* const* argv);
std::string printUsage(const std::string& programPath);
ServiceArguments parseServiceArguments(int argc, const char* const* argv);

}  // namespace ostrel::app
