#include "websocket/AlarmSummaryHub.h"

#include <chrono>

#include <json/json.h>

namespace ostrel::api {

namespace {

constexpr std::string_view kPrefix = "[@ALARMS]";

Json::Value countsJson(const std::array<std::int32_t, 5>& counts) {
    Json::Value a(Json::arrayValue);
    for (auto c : counts) a.append(c);
    return a;
}

}  // namespace

bool isAlarmSummaryPath(std::string_view path) {
    return path.size() >= kPrefix.size() && path.starts_with(kPrefix);
}

std::optional<core::AlarmFolder> parseAlarmSummaryPath(std::string_view path) {
    if (!isAlarmSummaryPath(path)) return std::nullopt;
    return core::parseAlarmFolder(path.substr(kPrefix.size()));
}

std::string buildAlarmSummaryUpdate(const std::string& id, const std::string& path,
                                    const core::AlarmFolderSummary& summary, std::int64_t timestampMs) {
    // Members are written in the documented order, so the text is built by hand
    // around jsoncpp-escaped pieces.
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    const auto str = [&](const std::string& s) { return Json::writeString(b, Json::Value(s)); };
    std::string out = "{\"id\":" + str(id) + ",\"path\":" + str(path) +
                      ",\"quality\":\"Good\",\"timestamp\":" + std::to_string(timestampMs) +
                      ",\"type\":\"tagUpdate\",\"value\":{\"active\":" + Json::writeString(b, countsJson(summary.active)) +
                      ",\"activeUnacked\":" + Json::writeString(b, countsJson(summary.activeUnacked)) +
                      ",\"clearedUnacked\":" + Json::writeString(b, countsJson(summary.clearedUnacked)) + "}}";
    return out;
}

AlarmSummaryHub::AlarmSummaryHub(SummaryFunction summary, Clock clock)
    : summary_(std::move(summary)), clock_(std::move(clock)) {}

std::int64_t AlarmSummaryHub::now() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void AlarmSummaryHub::refresh(const Key& key, Subscription& sub, PassCache& cache) {
    const auto cacheKey = std::make_pair(sub.folderKey, sub.publicOnly);
    auto it = cache.find(cacheKey);
    if (it == cache.end()) {
        core::AlarmFolderSummary s = summary_ ? summary_(sub.folder, sub.publicOnly) : core::AlarmFolderSummary{};
        it = cache.emplace(cacheKey, s).first;
    }
    if (sub.sent && sub.last == it->second) return;
    sub.last = it->second;
    sub.sent = true;
    if (sub.send) sub.send(buildAlarmSummaryUpdate(key.second, sub.path, sub.last, now()));
}

void AlarmSummaryHub::erase(std::map<Key, Subscription>::iterator it) {
    auto idx = byFolderKey_.find(it->second.folderKey);
    if (idx != byFolderKey_.end()) {
        idx->second.erase(it->first);
        if (idx->second.empty()) byFolderKey_.erase(idx);
    }
    subscriptions_.erase(it);
}

void AlarmSummaryHub::subscribe(Connection connection, const std::string& id, const std::string& path,
                                const core::AlarmFolder& folder, bool publicOnly, Send send) {
    std::lock_guard lock(mutex_);
    Key key{connection, id};
    if (auto it = subscriptions_.find(key); it != subscriptions_.end()) erase(it);
    Subscription sub;
    sub.path = path;
    sub.folder = folder;
    sub.folderKey = core::alarmFolderKey(folder);
    sub.publicOnly = publicOnly;
    sub.send = std::move(send);
    auto [it, inserted] = subscriptions_.emplace(key, std::move(sub));
    byFolderKey_[it->second.folderKey].insert(key);
    PassCache cache;
    refresh(it->first, it->second, cache);
}

bool AlarmSummaryHub::unsubscribe(Connection connection, const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = subscriptions_.find(Key{connection, id});
    if (it == subscriptions_.end()) return false;
    erase(it);
    return true;
}

std::vector<std::pair<std::string, std::string>> AlarmSummaryHub::removeConnection(Connection connection) {
    std::vector<std::pair<std::string, std::string>> ended;
    std::lock_guard lock(mutex_);
    auto it = subscriptions_.lower_bound(Key{connection, std::string()});
    while (it != subscriptions_.end() && it->first.first == connection) {
        auto next = std::next(it);
        ended.emplace_back(it->first.second, it->second.path);
        erase(it);
        it = next;
    }
    return ended;
}

bool AlarmSummaryHub::hasSubscription(Connection connection, const std::string& id) const {
    std::lock_guard lock(mutex_);
    return subscriptions_.contains(Key{connection, id});
}

std::size_t AlarmSummaryHub::countForConnection(Connection connection) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto it = subscriptions_.lower_bound(Key{connection, std::string()});
         it != subscriptions_.end() && it->first.first == connection; ++it)
        ++n;
    return n;
}

void AlarmSummaryHub::onAlarmChanged(const std::string& fullPath) {
    const auto keys = core::alarmFolderKeysForTag(fullPath);
    std::lock_guard lock(mutex_);
    if (subscriptions_.empty()) return;
    PassCache cache;
    for (const auto& folderKey : keys) {
        auto idx = byFolderKey_.find(folderKey);
        if (idx == byFolderKey_.end()) continue;
        const std::set<Key> members = idx->second;
        for (const auto& key : members) {
            auto it = subscriptions_.find(key);
            if (it != subscriptions_.end()) refresh(it->first, it->second, cache);
        }
    }
}

void AlarmSummaryHub::refreshAll() {
    std::lock_guard lock(mutex_);
    PassCache cache;
    for (auto& [key, sub] : subscriptions_) refresh(key, sub, cache);
}

}  // namespace ostrel::api
