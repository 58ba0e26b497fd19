#pragma once

#include <functional>

namespace ostrel::platform {

// The console stop on Linux: SIGINT/SIGTERM (Ctrl+C, a service manager's stop)
// and SIGHUP (the terminal went away). They are blocked in every thread and
// taken by one waiting thread, so no handler ever runs on an arbitrary thread.
enum class StopSignal { Interrupt, Terminate, HangUp };

// Blocks the stop signals in the calling thread; threads started afterwards
// inherit the mask. Call before any thread exists.
void blockStopSignals();

// Starts the waiting thread. `onSignal` runs on it for each signal received.
// Returns false when the thread could not be started.
bool startStopSignalThread(std::function<void(StopSignal)> onSignal);

// Ends the waiting thread and joins it. Safe to call when none runs.
void stopStopSignalThread();

}  // namespace ostrel::platform
