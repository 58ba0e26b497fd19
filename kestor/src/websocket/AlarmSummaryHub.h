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
// Lock order: the server's clients lock, then this hub's mutex, then the
// alarm manager's lock inside the summary function. The summary function and
// the send callables must never call back into the hub.
class AlarmSummaryHub {
public:
    using Connection = const void*;
    using SummaryFunction = std::function<core::AlarmFolderSummary(const core::AlarmFolder&, bool publicOnly)>;
    using Clock = std::function<std::int64_t()>;
    using Send = std::function<void(const std::string&)>;

    explicit AlarmSummaryHub(SummaryFunction summary = {}, Clock clock = {});

    void subscribe(Connection connection, const std::string& id, const std::string& path,
                   const core::AlarmFolder& folder, bool publicOnly, Send send);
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
    };
    using PassCache = std::map<std::pair<std::string, bool>, core::AlarmFolderSummary>;

    void refresh(const Key& key, Subscription& sub, PassCache& cache);
    void erase(std::map<Key, Subscription>::iterator it);
    std::int64_t now() const;

    SummaryFunction summary_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::map<Key, Subscription> subscriptions_;
    std::unordered_map<std::string, std::set<Key>> byFolderKey_;
};

}  // namespace ostrel::api
