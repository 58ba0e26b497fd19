#include "tls/BackendPool.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>

namespace ostrel::tls {

struct BackendPool::Entry {
    BackendPool* pool;
    std::string clientIp;
    RelayLink link;
    std::chrono::steady_clock::time_point until;  // its idle time runs out, at the latest
};

namespace {

// Open, and nothing unasked for waiting on it: the web server sends nothing
// between requests, so a readable socket has either ended or is not fit for reuse.
bool stillOpen(bufferevent* bev) {
    if (evbuffer_get_length(bufferevent_get_input(bev)) != 0) return false;
    char byte;
    const ssize_t n = ::recv(bufferevent_getfd(bev), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

BackendPool::BackendPool(std::size_t perAddress, std::size_t total, std::chrono::milliseconds idle,
                         std::function<void(RelayLink&)> close)
    : perAddress_(perAddress), total_(total), idle_(idle), close_(std::move(close)) {}

BackendPool::~BackendPool() { clear(); }

bool BackendPool::put(const std::string& clientIp, RelayLink link) {
    // An end of stream already on its way is seen by the read watch below, or
    // by take's own check: no look at the socket is needed here.
    if (count_ >= total_ || !link.bev || evbuffer_get_length(bufferevent_get_input(link.bev)) != 0) return false;
    auto& kept = byAddress_[clientIp];
    if (kept.size() >= perAddress_) return false;
    kept.reserve(kept.size() + 1);
    auto entry = std::make_unique<Entry>(Entry{this, clientIp, std::move(link), {}});
    bufferevent* bev = entry->link.bev;
    kept.push_back(std::move(entry));
    ++count_;
    // Any byte, end of stream or error drops it, and so does the idle time running out.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(idle_).count();
    const timeval tv{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
    bufferevent_setwatermark(bev, EV_WRITE, 0, 0);
    bufferevent_setwatermark(bev, EV_READ, 0, 0);
    bufferevent_setcb(bev, &BackendPool::onRead, nullptr, &BackendPool::onEvent, kept.back().get());
    bufferevent_disable(bev, EV_WRITE);
    bufferevent_set_timeouts(bev, &tv, nullptr);
    bufferevent_enable(bev, EV_READ);
    kept.back()->until = std::chrono::steady_clock::now() + idle_;
    return true;
}

std::optional<std::chrono::steady_clock::time_point> BackendPool::nextDue() const {
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const auto& [ip, kept] : byAddress_)
        for (const auto& entry : kept)
            if (!next || entry->until < *next) next = entry->until;
    return next;
}

std::optional<RelayLink> BackendPool::take(const std::string& clientIp) {
    const auto it = byAddress_.find(clientIp);
    if (it == byAddress_.end()) return std::nullopt;
    auto& kept = it->second;
    std::optional<RelayLink> found;
    while (!kept.empty() && !found) {
        std::unique_ptr<Entry> entry = std::move(kept.back());
        kept.pop_back();
        --count_;
        bufferevent* bev = entry->link.bev;
        bufferevent_setcb(bev, nullptr, nullptr, nullptr, nullptr);
        bufferevent_set_timeouts(bev, nullptr, nullptr);
        // Reading stays on: its taker reads the reply the same way, and the
        // interest is not dropped and taken again for nothing.
        bufferevent_disable(bev, EV_WRITE);
        if (stillOpen(bev)) {
            found = std::move(entry->link);
        } else {
            close_(entry->link);
        }
    }
    if (kept.empty()) byAddress_.erase(it);
    return found;
}

void BackendPool::clear() {
    auto all = std::move(byAddress_);
    byAddress_.clear();
    count_ = 0;
    for (auto& [ip, kept] : all) {
        for (auto& entry : kept) close_(entry->link);
    }
}

void BackendPool::drop(Entry* entry) noexcept {
    const auto it = byAddress_.find(entry->clientIp);
    if (it == byAddress_.end()) return;
    auto& kept = it->second;
    const auto at = std::find_if(kept.begin(), kept.end(), [entry](const auto& e) { return e.get() == entry; });
    if (at == kept.end()) return;
    std::unique_ptr<Entry> owned = std::move(*at);
    kept.erase(at);
    --count_;
    if (kept.empty()) byAddress_.erase(it);
    close_(owned->link);
}

void BackendPool::onRead(bufferevent*, void* arg) noexcept {
    auto* entry = static_cast<Entry*>(arg);
    entry->pool->drop(entry);
}

void BackendPool::onEvent(bufferevent*, short, void* arg) noexcept {
    auto* entry = static_cast<Entry*>(arg);
    entry->pool->drop(entry);
}

}  // namespace ostrel::tls
