#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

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
class EventBus {
public:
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
        std::atomic<int> running{0};
        std::atomic<bool> removed{false};
    };
    struct Subscription {
        SubscriptionId id;
        std::shared_ptr<Entry> entry;
    };
    // Lists are replaced, never edited, so a publish keeps its snapshot with
    // one reference and never allocates.
    using List = std::shared_ptr<const std::vector<Subscription>>;

    static std::shared_ptr<Entry> removeFrom(List& list, SubscriptionId id);
    static void run(Entry& entry, const TagChangeEvent& event);

    mutable std::shared_mutex lock_;
    StringMap<List> pathSubscriptions_;
    List globalSubscriptions_;
    std::unordered_map<SubscriptionId, std::string> pathOfId_;  // path keys of path subscriptions
    SubscriptionId nextSubscriptionId_ = 1;
    std::uint64_t count_ = 0;
};

}  // namespace ostrel::core
