#include "server/FairWorkQueue.h"
#include "platform/LogText.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

namespace ostrel::api {

struct FairWorkQueue::State {
    using Clock = FairWorkQueue::Clock;

    struct Item {
        std::function<void()> task;
        std::function<void()> expired;
        Clock::time_point queuedAt;
    };
    struct Caller {
        std::deque<Item> queued;
        std::size_t inFlight = 0;  // queued and running
    };

    explicit State(Limits l) : limits(l) {}

    const Limits limits;
    std::mutex mutex;
    std::condition_variable wake;
    // Wakes the reaper: a new task, or the stop.
    std::condition_variable reaperWake;
    std::unordered_map<std::string, Caller> callers;
    // Callers with queued work, in the order they get their next turn.
    std::deque<std::string> turns;
    std::size_t queuedTotal = 0;
    std::vector<std::thread> workers;
    std::thread reaper;
    bool stopping = false;

    bool bounded() const { return limits.maxWait > Clock::duration::zero(); }

    // Queues the item for the caller, under the lock; false, with nothing changed,
    // when memory for it ran out.
    bool enqueue(const std::string& name, Item&& item) {
        std::unordered_map<std::string, Caller>::iterator entry;
        bool added = false;
        bool itemAdded = false;
        try {
            std::tie(entry, added) = callers.try_emplace(name);
            auto& queued = entry->second.queued;
            queued.push_back(std::move(item));
            itemAdded = true;
            // Every caller with queued work holds one turn, and only those do.
            if (queued.size() == 1) turns.push_back(name);
        } catch (const std::bad_alloc&) {
            if (itemAdded) entry->second.queued.pop_back();
            if (added) callers.erase(entry);
            return false;
        }
        ++entry->second.inFlight;
        ++queuedTotal;
        return true;
    }

    bool late(const Item& item, Clock::time_point now) const {
        return bounded() && item.expired && now - item.queuedAt >= limits.maxWait;
    }

    void run() {
        for (;;) {
            std::function<void()> task;
            // The step not taken, freed outside the lock: its captures may answer or free anything.
            std::function<void()> unrun;
            std::string name;
            {
                std::unique_lock lock(mutex);
                auto next = turns.end();
                wake.wait(lock, [&] { return stopping || (next = nextTurn()) != turns.end(); });
                if (stopping) return;
                name = std::move(*next);
                turns.erase(next);
                auto& caller = callers.at(name);
                Item item = std::move(caller.queued.front());
                caller.queued.pop_front();
                // The reaper may not have got to it yet.
                const bool expired = late(item, limits.now());
                task = std::move(expired ? item.expired : item.task);
                unrun = std::move(expired ? item.task : item.expired);
                --queuedTotal;
                // Back of the line for its next task.
                if (!caller.queued.empty()) turns.push_back(name);
            }
            unrun = nullptr;
            runBackgroundTask(task);
            task = nullptr;
            // This worker looks again before it waits: a caller held at its share goes next.
            std::lock_guard lock(mutex);
            if (auto it = callers.find(name); it != callers.end() && --it->second.inFlight == 0)
                callers.erase(it);
        }
    }

    // The first caller in turn below its running share.
    std::deque<std::string>::iterator nextTurn() {
        if (!limits.runningPerCaller) return turns.begin();
        return std::find_if(turns.begin(), turns.end(), [this](const std::string& name) {
            const auto& caller = callers.at(name);
            return caller.inFlight - caller.queued.size() < limits.runningPerCaller;
        });
    }

