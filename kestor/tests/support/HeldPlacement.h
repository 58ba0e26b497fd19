#pragma once
// Runs a request beside an instance placement (a create, or a move to a new path) at its most open
// moment: the instance is saved, not yet seen there in memory nor made. The placement is held there
// until the request has finished or has come to wait for the placement, so a request that looks
// without waiting is always seen to.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "udt/UdtManager.h"

namespace ostrel::test {

// Reply: what the request answers, with a static error(status, text) for one that throws.
template <typename Reply>
class RequestDuringPlacement {
public:
    static constexpr auto kDeadline = std::chrono::seconds(30);
    using Step = core::UdtManager::Step;

    // `request` runs on a thread of its own when `udts` next saves an instance.
    RequestDuringPlacement(core::UdtManager& udts, std::function<Reply()> request)
        : udts_(udts), request_(std::move(request)) {
        udts_.setStepObserver([this](Step step) { passed(step); });
    }
    ~RequestDuringPlacement() {
        udts_.setStepObserver({});
        if (thread_.joinable()) thread_.join();
    }
    RequestDuringPlacement(const RequestDuringPlacement&) = delete;
    RequestDuringPlacement& operator=(const RequestDuringPlacement&) = delete;

    // True when the placement was held until the request had finished or waited for it.
    bool heldUntilTheRequestLooked() {
        std::lock_guard l(m_);
        return held_;
    }
    // The request's reply once it has finished; nothing when it has not within the deadline.
    std::optional<Reply> reply() {
        std::unique_lock l(m_);
        cv_.wait_for(l, kDeadline, [&] { return reply_.has_value(); });
        return reply_;
    }

private:
    void passed(Step step) {
        std::unique_lock l(m_);
        if (step == Step::WaitingForChanges) {
            if (std::this_thread::get_id() != requestThread_) return;
            waiting_ = true;
            cv_.notify_all();
            return;
        }
        if (thread_.joinable()) return;  // the first saved placement only
        thread_ = std::thread([this] {
            {
                std::lock_guard started(m_);
                requestThread_ = std::this_thread::get_id();
            }
            Reply reply = Reply::error(500, "the request threw");
            try {
                reply = request_();
            } catch (...) {
            }
            std::lock_guard done(m_);
            reply_ = std::move(reply);
            cv_.notify_all();
        });
        held_ = cv_.wait_for(l, kDeadline, [&] { return waiting_ || reply_.has_value(); });
    }

    core::UdtManager& udts_;
    std::function<Reply()> request_;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
    std::thread::id requestThread_;
    bool waiting_ = false;
    bool held_ = false;
    std::optional<Reply> reply_;
};

template <typename Request>
RequestDuringPlacement(core::UdtManager&, Request) -> RequestDuringPlacement<std::invoke_result_t<Request&>>;

}  // namespace ostrel::test
