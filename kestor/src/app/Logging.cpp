#include "app/Logging.h"

#include <vector>

#include "app/ReopeningFileSink.h"
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace ostrel::app {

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
                      logFile.string(), e.what());
        return;
    }
    file->set_level(logLevel.empty() ? spdlog::level::info : levelFromName(logLevel));

    // Linux has no event log; critical lines already reach the journal through
    // standard output when a service manager runs the gateway.
    (void)eventLogSource;

    console->set_pattern(kLogPattern);
    file->set_pattern(kLogPattern);
    auto logger = std::make_shared<spdlog::logger>("kestor", spdlog::sinks_init_list{console, file});
    logger->set_level(level);
    spdlog::set_default_logger(logger);
    spdlog::flush_on(spdlog::level::warn);
}

}  // namespace ostrel::app
