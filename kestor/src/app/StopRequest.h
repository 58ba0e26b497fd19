#pragma once

namespace ostrel::app {

// The process-wide stop request. The flag is set once and never cleared.
void signalStopRequested();
void waitForStopRequest();
bool stopRequested();

// Releases a stop signal handler that blocks until the teardown has finished.
void signalTeardownFinished();

// Turns SIGINT/SIGTERM/SIGHUP into stop requests. A hang-up keeps the process
// alive until signalTeardownFinished so databases finish writing.
void installConsoleCtrlHandler();
void removeConsoleCtrlHandler();

}  // namespace ostrel::app
