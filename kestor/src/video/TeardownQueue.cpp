#include "video/TeardownQueue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::video {

namespace {

void runGuarded(const std::function<void()>& task) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        spdlog::error("[CameraRelay] a session teardown failed: {}", platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[CameraRelay] a session teardown failed.");
    }
}

}  // namespace

struct TeardownQueue::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    bool finishing = false;
    bool idle = true;  // no task running
    std::thread thread;

    // The thread holds the state, so a thread left behind at the finish still has it.
    static void run(const std::shared_ptr<State>& self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->changed.wait(lock, [&] { return self->finishing || !self->tasks.empty(); });
            if (self->tasks.empty()) return;
            auto task = std::move(self->tasks.front());
            self->tasks.pop_front();
            self->idle = false;
            lock.unlock();
            runGuarded(task);
            task = nullptr;  // what it owned goes here, off the caller's thread
            lock.lock();
            self->idle = true;
            self->changed.notify_all();
        }
    }
};

TeardownQueue::TeardownQueue() : state_(std::make_shared<State>()) {
    try {
        state_->thread = std::thread([state = state_] { State::run(state); });
    } catch (const std::exception& e) {
        // A starved host: every teardown then runs on its caller's thread.
        spdlog::error("[CameraRelay] no thread for session teardowns: {}", platform::sanitizedForLog(e.what()));
        state_->finishing = true;
    }
}

TeardownQueue::~TeardownQueue() { finish(kFinishWait); }

void TeardownQueue::post(std::function<void()> task) {
    if (!task) return;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->finishing) {
            state_->tasks.push_back(std::move(task));
            state_->changed.notify_all();
            return;
        }
    }
    runGuarded(task);
}

bool TeardownQueue::finish(std::chrono::milliseconds deadline) {
    std::unique_lock lock(state_->mutex);
    state_->finishing = true;
    state_->changed.notify_all();
    const auto ended = [&] { return state_->tasks.empty() && state_->idle; };
    // Finished before: a thread left behind is not waited for again.
    if (!state_->thread.joinable()) return ended();
    const bool done = state_->changed.wait_for(lock, deadline, ended);
    lock.unlock();
    if (done) {
        state_->thread.join();
    } else {
        spdlog::warn("[CameraRelay] session teardowns still running after {} ms; the stop goes on without them.",
                     deadline.count());
        state_->thread.detach();
    }
    return done;
}

}  // namespace ostrel::video
