/*
 * Decides on a scheduler thread which tags are due for scanning, tells the due listeners, and
 * marks tags Stale or Good by the age of their last read. load installs groups and assignments;
 * each pass then evaluates driven groups, collects due tags, notifies and checks staleness.
 * Methods ending in Locked expect the caller to hold mutex_, which guards groups, assignments,
 * leases, rates and the schedule. Listeners, the evaluator and tag access are called without
 * mutex_; rate changes are therefore queued under it and delivered after it is released.
 */
#include "core/TagGroupManager.h"

#include <algorithm>
#include <chrono>

#include <spdlog/spdlog.h>

#include "core/DeviceTagRegistry.h"
#include "core/TagPath.h"
#include "platform/LogText.h"

namespace ostrel::core {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
// Caps the wait between passes at 250 ms. A new lease or load does not wake the thread, so this
// also bounds how long an idle scheduler takes to notice one.
constexpr std::int64_t kMaxSleepNs = 250 * kNsPerMs;
// Applies to configurations above kLargeConfigurationThreshold; smaller ones rebuild their
// schedule on each pass.
constexpr std::int64_t kRebuildEveryNs = 5'000'000'000;

// Keeps an exception from one callback from reaching the caller, so the remaining listeners are
// still called and the pass goes on.
template <typename F>
void callGuarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        spdlog::error("[TagGroupManager] {} threw: {}", what, platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[TagGroupManager] {} threw a non-standard exception.", what);
    }
}

}  // namespace

// Two time sources with separate uses: the steady one drives the schedule, so setting the wall
// clock does not shift it, and the system ticks are compared with the times of tag reads.
ScanClock ScanClock::real() {
    return ScanClock{
        [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        },
        [] { return nowTicks(); }};
}

TagGroupManager::TagGroupManager(ScanClock clock) : clock_(std::move(clock)) {}

// A std::thread that is still joinable when destroyed ends the program, so the scheduler is joined
// here at the latest.
TagGroupManager::~TagGroupManager() { stop(); }

// Falls back from the assigned group to the loaded "default" and then to the built-in one, which
// also covers calls before the first load. The reference may point into groups_, so it must not be
// used once mutex_ is released.
const TagGroup& TagGroupManager::lookupLocked(const std::string& path) const {
    auto assigned = assignments_.find(path);
    if (assigned != assignments_.end()) {
        auto group = groups_.find(assigned->second);
        if (group != groups_.end()) return group->second;
    }
    auto fallback = groups_.find("default");
    if (fallback != groups_.end()) return fallback->second;
    return TagGroup::builtinDefault();
}

std::int32_t TagGroupManager::rateLocked(const std::string& path) const {
    const auto& group = lookupLocked(path);
    auto lease = leases_.find(path);
    auto driven = drivenFast_.find(group.name);
    // A driven group without a result yet counts as fast, so its tags are scanned at full rate
    // until the first evaluation.
    return group.effectiveRateMs(lease == leases_.end() ? 0 : lease->second,
                                 driven == drivenFast_.end() ? true : driven->second);
}

void TagGroupManager::refreshRateLocked(const std::string& path) {
    const auto rate = rateLocked(path);
    // Set before the early return, so a large configuration rebuilds its schedule even when this
    // tag's rate stays the same.
    dirty_ = true;
    auto it = tagRates_.find(path);
    if (it != tagRates_.end() && it->second == rate) return;
    tagRates_[path] = rate;
    pendingRateChanges_.emplace_back(path, rate);
}

void TagGroupManager::deliverRateChanges() {
    std::vector<std::pair<std::string, std::int32_t>> changes;
    {
        std::lock_guard lock(mutex_);
        // The swap hands the whole batch to one caller, so two threads delivering at once do not
        // announce the same change twice.
        changes.swap(pendingRateChanges_);
    }
    if (changes.empty()) return;
    // Taken before the listeners are copied. In the other order removeListener could return
    // between the copy and the call, and a removed listener would still be called.
    std::shared_lock delivery(deliveryLock_);
    std::vector<RateListener> listeners;
    {
        std::lock_guard lock(listenerMutex_);
        for (const auto& [_, listener] : rateListeners_) listeners.push_back(listener);
    }
    for (const auto& [path, rate] : changes) {
        for (const auto& listener : listeners) callGuarded("Rate listener", [&] { listener(path, rate); });
    }
}

