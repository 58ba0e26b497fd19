/*
 * Carries one stop request from a signal or a caller to everything that waits for it.
 * signalStopRequested sets the flag, wakes the waiters and fires the registered listeners under
 * one mutex. A hang-up additionally blocks its handler until the teardown reports its end or the
 * handler is removed.
 */
#include "app/StopRequest.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "platform/StopSignals.h"

namespace ostrel::app {

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_hostShutdown{false};
std::atomic<bool> g_teardownFinished{false};
std::atomic<bool> g_handshakeReady{false};

std::mutex g_listenersMutex;
std::vector<StopListener*> g_listeners;  // under g_listenersMutex

void onStopSignal(platform::StopSignal signal) {
    if (signal == platform::StopSignal::HangUp) {
        g_hostShutdown.store(true, std::memory_order_release);
        signalStopRequested();
        // Returning from here lets go of the hang-up, so the wait comes after the stop request
        // that starts the teardown.
        if (g_handshakeReady.load(std::memory_order_acquire)) g_teardownFinished.wait(false);
        return;
    }
    signalStopRequested();
}

}  // namespace

void signalStopRequested() {
    g_stop.store(true, std::memory_order_release);
    g_stop.notify_all();
    // The mutex is not recursive, so a callback that requested a stop or made a listener would
    // lock up here.
    std::lock_guard lock(g_listenersMutex);
    for (StopListener* listener : g_listeners) listener->fire();
}

StopListener::StopListener(std::function<void()> onStop) : onStop_(std::move(onStop)) {
    std::lock_guard lock(g_listenersMutex);
    g_listeners.push_back(this);
    // Registered first, then checked, both under the lock: a concurrent stop either finds the
    // listener in the list or is seen here. If both happen, fired_ keeps the callback to one run.
    if (stopRequested()) fire();
}

StopListener::~StopListener() {
    std::lock_guard lock(g_listenersMutex);
    std::erase(g_listeners, this);
}

void StopListener::fire() {
    if (fired_ || !onStop_) return;
    // Set before the call, so a callback that throws is not run again.
    fired_ = true;
    try {
        onStop_();
    } catch (const std::exception& e) {
        spdlog::error("[Kestor] Passing the stop on failed: {}", platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[Kestor] Passing the stop on failed.");
    }
}

void waitForStopRequest() {
    g_stop.wait(false, std::memory_order_acquire);
}

bool stopRequested() {
    return g_stop.load(std::memory_order_acquire);
}

void signalTeardownFinished() {
    if (g_hostShutdown.load(std::memory_order_acquire) && g_handshakeReady.load(std::memory_order_acquire)) {
        g_teardownFinished.store(true, std::memory_order_release);
        g_teardownFinished.notify_all();
    }
}

void installConsoleCtrlHandler() {
    g_handshakeReady.store(true, std::memory_order_release);
    if (!platform::startStopSignalThread(onStopSignal)) {
        spdlog::warn("[Kestor] Stop signal thread could not be started; Ctrl+C may terminate the process abruptly.");
    }
}

void removeConsoleCtrlHandler() {
    // A hang-up handler may still be waiting for the handshake.
    g_teardownFinished.store(true, std::memory_order_release);
    g_teardownFinished.notify_all();
    platform::stopStopSignalThread();
}

}  // namespace ostrel::app
