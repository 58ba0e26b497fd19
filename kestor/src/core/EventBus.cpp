#include "core/EventBus.h"

#include <algorithm>
#include <mutex>

#include <spdlog/spdlog.h>

#include "core/ProbedTable.h"
#include "core/SeededHash.h"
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

// The subscriptions whose callbacks this thread is inside beyond its marks' levels, innermost last.
thread_local std::vector<const void*> runningHere;

}  // namespace

std::uint64_t EventBus::hashPath(std::string_view key) noexcept { return seededHash(key); }

EventBus::EventBus(PathHash hash)
    : hash_(hash), filter_(std::make_unique<std::atomic<std::uint32_t>[]>(kFilterSlots)) {
    PublishMarks::prepare();
}

std::size_t EventBus::findSlot(std::uint64_t hash, std::string_view key) const {
    if (slots_.empty()) return kNotFound;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& s = slots_[at];
        if (!s.list) return kNotFound;
        if (s.hash == hash && s.key == key) return at;
    }
}

void EventBus::resize(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    const std::size_t mask = capacity - 1;
    for (auto& s : old) {
        if (!s.list) continue;
        std::size_t at = s.hash & mask;
        while (slots_[at].list) at = (at + 1) & mask;
        slots_[at] = std::move(s);
    }
}

// The key must be absent; its slot is returned without a list yet, so the
// caller fills it before the lock is released.
std::size_t EventBus::addSlot(std::uint64_t hash, std::string_view key) {
    if ((keys_ + 1) * 2 > slots_.size()) resize(std::max<std::size_t>(16, slots_.size() * 2));
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].list) at = (at + 1) & mask;
    slots_[at].hash = hash;
    slots_[at].key = std::string(key);
    ++keys_;
    filter_[filterIndex(hash)].fetch_add(1, std::memory_order_release);
    return at;
}

void EventBus::eraseSlot(std::size_t at) {
    filter_[filterIndex(slots_[at].hash)].fetch_sub(1, std::memory_order_release);
    --keys_;
    eraseProbedSlot(slots_, at, [](const Slot& s) { return s.list != nullptr; });
    // A table left mostly empty by client paths gives its memory back.
    if (slots_.size() > 16 && keys_ * 8 < slots_.size()) resize(slots_.size() / 2);
}

SubscriptionId EventBus::subscribe(std::string_view path, TagChangeCallback callback) {
    auto cb = std::make_shared<Entry>(std::move(callback));
    SubscriptionId id;
    withKey(path, [&](std::string_view key) {
        const std::uint64_t hash = hash_(key);
        std::unique_lock l(lock_);
        id = nextSubscriptionId_++;
        std::size_t at = findSlot(hash, key);
        auto next = at != kNotFound ? std::make_shared<std::vector<Subscription>>(*slots_[at].list)
                                    : std::make_shared<std::vector<Subscription>>();
        next->push_back({id, cb});
        if (at == kNotFound) at = addSlot(hash, key);
        slots_[at].list = std::move(next);
        pathOfId_.emplace(id, PathOf{hash, std::string(key)});
        ++count_;
        spdlog::debug("[EventBus] New subscription (ID: {}) for path: {}", id, platform::sanitizedForLog(path));
    });
    return id;
}

void EventBus::publishGlobalCopy() {
    List next = globalSubscriptions_.empty() ? nullptr : std::make_shared<const std::vector<Subscription>>(globalSubscriptions_);
    retired_.reserve(retired_.size() + 1);
    global_.store(next.get(), std::memory_order_release);
    if (globalList_) retired_.push_back(std::move(globalList_));
    globalList_ = std::move(next);
    // A publish that still reads a replaced copy (this thread's own too) keeps it until it leaves.
    PublishMarks::heavyBarrier();
    std::erase_if(retired_, [](const List& list) { return !PublishMarks::marked(list.get(), true); });
}

SubscriptionId EventBus::subscribeAll(TagChangeCallback callback) {
    auto cb = std::make_shared<Entry>(std::move(callback));
    std::unique_lock l(lock_);
    SubscriptionId id = nextSubscriptionId_++;
    globalSubscriptions_.push_back({id, std::move(cb)});
    try {
        publishGlobalCopy();
    } catch (...) {
        globalSubscriptions_.pop_back();
        throw;
    }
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
            if (const auto at = findSlot(p->second.hash, p->second.key); at != kNotFound) {
                removed = removeFrom(slots_[at].list, id);
                // A key without subscribers is dropped, so client-chosen paths cannot pile up.
                if (!slots_[at].list) eraseSlot(at);
            }
            pathOfId_.erase(p);
        } else if (auto it = std::find_if(globalSubscriptions_.begin(), globalSubscriptions_.end(),
                                          [id](const Subscription& s) { return s.id == id; });
                   it != globalSubscriptions_.end()) {
            removed = it->entry;
            globalSubscriptions_.erase(it);
            publishGlobalCopy();
        }
        if (!removed) {
            spdlog::warn("[EventBus] Attempted to unsubscribe non-existent ID: {}", id);
            return;
        }
        --count_;
        removed->removed.store(true);
    }
    spdlog::debug("[EventBus] Subscription ID {} removed.", id);
    // Publishes that took their list before the removal may still be in the callback: wait for
    // them, except for this thread's own calls.
    PublishMarks::waitForCallsElsewhere(removed.get());
    const auto own = static_cast<int>(std::count(runningHere.begin(), runningHere.end(), removed.get()));
    for (int now = removed->running.load(); now > own; now = removed->running.load()) removed->running.wait(now);
}

