// Acknowledge and shelving.
#include <algorithm>
#include <cctype>

#include "alarms/AlarmManager.h"
#include "alarms/AlarmOutcome.h"
#include "core/AlarmNames.h"

namespace ostrel::core {

namespace {

// Counted in bytes of the trimmed text, so a reason written in multi-byte UTF-8 reaches the bound
// with fewer than 500 characters.
constexpr std::size_t kMaxReasonBytes = 500;

// Strips whitespace at both ends. The backward search stops at begin, so a text of blanks alone
// gives begin == end and an empty string. The cast to unsigned char keeps isspace defined for
// bytes above 0x7F.
std::string trimmed(const std::string& text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), space).base();
    return std::string(begin, end);
}

}  // namespace

// Reads shelves_, so the caller holds stateLock_. The shelf fields are written only when a shelf
// matches and are not cleared otherwise: a record without a shelf keeps what it came with.
void AlarmManager::applyShelfInfo(AlarmRecord& record) const {
    if (shelves_.empty()) return;
    auto it = shelves_.find(alarmKey(record.tagPath, record.limitKey));
    if (it == shelves_.end()) return;
    record.shelved = true;
    record.shelvedUntil = it->second.expiresAt;
    record.shelvedBy = it->second.shelvedBy;
    record.shelveReason = it->second.reason;
}

bool AlarmManager::acknowledge(const std::string& alarmId, const std::string& user) {
    Outcome out;
    {
        std::unique_lock lock(stateLock_);
        auto it = std::find_if(liveAlarms_.begin(), liveAlarms_.end(),
                               [&](const auto& entry) { return entry.second.id == alarmId; });
        if (it == liveAlarms_.end()) return false;
        it->second.state = AlarmState::Acknowledged;
        it->second.ackTime = systemNow();
        it->second.ackedBy = user;
        AlarmRecord copy = it->second;
        // An alarm that has already cleared leaves the live map once it is acknowledged; an active
        // one stays with its new state. The copy comes first because the erase destroys the entry,
        // and the queue and the event still need it.
        if (!copy.active) liveAlarms_.erase(it);
        // Queued under the lock, so a clear that follows cannot reach the file first.
        enqueuePersist(UpdateOp{copy});
        out.log(spdlog::level::info, "[AlarmManager] Alarm {} acknowledged by '{}'.", alarmLogText(alarmId),
                alarmLogText(user));
        out.event(std::move(copy));
        out.adopt(eventCallback_);
    }
    // The outcome is filled under stateLock_ but finished after the scope has released it, so
    // nothing finish runs can hold the lock against other callers.
    finish(out);
    return true;
}