    // Answers every task that waited its bound out, whether or not a worker is free,
    // so that no client waits past it; sleeps until the next one is due.
    void reap() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            const auto now = limits.now();
            std::vector<std::function<void()>> answers;
            // Freed outside the lock too: their captures may answer or free anything.
            std::vector<std::function<void()>> unrun;
            std::optional<Clock::time_point> next;
            for (auto turn = turns.begin(); turn != turns.end();) {
                const auto entry = callers.find(*turn);
                auto& caller = entry->second;
                const auto before = caller.queued.size();
                std::erase_if(caller.queued, [&](Item& item) {
                    if (late(item, now)) {
                        answers.push_back(std::move(item.expired));
                        unrun.push_back(std::move(item.task));
                        return true;
                    }
                    if (item.expired && (!next || item.queuedAt + limits.maxWait < *next))
                        next = item.queuedAt + limits.maxWait;
                    return false;
                });
                const auto answered = before - caller.queued.size();
                caller.inFlight -= answered;
                queuedTotal -= answered;
                if (!caller.queued.empty()) {
                    ++turn;
                    continue;
                }
                if (caller.inFlight == 0) callers.erase(entry);
                turn = turns.erase(turn);
            }
            if (!answers.empty()) {
                lock.unlock();
                unrun.clear();
                for (const auto& answer : answers) runBackgroundTask(answer);
                answers.clear();
                lock.lock();
                continue;
            }
            if (next)
                reaperWake.wait_for(lock, *next - now);
            else
                reaperWake.wait(lock);
        }
    }
};

void runBackgroundTask(const std::function<void()>& task) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        spdlog::error("[RestServer] A background request task threw: {}", platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[RestServer] A background request task threw.");
    }
}

namespace {

// Out of memory, even the escaped text may not be made.
void logStartFailure(const std::exception& e) noexcept {
    try {
        spdlog::error("[RestServer] Could not start a request worker: {}", platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[RestServer] Could not start a request worker.");
    }
}

}  // namespace

FairWorkQueue::FairWorkQueue(Limits limits) : state_(std::make_unique<State>(limits)) {}

FairWorkQueue::~FairWorkQueue() { stop(); }

FairWorkQueue::Admission FairWorkQueue::post(const std::string& caller, std::function<void()> task,
                                             std::function<void()> expired) {
    auto& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return Admission::Stopping;
        if (s.queuedTotal >= s.limits.total) return Admission::Full;
        if (const auto found = s.callers.find(caller);
            found != s.callers.end() && found->second.inFlight >= s.limits.perCaller)
            return Admission::CallerFull;
        // Refused rather than thrown: the caller still holds its answer and replies busy.
        try {
            // Room first: a started thread that could not be kept would end the process.
            s.workers.reserve(s.limits.workers);
            // Workers already started stay; a later post starts the rest.
            while (s.workers.size() < s.limits.workers) s.workers.push_back(s.limits.spawn([&s] { s.run(); }));
            if (s.bounded() && !s.reaper.joinable()) s.reaper = s.limits.spawn([&s] { s.reap(); });
        } catch (const std::exception& e) {
            logStartFailure(e);
            if (s.workers.empty() || (s.bounded() && !s.reaper.joinable())) return Admission::Full;
        }
        if (!s.enqueue(caller, State::Item{std::move(task), std::move(expired), s.limits.now()})) {
            spdlog::error("[RestServer] Could not queue a request: out of memory; answered busy.");
            return Admission::Full;
        }
    }
    s.wake.notify_one();
    if (s.bounded()) s.reaperWake.notify_one();
    return Admission::Queued;
}

void FairWorkQueue::stop() {
    auto& s = *state_;
    std::vector<std::thread> workers;
    std::thread reaper;
    std::deque<State::Item> left;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        for (auto& [name, caller] : s.callers) {
            caller.inFlight -= caller.queued.size();
            for (auto& t : caller.queued) left.push_back(std::move(t));
            caller.queued.clear();
        }
        s.turns.clear();
        s.queuedTotal = 0;
        workers.swap(s.workers);
        reaper.swap(s.reaper);
    }
    s.wake.notify_all();
    s.reaperWake.notify_all();
    // Outside the lock, and before the running tasks end: a request left queued is
    // answered now, one without an answer is let go; either may free anything.
    for (auto& item : left)
        if (item.expired) runBackgroundTask(item.expired);
    left.clear();
    for (auto& t : workers)
        if (t.joinable()) t.join();
    if (reaper.joinable()) reaper.join();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.callers, [](const auto& entry) { return entry.second.inFlight == 0; });
    s.stopping = false;
}

}  // namespace ostrel::api
