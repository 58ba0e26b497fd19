/*
 * Handles the service verbs ahead of the ordinary run. servicePreDispatch parses the arguments,
 * then either declines or carries the verb out and returns its exit code. A service run goes
 * through runGateway with hooks that pass readiness and stopping on to the service manager, and a
 * non-zero result is also reported to the journal.
 */
#include "app/ServiceDispatch.h"

#include <syslog.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/RunGateway.h"
#include "app/ServiceInstaller.h"
#include "app/ServiceUnit.h"
#include "platform/ServiceNotify.h"

namespace ostrel::app {

namespace {

int runAsService(const ServiceArguments& args) {
    if (!platform::serviceManagerListening()) {
        std::fprintf(stderr,
                     "ostrel-kestor: --service is only valid when started by the service manager\n"
                     "  (systemd). To run in a console, omit the flag. To install the\n"
                     "  service, run: ostrel-kestor --install-service\n");
        return 2;
    }
    // The pointers borrow from the strings in args, which outlive the call. The closing null
    // mirrors main's argv and is not part of the count passed on.
    std::vector<const char*> argv;
    for (const auto& a : args.forwardedArguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    RunHooks hooks;
    hooks.onReady = [] { platform::notifyServiceManager("READY=1"); };
    hooks.onStopping = [] { platform::notifyServiceManager("STOPPING=1"); };
    hooks.eventLogSource = kServiceName;
    const int exitCode = runGateway(hooks, static_cast<int>(args.forwardedArguments.size()), argv.data());
    if (exitCode != 0) reportServiceStopToJournal(exitCode);
    // The service manager restarts on a non-zero code, so it is passed on.
    return exitCode;
}

}  // namespace

// Code 2 is worded as a rejected command line or configuration, any other code as a failed start,
// so call it for non-zero codes only.
void reportServiceStopToJournal(int exitCode) {
    const std::string text =
        "[Kestor] The " + std::string(kServiceName) + " service stopped: Kestor exited with code " +
        std::to_string(exitCode) +
        (exitCode == 2 ? " (command-line or configuration rejected before startup)" : " (startup failed)") +
        ". The reason is in the log file under the data directory, logs/ostrel_kestor.log.";
    ::openlog(kServiceName, LOG_PID, LOG_DAEMON);
    ::syslog(LOG_ERR, "%s", text.c_str());
    ::closelog();
}

PreDispatchResult servicePreDispatch(int argc, const char* const* argv) {
    const ServiceArguments args = parseServiceArguments(argc, argv);
    switch (args.verb) {
    case ServiceVerb::None:
        // With handled false the exit code carries no meaning and the caller goes on with the
        // ordinary run.
        return {0, false};
    case ServiceVerb::Invalid:
        std::fprintf(stderr, "ostrel-kestor: %s\n", args.error.c_str());
        return {2, true};
    case ServiceVerb::Install:
        return {installService({args.dataDir, args.configPath, args.webDist, args.logLevel, args.serviceAccount}),
                true};
    case ServiceVerb::Uninstall:
        return {uninstallService(), true};
    case ServiceVerb::RunService:
        return {runAsService(args), true};
    }
    return {0, false};
}

}  // namespace ostrel::app
