#pragma once
// Worker threads that take turns between callers: each caller has a queue of
// its own, and the workers serve the callers with work one task at a time in
// rotation, so one caller with many heavy tasks in flight delays another's
// task by one task, not by its whole backlog.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace ostrel::api {

class FairWorkQueue {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t workers = 1;
        std::size_t perCaller = 16;  // queued and running tasks of one caller
        std::size_t total = 256;     // queued tasks of all callers
        // Tasks of one caller running at once (zero: no bound), so that one caller's
        // long tasks leave workers free for the others.
        std::size_t runningPerCaller = 0;
        // A task that waits this long gets its `expired` step instead, at once and
        // whether or not a worker is free (zero: no bound), so a request is answered
        // before the web server drops its idle connection.
        Clock::duration maxWait{};
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        // Starts a worker or the reaper; may throw as std::thread does on a starved host.
        std::function<std::thread(std::function<void()>)> spawn = [](std::function<void()> body) {
            return std::thread(std::move(body));
        };
    };

    enum class Admission { Queued, CallerFull, Full, Stopping };

    explicit FairWorkQueue(Limits limits);
    // Stops and joins the workers.
    ~FairWorkQueue();
    FairWorkQueue(const FairWorkQueue&) = delete;
    FairWorkQueue& operator=(const FairWorkQueue&) = delete;

    // Queues the task for the caller; anything but Queued means it was not
    // taken and the caller answers the request itself. Full too when no thread
    // could be started for it.
    Admission post(const std::string& caller, std::function<void()> task, std::function<void()> expired = {});

    // Answers the queued tasks with their `expired` steps (drops those without
    // one), lets the running ones finish and joins the workers; a later post
    // starts fresh workers.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs one background request task; what it throws is logged and goes no further.
void runBackgroundTask(const std::function<void()>& task) noexcept;

}  // namespace ostrel::api
