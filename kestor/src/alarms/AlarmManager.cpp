// State, lifecycle, the event callback, queries and configuration.
#include "alarms/AlarmManager.h"

#include <algorithm>
#include <chrono>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "alarms/AlarmConfigReader.h"
#include "alarms/AlarmOutcome.h"
#include "core/AlarmNames.h"
#include "loader/ProviderEntries.h"
#include "platform/LogText.h"

namespace ostrel::core {

// Starts and stops the alarm manager, delivers what its changes produced, answers queries and
// installs new limit configurations. Construction reads the journal before the writer and timer
// threads exist; destruction ends the timer, then the writer. A configuration change is made under
// stateLock_ and gathered in an Outcome, which finish() logs and passes to the event callback once
// the lock is released. Queries take that lock shared and hand out copies or counts.
std::string alarmLogText(std::string_view text) {
    constexpr std::size_t kMax = 200;
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) continue;
        // Tested only when another printable byte arrives, so a text of exactly 200 bytes comes
        // back whole. Past that, trailing continuation bytes and their lead byte are removed so
        // that no partial UTF-8 character stands before the dots: 198 ASCII bytes, a two-byte
        // letter and more text give the 198 bytes plus the dots.
        if (out.size() == kMax) {
            while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
            if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
            return out + "...";
        }
        out.push_back(c);
    }
    return out;
}

AlarmManager::AlarmManager(const std::string& dbPath) : AlarmManager(dbPath, Options{}) {}

AlarmManager::AlarmManager(const std::string& dbPath, Options options)
    : clocks_(std::move(options.clocks)), maxQueuedWrites_(std::max<std::size_t>(options.maxQueuedJournalWrites, 1)) {
    openJournal(dbPath);
    // The journal and the shelves are read before the writer thread starts, so no queued write can
    // be under way meanwhile.
    pendingOpenRows_ = loadJournal(-1, 0, 0, true);
    if (!pendingOpenRows_.empty())
        spdlog::info("[AlarmManager] {} open journal row(s) from a previous run await the alarm configuration.",
                     pendingOpenRows_.size());
    loadShelves();

    writerRunning_ = true;
    writerThread_ = std::thread([this] { writerLoop(); });
    spdlog::info("[AlarmManager] DB writer thread started.");
    if (options.runDelayTimer) {
        timerRunning_ = true;
        try {
            timerThread_ = std::thread([this] { delayTimerLoop(); });
        } catch (...) {
            timerRunning_ = false;
            {
                std::lock_guard l(queueMutex_);
                writerRunning_ = false;
            }
            queueCv_.notify_all();
            // A constructor that throws gets no destructor call, and destroying a joinable
            // std::thread terminates the process, so the writer is stopped and joined before the
            // exception goes on.
            writerThread_.join();
            throw;
        }
        spdlog::info("[AlarmManager] Delay timer thread started.");
    }
}

AlarmManager::~AlarmManager() {
    // The timer ends first because its passes commit delays and end shelves, which queue journal
    // writes; the writer must still be there to take them.
    timerRunning_ = false;
    {
        std::lock_guard l(timerMutex_);
        timerCv_.notify_all();
    }
    if (timerThread_.joinable()) {
        timerThread_.join();
        spdlog::info("[AlarmManager] Delay timer thread stopped.");
    }
    {
        std::lock_guard l(queueMutex_);
        writerRunning_ = false;
    }
    queueCv_.notify_all();
    if (writerThread_.joinable()) {
        writerThread_.join();
        spdlog::info("[AlarmManager] DB writer thread stopped.");
    }
}

std::int64_t AlarmManager::systemNow() const {
    if (clocks_.systemTicks) return clocks_.systemTicks();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() /
           100;
}

