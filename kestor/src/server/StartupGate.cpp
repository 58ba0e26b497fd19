/*
 * Holds the process-wide start-up state and turns it into the answers for clients. Phase text,
 * start time and the open flag sit in one shared state, from which the JSON bodies are built.
 * While the gate is closed the status answer carries phase and elapsed time; afterwards it carries
 * the progress of the first device scan, taken from the tracker once arm has given it a provider
 * and a deadline.
 */
#include "server/StartupGate.h"

#include <atomic>

#include <nlohmann/json.hpp>

namespace ostrel::api {

namespace {

struct GateState {
    std::atomic<bool> open{false};
    std::mutex mutex;
    std::string phase = "Starting";
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

GateState& gate() {
    static GateState state;
    return state;
}

// Taken during static initialisation, so elapsed time counts from process start.
[[maybe_unused]] const bool g_startTaken = (gate(), true);

}  // namespace

// The text ends up in JSON bodies, so it must be valid UTF-8: dump() throws on anything else.
void setStartupPhase(std::string phase) {
    std::lock_guard lock(gate().mutex);
    gate().phase = std::move(phase);
}

std::string startupPhase() {
    std::lock_guard lock(gate().mutex);
    return gate().phase;
}

std::int64_t startupElapsedSeconds() {
    std::chrono::steady_clock::time_point start;
    {
        std::lock_guard lock(gate().mutex);
        start = gate().start;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
}

bool isStartupGateOpen() {
    return gate().open.load(std::memory_order_acquire);
}

// Release pairs with the acquire in isStartupGateOpen: a thread that sees the gate open also sees
// what was written before it opened.
void openStartupGateFlag() {
    gate().open.store(true, std::memory_order_release);
}

// The exact status path is tested first because it also matches the /health/ prefix. Prefixes need
// their slash: /api/tags is Api, while /api and /healthz are Page.
GatePathClass classifyRequestPath(std::string_view path) {
    if (path == "/health/startup") return GatePathClass::StartupStatus;
    if (path == "/health" || path.starts_with("/health/")) return GatePathClass::Health;
    if (path.starts_with("/api/") || path.starts_with("/ws/")) return GatePathClass::Api;
    return GatePathClass::Page;
}

std::string startupGateResponse() {
    // Written by hand: the keys keep this order.
    nlohmann::ordered_json body;
    body["error"] = "GATEWAY_STARTING";
    body["message"] = "Ostrel Kestor is starting up. Retry shortly.";
    body["phase"] = startupPhase();
    body["status"] = "starting";
    return body.dump();
}

// The page carries its style and scripts inline, and its polling needs connect-src 'self'; a file
// loaded from elsewhere would be blocked.
const std::string& startupPageCsp() {
    static const std::string csp =
        "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src 'self'; img-src data:";
    return csp;
}

std::string startupStatusJson() {
    nlohmann::json body;  // sorted keys
    if (!isStartupGateOpen()) {
        body["elapsedSeconds"] = startupElapsedSeconds();
        body["phase"] = startupPhase();
        body["status"] = "starting";
    } else {
        const auto progress = firstScanTracker().evaluate();
        body["firstScan"] = {{"complete", progress.complete},
                             {"deadlineMs", progress.deadlineMs},
                             {"devicesPending", progress.devicesPending}};
        body["status"] = "ready";
    }
    return body.dump();
}

void FirstScanTracker::arm(PendingProvider pending, std::int64_t timeoutMs, Clock clock) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(pending);
    clock_ = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
    timeoutMs_ = timeoutMs;
    // The clock is called under the mutex, so it must not call back into the tracker.
    deadline_ = clock_() + std::chrono::milliseconds(timeoutMs);
    complete_ = false;
}

// Reports complete when never armed. Armed with 30000 ms and asked 12 s later with two devices
// pending, it returns {false, 18000, 2}.
FirstScanTracker::Progress FirstScanTracker::evaluate() {
    PendingProvider pending;
    Clock clock;
    std::chrono::steady_clock::time_point deadline;
    {
        std::lock_guard lock(mutex_);
        if (complete_ || !pending_) return {};
        pending = pending_;
        clock = clock_;
        deadline = deadline_;
    }
    // The device manager is asked without the tracker's mutex: a slow answer must not hold every
    // other status request behind this one.
    const auto now = clock();
    const auto devices = pending();
    // Completion sticks until the next arm: a device that turns pending again later is not
    // reported.
    if (devices.empty() || now >= deadline) {
        std::lock_guard lock(mutex_);
        complete_ = true;
        return {};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    return {false, left, devices.size()};
}

FirstScanTracker& firstScanTracker() {
    static FirstScanTracker tracker;
    return tracker;
}

}  // namespace ostrel::api
