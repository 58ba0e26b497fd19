/*
 * Carries the gateway from its arguments to its exit code. runGateway answers help and version
 * before it resolves any path, then restricts new files, sets up logging and hands over to
 * runPrepared. That either checks the project file or bootstraps, waits for a stop request and
 * shuts down. Code 2 means a rejected command line or project file, 1 a failed start or run.
 */
#include "app/RunGateway.h"

#include <cstdio>

#include <spdlog/spdlog.h>

#include "app/CommandLine.h"
#include "app/KestorBootstrap.h"
#include "app/Logging.h"
#include "app/StopRequest.h"
#include "config/DataPaths.h"
#include "config/ProjectConfig.h"
#include "platform/PrivateFiles.h"
#include "platform/Version.h"
#include "platform/LogText.h"

namespace ostrel::app {

namespace {

int validateConfig(const std::filesystem::path& projectFile) {
    // Reads only: nothing is migrated, recovered or written.
    const auto config = config::ProjectConfig::load(projectFile);
    const std::string path = projectFile.string();
    switch (config.status()) {
        case config::ProjectConfig::Status::Ok:
            spdlog::info("[Kestor] --validate-config: '{}' parsed OK.", path);
            return 0;
        case config::ProjectConfig::Status::Missing:
            spdlog::error("[Kestor] --validate-config: '{}' is missing.", path);
            return 2;
        case config::ProjectConfig::Status::Unparseable:
            break;
    }
    spdlog::error("[Kestor] --validate-config: '{}' is unparseable: {}", path, config.errorText());
    return 2;
}

int runPrepared(const RunHooks& hooks, const CommandLineOptions& options, const config::DataPaths& paths) {
    spdlog::info("[Kestor] Ostrel Kestor v{} starting (data dir: {}).", platform::kVersionText, paths.dataDir.string());
    // Returns before the data directory is created or file access is tightened, so a check leaves
    // both as they are.
    if (options.validateConfig) return validateConfig(paths.projectFile);
    platform::makePrivateDirectory(paths.dataDir);
    // Files of earlier runs that hold secrets lose any access by others.
    for (const auto& file : {paths.secretsFile, paths.usersFile, paths.refreshTokensFile,
                             paths.dataDir / "ostrel_esignature_secret.key", paths.certsDir / "kestor.key"})
        platform::tightenLooseFile(file);

    int exitCode = 0;
    try {
        // Declared inside the try block, so it is destroyed before the clean stop is logged and
        // the end of teardown is signalled.
        KestorBootstrap bootstrap(options, paths);
        if (auto error = bootstrap.run()) {
            spdlog::critical("[Kestor] Bootstrap failed: {}", *error);
            return 1;
        }
        // Reached only after run() gave no error. The hooks are optional, and calling an empty one
        // would throw and end the run with code 1.
        if (hooks.onReady) hooks.onReady();
        waitForStopRequest();
        if (hooks.onStopping) hooks.onStopping();
        bootstrap.requestShutdown();
    } catch (const std::exception& e) {
        spdlog::critical("[Kestor] Bootstrap failed: {}", platform::sanitizedForLog(e.what()));
        return 1;
    } catch (...) {
        spdlog::critical("[Kestor] Bootstrap failed: {}", "unknown exception");
        return 1;
    }
    spdlog::info("[Kestor] Kestor stopped cleanly.");
    spdlog::default_logger()->flush();
    signalTeardownFinished();
    return exitCode;
}

}  // namespace

int runGateway(const RunHooks& hooks, int argc, const char* const* argv) {
    // argv may be empty or hold a null first entry, so a fixed name stands in for the usage text.
    const std::string program = (argc > 0 && argv && argv[0]) ? argv[0] : "ostrel-kestor";
    auto parsed = parseCommandLine(argc, argv);
    if (!parsed) {
        // Logging is not set up yet at this point, so errors up to setupLogging go straight to
        // stderr.
        std::fprintf(stderr, "ostrel_kestor: %s\n", parsed.error().c_str());
        std::fprintf(stderr, "Try '%s --help' for usage.\n", program.c_str());
        return 2;
    }
    const CommandLineOptions& options = *parsed;
    if (options.showHelp) {
        const std::string usage = printUsage(program);
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("Ostrel Kestor v%s\n", platform::kVersionText);
        std::fflush(stdout);
        return 0;
    }

    config::DataPaths paths;
    try {
        paths = config::resolveDataPaths(options.dataDir, options.configPath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostrel_kestor: %s\n", e.what());
        return 1;
    }
    // Before the first file is made: the log, the databases and everything
    // else the gateway writes are its user's alone.
    platform::restrictNewFilesToOwner();
    setupLogging(paths.logFile, options.logLevel, hooks.eventLogSource);
    // Installed before runPrepared and removed after it, so the handler is in place for the whole
    // run, including start-up and shutdown.
    installConsoleCtrlHandler();
    spdlog::flush_every(std::chrono::seconds(1));

    const int exitCode = runPrepared(hooks, options, paths);

    // An interval of zero ends the periodic flush. The explicit flush then writes what is left,
    // which matters for the failure returns of runPrepared, as they do not flush themselves.
    spdlog::flush_every(std::chrono::seconds(0));
    spdlog::default_logger()->flush();
    removeConsoleCtrlHandler();
    return exitCode;
}

}  // namespace ostrel::app
