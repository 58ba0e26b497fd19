#pragma once
// A few threads for the handlers' slow work (chain walks, server restarts,
// device browse waits), so that the web server's event loops keep serving.

#include <functional>

namespace ostrel::api {

// Kinds of work with workers of their own, so one kind cannot hold up another:
// map pack reads (any signed-in viewer's tiles) wait only on each other.
enum class BlockingLane { General, MapPacks };

// Queues the task; false when the queue is full or stopping (the caller then
// answers 503 itself). The task must not throw.
bool runBlocking(std::function<void()> task, BlockingLane lane = BlockingLane::General);
// Ends the workers of every lane: queued tasks are dropped, running ones finish.
void stopBlockingWork();

}  // namespace ostrel::api
