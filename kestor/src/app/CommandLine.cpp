/*
 * Turns the process arguments into option structures in two separate passes and holds the usage
 * text. The lenient pass picks out the service flags, notes the values an installed service needs
 * and forwards what is left, beginning with the program name. The strict pass knows no service
 * flags and rejects them like any other unknown argument, so a command line that carries them has
 * to be reduced to the forwarded arguments first. Neither pass prints or exits; errors go back to
 * the caller as text.
 */
#include "app/CommandLine.h"

#include <format>
#include <string_view>

namespace ostrel::app {

std::expected<CommandLineOptions, std::string> parseCommandLine(int argc, const char* const* argv) {
    CommandLineOptions options;
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes an empty string, which matches no flag and ends in the
        // unknown-argument error.
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "-h" || arg == "--help") {
            // Help and version end the parse at once, so whatever follows is not checked: '--help
            // --bogus' shows help, while '--bogus --help' fails on the first argument.
            options.showHelp = true;
            return options;
        }
        if (arg == "-v" || arg == "--version") {
            options.showVersion = true;
            return options;
        }
        if (arg == "--validate-config") {
            options.validateConfig = true;
            continue;
        }
        if (arg == "--allow-missing-config") {
            options.allowMissingConfig = true;
            continue;
        }
        if (arg == "--config" || arg == "--data-dir" || arg == "--web-dist" || arg == "--log-level") {
            if (i + 1 >= argc || argv[i + 1] == nullptr)
                return std::unexpected(std::format("flag '{}' requires a value", arg));
            // Takes the next argument as the value whatever it looks like and steps over it, so it
            // is not parsed as a flag. A flag given twice keeps its last value.
            const std::string value = argv[++i];
            if (arg == "--config") {
                options.configPath = value;
            } else if (arg == "--data-dir") {
                options.dataDir = value;
            } else if (arg == "--web-dist") {
                options.webDist = value;
            } else {
                // The level is checked here, so logLevel is either empty or one of the four words
                // when the parse succeeds.
                if (value != "debug" && value != "info" && value != "warn" && value != "error")
                    return std::unexpected(std::format(
                        "invalid --log-level '{}' (expected: debug | info | warn | error)", value));
                options.logLevel = value;
            }
            continue;
        }
        return std::unexpected(std::format("unknown argument '{}'", arg));
    }
    return options;
}

std::string printUsage(const std::string& programPath) {
    constexpr std::string_view kUsage =
        "Usage: {} [options]\n"
        "\n"
        "  --config <path>          Override the project file path (default: ostrel_project.json\n"
        "                           in OSTREL_DATA_DIR or the working directory).\n"
        "  --data-dir <path>        Override OSTREL_DATA_DIR (base path for derived files).\n"
        "  --web-dist <path>        Override OSTREL_WEB_DIST (built Hallix bundle). Required by\n"
        "                           any install whose working directory is not the repo root \xE2\x80\x94\n"
        "                           the config default 'web/dist' is relative.\n"
        "  --log-level <level>      Console+file log level. One of: debug | info | warn | error.\n"
        "  --validate-config        Parse the project file and exit (0 = OK, 2 = invalid).\n"
        "  --allow-missing-config   Continue boot even when the project file is missing.\n"
        "  -v, --version            Print version and exit.\n"
        "  -h, --help               Show this help and exit.\n"
        "\n"
        "Service (systemd):\n"
        "  --install-service        Write and enable the unit ostrel-kestor.service, then exit.\n"
        "                           Honors --data-dir / --config / --web-dist / --log-level,\n"
        "                           baking them into the unit's command line. Requires root.\n"
        "  --uninstall-service      Stop, disable and remove the unit, then exit. The data\n"
        "                           directory is kept.\n"
        "  --service-account <acct> Account for --install-service (default: ostrel, created\n"
        "                           when missing; root only when named).\n"
        "  --service                Run under systemd. Set by the installer; not for manual use.\n"
        "\n"
        "Environment variables:\n"
        "  OSTREL_DATA_DIR   Base directory for ostrel_*.db, downloads/, logs/, etc.\n"
        "  OSTREL_PROJECT    Full path to the project JSON file.\n"
        "  OSTREL_LOG_PATH   Full path to the log file.\n"
        "  OSTREL_JWT_SECRET Override the JWT signing secret (CI / sealed deployments). Must be\n"
        "                   at least 32 bytes; a shorter one is ignored (with an error in the\n"
        "                   log) and the generated secret in the data directory is used.\n"
        "  OSTREL_WEB_DIST   Path to the built React frontend (web/dist). Overrides the\n"
        "                   webDistPath value in the project config. Useful when running\n"
        "                   Kestor from a build directory rather than the repo root.\n";
    // The text is a format string whose one placeholder takes the program path. A literal brace
    // added to it would have to be doubled, or vformat throws when help is asked for.
    return std::vformat(kUsage, std::make_format_args(programPath));
}

ServiceArguments parseServiceArguments(int argc, const char* const* argv) {
    ServiceArguments result;
    // Without a program name there is nothing to forward, so an empty vector is an error of its
    // own instead of ServiceVerb::None.
    if (argc <= 0 || argv == nullptr) {
        result.verb = ServiceVerb::Invalid;
        result.error = "empty argument vector";
        return result;
    }
    result.forwardedArguments.emplace_back(argv[0] ? argv[0] : "");
    bool install = false, uninstall = false, runService = false;
    for (int i = 1; i < argc; ++i) {
        // Null entries are dropped here, so the forwarded list has none.
        if (argv[i] == nullptr) continue;
        const std::string_view arg = argv[i];
        if (arg == "--service") { runService = true; continue; }
        if (arg == "--install-service") { install = true; continue; }
        if (arg == "--uninstall-service") { uninstall = true; continue; }
        if (arg == "--service-account") {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                result.verb = ServiceVerb::Invalid;
                result.error = "--service-account requires a value";
                return result;
            }
            // Flag and value are both consumed, so neither reaches the forwarded arguments, where
            // the strict parser would refuse them.
            result.serviceAccount = argv[++i];
            continue;
        }
        // The value stays in place and is looked at as an argument of its own.
        if (i + 1 < argc && argv[i + 1] != nullptr) {
            if (arg == "--data-dir") result.dataDir = argv[i + 1];
            else if (arg == "--web-dist") result.webDist = argv[i + 1];
            else if (arg == "--config") result.configPath = argv[i + 1];
            else if (arg == "--log-level") result.logLevel = argv[i + 1];
        }
        // Unknown flags and flags without their value are passed on without complaint; the strict
        // parser words those errors. For '--service --data-dir /srv/a', the list becomes the
        // program name, '--data-dir' and '/srv/a', and dataDir is '/srv/a'.
        result.forwardedArguments.emplace_back(arg);
    }
    // Each flag counts once however often it is repeated, so '--service --service' is accepted and
    // '--service --install-service' is not.
    if (int(install) + int(uninstall) + int(runService) > 1) {
        result.verb = ServiceVerb::Invalid;
        result.error = "--install-service, --uninstall-service and --service are mutually exclusive";
        return result;
    }
    // At most one of the three is set at this point, so the order of the tests does not matter.
    result.verb = uninstall ? ServiceVerb::Uninstall
                : install   ? ServiceVerb::Install
                : runService ? ServiceVerb::RunService
                             : ServiceVerb::None;
    return result;
}

}  // namespace ostrel::app
