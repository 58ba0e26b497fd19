#include "app/ServiceDispatch.h"

#include <cstdio>

#include "app/CommandLine.h"

namespace ostrel::app {

PreDispatchResult servicePreDispatch(int argc, const char* const* argv) {
    const ServiceArguments args = parseServiceArguments(argc, argv);
    switch (args.verb) {
    case ServiceVerb::None:
        return {0, false};
    case ServiceVerb::Invalid:
        std::fprintf(stderr, "ostrel-kestor: %s\n", args.error.c_str());
        return {2, true};
    case ServiceVerb::Install:
    case ServiceVerb::Uninstall:
        std::fprintf(stderr,
                     "ostrel-kestor: %s is not available on this platform.\n"
                     "  Run the gateway in the foreground, or let the system's service manager\n"
                     "  start it without the service options.\n",
                     args.verb == ServiceVerb::Install ? "--install-service" : "--uninstall-service");
        return {1, true};
    case ServiceVerb::RunService:
        std::fprintf(stderr,
                     "ostrel-kestor: --service is only valid when started by the Windows Service\n"
                     "  Control Manager. To run in a console, omit the flag. To install the\n"
                     "  service, run: ostrel-kestor --install-service\n");
        return {2, true};
    }
    return {0, false};
}

}  // namespace ostrel::app
