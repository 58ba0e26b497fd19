/*
 * Turns stop signals into callbacks on one dedicated thread that loops in sigwait. g_mutex guards
 * the thread handle and the running flag, so starting twice keeps the first thread and its
 * callback.
 */
#include "platform/StopSignals.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

namespace ostrel::platform {

namespace {

std::mutex g_mutex;
std::thread g_thread;
bool g_running = false;

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR2);  // private: wakes the thread to end it
    return set;
}

}  // namespace

void blockStopSignals() {
    sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool startStopSignalThread(std::function<void(StopSignal)> onSignal) {
    std::lock_guard lock(g_mutex);
    if (g_running) return true;
    // sigwait needs the signals blocked, and the new thread inherits this mask from its creator.
    blockStopSignals();
    try {
        g_thread = std::thread([onSignal = std::move(onSignal)] {
            const sigset_t set = stopSet();
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) != 0) continue;
                if (sig == SIGUSR2) return;
                if (onSignal) {
                    onSignal(sig == SIGINT    ? StopSignal::Interrupt
                             : sig == SIGHUP ? StopSignal::HangUp
                                             : StopSignal::Terminate);
                }
            }
        });
    } catch (...) {
        return false;
    }
    // Set only once the thread exists, so a failed start can be tried again.
    g_running = true;
    return true;
}

void stopStopSignalThread() {
    std::lock_guard lock(g_mutex);
    if (!g_running) return;
    // Directed at the waiting thread, which leaves its loop without a callback. The join waits for
    // a callback in progress, so this must not be called from onSignal: the thread would be
    // joining itself.
    pthread_kill(g_thread.native_handle(), SIGUSR2);
    g_thread.join();
    g_running = false;
}

}  // namespace ostrel::platform
