#include "opcua_server/CallbackPacer.h"
#include "platform/LogText.h"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace ostrel::opcua_server {

namespace {

// The loop has no context of its own: its pacer is found by its address.
std::mutex gPacersMutex;
std::unordered_map<UA_EventLoop*, CallbackPacer*> gPacers;

}  // namespace

struct CallbackPacer::Paced {
    CallbackPacer* pacer;
    UA_Callback callback;
    void* application;
    void* data;
    UA_Double intervalMs;
    UA_TimerPolicy policy;
    UA_UInt64 id = 0;
    bool running = false;
    bool removed = false;
    bool overran = false;  // its last run took its interval or longer
    UA_DateTime lastEnd = 0;
};

CallbackPacer::CallbackPacer() = default;

CallbackPacer::~CallbackPacer() {
    if (!loop_) return;
    std::lock_guard lock(gPacersMutex);
    gPacers.erase(loop_);
}

void CallbackPacer::install(UA_EventLoop& loop) {
    loop_ = &loop;
    innerAdd_ = loop.addCyclicCallback;
    innerModify_ = loop.modifyCyclicCallback;
    innerRemove_ = loop.removeCyclicCallback;
    {
        std::lock_guard lock(gPacersMutex);
        gPacers[&loop] = this;
    }
    loop.addCyclicCallback = add;
    loop.modifyCyclicCallback = modify;
    loop.removeCyclicCallback = remove;
}

std::size_t CallbackPacer::callbackCount() const {
    std::lock_guard lock(mutex_);
    return paced_.size();
}

CallbackPacer* CallbackPacer::self(UA_EventLoop* loop) {
    std::lock_guard lock(gPacersMutex);
    const auto it = gPacers.find(loop);
    return it == gPacers.end() ? nullptr : it->second;
}

bool CallbackPacer::mustWait(Paced& paced, UA_DateTime now) {
    std::lock_guard lock(mutex_);
    // One whose last run ended earlier is waiting for its turn: it goes first. Only
    // one of no longer an interval is waited for, so a slow one delays no fast one.
    const bool behind = std::ranges::any_of(waiting_, [&](const Paced* other) {
        return other != &paced && other->lastEnd < paced.lastEnd && other->intervalMs <= paced.intervalMs;
    });
    if (now >= quietUntil_ && !behind) {
        std::erase(waiting_, &paced);
        return false;
    }
    if (std::ranges::find(waiting_, &paced) == waiting_.end()) waiting_.push_back(&paced);
    return true;
}

void CallbackPacer::run(void* application, void*) {
    auto* paced = static_cast<Paced*>(application);
    CallbackPacer& pacer = *paced->pacer;
    const auto interval = static_cast<UA_DateTime>(paced->intervalMs * UA_DATETIME_MSEC);
    // While it is processed, the loop sets an entry to the first time after now
    // on the base's grid and then adds one interval: a base just ahead puts the
    // next run one interval after now.
    const auto runNextAfter = [&](UA_DateTime now) {
        UA_DateTime base = now + UA_DATETIME_MSEC;
        pacer.innerModify_(pacer.loop_, paced->id, paced->intervalMs, &base, paced->policy);
    };
    const UA_DateTime start = UA_DateTime_nowMonotonic();
    // A long one waits while the loop serves the network after another long one.
    if (paced->overran && interval > 0 && pacer.mustWait(*paced, start)) return runNextAfter(start);
    paced->running = true;
    paced->callback(paced->application, paced->data);
    paced->running = false;
    if (paced->removed) {
        std::lock_guard lock(pacer.mutex_);
        pacer.paced_.erase(paced->id);
        return;
    }
    const UA_DateTime end = UA_DateTime_nowMonotonic();
    paced->lastEnd = end;
    paced->overran = interval > 0 && end - start >= interval;
    if (!paced->overran) return;
    pacer.quietUntil_ = std::max(pacer.quietUntil_, end + interval);
    runNextAfter(end);
}

UA_StatusCode CallbackPacer::add(UA_EventLoop* loop, UA_Callback callback, void* application, void* data,
                                 UA_Double intervalMs, UA_DateTime* baseTime, UA_TimerPolicy policy,
                                 UA_UInt64* callbackId) {
    CallbackPacer* found = self(loop);
    if (!found) return UA_STATUSCODE_BADINTERNALERROR;
    CallbackPacer& pacer = *found;
    try {
        auto paced = std::make_unique<Paced>(Paced{&pacer, callback, application, data, intervalMs, policy});
        UA_UInt64 id = 0;
        const UA_StatusCode status =
            pacer.innerAdd_(loop, run, paced.get(), nullptr, intervalMs, baseTime, policy, &id);
        if (status != UA_STATUSCODE_GOOD) return status;
        paced->id = id;
        {
            std::lock_guard lock(pacer.mutex_);
            pacer.paced_[id] = std::move(paced);
        }
        if (callbackId) *callbackId = id;
        return UA_STATUSCODE_GOOD;
    } catch (const std::exception& e) {
        spdlog::error("[OpcUaServer] cyclic callback not added: {}", platform::sanitizedForLog(e.what()));
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
}

UA_StatusCode CallbackPacer::modify(UA_EventLoop* loop, UA_UInt64 callbackId, UA_Double intervalMs,
                                    UA_DateTime* baseTime, UA_TimerPolicy policy) {
    CallbackPacer* found = self(loop);
    if (!found) return UA_STATUSCODE_BADINTERNALERROR;
    CallbackPacer& pacer = *found;
    {
        std::lock_guard lock(pacer.mutex_);
        if (const auto it = pacer.paced_.find(callbackId); it != pacer.paced_.end()) {
            it->second->intervalMs = intervalMs;
            it->second->policy = policy;
        }
    }
    return pacer.innerModify_(loop, callbackId, intervalMs, baseTime, policy);
}

void CallbackPacer::remove(UA_EventLoop* loop, UA_UInt64 callbackId) {
    CallbackPacer* found = self(loop);
    if (!found) return;
    CallbackPacer& pacer = *found;
    pacer.innerRemove_(loop, callbackId);
    std::lock_guard lock(pacer.mutex_);
    const auto it = pacer.paced_.find(callbackId);
    if (it == pacer.paced_.end()) return;
    std::erase(pacer.waiting_, it->second.get());
    // A callback removing itself is freed when it returns.
    if (it->second->running) it->second->removed = true;
    else pacer.paced_.erase(it);
}

}  // namespace ostrel::opcua_server
