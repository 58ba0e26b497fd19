#pragma once
// Requests whose answers wait on something the test holds, each sent on a connection (so an
// event loop) of its own, and /health asked meanwhile: a request held on a loop keeps /health
// from being answered on that loop.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/WholeRequest.h"

namespace ostrel::test {

class HeldRequests {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string body;
        std::string source;  // the client's loopback address, 127.0.0.1 when empty
        std::string headers;  // more header lines, each ended by CRLF
    };

    HeldRequests(int port, const std::string& token, const std::vector<Request>& requests)
        : state_(std::make_shared<State>()) {
        state_->replies.resize(requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i)
            threads_.emplace_back([state = state_, port, token, request = requests[i], i] {
                RawReply reply = requestWhole(port, request.method, token, request.path, request.body, [&] {
                    std::lock_guard lock(state->m);
                    ++state->sent;
                    state->changed.notify_all();
                }, request.source, request.headers);
                std::lock_guard lock(state->m);
                state->replies[i] = std::move(reply);
                ++state->answered;
                state->changed.notify_all();
            });
    }
    HeldRequests(const HeldRequests&) = delete;
    HeldRequests& operator=(const HeldRequests&) = delete;
    ~HeldRequests() { join(); }

    // True once every request was sent whole.
    bool allSent(std::chrono::seconds deadline) {
        std::unique_lock lock(state_->m);
        return state_->changed.wait_for(lock, deadline, [&] { return state_->sent == threads_.size(); });
    }
    std::size_t answered() const {
        std::lock_guard lock(state_->m);
        return state_->answered;
    }
    // True once `count` of the requests have been answered.
    bool answeredWithin(std::size_t count, std::chrono::seconds deadline) {
        std::unique_lock lock(state_->m);
        return state_->changed.wait_for(lock, deadline, [&] { return state_->answered >= count; });
    }
    // What kept the requests answered so far from being sent, one line each.
    std::string failures() const {
        std::lock_guard lock(state_->m);
        std::string text;
        for (std::size_t i = 0; i < state_->replies.size(); ++i)
            if (!state_->replies[i].failure.empty())
                text += "request " + std::to_string(i) + ": " + state_->replies[i].failure + "\n";
        return text;
    }
    // Every answer, once what holds them lets go (a request fails by the socket's own time-out).
    std::vector<RawReply> join() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        std::lock_guard lock(state_->m);
        return state_->replies;
    }

private:
    struct State {
        mutable std::mutex m;
        std::condition_variable changed;
        std::size_t sent = 0;
        std::size_t answered = 0;
        std::vector<RawReply> replies;
    };
    std::shared_ptr<State> state_;
    std::vector<std::thread> threads_;
};

// GET /health on a connection of its own.
class HealthProbe {
public:
    explicit HealthProbe(int port) : state_(std::make_shared<State>()) {
        thread_ = std::thread([state = state_, port] {
            RawReply reply = requestWhole(port, "GET", "", "/health", "");
            std::lock_guard lock(state->m);
            state->reply = std::move(reply);
            state->done = true;
            state->changed.notify_all();
        });
    }
    HealthProbe(const HealthProbe&) = delete;
    HealthProbe& operator=(const HealthProbe&) = delete;
    ~HealthProbe() {
        if (thread_.joinable()) thread_.join();
    }

    // The status, or 0 when no answer came by the deadline (it may still come later).
    int statusWithin(std::chrono::seconds deadline) {
        std::unique_lock lock(state_->m);
        if (!state_->changed.wait_for(lock, deadline, [&] { return state_->done; })) return 0;
        return state_->reply.status;
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable changed;
        bool done = false;
        RawReply reply;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace ostrel::test
