#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "config/DataPaths.h"

namespace ostrel::app {

// Builds the gateway's components in fixed phases and tears them down newest
// first.
class KestorBootstrap {
public:
    KestorBootstrap(CommandLineOptions options, config::DataPaths paths);
    ~KestorBootstrap();
    KestorBootstrap(const KestorBootstrap&) = delete;
    KestorBootstrap& operator=(const KestorBootstrap&) = delete;

    // Runs every phase; on the first failure runs the teardown registered so
    // far and returns the phase's error text.
    std::optional<std::string> run();

    // Logs the request and runs the teardown list once.
    void requestShutdown();

private:
    void runTeardown();

    CommandLineOptions options_;
    config::DataPaths paths_;
    std::vector<std::function<void()>> teardown_;
    bool shutdownDone_ = false;
};

}  // namespace ostrel::app
