#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace drogon {
class WebSocketConnection;
}

namespace ostrel::api {

// A WebSocket whose closing has begun (the server sent its close, or ended
// the stream after a protocol error) while the client keeps the socket open
// is closed outright after a short grace, so it holds no descriptor.
class WsConnectionReaper {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kGrace{3};

    static WsConnectionReaper& instance();

    // Starts the once-a-second sweep on the framework's main loop.
    void track(const std::shared_ptr<drogon::WebSocketConnection>& connection);
    void forget(const drogon::WebSocketConnection* connection);
    // Answers how many connections it closed.
    std::size_t sweep(Clock::time_point now = Clock::now());
    std::size_t tracked() const;

private:
    struct Entry {
        std::weak_ptr<drogon::WebSocketConnection> connection;
        Clock::time_point closingSince{};
        bool closing = false;
    };
    mutable std::mutex mutex_;
    std::unordered_map<const drogon::WebSocketConnection*, Entry> entries_;
    std::once_flag timer_;
};

}  // namespace ostrel::api
