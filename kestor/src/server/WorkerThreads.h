#pragma once
// Threads of their own for handlers' long work (camera searches, probes,
// offers and media streams, map pack uploads): each task runs on a thread
// that is owned here and joined when the server stops.

#include <functional>
#include <memory>

namespace ostrel::api {

class WorkerThreads {
public:
    WorkerThreads();
    // Normally stopped by the server's teardown; this covers any other way out.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // False once stopping, or when no thread can be had; the task must
    // answer its own request and must end once its waits are woken.
    bool start(std::function<void()> task);
    // Refuses new tasks and joins the running ones.
    void stopAll();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ostrel::api
