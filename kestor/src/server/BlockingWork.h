#pragma once
// A few threads for the handlers' slow work (chain walks, server restarts,
// device browse waits), so that the web server's event loops keep serving.

#include <functional>

namespace ostrel::api {

// Queues the task; false when the queue is full or stopping (the caller then
// answers 503 itself). The task must not throw.
bool runBlocking(std::function<void()> task);
// Ends the workers: queued tasks are dropped, running ones finish.
void stopBlockingWork();

}  // namespace ostrel::api
