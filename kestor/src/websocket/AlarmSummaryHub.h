#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/AlarmFolder.h"

namespace ostrel::api {

bool isAlarmSummaryPath(std::string_view path);
// The folder after "[@ALARMS]"; nothing when the prefix is missing or the folder is malformed.
std::optional<core::AlarmFolder> parseAlarmSummaryPath(std::string_view path);
std::string buildAlarmSummaryUpdate(const std::string& id, const std::string& path,
                                    const core::AlarmFolderSummary& summary, std::int64_t timestampMs);

// The alarm-summary subscriptions of the WebSocket connections: indexed by
// connection and by folder, resent only when their counts change.
// The summary function (the alarm manager and the tag access policy) is asked
// with no lock of the hub's: the server takes its clients lock and then the
// hub's mutex, so a slow answer would hold every connection. A summary asked
// before another is never sent after it. The summary function and the send
// callables must never call back into the hub.
class AlarmSummaryHub {
public:
    using Connection = const void*;
    using SummaryFunction = std::function<core::AlarmFolderSummary(const core::AlarmFolder&, bool publicOnly)>;
    using Clock = std::function<std::int64_t()>;
    using Send = std::function<void(const std::string&)>;

    explicit AlarmSummaryHub(SummaryFunction summary = {}, Clock clock = {});

    void subscribe(Connection connection, const std::string& id, const std::string& path,
                   const core::AlarmFolder& folder, bool publicOnly, Send send);
    // `subscribe` in two steps: `add` takes the subscription, sending nothing, so a caller
    // holding a lock of its own can send the first summary with `refresh` once it let go.
    void add(Connection connection, const std::string& id, const std::string& path, const core::AlarmFolder& folder,
             bool publicOnly, Send send);
    void refresh(Connection connection, const std::string& id);
    bool unsubscribe(Connection connection, const std::string& id);
    // The (id, path) of each subscription it ended.
    std::vector<std::pair<std::string, std::string>> removeConnection(Connection connection);
    bool hasSubscription(Connection connection, const std::string& id) const;
    std::size_t countForConnection(Connection connection) const;
    void onAlarmChanged(const std::string& fullPath);
    void refreshAll();

private:
    using Key = std::pair<Connection, std::string>;
    struct Subscription {
        std::string path;
        core::AlarmFolder folder;
        std::string folderKey;
        bool publicOnly = false;
        Send send;
        core::AlarmFolderSummary last;
        bool sent = false;
        std::uint64_t serial = 0;    // this subscription, not an earlier one under the same key
        std::uint64_t answeredAt = 0;  // the pass whose summary it holds
    };
    // A subscription to refresh, as it stood when the pass took it.
    struct Target {
        Key key;
        std::uint64_t serial = 0;
        core::AlarmFolder folder;
        std::string folderKey;
        bool publicOnly = false;
    };

    // Taken under the mutex.
    Target targetOf(const Key& key, const Subscription& sub) const;
    // Asks the summaries with the mutex free, then sends each that changed, unless a later pass came first.
    void refreshTargets(const std::vector<Target>& targets, std::uint64_t pass);
    void erase(std::map<Key, Subscription>::iterator it);
    std::int64_t now() const;

    SummaryFunction summary_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::map<Key, Subscription> subscriptions_;
    std::unordered_map<std::string, std::set<Key>> byFolderKey_;
    std::uint64_t serials_ = 0;
    std::uint64_t passes_ = 0;
};

}  // namespace ostrel::api
