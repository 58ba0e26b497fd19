#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::config {

// Where the gateway keeps its files. Paths are kept as given: a relative data
// directory stays relative.
struct DataPaths {
    std::filesystem::path dataDir;
    std::filesystem::path projectFile;
    std::filesystem::path secretsFile;
    std::filesystem::path usersFile;
    std::filesystem::path refreshTokensFile;
    std::filesystem::path auditDb;
    std::filesystem::path historyBufferDb;
    std::filesystem::path historyDb;
    std::filesystem::path systemDb;
    std::filesystem::path alarmsDb;
    std::filesystem::path downloadsDir;
    std::filesystem::path reportOutputDir;
    std::filesystem::path assetsDir;
    std::filesystem::path uploadsDir;
    std::filesystem::path templatesDir;
    std::filesystem::path certsDir;
    std::filesystem::path logFile;
    std::filesystem::path firstBootFile;
};

// The data directory and project file given on the command line (empty when not
// given), completed from the environment and the defaults.
DataPaths resolveDataPaths(const std::filesystem::path& dataDirOption, const std::filesystem::path& configOption);
DataPaths defaultDataPaths();
DataPaths buildDataPaths(const std::filesystem::path& dataDir, const std::filesystem::path& projectFile,
                         const std::filesystem::path& logFile);

// The one place the gateway reads its environment. Empty counts as unset.
std::optional<std::string> getEnvironmentVariable(const std::string& name);

}  // namespace ostrel::config
