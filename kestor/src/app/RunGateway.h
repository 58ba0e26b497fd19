#pragma once

#include <functional>
#include <string>

namespace ostrel::app {

// What the caller of runGateway hands in besides the arguments.
struct RunHooks {
    std::function<void()> onReady;     // called once when start-up has succeeded
    std::function<void()> onStopping;  // called once when the stop request arrived
    std::string eventLogSource;     // non-empty in service runs
};

// One whole life of the gateway. Returns the exit code 0, 1 or 2.
int runGateway(const RunHooks& hooks, int argc, const char* const* argv);

}  // namespace ostrel::app