// Replaces groups and assignments but keeps the leases, so a tag held before a reload is still
// held after it. Listeners hear only of tags whose rate differs from the last known one.
void TagGroupManager::load(const TagGroupMap& groups, const TagGroupAssignments& assignments) {
    {
        std::lock_guard lock(mutex_);
        groups_ = groups;
        assignments_.clear();
        dirty_ = true;
        for (const auto& [path, group] : assignments) {
            // Keys must have the normalized form, because the public lookups and lease calls
            // normalize their paths before searching.
            auto normalized = normalizeTagPath(path);
            if (!groups_.contains(group)) {
                spdlog::warn("[TagGroupManager] Tag '{}' names unknown group '{}' \u2014 falling back to '{}'.",
                             platform::sanitizedForLog(normalized), platform::sanitizedForLog(group), "default");
                assignments_[normalized] = "default";
            } else {
                assignments_[normalized] = group;
            }
        }
        spdlog::info("[TagGroupManager] Applied {} group(s) across {} assigned tag(s).", groups_.size(),
                     assignments_.size());
        // Runs after the loop, when groups and assignments are complete, because the rate depends
        // on both.
        for (const auto& [path, _] : assignments_) refreshRateLocked(path);
        // Forgets how vanished tags were classified, so one that comes back in a later load is
        // classified anew.
        for (auto* set : {&deviceBoundTags_, &nonDeviceTags_, &undeterminedTags_}) {
            std::erase_if(*set, [&](const std::string& p) { return !assignments_.contains(p); });
        }
    }
    // A copy of the paths lets the stale marks be pruned without holding mutex_ and
    // staleMarkMutex_ together.
    std::unordered_set<std::string> assigned;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, _] : assignments_) assigned.insert(path);
    }
    {
        std::lock_guard lock(staleMarkMutex_);
        std::erase_if(staleMarks_, [&](const auto& entry) { return !assigned.contains(entry.first); });
    }
    deliverRateChanges();
}

// Returns a copy, since the looked-up reference could dangle after another load.
TagGroup TagGroupManager::groupFor(const std::string& tagPath) const {
    const auto path = normalizeTagPath(tagPath);
    std::lock_guard lock(mutex_);
    return lookupLocked(path);
}

TagGroup TagGroupManager::groupFor(const ParsedTagPath& tagPath) const {
    const auto path = normalizedTagPath(tagPath);
    std::lock_guard lock(mutex_);
    return lookupLocked(path);
}

// One lock spans the whole list, so the answers come from the same configuration. Result i belongs
// to path i, repeated paths included.
std::vector<TagGroup> TagGroupManager::groupsFor(const std::vector<std::string>& tagPaths) const {
    std::vector<TagGroup> out;
    out.reserve(tagPaths.size());
    std::lock_guard lock(mutex_);
    for (const auto& p : tagPaths) out.push_back(lookupLocked(normalizeTagPath(p)));
    return out;
}

std::int32_t TagGroupManager::scanRateFor(const std::string& tagPath) const {
    const auto path = normalizeTagPath(tagPath);
    std::lock_guard lock(mutex_);
    return rateLocked(path);
}

std::int32_t TagGroupManager::leaseCount(const std::string& tagPath) const {
    const auto path = normalizeTagPath(tagPath);
    std::lock_guard lock(mutex_);
    auto it = leases_.find(path);
    return it == leases_.end() ? 0 : it->second;
}

