#include "server/FairWorkQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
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
    std::unordered_map<std::string, Caller> callers;
    // Callers with queued work, in the order they get their next turn.
    std::deque<std::string> turns;
    std::size_t queuedTotal = 0;
    std::vector<std::thread> workers;
    bool stopping = false;

    void run() {
        for (;;) {
            std::function<void()> task;
            std::string name;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !turns.empty(); });
                if (stopping) return;
                name = std::move(turns.front());
                turns.pop_front();
                auto& caller = callers.at(name);
                Item item = std::move(caller.queued.front());
                caller.queued.pop_front();
                const bool late = limits.maxWait > Clock::duration::zero() && item.expired &&
                                  limits.now() - item.queuedAt > limits.maxWait;
                task = std::move(late ? item.expired : item.task);
                --queuedTotal;
                // Back of the line for its next task.
                if (!caller.queued.empty()) turns.push_back(name);
            }
            runBackgroundTask(task);
            task = nullptr;
            std::lock_guard lock(mutex);
            if (auto it = callers.find(name); it != callers.end() && --it->second.inFlight == 0)
                callers.erase(it);
        }
    }
};

void runBackgroundTask(const std::function<void()>& task) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        spdlog::error("[RestServer] A background request task threw: {}", e.what());
    } catch (...) {
        spdlog::error("[RestServer] A background request task threw.");
    }
}

FairWorkQueue::FairWorkQueue(Limits limits) : state_(std::make_unique<State>(limits)) {}

FairWorkQueue::~FairWorkQueue() { stop(); }

FairWorkQueue::Admission FairWorkQueue::post(const std::string& caller, std::function<void()> task,
                                             std::function<void()> expired) {
    auto& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return Admission::Stopping;
        if (s.queuedTotal >= s.limits.total) return Admission::Full;
        auto& entry = s.callers[caller];
        if (entry.inFlight >= s.limits.perCaller) return Admission::CallerFull;
        if (s.workers.empty())
            for (std::size_t i = 0; i < s.limits.workers; ++i) s.workers.emplace_back([&s] { s.run(); });
        if (entry.queued.empty()) s.turns.push_back(caller);
        entry.queued.push_back({std::move(task), std::move(expired), s.limits.now()});
        ++entry.inFlight;
        ++s.queuedTotal;
    }
    s.wake.notify_one();
    return Admission::Queued;
}

void FairWorkQueue::stop() {
    auto& s = *state_;
    std::vector<std::thread> workers;
    std::deque<State::Item> dropped;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        for (auto& [name, caller] : s.callers) {
            caller.inFlight -= caller.queued.size();
            for (auto& t : caller.queued) dropped.push_back(std::move(t));
            caller.queued.clear();
        }
        s.turns.clear();
        s.queuedTotal = 0;
        workers.swap(s.workers);
    }
    s.wake.notify_all();
    // Outside the lock: a dropped task's captures may answer or free anything.
    dropped.clear();
    for (auto& t : workers)
        if (t.joinable()) t.join();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.callers, [](const auto& entry) { return entry.second.inFlight == 0; });
    s.stopping = false;
}

}  // namespace ostrel::api