ShelveResult AlarmManager::shelve(const std::string& alarmId, const std::string& user, const std::string& reason,
                                  std::int64_t durationMs) {
    // Zero, negative and over-long durations are turned away here, before the tick arithmetic
    // below uses the value.
    if (durationMs <= 0 || durationMs > kMaxShelveMs) return ShelveResult::InvalidDuration;
    const std::string why = trimmed(reason);
    if (why.empty() || why.size() > kMaxReasonBytes) return ShelveResult::InvalidReason;

    Outcome out;
    {
        std::unique_lock lock(stateLock_);
        auto it = std::find_if(liveAlarms_.begin(), liveAlarms_.end(),
                               [&](const auto& entry) { return entry.second.id == alarmId; });
        if (it == liveAlarms_.end()) return ShelveResult::NotFound;
        // The shelf is stored under the live map's key, not the alarm id, so it also covers a
        // later alarm of the same tag and limit. applyShelfInfo looks it up through alarmKey, so
        // the two keys must agree.
        const std::string key = it->first;
        const AlarmRecord& alarm = it->second;
        if (!alarm.active) return ShelveResult::NotActive;
        if (shelves_.contains(key)) return ShelveResult::AlreadyShelved;

        const std::int64_t now = systemNow();
        // Times are ticks of 100 ns, 10,000 to the millisecond: a shelf of 30 minutes, 1,800,000
        // ms, ends 18,000,000,000 ticks after now.
        ShelfEntry shelf{alarm.id, alarm.tagPath, alarm.limitKey, alarm.message, alarm.priority, user, why,
                         now,      now + durationMs * 10'000};
        shelves_.emplace(key, shelf);
        AlarmRecord copy = alarm;
        // The shelf is already in shelves_, so the copy picks up its shelved fields here while the
        // live record stays as it was.
        applyShelfInfo(copy);
        enqueuePersist(ShelveSaveOp{key, shelf});
        enqueuePersist(ShelveLogOp{ShelveLogEntry{0, now, "shelve", alarm.id, alarm.tagPath, alarm.limitKey, user, why,
                                                  durationMs, false}});
        out.wakeTimer = true;
        out.log(spdlog::level::info, "[AlarmManager] Alarm {} ({} {}) shelved by '{}' for {} min: {}", copy.id,
                copy.tagPath, copy.limitKey, alarmLogText(user), durationMs / 60'000, alarmLogText(why));
        out.event(std::move(copy));
        out.adopt(eventCallback_);
    }
    finish(out);
    return ShelveResult::Shelved;
}

bool AlarmManager::unshelve(const std::string& alarmId, const std::string& user) {
    Outcome out;
    {
        std::unique_lock lock(stateLock_);
        // Either id matches: the one the shelf was made with, or that of the live alarm now under
        // the same key, which is the id getShelvedAlarms reports when an alarm has been raised
        // anew.
        auto it = std::find_if(shelves_.begin(), shelves_.end(), [&](const auto& entry) {
            if (entry.second.alarmId == alarmId) return true;
            auto live = liveAlarms_.find(entry.first);
            return live != liveAlarms_.end() && live->second.id == alarmId;
        });
        if (it == shelves_.end()) return false;
        // Shelf and key are copied out because the erase destroys both, and the steps below still
        // use them.
        const ShelfEntry shelf = it->second;
        const std::string key = it->first;
        shelves_.erase(it);
        persistUnshelve(shelf, user, false, systemNow());
        std::optional<AlarmRecord> record;
        if (auto live = liveAlarms_.find(key); live != liveAlarms_.end()) record = live->second;
        announceUnshelve(shelf, user, false, record, out);
        out.adopt(eventCallback_);
    }
    finish(out);
    return true;
}

// Under stateLock_: the shelf row goes and the log row records the end.
void AlarmManager::persistUnshelve(const ShelfEntry& shelf, const std::string& user, bool automatic,
                                   std::int64_t now) {
    enqueuePersist(ShelveDeleteOp{alarmKey(shelf.tagPath, shelf.limitKey)});
    // The log row carries the time really spent on the shelf, while the row from shelve carries
    // the duration asked for: shelved for 60 minutes and lifted after 10, the rows say 60 and 10
    // minutes.
    enqueuePersist(ShelveLogOp{ShelveLogEntry{0, now, "unshelve", shelf.alarmId, shelf.tagPath, shelf.limitKey, user,
                                              shelf.reason, alarmTicksToMs(now - shelf.shelvedAt), automatic}});
}

void AlarmManager::announceUnshelve(const ShelfEntry& shelf, const std::string& user, bool automatic,
                                    const std::optional<AlarmRecord>& record, Outcome& out) {
    out.log(spdlog::level::info, "[AlarmManager] Alarm {} ({} {}) unshelved {}.", shelf.alarmId, shelf.tagPath,
            shelf.limitKey, automatic ? std::string("automatically (time elapsed)") : "by '" + alarmLogText(user) + "'");
    // With no live alarm under the key there is no record to publish, and only the log line goes
    // out.
    if (record) out.event(*record);
}

std::size_t AlarmManager::expireShelves(std::int64_t now) {
    Outcome out;
    std::size_t ended = 0;
    {
        std::unique_lock lock(stateLock_);
        for (auto it = shelves_.begin(); it != shelves_.end();) {
            // The end time itself counts as over: a shelf with expiresAt 1000 stays at now = 999
            // and ends at now = 1000.
            if (it->second.expiresAt > now) {
                ++it;
                continue;
            }
            const ShelfEntry shelf = it->second;
            persistUnshelve(shelf, "system", true, now);
            std::optional<AlarmRecord> record;
            if (auto live = liveAlarms_.find(it->first); live != liveAlarms_.end()) record = live->second;
            // Erased only after the live lookup has used the key; erase returns the next entry, so
            // the loop does not advance by itself.
            it = shelves_.erase(it);
            announceUnshelve(shelf, "system", true, record, out);
            ++ended;
        }
        out.adopt(eventCallback_);
    }
    finish(out);
    return ended;
}

std::vector<ShelfEntry> AlarmManager::getShelvedAlarms() {
    std::vector<ShelfEntry> out;
    {
        std::shared_lock lock(stateLock_);
        out.reserve(shelves_.size());
        for (const auto& [key, shelf] : shelves_) {
            ShelfEntry copy = shelf;
            if (auto live = liveAlarms_.find(key); live != liveAlarms_.end()) copy.alarmId = live->second.id;
            out.push_back(std::move(copy));
        }
    }
    // Soonest to end first, ties by tag path. The sort works on copies, after the shared lock is
    // released.
    std::stable_sort(out.begin(), out.end(), [](const ShelfEntry& a, const ShelfEntry& b) {
        return a.expiresAt != b.expiresAt ? a.expiresAt < b.expiresAt : a.tagPath < b.tagPath;
    });
    return out;
}

}  // namespace ostrel::core