// Implicit and ordinary leases share one count; the flag affects only the log line. The count is
// kept for unassigned paths too.
void TagGroupManager::acquire(const std::string& tagPath, bool implicit) {
    const auto path = normalizeTagPath(tagPath);
    {
        std::lock_guard lock(mutex_);
        ++leases_[path];
        if (implicit) spdlog::debug("[TagGroupManager] Implicit lease held on '{}' (history/alarm).",
                                    platform::sanitizedForLog(tagPath));
        refreshRateLocked(path);
    }
    deliverRateChanges();
}

void TagGroupManager::acquireLease(const std::string& tagPath) { acquire(tagPath, false); }

void TagGroupManager::acquireImplicitLease(const std::string& tagPath) { acquire(tagPath, true); }

// Gives back one lease of either kind. In a leased group with rates 1000 and 60000, going from 2
// to 1 announces nothing and going from 1 to 0 announces 60000.
void TagGroupManager::releaseLease(const std::string& tagPath) {
    const auto path = normalizeTagPath(tagPath);
    {
        std::lock_guard lock(mutex_);
        auto& count = leases_[path];
        if (count <= 0) {
            spdlog::warn("[TagGroupManager] Lease released for '{}' with no matching acquire \u2014 clamping at 0. "
                         "This indicates a bug in the caller.",
                         platform::sanitizedForLog(tagPath));
            count = 0;
            return;
        }
        --count;
        refreshRateLocked(path);
    }
    deliverRateChanges();
}

template <typename Listener>
std::int64_t TagGroupManager::addListener(std::vector<std::pair<std::int64_t, Listener>>& list, Listener listener) {
    // Both listener lists draw from one counter, so a rate listener and a due listener do not
    // share an id.
    const auto id = nextListenerId_.fetch_add(1);
    std::lock_guard lock(listenerMutex_);
    list.emplace_back(id, std::move(listener));
    return id;
}

// Erasing comes first so that later deliveries no longer see the listener; the exclusive lock then
// waits out those that had already copied it. Afterwards the caller may destroy what the listener
// uses. Calling this from inside a listener would wait on the very delivery that is running it.
template <typename Listener>
void TagGroupManager::removeListener(std::vector<std::pair<std::int64_t, Listener>>& list, std::int64_t id) {
    {
        std::lock_guard lock(listenerMutex_);
        std::erase_if(list, [id](const auto& entry) { return entry.first == id; });
    }
    // Returns only after every delivery in progress has ended.
    std::unique_lock wait(deliveryLock_);
}

std::int64_t TagGroupManager::addRateListener(RateListener listener) {
    return addListener(rateListeners_, std::move(listener));
}

void TagGroupManager::removeRateListener(std::int64_t id) { removeListener(rateListeners_, id); }

std::int64_t TagGroupManager::addDueListener(DueListener listener) { return addListener(dueListeners_, std::move(listener)); }

void TagGroupManager::removeDueListener(std::int64_t id) { removeListener(dueListeners_, id); }

// Stored without a lock and read by the scheduler thread, so it belongs before start().
void TagGroupManager::setTagAccess(std::shared_ptr<IScanTagAccess> access) { tagAccess_ = std::move(access); }

// The registry is not owned: it has to stay alive while the scheduler runs, and is likewise set
// before start().
void TagGroupManager::setTagRegistry(DeviceTagRegistry* registry) { registry_ = registry; }

void TagGroupManager::setDrivingEvaluator(DrivingEvaluator evaluator) {
    std::lock_guard lock(evaluatorMutex_);
    evaluator_ = std::move(evaluator);
}

