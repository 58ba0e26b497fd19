#include "core/EventBus.h"

#include <algorithm>
#include <mutex>

#include <spdlog/spdlog.h>

#include "core/TagPath.h"
#include "platform/LogText.h"

namespace ostrel::core {
namespace {

// A provider part holding a lower-case letter is normalised; any other text is
// its own key, so the common upper-case path needs no new string.
bool needsNormalising(std::string_view text) {
    if (text.empty() || text.front() != '[') return false;
    auto close = text.find(']');
    return close != std::string_view::npos && hasLowerAscii(text.substr(1, close - 1));
}

template <class F>
void withKey(std::string_view text, F&& f) {
    if (needsNormalising(text)) {
        std::string key = normalizeTagPath(text);
        f(std::string_view(key));
    } else {
        f(text);
    }
}

// The subscriptions whose callbacks this thread is inside, innermost last.
thread_local std::vector<const void*> runningHere;

}  // namespace

SubscriptionId EventBus::subscribe(std::string_view path, TagChangeCallback callback) {
    auto cb = std::make_shared<Entry>(std::move(callback));
    SubscriptionId id;
    withKey(path, [&](std::string_view key) {
        std::unique_lock l(lock_);
        id = nextSubscriptionId_++;
        auto it = pathSubscriptions_.find(key);
        if (it == pathSubscriptions_.end()) it = pathSubscriptions_.emplace(std::string(key), nullptr).first;
        auto next = it->second ? std::make_shared<std::vector<Subscription>>(*it->second)
                               : std::make_shared<std::vector<Subscription>>();
        next->push_back({id, cb});
        it->second = std::move(next);
        pathOfId_.emplace(id, it->first);
        ++count_;
        spdlog::debug("[EventBus] New subscription (ID: {}) for path: {}", id, platform::sanitizedForLog(path));
    });
    return id;
}

SubscriptionId EventBus::subscribeAll(TagChangeCallback callback) {
    auto cb = std::make_shared<Entry>(std::move(callback));
    std::unique_lock l(lock_);
    SubscriptionId id = nextSubscriptionId_++;
    auto next = globalSubscriptions_ ? std::make_shared<std::vector<Subscription>>(*globalSubscriptions_)
                                     : std::make_shared<std::vector<Subscription>>();
    next->push_back({id, std::move(cb)});
    globalSubscriptions_ = std::move(next);
    ++count_;
    spdlog::debug("[EventBus] New global subscription registered (ID: {})", id);
    return id;
}

std::shared_ptr<EventBus::Entry> EventBus::removeFrom(List& list, SubscriptionId id) {
    if (!list) return nullptr;
    std::shared_ptr<Entry> removed;
    auto next = std::make_shared<std::vector<Subscription>>();
    next->reserve(list->size());
    for (const auto& s : *list) {
        if (s.id != id) next->push_back(s);
        else removed = s.entry;
    }
    if (!removed) return nullptr;
    list = next->empty() ? nullptr : List(std::move(next));
    return removed;
}

void EventBus::unsubscribe(SubscriptionId id) {
    std::shared_ptr<Entry> removed;
    {
        std::unique_lock l(lock_);
        if (auto p = pathOfId_.find(id); p != pathOfId_.end()) {
            auto it = pathSubscriptions_.find(p->second);
            if (it != pathSubscriptions_.end()) {
                removed = removeFrom(it->second, id);
                // A key without subscribers is dropped, so client-chosen paths cannot pile up.
                if (!it->second) pathSubscriptions_.erase(it);
            }
            pathOfId_.erase(p);
        } else {
            removed = removeFrom(globalSubscriptions_, id);
        }
        if (!removed) {
            spdlog::warn("[EventBus] Attempted to unsubscribe non-existent ID: {}", id);
            return;
        }
        --count_;
        removed->removed.store(true);
    }
    spdlog::debug("[EventBus] Subscription ID {} removed.", id);
    // Publishes that took their snapshot before the removal may still be in
    // the callback: wait for them, except for this thread's own call.
    const auto own = static_cast<int>(std::count(runningHere.begin(), runningHere.end(), removed.get()));
    for (int now = removed->running.load(); now > own; now = removed->running.load()) removed->running.wait(now);
}

void EventBus::run(Entry& entry, const TagChangeEvent& event) {
    entry.running.fetch_add(1);
    struct Leave {
        Entry& e;
        ~Leave() {
            runningHere.pop_back();
            if (e.running.fetch_sub(1) == 1 && e.removed.load()) e.running.notify_all();
        }
    };
    runningHere.push_back(&entry);
    Leave leave{entry};
    if (entry.removed.load()) return;
    // One failing subscriber must not keep the change from the others.
    try {
        entry.callback(event);
    } catch (const std::exception& e) {
        spdlog::error("[EventBus] Callback exception during publish for {}: {}",
                      platform::sanitizedForLog(event.fullPath), platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[EventBus] Callback exception during publish for {}: {}",
                      platform::sanitizedForLog(event.fullPath), "unknown exception");
    }
}

void EventBus::publish(const TagChangeEvent& event) const {
    List pathList, globalList;
    withKey(event.fullPath, [&](std::string_view key) {
        std::shared_lock l(lock_);
        if (!pathSubscriptions_.empty())
            if (auto it = pathSubscriptions_.find(key); it != pathSubscriptions_.end()) pathList = it->second;
        globalList = globalSubscriptions_;
    });
    for (const List* list : {&pathList, &globalList}) {
        if (!*list) continue;
        for (const auto& s : **list) run(*s.entry, event);
    }
}

std::uint64_t EventBus::subscriberCount() const {
    std::shared_lock l(lock_);
    return count_;
}

std::size_t EventBus::pathKeyCount() const {
    std::shared_lock l(lock_);
    return pathSubscriptions_.size();
}

}  // namespace ostrel::core
