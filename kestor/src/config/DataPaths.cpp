/*
 * Settles where the gateway's files lie, taking command-line values first, then environment
 * variables, then defaults. Both public resolvers share one routine, which fixes the data
 * directory first because the default project file and log file are built on it. The three
 * resulting paths then go to buildDataPaths, which derives the remaining ones by fixed names under
 * the data directory. Paths are only put together here; no file or directory is created or
 * checked.
 */
#include "config/DataPaths.h"

#include <cstdlib>

namespace ostrel::config {

namespace fs = std::filesystem;

std::optional<std::string> getEnvironmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    // Copied at once: the buffer behind getenv belongs to the environment and may change later.
    return std::string(value);
}

DataPaths buildDataPaths(const fs::path& dataDir, const fs::path& projectFile, const fs::path& logFile) {
    DataPaths p;
    p.dataDir = dataDir;
    p.projectFile = projectFile;
    p.secretsFile = dataDir / "ostrel_secrets.json";
    p.usersFile = dataDir / "ostrel_users.json";
    p.refreshTokensFile = dataDir / "ostrel_refresh_tokens.json";
    p.auditDb = dataDir / "ostrel_audit.db";
    p.historyBufferDb = dataDir / "ostrel_history_buffer.db";
    p.historyDb = dataDir / "ostrel_history.db";
    p.systemDb = dataDir / "ostrel_system.db";
    p.alarmsDb = dataDir / "ostrel_alarms.db";
    p.downloadsDir = dataDir / "downloads";
    p.reportOutputDir = dataDir / "report-output";
    p.assetsDir = dataDir / "assets";
    p.uploadsDir = dataDir / "uploads";
    p.templatesDir = dataDir / "templates";
    p.certsDir = dataDir / "certs";
    p.logFile = logFile;
    p.firstBootFile = dataDir / "ostrel_first_boot.txt";
    return p;
}

namespace {

DataPaths resolve(const fs::path& dataDirOption, const fs::path& configOption) {
    fs::path dataDir = dataDirOption;
    if (dataDir.empty()) {
        const fs::path cwd = fs::current_path();  // throws naming current_path()
        if (auto env = getEnvironmentVariable("OSTREL_DATA_DIR")) dataDir = *env;
        else dataDir = cwd;
    }
    fs::path projectFile = configOption;
    // A project file given elsewhere does not move the data directory: the secrets, databases and
    // logs keep following dataDir.
    if (projectFile.empty()) {
        if (auto env = getEnvironmentVariable("OSTREL_PROJECT")) projectFile = *env;
        else projectFile = dataDir / "ostrel_project.json";
    }
    fs::path logFile;
    // The log file has no command-line option, so the environment is its only override.
    if (auto env = getEnvironmentVariable("OSTREL_LOG_PATH")) logFile = *env;
    else logFile = dataDir / "logs" / "ostrel_kestor.log";
    return buildDataPaths(dataDir, projectFile, logFile);
}

}  // namespace

DataPaths resolveDataPaths(const fs::path& dataDirOption, const fs::path& configOption) {
    return resolve(dataDirOption, configOption);
}

DataPaths defaultDataPaths() {
    return resolve({}, {});
}

}  // namespace ostrel::config
