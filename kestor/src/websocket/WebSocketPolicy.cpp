// Access settings: allowed origins, the Origin check mode and its warning log,
// the anonymous-read policy and the per-client subscription cap.
#include <algorithm>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ProjectConfig.h"
#include "platform/LogText.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::api {

namespace {

// Bounds the list, since the origins in it are chosen by whoever connects.
constexpr std::size_t kMaxOriginWarnings = 20;
// Five minutes in nanoseconds, measured on the steady clock for each origin separately.
constexpr std::int64_t kOriginWarnIntervalNs = 300'000'000'000;

}  // namespace

void WebSocketServer::setAllowedOrigins(std::vector<std::string> origins) {
    std::lock_guard lock(originMutex_);
    // Pruning needs the new list, so it has to come before the move that empties it.
    pruneAllowedOrigins(originWarnings_, origins);
    allowedOrigins_ = std::move(origins);
}

// Returns the mode it replaced, which lets loadAllowedOrigins notice a change.
OriginCheckMode WebSocketServer::setOriginCheckMode(OriginCheckMode mode) {
    std::lock_guard lock(originMutex_);
    return std::exchange(originMode_, mode);
}

std::vector<OriginWarning> WebSocketServer::originWarnings() const {
    std::lock_guard lock(originMutex_);
    return originWarnings_;
}

// Records one origin mismatch and returns whether to log it now and how many went unlogged since
// the last log. It takes no lock itself, so the caller must hold originMutex_, which guards the
// list elsewhere.
std::pair<bool, std::int64_t> WebSocketServer::noteOriginMismatch(const std::string& origin, bool refused,
                                                                   std::int64_t steadyNow, std::int64_t wallNow) {
    // Only the first 256 characters count, which bounds each entry; longer origins that differ
    // after that share one.
    const std::string key = normalizeHostValue(std::string_view(origin).substr(0, 256));
    auto it = std::find_if(originWarnings_.begin(), originWarnings_.end(),
                           [&](const OriginWarning& w) { return w.origin == key; });
    if (it == originWarnings_.end()) {
        OriginWarning w;
        w.origin = key;
        w.count = 1;
        w.firstSeenMs = w.lastSeenMs = wallNow;
        w.refused = refused;
        w.lastWarned = steadyNow;
        originWarnings_.insert(originWarnings_.begin(), std::move(w));
        // The list runs from most to least recently seen, so the entry dropped is the one quiet
        // for longest.
        if (originWarnings_.size() > kMaxOriginWarnings) originWarnings_.pop_back();
        return {true, 0};
    }
    it->count += 1;
    it->lastSeenMs = wallNow;
    it->refused = refused;
    std::pair<bool, std::int64_t> answer{false, 0};
    // Logged at 0 s, then seen at 100 s and 200 s, an origin has two unlogged mismatches; the next
    // one at 300 s returns {true, 2} and restarts the count.
    if (steadyNow - it->lastWarned >= kOriginWarnIntervalNs) {
        answer = {true, it->unlogged};
        it->unlogged = 0;
        it->lastWarned = steadyNow;
    } else {
        it->unlogged += 1;
    }
    // Moves the entry to the front and keeps the rest in order: A, B, C becomes C, A, B when C was
    // seen. It must come last, because afterwards the iterator points at another entry.
    std::rotate(originWarnings_.begin(), it, it + 1);
    return answer;
}

void WebSocketServer::loadAllowedOrigins(const nlohmann::json& document) {
    const config::GatewaySettings settings = config::gatewaySettingsOf(document);
    {
        std::lock_guard lock(originMutex_);
        // Turning dev mode off clears the origin kept from an earlier load.
        devOrigin_ = settings.devMode ? settings.devOrigin : std::string();
    }
    const auto parsed = parseAllowedOrigins(settings.allowedOrigins);
    // The errors quote the project file's entries.
    for (const auto& error : parsed.errors)
        spdlog::warn("[WebSocketServer] kestor.allowedOrigins: {} Skipped.", platform::sanitizedForLog(error));
    if (parsed.origins.empty()) {
        spdlog::info("[WebSocketServer] Allowed WebSocket origins: (none beyond this gateway's own Host)");
    } else {
        std::string joined;
        for (const auto& o : parsed.origins) joined += (joined.empty() ? "" : ", ") + o;
        spdlog::info("[WebSocketServer] Allowed WebSocket origins: {}", joined);
    }
    setAllowedOrigins(parsed.origins);
    auto mode = parseOriginCheckMode(settings.originCheck);
    if (!mode) {
        spdlog::warn("[WebSocketServer] kestor.originCheck {} is not \"enforce\" or \"warn\"; enforcing the Origin "
                     "check.",
                     settings.originCheck.dump());
        // An unreadable setting falls back to the strict mode.
        mode = OriginCheckMode::Enforce;
    }
    const OriginCheckMode previous = setOriginCheckMode(*mode);
    // Warns only on the change to Warn, so reloads that keep it stay quiet.
    if (*mode == OriginCheckMode::Warn && previous != OriginCheckMode::Warn) {
        spdlog::warn("[WebSocketServer] Origin check is set to warn only: browser WebSockets from other origins are "
                     "logged and allowed. Switch it to Enforce under Vestrin > Kestor Settings > Allowed origins once "
                     "every legitimate address is listed.");
    }
}

// The policy is reloaded first and the hub refreshed last, once the origins and the cap are in
// place too.
void WebSocketServer::reloadPolicy(const nlohmann::json& document) {
    if (policyReload_) policyReload_(document);
    const bool allPublic = anonymousRuntime_ ? anonymousRuntime_() : false;
    const config::GatewaySettings settings = config::gatewaySettingsOf(document);
    // Zero or a negative setting means the default of 5000, not "unlimited".
    const std::int64_t cap = settings.maxSubscriptionsPerClient > 0 ? settings.maxSubscriptionsPerClient : 5000;
    loadAllowedOrigins(document);
    {
        std::unique_lock lock(capLock_);
        cap_ = cap;
    }
    spdlog::info("[WebSocketServer] Anonymous-read policy: anonymousRuntime {}", allPublic ? "ON (all tags public)" : "off");
    spdlog::info("[WebSocketServer] Per-client subscription cap: {}", cap);
    hub_.refreshAll();
}

std::int64_t WebSocketServer::subscriptionCap() const {
    std::shared_lock lock(capLock_);
    return cap_;
}

}  // namespace ostrel::api
