#pragma once
// Steps handed to one event loop from other threads (a commit's answers), run
// there in the order given. The loop is woken once for all the steps that
// arrive before it gets to them, not once per step.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace trantor {
class EventLoop;
}

namespace ostrel::api {

class LoopInbox : public std::enable_shared_from_this<LoopInbox> {
public:
    explicit LoopInbox(trantor::EventLoop* loop) : loop_(loop) {}
    // The inbox of the event loop running this thread; null on any other thread.
    static std::shared_ptr<LoopInbox> ofCurrentLoop();

    void post(std::function<void()> step);

private:
    void drain();

    trantor::EventLoop* const loop_;
    std::mutex mutex_;
    std::vector<std::function<void()>> steps_;
};

}  // namespace ostrel::api
