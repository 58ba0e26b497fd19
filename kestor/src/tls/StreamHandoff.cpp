#include "tls/StreamHandoff.h"

#include <map>
#include <set>
#include <utility>

#include <event2/event.h>
#include <openssl/rand.h>

#include "tls/StreamSinkFront.h"

namespace ostrel::tls {

namespace {

std::mutex g_streamRoutesMutex;
std::set<std::pair<std::string, std::string>> g_streamRoutes;
std::mutex g_streamOffersMutex;
std::map<std::string, std::weak_ptr<StreamSink>, std::less<>> g_streamOffers;

enum class RouteMatch { No, Partial, Full };

// Matches `path` against a route's pattern; a path that is not `complete`
// (the request line has not all arrived) may still match Partially.
RouteMatch matchRoute(std::string_view pattern, std::string_view path, bool complete) {
    const RouteMatch shortfall = complete ? RouteMatch::No : RouteMatch::Partial;
    std::size_t j = 0;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern.substr(i).starts_with("{*}")) {
            // The rest, at least one byte.
            return j < path.size() ? RouteMatch::Full : shortfall;
        }
        if (pattern.substr(i).starts_with("{}")) {
            const std::size_t from = j;
            while (j < path.size() && path[j] != '/') ++j;
            if (j == path.size()) {
                if (!complete) return RouteMatch::Partial;
                // The path ends in this segment: a match only when the pattern does too.
                return j > from && i + 2 == pattern.size() ? RouteMatch::Full : RouteMatch::No;
            }
            if (j == from) return RouteMatch::No;
            i += 2;
            continue;
        }
        if (j == path.size()) return shortfall;
        if (path[j] != pattern[i]) return RouteMatch::No;
        ++i;
        ++j;
    }
    if (j < path.size()) return RouteMatch::No;
    return complete ? RouteMatch::Full : RouteMatch::Partial;
}

std::string randomToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

}  // namespace

void StreamSink::FrontSide::wakeLocked() {
    if (wake) event_active(wake, EV_READ, 0);
}

StreamSink::StreamSink() : front_(std::make_unique<FrontSide>()) {}

StreamSink::~StreamSink() = default;

bool StreamSink::send(std::string_view bytes) {
    std::lock_guard lock(front_->mutex);
    if (front_->gone || front_->closeRequested) return false;
    if (front_->pending.size() + bytes.size() > kStreamSinkMaxPending) {
        // A client that stopped reading is treated as gone.
        front_->gone = true;
        front_->wakeLocked();
        return false;
    }
    front_->pending.append(bytes);
    front_->wakeLocked();
    return true;
}

void StreamSink::close() {
    std::lock_guard lock(front_->mutex);
    if (front_->closeRequested) return;
    front_->closeRequested = true;
    front_->wakeLocked();
}

bool StreamSink::open() const {
    std::lock_guard lock(front_->mutex);
    return !front_->gone && !front_->closeRequested;
}

void StreamSink::setOnClientGone(std::function<void()> callback) {
    std::lock_guard lock(front_->mutex);
    front_->onClientGone = std::move(callback);
}

void registerStreamedRoute(const std::string& method, const std::string& path) {
    std::lock_guard lock(g_streamRoutesMutex);
    g_streamRoutes.emplace(method, path);
}

bool isStreamedRoute(std::string_view method, std::string_view path) {
    std::lock_guard lock(g_streamRoutesMutex);
    for (const auto& [m, pattern] : g_streamRoutes)
        if (m == method && matchRoute(pattern, path, true) == RouteMatch::Full) return true;
    return false;
}

bool mayBeStreamedRoute(std::string_view start) {
    std::lock_guard lock(g_streamRoutesMutex);
    for (const auto& [method, pattern] : g_streamRoutes) {
        const std::string prefix = method + " ";
        if (start.size() <= prefix.size()) {
            if (std::string_view(prefix).starts_with(start)) return true;
            continue;
        }
        if (!start.starts_with(prefix)) continue;
        const std::string_view target = start.substr(prefix.size());
        const std::size_t end = target.find_first_of(" ?#");
        const bool complete = end != std::string_view::npos;
        if (matchRoute(pattern, target.substr(0, end), complete) != RouteMatch::No) return true;
    }
    return false;
}

std::shared_ptr<StreamSink> claimStreamOffer(std::string_view token) {
    std::shared_ptr<StreamSink> sink;
    {
        std::lock_guard lock(g_streamOffersMutex);
        const auto it = g_streamOffers.find(token);
        if (it == g_streamOffers.end()) return nullptr;
        sink = it->second.lock();
        g_streamOffers.erase(it);
    }
    if (!sink) return nullptr;
    std::lock_guard lock(sink->front().mutex);
    if (sink->front().gone) return nullptr;
    sink->front().claimed = true;
    return sink;
}

std::string createStreamOffer(const std::shared_ptr<StreamSink>& sink) {
    std::string token = randomToken();
    if (token.empty()) return token;
    std::lock_guard lock(g_streamOffersMutex);
    g_streamOffers[token] = sink;
    return token;
}

void withdrawStreamOffer(const std::string& token) {
    std::lock_guard lock(g_streamOffersMutex);
    g_streamOffers.erase(token);
}

}  // namespace ostrel::tls
