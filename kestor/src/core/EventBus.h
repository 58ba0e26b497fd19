#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/PublishMarks.h"
#include "core/StringHash.h"
#include "core/TagValue.h"

namespace ostrel::core {

using SubscriptionId = std::uint64_t;
using TagChangeCallback = std::function<void(const TagChangeEvent&)>;

// Publish/subscribe of tag changes, by tag path or for every change.
// Callbacks run on the publishing thread, outside the bus's lock.
// unsubscribe is quiescent: when it returns, no call of that callback is
// running on another thread and none will start, so its owner may go away.
// (A callback may unsubscribe itself; its own call is then not waited for.)
// A publish shows what it runs in its thread's PublishMarks rather than in
// counts of the subscriptions, so it takes no locked instruction.
class EventBus {
public:
    using PathHash = std::uint64_t (*)(std::string_view) noexcept;
    // Seeded once per process, so subscribers cannot pick colliding paths.
    static std::uint64_t hashPath(std::string_view key) noexcept;

    explicit EventBus(PathHash hash = &EventBus::hashPath);

    SubscriptionId subscribe(std::string_view path, TagChangeCallback callback);
    SubscriptionId subscribeAll(TagChangeCallback callback);
    void unsubscribe(SubscriptionId id);
    void publish(const TagChangeEvent& event) const;
    std::uint64_t subscriberCount() const;

    // Number of distinct paths that have subscribers.
    std::size_t pathKeyCount() const;

private:
    struct Entry {
        explicit Entry(TagChangeCallback cb) : callback(std::move(cb)) {}
        const TagChangeCallback callback;
        std::atomic<int> running{0};  // calls of publishes nested deeper than the marks reach
        std::atomic<bool> removed{false};
    };
    struct Subscription {
        SubscriptionId id;
        std::shared_ptr<Entry> entry;
    };
    // Lists are replaced, never edited, so a publish keeps its snapshot with
    // one reference and never allocates.
    using List = std::shared_ptr<const std::vector<Subscription>>;
    // One path key of the open-addressing table; a slot without a list is free.
    struct Slot {
        std::uint64_t hash = 0;
        std::string key;
        List list;
    };
    struct PathOf {
        std::uint64_t hash;
        std::string key;
    };
    static constexpr std::size_t kFilterSlots = 4096;
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

    static std::shared_ptr<Entry> removeFrom(List& list, SubscriptionId id);
    static void call(Entry& entry, const TagChangeEvent& event);
    static void runMarked(PublishMarks::Level& mark, Entry& entry, const TagChangeEvent& event);
    static void runCounted(Entry& entry, const TagChangeEvent& event);
    void publishCounted(const TagChangeEvent& event, const List& pathList) const;
    static std::size_t filterIndex(std::uint64_t hash) { return static_cast<std::size_t>(hash >> 52); }
    std::size_t findSlot(std::uint64_t hash, std::string_view key) const;
    std::size_t addSlot(std::uint64_t hash, std::string_view key);
    void eraseSlot(std::size_t at);
    void resize(std::size_t capacity);
    List pathListOf(std::string_view key) const;
    void publishGlobalCopy();  // lock_ held exclusive

    const PathHash hash_;
    mutable std::shared_mutex lock_;
    // Linear probing over a power-of-two table, kept at most half full.
    std::vector<Slot> slots_;
    std::atomic<std::size_t> keys_{0};  // changed under the lock; a publish reads it without
    // Path keys per filter slot, read without the lock: a path whose slot
    // counts none has no subscriber, so its publish skips the lock and table.
    std::unique_ptr<std::atomic<std::uint32_t>[]> filter_;
    std::vector<Subscription> globalSubscriptions_;
    // A copy of globalSubscriptions_ that a publish reads without the lock, through global_ and its
    // thread's mark; a replaced copy waits in retired_ until no mark shows it.
    List globalList_;
    std::atomic<const std::vector<Subscription>*> global_{nullptr};
    std::vector<List> retired_;
    std::unordered_map<SubscriptionId, PathOf> pathOfId_;  // path keys of path subscriptions
    SubscriptionId nextSubscriptionId_ = 1;
    std::uint64_t count_ = 0;
};

}  // namespace ostrel::core
