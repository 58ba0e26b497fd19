#pragma once
// Loopback connections to the web server kept open after their client
// connection ended, for later client connections of the same address on the
// same event loop. Touched only on that loop's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct bufferevent;

namespace ostrel::tls {

// One of the relay's connections to the web server, as it is registered.
struct RelayLink {
    bufferevent* bev = nullptr;
    std::size_t source = 0;
    std::string address;
    std::uint16_t port = 0;
    std::uint64_t id = 0;
};

class BackendPool {
public:
    // `close` frees a link the pool gives up (its socket, registration and source).
    BackendPool(std::size_t perAddress, std::size_t total, std::chrono::milliseconds idle,
                std::function<void(RelayLink&)> close);
    ~BackendPool();
    BackendPool(const BackendPool&) = delete;
    BackendPool& operator=(const BackendPool&) = delete;

    // Keeps an idle link registered for `clientIp` until it is taken, its idle
    // time is up or the web server closes it; false when the pool is full (the
    // caller still owns the link).
    bool put(const std::string& clientIp, RelayLink link);
    // The newest kept link of `clientIp` that is still open, with no callbacks
    // set and reading left enabled.
    std::optional<RelayLink> take(const std::string& clientIp);
    // Closes every kept link.
    void clear();
    // When the first kept link's idle time runs out; nothing when none is kept.
    std::optional<std::chrono::steady_clock::time_point> nextDue() const;
    std::size_t size() const { return count_; }

private:
    struct Entry;
    static void onRead(bufferevent* bev, void* arg) noexcept;
    static void onEvent(bufferevent* bev, short events, void* arg) noexcept;
    void drop(Entry* entry) noexcept;

    std::size_t perAddress_;
    std::size_t total_;
    std::chrono::milliseconds idle_;
    std::function<void(RelayLink&)> close_;
    std::unordered_map<std::string, std::vector<std::unique_ptr<Entry>>> byAddress_;
    std::size_t count_ = 0;
};

}  // namespace ostrel::tls
