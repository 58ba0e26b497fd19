/*
 * Carries closures from other threads onto one event loop: post appends to a locked list and
 * queues a wake-up, and drain takes the whole batch on the loop's thread and runs it.
 */
#include "server/LoopInbox.h"

#include <exception>

#include <spdlog/spdlog.h>
#include <trantor/net/EventLoop.h>

#include "platform/LogText.h"

namespace ostrel::api {

std::shared_ptr<LoopInbox> LoopInbox::ofCurrentLoop() {
    trantor::EventLoop* loop = trantor::EventLoop::getEventLoopOfCurrentThread();
    if (!loop) return nullptr;
    thread_local std::shared_ptr<LoopInbox> inbox;
    if (!inbox || inbox->loop_ != loop) inbox = std::make_shared<LoopInbox>(loop);
    return inbox;
}

void LoopInbox::post(std::function<void()> step) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = steps_.empty();
        steps_.push_back(std::move(step));
    }
    // The post that finds the list empty queues the drain; later ones ride on it. The captured
    // shared_ptr keeps the inbox alive until then.
    if (first) loop_->queueInLoop([self = shared_from_this()] { self->drain(); });
}

void LoopInbox::drain() {
    std::vector<std::function<void()>> steps;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so the steps run without the lock and may post again.
        steps.swap(steps_);
    }
    for (auto& step : steps) {
        // One failing step must not cost the others their answers, nor end the loop.
        try {
            step();
        } catch (const std::exception& e) {
            spdlog::error("[LoopInbox] a step failed: {}", platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[LoopInbox] a step failed");
        }
    }
}

}  // namespace ostrel::api