// Inlined: each subscriber of each change passes here.
[[gnu::always_inline]] inline void EventBus::call(Entry& entry, const TagChangeEvent& event) {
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

// The mark is set before the removal flag is read, and cleared once the call is over: an
// unsubscribe that set the flag before it reads the marks either finds this call or stops it.
[[gnu::always_inline]] inline void EventBus::runMarked(PublishMarks::Level& mark, Entry& entry,
                                                      const TagChangeEvent& event) {
    mark.callback.store(&entry, std::memory_order_relaxed);
    struct Leave {
        PublishMarks::Level& m;
        ~Leave() {
            m.callback.store(nullptr, std::memory_order_release);
            PublishMarks::leftCallback();
        }
    } leave{mark};
    PublishMarks::lightBarrier();
    if (!entry.removed.load(std::memory_order_relaxed)) call(entry, event);
}

void EventBus::runCounted(Entry& entry, const TagChangeEvent& event) {
    entry.running.fetch_add(1);
    struct Leave {
        Entry& e;
        ~Leave() {
            runningHere.pop_back();
            // Every leave wakes a remover: one inside a call of its own waits for the count to
            // fall to its own calls, not to zero.
            e.running.fetch_sub(1);
            if (e.removed.load()) e.running.notify_all();
        }
    };
    runningHere.push_back(&entry);
    Leave leave{entry};
    if (!entry.removed.load()) call(entry, event);
}

EventBus::List EventBus::pathListOf(std::string_view key) const {
    const std::uint64_t hash = hash_(key);
    if (filter_[filterIndex(hash)].load(std::memory_order_acquire) == 0) return nullptr;
    std::shared_lock l(lock_);
    const auto at = findSlot(hash, key);
    return at == kNotFound ? nullptr : slots_[at].list;
}

// Publishes nested deeper than the marks reach hold their lists and count their calls.
void EventBus::publishCounted(const TagChangeEvent& event, const List& pathList) const {
    List globals;
    {
        std::shared_lock l(lock_);
        globals = globalList_;
    }
    if (pathList)
        for (const auto& s : *pathList) runCounted(*s.entry, event);
    if (globals)
        for (const auto& s : *globals) runCounted(*s.entry, event);
}

void EventBus::publish(const TagChangeEvent& event) const {
    // Without any path subscription the path is not even hashed; the filter then skips the lock
    // and table for most paths nobody subscribes to; the global subscribers are read without it.
    List pathList;
    if (keys_.load(std::memory_order_acquire) != 0)
        withKey(event.fullPath, [&](std::string_view key) { pathList = pathListOf(key); });
    PublishMarks& marks = PublishMarks::here();
    const std::size_t level = marks.depth;
    if (level >= PublishMarks::kLevels) [[unlikely]]
        return publishCounted(event, pathList);
    PublishMarks::Level& mark = marks.levels[level];
    marks.depth = level + 1;
    struct Leave {
        PublishMarks& marks;
        PublishMarks::Level& mark;
        ~Leave() {
            mark.list.store(nullptr, std::memory_order_release);
            --marks.depth;
        }
    } leave{marks, mark};
    // The copy read is marked, then read again: one replaced in between is not freed while marked.
    const std::vector<Subscription>* globals = global_.load(std::memory_order_acquire);
    while (globals) {
        mark.list.store(globals, std::memory_order_relaxed);
        PublishMarks::lightBarrier();
        const auto* now = global_.load(std::memory_order_acquire);
        if (now == globals) break;
        // No list left to read: a mark kept of the freed one could match whatever is made there
        // next, such as a subscription that a remover then waits for.
        if (!now) mark.list.store(nullptr, std::memory_order_relaxed);
        globals = now;
    }
    if (pathList)
        for (const auto& s : *pathList) runMarked(mark, *s.entry, event);
    if (globals)
        for (const auto& s : *globals) runMarked(mark, *s.entry, event);
}

std::uint64_t EventBus::subscriberCount() const {
    std::shared_lock l(lock_);
    return count_;
}

std::size_t EventBus::pathKeyCount() const {
    std::shared_lock l(lock_);
    return keys_;
}

}  // namespace ostrel::core
