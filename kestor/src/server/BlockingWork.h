#pragma once
// A few threads for the handlers' slow work (chain walks, server restarts,
// device browse waits), so that the web server's event loops keep serving.

#include <chrono>
#include <functional>
#include <string>

namespace ostrel::api {

// Kinds of work with workers of their own, so one kind cannot hold up another:
// map pack reads (any signed-in viewer's tiles) wait only on each other.
enum class BlockingLane { General, MapPacks };

// Queues the task, served in the order queued (a FairWorkQueue of one caller); false
// when the queue is full or stopping (the caller then answers 503 itself). The task
// must not throw.
bool runBlocking(std::function<void()> task, BlockingLane lane = BlockingLane::General);

// Project reads and project writes, each on workers of their own that take
// turns between callers (FairWorkQueue): one caller's backlog of large saves
// holds up another caller's save by one save, and no read at all.
enum class ProjectLane { Reads, Writes };
// False when the caller already has its share in flight, the lane is full or
// stopping (the caller then answers 503 itself). A task still queued after
// kMaxProjectWait, or at the stop, gets `expired` instead, to answer in good time.
// Neither may throw.
bool runInTurn(ProjectLane lane, const std::string& caller, std::function<void()> task,
               std::function<void()> expired);
// Well inside the web server's idle time-out, which would drop the waiting connection.
inline constexpr std::chrono::seconds kMaxProjectWait{20};

// Ends the workers of every lane: queued project tasks get their `expired` step, other
// queued tasks are dropped, running ones finish.
void stopBlockingWork();

}  // namespace ostrel::api
