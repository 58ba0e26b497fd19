#pragma once
// Worker threads that take turns between callers: each caller has a queue of
// its own, and the workers serve the callers with work one task at a time in
// rotation, so one caller with many heavy tasks in flight delays another's
// task by one task, not by its whole backlog.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ostrel::api {

class FairWorkQueue {
public:
    struct Limits {
        std::size_t workers = 1;
        std::size_t perCaller = 16;  // queued and running tasks of one caller
        std::size_t total = 256;     // queued tasks of all callers
    };

    enum class Admission { Queued, CallerFull, Full, Stopping };

    explicit FairWorkQueue(Limits limits);
    // Stops and joins the workers.
    ~FairWorkQueue();
    FairWorkQueue(const FairWorkQueue&) = delete;
    FairWorkQueue& operator=(const FairWorkQueue&) = delete;

    // Queues the task for the caller; anything but Queued means it was not
    // taken and the caller answers the request itself.
    Admission post(const std::string& caller, std::function<void()> task);

    // Drops the queued tasks, lets the running ones finish and joins the
    // workers; a later post starts fresh workers.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ostrel::api
