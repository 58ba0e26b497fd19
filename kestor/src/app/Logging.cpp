/*
 * Sets up logging in two stages. A console-only logger becomes the default first, so a failure to
 * open the log file can still be reported through it. Once the file sink exists, a second logger
 * sharing the same console sink takes over, with a journal sink added when a source name is given.
 */
#include "app/Logging.h"

#include <vector>

#include "app/ReopeningFileSink.h"
#include "platform/LogText.h"
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>

namespace ostrel::app {

// Matching is exact and case-sensitive; any other name, "debug" included, gives debug.
spdlog::level::level_enum levelFromName(const std::string& name) {
    if (name == "info") return spdlog::level::info;
    if (name == "warn") return spdlog::level::warn;
    if (name == "error") return spdlog::level::err;
    return spdlog::level::debug;
}

void setupLogging(const std::filesystem::path& logFile, const std::string& logLevel,
                  const std::string& eventLogSource) {
    const auto level = logLevel.empty() ? spdlog::level::debug : levelFromName(logLevel);
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    console->set_level(level);

    auto first = std::make_shared<spdlog::logger>("kestor", console);
    first->set_level(level);
    first->set_pattern(kLogPattern);
    spdlog::set_default_logger(first);
    spdlog::flush_on(spdlog::level::warn);

    std::shared_ptr<spdlog::sinks::sink> file;
    try {
        const auto folder = logFile.parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder);
        file = std::make_shared<ReopeningFileSink>(logFile.string(), 10485760, 3);
    } catch (const std::exception& e) {
        spdlog::error("[Kestor] File sink at '{}' could not be opened: {} \xE2\x80\x94 continuing with console-only logging.",
                      logFile.string(), platform::sanitizedForLog(e.what()));
        return;
    }
    // With no level named, the console shows debug while the file starts at info; a named level
    // applies to both.
    file->set_level(logLevel.empty() ? spdlog::level::info : levelFromName(logLevel));

    // Patterns are set per sink here, because setting one on the logger would also replace the
    // journal's bare "%v".
    console->set_pattern(kLogPattern);
    file->set_pattern(kLogPattern);
    std::vector<spdlog::sink_ptr> sinks{console, file};
    // A service's critical lines also go to the system journal, where the
    // service manager's status shows them.
    if (!eventLogSource.empty()) {
        auto journal = std::make_shared<spdlog::sinks::syslog_sink_mt>(eventLogSource, LOG_PID, LOG_DAEMON, false);
        journal->set_level(spdlog::level::critical);
        journal->set_pattern("%v");
        sinks.push_back(journal);
    }
    auto logger = std::make_shared<spdlog::logger>("kestor", sinks.begin(), sinks.end());
    logger->set_level(level);
    spdlog::set_default_logger(logger);
    // The earlier call reached only the loggers registered at that time, so it is repeated for
    // this one.
    spdlog::flush_on(spdlog::level::warn);
}

}  // namespace ostrel::app