// Keeps one due time per rate, not per tag, so tags with equal rates fall due together.
void TagGroupManager::rebuildScheduleLocked(std::int64_t nowNs) {
    std::unordered_set<std::int32_t> active;
    for (const auto& [path, _] : assignments_) {
        const auto rate = rateLocked(path);
        tagRates_[path] = rate;
        if (rate > 0) {
            active.insert(rate);
            // Leaves an existing due time alone, as otherwise frequent rebuilds would keep pushing
            // it back. A new rate first falls due one full period from now.
            schedule_.try_emplace(rate, nowNs + rate * kNsPerMs);
        }
    }
    std::erase_if(tagRates_, [&](const auto& entry) { return !assignments_.contains(entry.first); });
    // An unused rate stays until its due time has passed, so one that loses its last tag and soon
    // regains one keeps its rhythm.
    std::erase_if(schedule_, [&](const auto& entry) { return !active.contains(entry.first) && entry.second <= nowNs; });
}

std::vector<std::string> TagGroupManager::collectDueTags(std::int64_t nowNs, std::int64_t& nextWakeNs) {
    std::lock_guard lock(mutex_);
    if (assignments_.size() <= kLargeConfigurationThreshold || dirty_ || nowNs - lastRebuildNs_ >= kRebuildEveryNs) {
        rebuildScheduleLocked(nowNs);
        dirty_ = false;
        lastRebuildNs_ = nowNs;
    }
    nextWakeNs = nowNs + kMaxSleepNs;
    std::unordered_set<std::int32_t> dueRates;
    for (auto& [rate, due] : schedule_) {
        if (due <= nowNs) {
            dueRates.insert(rate);
            const std::int64_t period = static_cast<std::int64_t>(rate) * kNsPerMs;
            // Skips missed periods but keeps the rhythm: with a period of 1 s, due at 5.0 s and
            // now at 7.3 s, it adds (2 + 1) periods and gives 8.0 s. The result is later than now
            // even when due equals now. The period is not zero, because only rates above 0 enter
            // the schedule.
            due += ((nowNs - due) / period + 1) * period;
        }
        nextWakeNs = std::min(nextWakeNs, due);
    }
    std::vector<std::string> dueTags;
    if (dueRates.empty()) return dueTags;
    for (const auto& [path, rate] : tagRates_) {
        if (rate > 0 && dueRates.contains(rate)) dueTags.push_back(path);
    }
    return dueTags;
}

// Works in three steps: copy the expressions under mutex_, evaluate them without it so that a slow
// evaluator blocks nobody, then store the results under it again.
void TagGroupManager::evaluateDrivenGroups() {
    std::vector<std::pair<std::string, std::string>> driven;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, group] : groups_) {
            if (group.mode == TagGroupMode::Driven) driven.emplace_back(name, group.drivingExpression);
        }
    }
    if (driven.empty()) return;
    DrivingEvaluator evaluator;
    {
        std::lock_guard lock(evaluatorMutex_);
        // The pass works on its own copy, so setDrivingEvaluator may replace the evaluator
        // meanwhile.
        evaluator = evaluator_;
    }
    std::vector<std::pair<std::string, bool>> results;
    for (const auto& [name, expression] : driven) {
        std::optional<bool> result;
        if (evaluator && !expression.empty()) callGuarded("Driving evaluator", [&] { result = evaluator(expression); });
        if (!result) {
            spdlog::warn("[TagGroupManager] Driven group '{}' could not evaluate its expression \u2014 running at the "
                         "fast rate.",
                         platform::sanitizedForLog(name));
        }
        // A missing evaluator, an empty expression and a thrown exception all end here without a
        // result and count as fast, so a failure costs extra scans rather than fresh data.
        results.emplace_back(name, result.value_or(true));
    }
    std::lock_guard lock(mutex_);
    bool changed = false;
    std::set<std::string> evaluated;
    for (const auto& [name, fast] : results) {
        evaluated.insert(name);
        auto it = drivenFast_.find(name);
        if (it == drivenFast_.end() || it->second != fast) changed = true;
        drivenFast_[name] = fast;
    }
    // Spares the walk over all assignments when no group switched between fast and slow.
    if (!changed) return;
    for (const auto& [path, _] : assignments_) {
        if (evaluated.contains(lookupLocked(path).name)) refreshRateLocked(path);
    }
}