std::int64_t AlarmManager::monotonicNow() const {
    if (clocks_.monotonicNs) return clocks_.monotonicNs();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs with no lock of the manager held. A throwing callback is logged and
// never reaches the thread that made the change.
void AlarmManager::finish(Outcome& outcome) {
    if (outcome.wakeTimer) wakeDelayTimer();
    for (auto& step : outcome.steps) {
        if (!step.event) {
            // The text is passed as an argument, not as the format, so braces in a tag path are
            // printed as they stand.
            spdlog::log(step.level, "{}", step.text);
            continue;
        }
        if (!outcome.callback) continue;
        try {
            outcome.callback(*step.event);
        } catch (const std::exception& e) {
            spdlog::error("[AlarmManager] Event callback failed for {} ({}): {}",
                          platform::sanitizedForLog(step.event->tagPath),
                          platform::sanitizedForLog(step.event->limitKey), platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[AlarmManager] Event callback failed for {} ({}): unknown exception",
                          platform::sanitizedForLog(step.event->tagPath),
                          platform::sanitizedForLog(step.event->limitKey));
        }
    }
}

void AlarmManager::setEventCallback(EventCallback callback) {
    std::unique_lock lock(stateLock_);
    if (!callback) {
        eventCallback_ = {};
        return;
    }
    // The wrapper looks up the shelf at delivery, so the callback sees the shelving of that
    // moment, not of the change. It locks stateLock_ itself and would deadlock if called with that
    // lock held exclusively; the shared lock is released before the inner callback runs, which may
    // therefore query the manager.
    eventCallback_ = [this, callback = std::move(callback)](const AlarmRecord& record) {
        AlarmRecord copy = record;
        {
            std::shared_lock shared(stateLock_);
            applyShelfInfo(copy);
        }
        callback(copy);
    };
}

std::vector<AlarmRecord> AlarmManager::getActiveAlarms(bool includeShelved) {
    std::vector<AlarmRecord> out;
    std::shared_lock lock(stateLock_);
    out.reserve(liveAlarms_.size());
    // Cleared alarms that still await acknowledgement stay in this list with active false, and are
    // returned too.
    for (const auto& [key, record] : liveAlarms_) {
        AlarmRecord copy = record;
        applyShelfInfo(copy);
        if (!copy.shelved || includeShelved) out.push_back(std::move(copy));
    }
    return out;
}

std::optional<TagAlarmConfig> AlarmManager::getAlarmConfig(const std::string& fullPath) {
    std::shared_lock lock(stateLock_);
    auto it = configs_.find(fullPath);
    if (it == configs_.end()) return std::nullopt;
    return it->second;
}

bool AlarmManager::hasAlarmConfig(const std::string& fullPath) {
    std::shared_lock lock(stateLock_);
    auto it = configs_.find(fullPath);
    return it != configs_.end() && it->second.anyEnabled();
}

std::vector<std::string> AlarmManager::configuredTagPaths() {
    std::vector<std::string> out;
    std::shared_lock lock(stateLock_);
    for (const auto& [path, config] : configs_)
        if (config.anyEnabled()) out.push_back(path);
    return out;
}

AlarmFolderSummary AlarmManager::folderSummary(const AlarmFolder& folder, const TagFilter& filter) {
    AlarmFolderSummary summary;
    std::shared_lock lock(stateLock_);
    const auto count = [&](const std::string& key, const AlarmRecord& r) {
        // The key prefix is only a coarse match: "[A]Line1" also reaches keys under "[A]Line10",
        // so the path itself is tested against the folder.
        if (!alarmFolderContains(folder, r.tagPath)) return;
        // Runs with stateLock_ held shared, so the filter must not call back into the manager.
        if (filter && !filter(r.tagPath)) return;
        if (shelves_.contains(key)) return;
        const auto p = static_cast<std::int32_t>(r.priority);
        if (p < 0 || p > 4) return;
        if (r.active) {
            ++summary.active[p];
            if (r.state == AlarmState::Unacknowledged) ++summary.activeUnacked[p];
        } else if (r.state == AlarmState::Unacknowledged) {
            ++summary.clearedUnacked[p];
        }
    };
    const auto countPrefix = [&](const std::string& prefix) {
        for (auto it = liveAlarms_.lower_bound(prefix); it != liveAlarms_.end() && it->first.starts_with(prefix); ++it)
            count(it->first, it->second);
    };
    if (!folder.allProviders) {
        countPrefix("[" + folder.provider + "]" + folder.folder);
    } else if (!folder.folder.empty()) {
        // One prefix per provider: the live list is ordered by key, so each
        // provider's keys form one run.
        auto it = liveAlarms_.begin();
        while (it != liveAlarms_.end()) {
            const auto close = it->first.find(']');
            if (close == std::string::npos) {
                ++it;
                continue;
            }
            std::string providerPart = it->first.substr(0, close + 1);
            countPrefix(providerPart + folder.folder);
            // '^' is the character right after ']', so "[A^" sorts behind every key that starts
            // with "[A]", and lower_bound lands on the next provider without walking the rest.
            providerPart.back() = '^';
            it = liveAlarms_.lower_bound(providerPart);
        }
    } else {
        for (const auto& [key, record] : liveAlarms_) count(key, record);
    }
    return summary;
}

void AlarmManager::wakeDelayTimer() {
    // timerMutex_ comes before stateLock_ in the lock order, so code holding stateLock_ must not
    // call this; it sets wakeTimer in its Outcome and finish() makes the call.
    std::lock_guard l(timerMutex_);
    ++timerWakeCount_;
    timerCv_.notify_all();
}

std::vector<std::string> AlarmManager::applyConfig(const nlohmann::json& document) {
    // A document without providers leaves the installed limits alone instead of dropping them all.
    if (loader::forEachProvider(document, [](const loader::ConfiguredProvider&) {}) == 0) return {};
    CollectedAlarmConfigs collected = collectAlarmConfigs(document);

    std::vector<std::string> dropped;
    std::vector<std::string> changed;
    Outcome out;
    {
        std::unique_lock lock(stateLock_);
        for (const auto& [path, config] : configs_)
            if (!collected.configs.contains(path)) dropped.push_back(path);
        for (const auto& [path, config] : collected.configs) {
            if (!config.anyEnabled()) continue;
            const auto before = configs_.find(path);
            if (before == configs_.end() || !(before->second == config)) changed.push_back(path);
        }
        configs_ = std::move(collected.configs);
        clearDisabledLimits(out);
        // Must follow clearDisabledLimits(): adopt() copies the callback only if an event has been
        // recorded, and finish() skips events when the Outcome has no callback.
        out.adopt(eventCallback_);
    }
    finish(out);
    // suspendEvaluation() takes stateLock_ exclusively, so it has to wait until the block above
    // has released it. With false it cancels the tag's pending delays and clears its limit alarms
    // but leaves a plausibility alarm standing.
    for (const auto& path : dropped) suspendEvaluation(path, false);
    reattachAfterRestart();
    if (collected.loaded > 0 || !dropped.empty())
        spdlog::info("[AlarmManager] Loaded alarm configs for {} tag(s); dropped {}.", collected.loaded,
                     dropped.size());
    return changed;
}

}  // namespace ostrel::core
