#pragma once
// Keeps the server's cyclic callbacks from running back to back. The library
// schedules a callback's next run an interval after its last one was due, so a
// sampling pass that takes longer than its interval is due again the moment it
// ends, and the thread answers clients only one publish response per pass. A
// callback that overran its interval runs next an interval after it ended, so
// the loop serves the network in between. With several such callbacks (a large
// client's subscriptions), one that comes due in another's gap waits, and the
// one whose last run ended first goes next: the passes take turns, each
// followed by its gap, instead of running back to back.

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <open62541/plugin/eventloop.h>

namespace ostrel::opcua_server {

class CallbackPacer {
public:
    CallbackPacer();
    ~CallbackPacer();
    CallbackPacer(const CallbackPacer&) = delete;
    CallbackPacer& operator=(const CallbackPacer&) = delete;

    // Wraps the loop's cyclic callbacks; the pacer must outlive the loop.
    void install(UA_EventLoop& loop);

    // For tests: the cyclic callbacks registered and not removed.
    std::size_t callbackCount() const;

private:
    struct Paced;
    static CallbackPacer* self(UA_EventLoop* loop);
    static void run(void* application, void* data);
    // Whether a callback that overran its last run waits now; it then joins the waiting.
    bool mustWait(Paced& paced, UA_DateTime now);
    static UA_StatusCode add(UA_EventLoop* loop, UA_Callback callback, void* application, void* data,
                             UA_Double intervalMs, UA_DateTime* baseTime, UA_TimerPolicy policy,
                             UA_UInt64* callbackId);
    static UA_StatusCode modify(UA_EventLoop* loop, UA_UInt64 callbackId, UA_Double intervalMs,
                                UA_DateTime* baseTime, UA_TimerPolicy policy);
    static void remove(UA_EventLoop* loop, UA_UInt64 callbackId);

    UA_EventLoop* loop_ = nullptr;
    // Until then, callbacks that overran their last run wait (loop thread).
    UA_DateTime quietUntil_ = 0;
    decltype(UA_EventLoop::addCyclicCallback) innerAdd_ = nullptr;
    decltype(UA_EventLoop::modifyCyclicCallback) innerModify_ = nullptr;
    decltype(UA_EventLoop::removeCyclicCallback) innerRemove_ = nullptr;
    mutable std::mutex mutex_;
    std::unordered_map<UA_UInt64, std::unique_ptr<Paced>> paced_;
    std::vector<Paced*> waiting_;  // callbacks that overran, in the order they began to wait
};

}  // namespace ostrel::opcua_server