void TagGroupManager::runStalenessCheck(std::int64_t systemTicks, std::int64_t steadyNs) {
    // The local shared_ptr keeps the access object alive until the check ends.
    auto access = tagAccess_;
    if (!access) return;
    // An interval of 0 means a check on each pass; larger configurations set one further down.
    if (stalenessIntervalMs_ > 0 && steadyNs - lastStalenessCheckNs_ < stalenessIntervalMs_ * kNsPerMs) return;

    std::vector<std::string> disabled;
    std::vector<std::string> newlyNonDevice;
    std::vector<std::pair<std::string, std::int64_t>> windows;
    std::size_t assignedCount = 0;
    {
        std::lock_guard lock(mutex_);
        assignedCount = assignments_.size();
        for (const auto& [path, _] : assignments_) {
            if (registry_) {
                const auto device = registry_->deviceFor(path);
                if (!device.empty()) {
                    // Once bound to a device, a tag stays subject to staleness even if the
                    // registry later reports no device for it.
                    deviceBoundTags_.insert(path);
                } else if (!deviceBoundTags_.contains(path)) {
                    // insert reports true only the first time, so the log line and the later
                    // return to Good happen once per tag.
                    if (nonDeviceTags_.insert(path).second) {
                        spdlog::debug("[TagGroupManager] Tag '{}' is not polled device data \u2014 skipping staleness "
                                      "evaluation.",
                                      platform::sanitizedForLog(path));
                        newlyNonDevice.push_back(path);
                    }
                    continue;
                }
            } else if (undeterminedTags_.insert(path).second) {
                spdlog::debug("[TagGroupManager] Tag '{}' value source is undeterminable (no DeviceTagRegistry wired) "
                              "\u2014 applying legacy staleness rules.",
                              platform::sanitizedForLog(path));
            }
            const auto& group = lookupLocked(path);
            if (!group.enabled) {
                disabled.push_back(path);
                continue;
            }
            const auto rate = rateLocked(path);
            if (group.staleMultiplier > 0 && rate > 0) {
                // A rate of 1000 ms and a multiplier of 3 give a window of 3000 ms. The cast comes
                // first so that the product is formed in 64 bits.
                windows.emplace_back(path, static_cast<std::int64_t>(rate) * group.staleMultiplier);
            }
        }
    }
    lastStalenessCheckNs_ = steadyNs;
    if (assignedCount > kLargeConfigurationThreshold) {
        std::int64_t m = 2000;
        // Checks run at a quarter of the shortest window: 1200 ms gives 300, and 2000 ms or more
        // gives 500. Disabled or newly classified tags lower that to 100 at most, and 10 is the
        // floor.
        for (const auto& [_, window] : windows) m = std::min(m, window);
        m /= 4;
        if (!disabled.empty() || !newlyNonDevice.empty()) m = std::min<std::int64_t>(m, 100);
        stalenessIntervalMs_ = std::clamp<std::int64_t>(m, 10, 500);
    } else {
        stalenessIntervalMs_ = 0;
    }

    for (const auto& path : disabled) access->setQuality(path, TagQuality::Stale);
    for (const auto& path : newlyNonDevice) {
        auto sample = access->readTag(path);
        // Only Stale is lifted, so another quality on such a tag is left as it is.
        if (sample && sample->quality == TagQuality::Stale) access->setQuality(path, TagQuality::Good);
    }
    for (const auto& [path, window] : windows) {
        auto sample = access->readTag(path);
        if (!sample) continue;
        auto lastRead = access->lastTagReadAt(path);
        // A tag with no recorded read has no age to judge and keeps its quality.
        if (!lastRead) continue;
        // The window is in milliseconds and the times are in ticks, 10000 to the millisecond: 3000
        // ms become 30,000,000 ticks.
        if (systemTicks - *lastRead > window * 10000) {
            if (sample->quality == TagQuality::Stale) continue;
            spdlog::debug("[TagGroupManager] Tag '{}' had no update within its stale window \u2014 marking Stale.",
                          platform::sanitizedForLog(path));
            access->setQuality(path, TagQuality::Stale);
            std::lock_guard lock(staleMarkMutex_);
            // Takes the later of the pass's time and the time after setQuality, so a read that
            // came in before the marking does not count as a recovery.
            staleMarks_[path] = std::max(systemTicks, clock_.systemTicks());
        } else {
            if (sample->quality != TagQuality::Stale) continue;
            {
                std::lock_guard lock(staleMarkMutex_);
                auto mark = staleMarks_.find(path);
                // Good returns only for a mark set by the branch above, and only after a read
                // newer than that mark. A Stale from another source has no mark and stays.
                if (mark == staleMarks_.end() || *lastRead <= mark->second) continue;
            }
            spdlog::debug("[TagGroupManager] Tag '{}' is being read within its stale window again \u2014 restoring Good.",
                          platform::sanitizedForLog(path));
            access->setQuality(path, TagQuality::Good);
            std::lock_guard lock(staleMarkMutex_);
            staleMarks_.erase(path);
        }
    }
}

