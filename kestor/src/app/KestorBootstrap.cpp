#include "app/KestorBootstrap.h"

#include <spdlog/spdlog.h>

namespace ostrel::app {

KestorBootstrap::KestorBootstrap(CommandLineOptions options, config::DataPaths paths)
    : options_(std::move(options)), paths_(std::move(paths)) {}

KestorBootstrap::~KestorBootstrap() {
    runTeardown();
}

std::optional<std::string> KestorBootstrap::run() {
    return std::nullopt;
}

void KestorBootstrap::requestShutdown() {
    if (shutdownDone_) return;
    shutdownDone_ = true;
    spdlog::info("[Kestor] Shutdown requested.");
    runTeardown();
}

void KestorBootstrap::runTeardown() {
    while (!teardown_.empty()) {
        auto step = std::move(teardown_.back());
        teardown_.pop_back();
        try {
            step();
        } catch (const std::exception& e) {
            spdlog::error("[Kestor] Teardown step failed: {}", e.what());
        } catch (...) {
            spdlog::error("[Kestor] Teardown step failed.");
        }
    }
}

}  // namespace ostrel::app
