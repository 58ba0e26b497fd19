#pragma once

#include <functional>

namespace ostrel::app {

// The process-wide stop request. The flag is set once and never cleared.
void signalStopRequested();
void waitForStopRequest();
bool stopRequested();

// Runs onStop once, on the thread that requests the stop (at once when it already was), while the
// listener lives; after its destructor it runs no more. onStop is short and requests no stop itself.
class StopListener {
public:
    explicit StopListener(std::function<void()> onStop);
    ~StopListener();
    StopListener(const StopListener&) = delete;
    StopListener& operator=(const StopListener&) = delete;

    // Called by the stop request, under the listeners' lock.
    void fire();

private:
    std::function<void()> onStop_;
    bool fired_ = false;  // under the listeners' lock
};

// Releases a stop signal handler that blocks until the teardown has finished.
void signalTeardownFinished();

// Turns SIGINT/SIGTERM/SIGHUP into stop requests. A hang-up keeps the process
// alive until signalTeardownFinished so databases finish writing.
void installConsoleCtrlHandler();
void removeConsoleCtrlHandler();

}  // namespace ostrel::app
