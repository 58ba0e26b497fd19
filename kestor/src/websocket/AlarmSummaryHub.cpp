/*
 * Turns alarm changes into tagUpdate messages for the connections subscribed to the affected
 * folders. Each refresh first takes a pass number and copies its subscriptions into targets under
 * the mutex, then refreshTargets asks for the summaries unlocked, locks again and sends what
 * changed. Subscriptions may be dropped, replaced or refreshed in that gap, so serial and pass
 * numbers decide whether a result still applies. subscriptions_ holds the entries and byFolderKey_
 * indexes their keys, so the two must change together under the mutex.
 */
#include "websocket/AlarmSummaryHub.h"

#include <chrono>

#include <json/json.h>

namespace ostrel::api {

namespace {

constexpr std::string_view kPrefix = "[@ALARMS]";

Json::Value countsJson(const std::array<std::int32_t, 5>& counts) {
    Json::Value a(Json::arrayValue);
    // Position carries the meaning, as no labels are written: {0,2,0,0,1} becomes [0,2,0,0,1].
    for (auto c : counts) a.append(c);
    return a;
}

}  // namespace

bool isAlarmSummaryPath(std::string_view path) {
    return path.size() >= kPrefix.size() && path.starts_with(kPrefix);
}

std::optional<core::AlarmFolder> parseAlarmSummaryPath(std::string_view path) {
    if (!isAlarmSummaryPath(path)) return std::nullopt;
    // The prefix is 9 characters, so "[@ALARMS]Plant/Line1" hands on "Plant/Line1", and a bare
    // prefix hands on empty text for the parser to judge.
    return core::parseAlarmFolder(path.substr(kPrefix.size()));
}

std::string buildAlarmSummaryUpdate(const std::string& id, const std::string& path,
                                    const core::AlarmFolderSummary& summary, std::int64_t timestampMs) {
    // Members are written in the documented order, so the text is built by hand
    // around jsoncpp-escaped pieces.
    Json::StreamWriterBuilder b;
    // Without an empty indentation jsoncpp would spread the count arrays over several lines.
    b["indentation"] = "";
    b["emitUTF8"] = true;
    // Quotes and escapes in one go, so an id such as a"b cannot end its JSON string early.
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

// Copies everything the unlocked part needs, so a target stays valid after its subscription is
// erased.
AlarmSummaryHub::Target AlarmSummaryHub::targetOf(const Key& key, const Subscription& sub) const {
    return {key, sub.serial, sub.folder, sub.folderKey, sub.publicOnly};
}

void AlarmSummaryHub::refreshTargets(const std::vector<Target>& targets, std::uint64_t pass) {
    if (targets.empty()) return;
    // One summary per folder and audience for the whole pass.
    std::map<std::pair<std::string, bool>, core::AlarmFolderSummary> cache;
    // Three targets on one folder, two of them publicOnly, cost two summary calls, not three.
    for (const auto& t : targets) {
        const auto cacheKey = std::make_pair(t.folderKey, t.publicOnly);
        if (!cache.contains(cacheKey))
            cache.emplace(cacheKey, summary_ ? summary_(t.folder, t.publicOnly) : core::AlarmFolderSummary{});
    }
    std::lock_guard lock(mutex_);
    for (const auto& t : targets) {
        auto it = subscriptions_.find(t.key);
        // Gone, taken again meanwhile, or answered by a pass that began after this one.
        if (it == subscriptions_.end() || it->second.serial != t.serial || it->second.answeredAt > pass) continue;
        Subscription& sub = it->second;
        // Noted before the comparison below, so even an unchanged answer shuts out older ones: if
        // pass 8 finds the counts unchanged, a slower pass 7 is still dropped because 8 > 7.
        sub.answeredAt = pass;
        const auto& summary = cache.at(std::make_pair(t.folderKey, t.publicOnly));
        // A new subscription's last holds default counts; sent makes its first summary go out even
        // when it equals them.
        if (sub.sent && sub.last == summary) continue;
        sub.last = summary;
        sub.sent = true;
        // Sent while the mutex is held, so two passes cannot swap their messages between the check
        // and the send.
        if (sub.send) sub.send(buildAlarmSummaryUpdate(t.key.second, sub.path, sub.last, now()));
    }
}

// The caller holds the mutex. The index goes first because its lookup reads the entry that the
// last line destroys.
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
    add(connection, id, path, folder, publicOnly, std::move(send));
    refresh(connection, id);
}

void AlarmSummaryHub::add(Connection connection, const std::string& id, const std::string& path,
                          const core::AlarmFolder& folder, bool publicOnly, Send send) {
    std::lock_guard lock(mutex_);
    Key key{connection, id};
    // emplace would keep an existing entry, so a reused id must be erased first; that also takes
    // its key out of the old folder's index.
    if (auto it = subscriptions_.find(key); it != subscriptions_.end()) erase(it);
    Subscription sub;
    sub.path = path;
    sub.folder = folder;
    sub.folderKey = core::alarmFolderKey(folder);
    sub.publicOnly = publicOnly;
    sub.send = std::move(send);
    // A fresh number makes a refresh still under way for the replaced subscription skip this one.
    sub.serial = ++serials_;
    auto [it, inserted] = subscriptions_.emplace(key, std::move(sub));
    // The folder key is read from the stored entry, since sub has been moved from.
    byFolderKey_[it->second.folderKey].insert(key);
}

void AlarmSummaryHub::refresh(Connection connection, const std::string& id) {
    std::vector<Target> targets;
    std::uint64_t pass = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = subscriptions_.find(Key{connection, id});
        // The subscription may have ended between add and refresh; then nothing is sent.
        if (it == subscriptions_.end()) return;
        pass = ++passes_;
        targets.push_back(targetOf(it->first, it->second));
    }
    refreshTargets(targets, pass);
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
    // An empty id sorts before all others, so this lands on the connection's first entry.
    auto it = subscriptions_.lower_bound(Key{connection, std::string()});
    while (it != subscriptions_.end() && it->first.first == connection) {
        // Taken before erase, which invalidates it.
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
    std::vector<Target> targets;
    std::uint64_t pass = 0;
    {
        std::lock_guard lock(mutex_);
        // Leaves before a pass number is used or a summary asked.
        if (subscriptions_.empty()) return;
        pass = ++passes_;
        for (const auto& folderKey : keys) {
            auto idx = byFolderKey_.find(folderKey);
            if (idx == byFolderKey_.end()) continue;
            for (const auto& key : idx->second)
                if (auto it = subscriptions_.find(key); it != subscriptions_.end())
                    targets.push_back(targetOf(it->first, it->second));
        }
    }
    refreshTargets(targets, pass);
}

void AlarmSummaryHub::refreshAll() {
    std::vector<Target> targets;
    std::uint64_t pass = 0;
    {
        std::lock_guard lock(mutex_);
        pass = ++passes_;
        // Takes all subscriptions, but those already sent with equal counts stay silent.
        for (const auto& [key, sub] : subscriptions_) targets.push_back(targetOf(key, sub));
    }
    refreshTargets(targets, pass);
}

}  // namespace ostrel::api