// Returns the time to sleep until, or nothing when tags were due: delivering takes time, so the
// loop should look at the clock again at once.
std::optional<std::int64_t> TagGroupManager::runPass() {
    evaluateDrivenGroups();
    std::int64_t nextWake = 0;
    const auto due = collectDueTags(clock_.steadyNs(), nextWake);
    if (!due.empty()) {
        // Listeners hear a tag's new rate before the due call that follows from it. This must
        // precede the shared lock below, because deliverRateChanges takes the same lock itself.
        deliverRateChanges();
        std::shared_lock delivery(deliveryLock_);
        std::vector<DueListener> listeners;
        {
            std::lock_guard lock(listenerMutex_);
            for (const auto& [_, listener] : dueListeners_) listeners.push_back(listener);
        }
        for (const auto& listener : listeners) callGuarded("Due listener", [&] { listener(due); });
        // The clocks are read anew, since the listeners may have taken long or refreshed tags in
        // the meantime.
        runStalenessCheck(clock_.systemTicks(), clock_.steadyNs());
        return std::nullopt;
    }
    runStalenessCheck(clock_.systemTicks(), clock_.steadyNs());
    return nextWake;
}

void TagGroupManager::schedulerLoop() {
    while (running_.load()) {
        std::optional<std::int64_t> wake;
        try {
            wake = runPass();
        } catch (const std::exception& e) {
            spdlog::error("[TagGroupManager] Scan pass failed: {}", platform::sanitizedForLog(e.what()));
            // Sleeping after a failed pass keeps a lasting error from turning the loop into a busy
            // spin that floods the log.
            wake = clock_.steadyNs() + kMaxSleepNs;
        }
        if (!wake) continue;
        std::unique_lock lock(mutex_);
        // A wait can end early or without cause, so the time and running_ are checked again after
        // each one.
        while (running_.load()) {
            const auto now = clock_.steadyNs();
            if (now >= *wake) break;
            wake_.wait_for(lock, std::chrono::nanoseconds(*wake - now));
        }
    }
}

void TagGroupManager::start() {
    // The exchange makes a second start() do nothing instead of replacing a running thread.
    if (running_.exchange(true)) return;
    thread_ = std::thread([this] { schedulerLoop(); });
    spdlog::info("[TagGroupManager] Scan scheduler started.");
}

void TagGroupManager::stop() {
    if (!running_.exchange(false)) return;
    {
        // The loop holds mutex_ from its check of running_ until it waits, so notifying under the
        // same lock cannot slip in between and be missed.
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
    // Joins after mutex_ is released, because the loop needs it to leave its wait. The call blocks
    // until a pass in progress ends, so it must not come from a listener on the scheduler thread.
    if (thread_.joinable()) thread_.join();
    spdlog::info("[TagGroupManager] Scan scheduler stopped.");
}

}  // namespace ostrel::core
