/*
 * Queues alarm events and lets one worker thread turn them into pipeline runs, escalation stages
 * and messages. enqueueEvent fills the queue; workerLoop empties it, admits raised alarms, steps
 * runs that are due and ends the others. Messages go to one DeliveryPool per driver and stay in
 * outstanding_ until the pool reports them over, so a save can carry them across a restart.
 * queueMutex_ guards the queue and wake flags, runsMutex_ the runs, outstanding_ and dirty_; where
 * both are held, queueMutex_ is taken first. Settings are copied out under configMutex_, so
 * sending and callbacks run with no lock held.
 */
#include "notify/AlarmNotificationService.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include <spdlog/spdlog.h>

#include "core/ITagWritePipeline.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "notify/DeliveryPool.h"
#include "platform/LogText.h"
#include "security/LateWriteAudit.h"

namespace ostrel::core::notify {

using nlohmann::json;
using api::sanitizedForLog;

namespace {

// Ticks are cut to whole seconds and shown in the local time zone. The pattern gives 19 characters
// for a four-digit year, so the buffer holds it.
std::string localTimestamp(std::int64_t ticks) {
    const std::time_t seconds = static_cast<std::time_t>(ticks / kTicksPerSecond);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buf, n);
}

// The first policy wins when two share an id. The pointer leads into the settings passed in, so
// the caller must keep that copy alive while using it.
const EscalationPolicy* findPolicy(const NotificationSettings& settings, const std::string& id) {
    for (const auto& p : settings.policies)
        if (p.id == id) return &p;
    return nullptr;
}

// Turns an exception from one step into an error line, so a failure in one alarm, action or save
// does not end the worker thread; an exception leaving the thread function would terminate the
// process. What the step did before it threw is not undone.
template <typename Fn>
void guarded(const char* what, const std::string& alarmId, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        spdlog::error("[AlarmNotification] Alarm '{}' {} failed: {}", sanitizedForLog(alarmId), what,
                      sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[AlarmNotification] Alarm '{}' {} failed.", sanitizedForLog(alarmId), what);
    }
}

// The text of a set-property node converted to the tag's current type; nothing when it does not fit.
std::optional<TagValue> coerceText(const std::string& text, const TagValue& current) {
    std::string t = text;
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    std::size_t lead = 0;
    while (lead < t.size() && t[lead] == ' ') ++lead;
    t = t.substr(lead);
    std::optional<double> number;
    if (!t.empty()) {
        char* end = nullptr;
        const double v = std::strtod(t.c_str(), &end);
        // The whole text has to be a number: "12.5" is taken, while "12 bar" stops at the blank
        // and leaves number empty.
        if (end == t.c_str() + t.size()) number = v;
    }
    switch (static_cast<TagValueIndex>(current.index())) {
        case TagValueIndex::Bool:
            if (t == "true") return TagValue(true);
            if (t == "false") return TagValue(false);
            if (number) return TagValue(*number != 0.0);
            return std::nullopt;
        default: break;
    }
    // strtod also reads words such as "inf" and "nan"; they are refused here, before the casts
    // below.
    if (!number || !std::isfinite(*number)) return std::nullopt;
    const double n = *number;
    switch (static_cast<TagValueIndex>(current.index())) {
        case TagValueIndex::Int32:
            // The range is tested on the double, because casting a value that does not fit is
            // undefined. The cast cuts the fraction: "12.7" becomes 12, and "3000000000" is
            // refused.
            if (n >= -2147483648.0 && n < 2147483648.0) return TagValue(static_cast<std::int32_t>(n));
            return std::nullopt;
        case TagValueIndex::Int64:
            // The upper bound is 2 to the power 63, one more than the largest Int64, hence the
            // strict comparison. The largest Int64 has no exact double and rounds up to that
            // bound, so its text is refused.
            if (n >= -9223372036854775808.0 && n < 9223372036854775808.0) return TagValue(static_cast<std::int64_t>(n));
            return std::nullopt;
        case TagValueIndex::Float:
            if (std::fabs(n) <= 3.4028234663852886e38) return TagValue(static_cast<float>(n));
            return std::nullopt;
        default: return TagValue(n);
    }
}

}  // namespace

// Root-cause callbacks hold their own reference to the Shared block, so it can outlive the
// service. They reach the service through owner, which the destructor sets to null.
AlarmNotificationService::AlarmNotificationService() : clock_(localNow), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
}

// A callback holds shared_->mutex for as long as it uses owner. Taking that mutex here waits for
// one in progress, and later ones find null and return.
AlarmNotificationService::~AlarmNotificationService() {
    stop();
    std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
}

// Drivers are not owned and must outlive their use here. Pools are built from this list at start,
// so a driver added later has no pool until the next start.
void AlarmNotificationService::addDeliveryDriver(IDeliveryDriver* driver) {
    if (driver) drivers_.push_back(driver);
}

// Zero becomes 1 for both values. start reads them when it builds the pools, so a running service
// keeps its present pools.
void AlarmNotificationService::setDeliveryPoolSize(std::size_t threads, std::size_t capacity) {
    poolThreads_ = std::max<std::size_t>(1, threads);
    poolCapacity_ = std::max<std::size_t>(1, capacity);
}

void AlarmNotificationService::addAlarmObserver(Observer observer) {
    if (!observer) return;
    std::lock_guard lock(hooksMutex_);
    observers_.push_back(std::move(observer));
}

void AlarmNotificationService::setRcaRunner(RcaRunner runner) {
    std::lock_guard lock(hooksMutex_);
    rcaRunner_ = std::move(runner);
}

// Both halves are replaced under one lock, so a reader that copies them together gets a matching
// pair. Runs in flight stay and use the new configuration from their next step; an escalation
// whose policy is gone is stopped there.
void AlarmNotificationService::applyConfig(AlarmPipelineSettings pipelines, NotificationSettings settings) {
    pipelines.problems.clear();
    settings.problems.clear();
    {
        std::lock_guard lock(configMutex_);
        pipelines_ = std::move(pipelines);
        settings_ = std::move(settings);
    }
    spdlog::info("[AlarmNotification] Configuration applied.");
}

bool AlarmNotificationService::hasRun(const std::string& alarmId) const {
    std::lock_guard lock(runsMutex_);
    return runs_.find(alarmId).has_value();
}

std::size_t AlarmNotificationService::runCount() const {
    std::lock_guard lock(runsMutex_);
    return runs_.size();
}

// Pools, counters and restored state are in place before the thread starts, so the worker's first
// pass finds them complete. A call on a running service returns at once.
void AlarmNotificationService::start() {
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true)) return;
    halting_.store(false);
    writeInterrupt_ = std::make_shared<WaitInterrupt>();
    lateAudits_ = auditLogger_ ? std::make_shared<security::LateWriteAudit>(auditLogger_) : nullptr;
    pools_.clear();
    // Pools are pushed in driver order, because submitKept uses a driver's index in drivers_ to
    // find its pool. Their callback uses this service, so the pools must be gone before it is.
    for (auto* driver : drivers_)
        pools_.push_back(std::make_unique<DeliveryPool>(*driver, poolThreads_, poolCapacity_,
                                                        [this](std::uint64_t ticket) { deliveryOver(ticket); }));
    stateFileHeld_ = StateFileHold::None;
    stateFileHeldSaid_ = false;
    {
        std::lock_guard lock(runsMutex_);
        outstanding_.clear();
        deliveriesNotKept_ = 0;
        deliveryBytesNotKept_ = 0;
    }
    if (!statePath_.empty()) {
        auto loaded = NotificationStateStore::loadState(statePath_, stateFileHooks_);
        // Either hold lasts until the next start and keeps saveStateIfDirty from writing over the
        // file; alarms are still handled from memory.
        stateFileHeld_ = loaded.unreadable       ? StateFileHold::Unreadable
                         : loaded.damagedInPlace ? StateFileHold::Damaged
                                                 : StateFileHold::None;
        const auto& restored = loaded.runs;
        std::lock_guard lock(runsMutex_);
        if (!restored.empty()) {
            runs_.restore(restored);
            restoredIds_.clear();
            for (const auto& run : runs_.snapshot()) restoredIds_.insert(run.alarmId);
        }
        // Sent on the first pass, once the restored runs are reconciled; saved until then.
        for (auto& delivery : loaded.deliveries)
            outstanding_.emplace(nextTicket_++, Outstanding{std::move(delivery), nullptr, false});
    }
    try {
        worker_ = std::thread([this] { workerLoop(); });
    } catch (...) {
        // If the thread cannot be created, the service counts as not running again, so a later
        // start is accepted, and the caller gets the exception.
        running_ = false;
        pools_.clear();
        throw;
    }
    spdlog::info("[AlarmNotification] Service started.");
}

// Wakes the worker, waits for its last save, then reports what became of the messages not yet
// delivered. A second call finds running_ false and returns at once, without waiting for the first
// to finish.
void AlarmNotificationService::stop() {
    {
        // The flag changes under queueMutex_, which the worker holds from testing running_ until
        // it sleeps. Without it the notification could fall into that gap, and the worker would
        // sleep on until its deadline.
        std::unique_lock lock(queueMutex_);
        bool expected = true;
        if (!running_.compare_exchange_strong(expected, false)) return;
        halting_.store(true);
    }
    queueReady_.notify_all();
    if (writeInterrupt_) {
        {
            std::lock_guard lock(writeInterrupt_->mutex);
            // The worker may be waiting inside a tag write, which would hold up the join below.
            // The flag is set under the interrupt's own mutex, so a waiter about to sleep does not
            // miss it.
            writeInterrupt_->interrupted = true;
        }
        writeInterrupt_->cv.notify_all();
    }
    if (worker_.joinable()) worker_.join();
    // The audit logger may end after the stop; a copy that fails later is only logged.
    if (lateAudits_) lateAudits_->close();
    stopPools();
    pools_.clear();
    std::size_t kept = 0;
    std::size_t notKept = 0;
    std::size_t notKeptForBytes = 0;
    bool unsaved = false;
    {
        std::lock_guard lock(runsMutex_);
        // A message whose live flag is false belongs to a run that has ended and is not counted as
        // undelivered. One without a flag is tied to no run and counts.
        for (const auto& [ticket, o] : outstanding_)
            if (!o.live || o.live->load()) ++kept;
        notKept = deliveriesNotKept_;
        notKeptForBytes = deliveryBytesNotKept_;
        unsaved = dirty_;  // the last save failed
        outstanding_.clear();
    }
    if (statePath_.empty() || stateFileHeld_ != StateFileHold::None) {
        if (kept > 0)
            spdlog::error("[AlarmNotification] {} message(s) not yet delivered were NOT kept: no state file is written.",
                          kept);
    } else if (unsaved) {
        if (kept > 0)
            spdlog::error("[AlarmNotification] {} message(s) not yet delivered may be lost: the state file could not be "
                          "written.",
                          kept);
    } else {
        // notKept includes those left out for their size. With 12 left out in all and 5 of them
        // for bytes, this line says 7 and the next says 5.
        if (notKept > notKeptForBytes)
            spdlog::error("[AlarmNotification] {} message(s) not yet delivered were NOT kept: over the {} kept across a "
                          "restart.",
                          notKept - notKeptForBytes, kMaxSavedDeliveries);
        if (notKeptForBytes > 0)
            spdlog::error("[AlarmNotification] {} message(s) not yet delivered were NOT kept: over the {} bytes of "
                          "message text kept across a restart.",
                          notKeptForBytes, kMaxSavedDeliveryBytes);
        if (kept > notKept)
            spdlog::info("[AlarmNotification] {} message(s) not yet delivered kept; they are sent at the next start.",
                         kept - notKept);
    }
    spdlog::info("[AlarmNotification] Service stopped.");
}

void AlarmNotificationService::stopPools() {
    // All channels at once: a silent server on one does not hold up the cut of the others.
    for (auto& pool : pools_) pool->abortSends();
    for (auto& pool : pools_) pool->stop();
}

// Runs on the caller's thread. With a full queue, coalesceQueue is tried first; if that frees
// nothing, a raise takes the place of an older event of the same alarm, or is dropped when there
// is none.
void AlarmNotificationService::enqueueEvent(const AlarmRecord& record) {
    QueuedAlarmEvent event;
    event.kind = alarmEventKindOf(record);
    auto& c = event.context;
    // Texts from devices and projects may hold any bytes; every message and
    // file made from them is valid UTF-8.
    c.alarmId = validUtf8(record.id);
    c.tagPath = validUtf8(record.tagPath);
    c.limitKey = validUtf8(record.limitKey);
    c.message = validUtf8(record.message);
    c.priority = static_cast<std::int32_t>(record.priority);
    c.timestamp = localTimestamp(record.activeTime);
    c.siteName = siteName_;
    c.pipelineId = validUtf8(record.pipelineId);

    std::unique_lock lock(queueMutex_);
    if (queue_.size() >= kQueueCapacity) coalesceQueue();
    if (queue_.size() >= kQueueCapacity && event.kind == AlarmEventKind::Raised) {
        const auto same = std::find_if(queue_.begin(), queue_.end(),
                                       [&](const auto& e) { return e.context.alarmId == c.alarmId; });
        if (same == queue_.end()) {
            // Logged for the first drop and then at 100, 200 and so on, so an overflow does not
            // flood the log.
            const auto total = ++droppedEvents_;
            if (total == 1 || total % 100 == 0)
                spdlog::error("[AlarmNotification] Event queue full ({}); dropped {} alarm event(s). Notifications are "
                              "behind.",
                              kQueueCapacity, total);
            return;
        }
        queue_.erase(same);
    }
    // Acknowledge, clear and shelve events are always taken: there are no more
    // of them than alarms, and dropping one would page someone for nothing.
    queue_.push_back(std::move(event));
    lock.unlock();
    queueReady_.notify_one();
}

// The caller holds queueMutex_. The first loop notes each alarm's last position and the second
// keeps the event found there: raise A, raise B, clear A becomes raise B, clear A. Observers do
// not hear of the events removed.
void AlarmNotificationService::coalesceQueue() {
    // Each alarm's newest event stands for the ones before it.
    std::map<std::string, std::size_t> newest;
    for (std::size_t i = 0; i < queue_.size(); ++i) newest[queue_[i].context.alarmId] = i;
    std::deque<QueuedAlarmEvent> kept;
    for (std::size_t i = 0; i < queue_.size(); ++i)
        if (newest[queue_[i].context.alarmId] == i) kept.push_back(std::move(queue_[i]));
    queue_.swap(kept);
}

LocalTime AlarmNotificationService::localTime() const { return clock_ ? clock_() : localNow(); }

std::int64_t AlarmNotificationService::ticksNow() const { return ticks_ ? ticks_() : notificationNow(); }

// One pass works out the wake time, sleeps, takes the queue, then goes through events, root-cause
// answers and deadlines. The save comes last, so one write covers the changes of the whole pass.
void AlarmNotificationService::workerLoop() {
    bool firstPass = true;
    while (true) {
        std::unique_lock lock(queueMutex_);
        std::optional<std::int64_t> deadline;
        {
            std::lock_guard runsLock(runsMutex_);
            deadline = runs_.earliestDeadline();
            // A save put off after a failure is due before a far escalation deadline; with no
            // deadline the pass every second tries it.
            if (deadline && dirty_ && saveRetryTicks_ > 0 && stateFileHeld_ == StateFileHold::None)
                deadline = std::min(*deadline, nextSaveAt_);
        }
        // A delivery that is over leaves the file on the next pass, but a burst of them makes at
        // most one such pass a second.
        bool saveDue = false;
        if (saveWake_) {
            if (ticksNow() >= nextDeliverySaveAt_) saveDue = true;
            else deadline = deadline ? std::min(*deadline, nextDeliverySaveAt_) : nextDeliverySaveAt_;
        }
        // The first pass does not sleep, so restored runs and messages are dealt with as soon as
        // the thread starts.
        if (running_ && queue_.empty() && !rcaWake_ && !saveDue && !firstPass) {
            // With nothing due, a pass every second.
            std::int64_t until = deadline ? *deadline : ticksNow() + kTicksPerSecond;
            while (running_ && queue_.empty() && !rcaWake_) {
                const std::int64_t now = ticksNow();
                if (now >= until) break;
                // The time left is rounded up to whole milliseconds: 2.3 ms waits 3 ms. Rounding
                // down would end in zero-length waits repeated until the deadline. One wait lasts
                // a day at most; the loop then waits again.
                const std::int64_t ms =
                    std::min<std::int64_t>((until - now + kTicksPerMs - 1) / kTicksPerMs, 86'400'000);
                if (queueReady_.wait_for(lock, std::chrono::milliseconds(ms)) == std::cv_status::no_timeout) {
                    // A delivery that is over waits for its save's turn; anything else is taken now.
                    if (!saveWake_ || ticksNow() >= nextDeliverySaveAt_) break;
                    // The wake came from a finished delivery before its save is allowed, so the
                    // sleep goes on, shortened to that moment.
                    until = std::min(until, nextDeliverySaveAt_);
                }
            }
        }
        std::deque<QueuedAlarmEvent> batch;
        batch.swap(queue_);
        const bool rca = rcaWake_;
        // Cleared under the mutex and before the work: an answer that comes in later sets the flag
        // again and brings another pass, so it is not missed.
        rcaWake_ = false;
        if (saveWake_) {
            saveWake_ = false;
            nextDeliverySaveAt_ = ticksNow() + kTicksPerSecond;
        }
        const bool stopping = !running_;
        lock.unlock();

        if (stopping) {
            guarded("admitting events at stop", "", [&] { admitAtStop(batch); });
            // Before the last save: what the pools did not send stays in the state file for the
            // next start, and what they sent meanwhile leaves it.
            stopPools();
            // Passing true skips the retry delay, as no later pass could try again.
            guarded("saving the state", "", [&] { saveStateIfDirty(true); });
            return;
        }
        if (firstPass) {
            firstPass = false;
            // Done before the batch, so alarms that ended while the service was down are settled
            // before new events are handled.
            guarded("reconciling restored runs", "", [&] { reconcileRestored(); });
        }
        for (const auto& event : batch) {
            guarded("event handling", event.context.alarmId, [&] { dispatchEvent(event); });
            // Finished runs leave at once, so a burst of alarms is not refused by runs that are already done.
            std::lock_guard runsLock(runsMutex_);
            if (runs_.pruneFinished() > 0) dirty_ = true;
        }
        if (rca) {
            // rcaEntries_ needs no lock because the worker alone touches it; the callback writes
            // to the slot, which has its own mutex. A reported entry has had its notification, so
            // there is no hold left to release.
            for (auto& [alarmId, entry] : rcaEntries_) {
                if (entry.reported) continue;
                bool done = false;
                {
                    std::lock_guard slotLock(entry.slot->mutex);
                    done = entry.slot->done;
                }
                if (done) releaseRcaHold(alarmId, entry.stageIndex);
            }
        }
        // Follows the release above, which moves a stage's deadline to now, so a stage whose
        // answer has arrived is sent in this same pass.
        guarded("deadline tick", "", [&] { tickEscalations(ticksNow()); });
        {
            std::lock_guard runsLock(runsMutex_);
            if (runs_.pruneFinished() > 0) dirty_ = true;
        }
        pruneRcaEntries();
        guarded("saving the state", "", [&] { saveStateIfDirty(); });
    }
}

// Copies runs and messages under the lock but writes the file without it, so alarms and pools do
// not wait for the disk. After a failure the state counts as unsaved again and the next try is put
// off.
void AlarmNotificationService::saveStateIfDirty(bool atStop) {
    if (statePath_.empty()) return;
    if (!atStop && saveRetryTicks_ > 0 && ticksNow() < nextSaveAt_) return;
    std::vector<NotificationRun> snapshot;
    {
        std::lock_guard lock(runsMutex_);
        if (!dirty_) return;
        if (stateFileHeld_ != StateFileHold::None) {
            const bool damaged = stateFileHeld_ == StateFileHold::Damaged;
            // Logged once per start. dirty_ stays true, so later calls end here again without a
            // line.
            if (!stateFileHeldSaid_)
                spdlog::error("[AlarmNotification] In-flight state not saved: {} '{}' {} and is not written over; "
                              "escalations go on in memory.",
                              damaged ? "the damaged" : "the unreadable", sanitizedForLog(statePath_.string(), 300),
                              damaged ? "could not be kept aside" : "could not be read");
            stateFileHeldSaid_ = true;
            return;
        }
        snapshot = runs_.snapshot();
        // Cleared before the write: a change made meanwhile sets it again and gets its own save.
        // Clearing it afterwards would lose that change.
        dirty_ = false;
    }
    const std::vector<PendingDelivery> deliveries = keptDeliveries();
    if (NotificationStateStore::save(statePath_, snapshot, deliveries)) {
        saveRetryTicks_ = 0;
        return;
    }
    {
        std::lock_guard lock(runsMutex_);
        dirty_ = true;
    }
    // The delay doubles from one second up to a minute: 1, 2, 4, 8, 16, 32, 60, 60. A save that
    // succeeds sets it back to zero.
    saveRetryTicks_ = std::min(std::max(saveRetryTicks_ * 2, kTicksPerSecond), 60 * kTicksPerSecond);
    nextSaveAt_ = ticksNow() + saveRetryTicks_;
}

// Works on a copy with hooksMutex_ released, so an observer may register another one without
// blocking on itself. One that throws does not keep the rest from being called.
void AlarmNotificationService::notifyObservers(AlarmEventKind kind, const AlarmContext& context) {
    std::vector<Observer> copy;
    {
        std::lock_guard lock(hooksMutex_);
        copy = observers_;
    }
    for (const auto& observer : copy) {
        try {
            observer(kind, context);
        } catch (const std::exception& e) {
            spdlog::error("[AlarmNotification] Alarm observer threw for '{}': {}", sanitizedForLog(context.alarmId),
                          sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[AlarmNotification] Alarm observer threw for '{}'.", sanitizedForLog(context.alarmId));
        }
    }
}

// Observers are told first, even when notification is disabled or the alarm is then refused. Any
// kind other than a raise ends the run.
void AlarmNotificationService::dispatchEvent(const QueuedAlarmEvent& event) {
    notifyObservers(event.kind, event.context);
    if (event.kind == AlarmEventKind::Raised) handleRaised(event);
    else endRun(event.kind, event.context, false);
}

// The clear notice is sent from the copy taken here, and just when an escalation had begun. A
// failure in it is caught, so the run is removed all the same. For an alarm without a run nothing
// happens.
void AlarmNotificationService::endRun(AlarmEventKind kind, const AlarmContext& context, bool restoredWhileDown) {
    std::optional<NotificationRun> run;
    {
        std::lock_guard lock(runsMutex_);
        run = runs_.find(context.alarmId);
    }
    if (kind == AlarmEventKind::Cleared && run && run->escalation)
        guarded("clear notice", context.alarmId, [&] { sendClearNotice(*run); });
    bool removed = false;
    {
        std::lock_guard lock(runsMutex_);
        removed = runs_.remove(context.alarmId);
        if (removed) dirty_ = true;
    }
    if (!removed) return;
    if (restoredWhileDown)
        spdlog::info("[AlarmNotification] Alarm '{}' was {} while the gateway was down — notification stopped.",
                     sanitizedForLog(context.alarmId), alarmEventKindName(kind));
    else
        spdlog::debug("[AlarmNotification] Alarm '{}' {} — notification stopped.", sanitizedForLog(context.alarmId),
                      alarmEventKindName(kind));
}

// Picks a pipeline, admits the run and executes the pipeline's first steps at once. An empty or
// unknown pipelineId falls back to the first pipeline; with no pipeline configured the alarm is
// not notified.
void AlarmNotificationService::handleRaised(const QueuedAlarmEvent& event) {
    const auto& context = event.context;
    std::vector<AlarmPipeline> pipelines;
    {
        std::lock_guard lock(configMutex_);
        if (!settings_.enabled || !pipelines_.enabled) return;
        pipelines = pipelines_.pipelines;
    }
    std::string selected;
    if (!pipelines.empty()) {
        const AlarmPipeline* chosen = nullptr;
        if (!context.pipelineId.empty()) {
            chosen = findPipeline(pipelines, context.pipelineId);
            if (!chosen)
                spdlog::warn("[AlarmNotification] Pipeline '{}' not found; falling back to '{}'.",
                             sanitizedForLog(context.pipelineId), sanitizedForLog(pipelines.front().id));
        }
        selected = (chosen ? chosen : &pipelines.front())->id;
    }
    if (selected.empty()) {
        spdlog::debug("[AlarmNotification] No pipeline configured; alarm '{}' not notified.",
                      sanitizedForLog(context.alarmId));
        return;
    }
    const PipelineRun start = startPipelineRun(pipelines, selected, context.alarmId);
    {
        std::lock_guard lock(runsMutex_);
        // A repeated raise leaves the run in flight as it is, so it does not restart the
        // escalation. At capacity the alarm is refused with an error line.
        const auto result = runs_.tryAdmit(context.alarmId, context, start);
        if (result == AdmitResult::AlreadyInFlight) return;
        if (result == AdmitResult::AtCapacity) {
            spdlog::error("[AlarmNotification] {} alarms already in flight; alarm '{}' will NOT be notified.",
                          kMaxNotificationRuns, sanitizedForLog(context.alarmId));
            return;
        }
        dirty_ = true;
    }
    // Serves other runs that have come due, so a long batch of raises does not hold back their
    // escalations. It can change or remove runs, which is why the run is looked up afresh
    // afterwards.
    tickEscalations(ticksNow());
    std::optional<NotificationRun> run;
    {
        std::lock_guard lock(runsMutex_);
        run = runs_.find(context.alarmId);
    }
    if (!run) return;
    {
        std::lock_guard lock(configMutex_);
        pipelines = pipelines_.pipelines;
    }
    const std::int64_t now = ticksNow();
    const NodeConditionContext conditionContext{expressionEngine_, &context};
    const PipelineStep step = runAlarmPipeline(pipelines, run->pipeline, now, evaluateNodeCondition, &conditionContext);
    {
        std::lock_guard lock(runsMutex_);
        // Stored before the actions run, because a notification action starts its escalation on
        // the stored run. An action that throws therefore does not make the pipeline repeat this
        // step.
        runs_.updatePipeline(context.alarmId, step.run,
                             step.hasWake ? std::optional<std::int64_t>(step.nextWakeAt) : std::nullopt);
        dirty_ = true;
    }
    executeActions(context.alarmId, step.actions, context, now);
}

// Collects the due ids under the lock, then steps them one by one with the lock free. A run can
// have a pipeline deadline and an escalation deadline; both are looked at in the same turn,
// against the same now.
void AlarmNotificationService::tickEscalations(std::int64_t now) {
    std::vector<std::string> due;
    {
        std::lock_guard lock(runsMutex_);
        due = runs_.dueRuns(now);
    }
    if (due.empty()) return;
    std::vector<AlarmPipeline> pipelines;
    NotificationSettings settings;
    {
        std::lock_guard lock(configMutex_);
        pipelines = pipelines_.pipelines;
        settings = settings_;
    }
    for (const auto& id : due) {
        guarded("deadline step", id, [&] {
            std::optional<NotificationRun> run;
            {
                std::lock_guard lock(runsMutex_);
                run = runs_.find(id);
            }
            if (!run) return;
            if (run->pipelineDeadline && *run->pipelineDeadline <= now) {
                const NodeConditionContext conditionContext{expressionEngine_, &run->alarm};
                const PipelineStep step =
                    runAlarmPipeline(pipelines, run->pipeline, now, evaluateNodeCondition, &conditionContext);
                {
                    std::lock_guard lock(runsMutex_);
                    runs_.updatePipeline(id, step.run,
                                         step.hasWake ? std::optional<std::int64_t>(step.nextWakeAt) : std::nullopt);
                    dirty_ = true;
                }
                executeActions(id, step.actions, run->alarm, now);
            }
            {
                // Read again because the pipeline's actions may have started an escalation, which
                // the earlier copy would not show.
                std::lock_guard lock(runsMutex_);
                run = runs_.find(id);
            }
            if (run && run->escalation && run->escalationDeadline && *run->escalationDeadline <= now)
                escalationDeadlineStep(*run, settings, now);
        });
    }
}

// Steps one run, stores the new state, then performs the actions. The order matters: startRca may
// release the stage's hold by editing the stored deadline, and storing the state afterwards would
// put the old deadline back.
void AlarmNotificationService::escalationDeadlineStep(const NotificationRun& run, const NotificationSettings& settings,
                                                      std::int64_t now) {
    const auto* policy = findPolicy(settings, run.policyId);
    // Without its policy the escalation cannot be stepped. Left in the table, the run would stay
    // due and come back on each pass.
    if (!policy) {
        spdlog::warn("[AlarmNotification] Alarm '{}' escalation names policy '{}', which is no longer configured; "
                     "escalation stopped.",
                     sanitizedForLog(run.alarmId), sanitizedForLog(run.policyId));
        std::lock_guard lock(runsMutex_);
        runs_.remove(run.alarmId);
        dirty_ = true;
        return;
    }
    const EscalationStep step = stepEscalation(*policy, *run.escalation, EscalationEvent::Tick, now);
    {
        std::lock_guard lock(runsMutex_);
        runs_.updateEscalation(run.alarmId, step.state,
                               step.hasWake ? std::optional<std::int64_t>(step.wakeAt) : std::nullopt);
        dirty_ = true;
    }
    // A message set on the pipeline node replaces the alarm's text for later stages too. The
    // change is made on a copy, so the stored alarm keeps its own.
    AlarmContext context = run.alarm;
    if (!run.escalationMessage.empty()) context.message = run.escalationMessage;
    runEscalationActions(step.actions, context, run.live);
}

// Passes no live flag: the run is removed straight after, and a message tied to it would be
// skipped. If the policy is no longer configured, no notice is sent.
void AlarmNotificationService::sendClearNotice(const NotificationRun& run) {
    NotificationSettings settings;
    {
        std::lock_guard lock(configMutex_);
        settings = settings_;
    }
    const auto* policy = findPolicy(settings, run.policyId);
    if (!policy) return;
    const EscalationStep step = stepEscalation(*policy, *run.escalation, EscalationEvent::Cleared, ticksNow());
    runEscalationActions(step.actions, run.alarm, nullptr);
}

// Picks the messages to save within a limit on their number and one on their bytes. One too large
// for the space left is passed over, and smaller ones may still fit: with room for 100 bytes,
// sizes 60, 50 and 30 keep the first and third.
std::vector<PendingDelivery> AlarmNotificationService::keptDeliveries() {
    std::vector<PendingDelivery> out;
    std::size_t bytes = 0;
    std::lock_guard lock(runsMutex_);
    deliveriesNotKept_ = 0;
    deliveryBytesNotKept_ = 0;
    for (const auto& [ticket, o] : outstanding_) {
        if (o.live && !o.live->load()) continue;  // its run ended: the pool skips it
        if (out.size() >= kMaxSavedDeliveries) {
            ++deliveriesNotKept_;
            continue;
        }
        const std::size_t size = savedDeliveryBytes(o.delivery);
        if (bytes + size > kMaxSavedDeliveryBytes) {
            ++deliveriesNotKept_;
            ++deliveryBytesNotKept_;
            continue;
        }
        bytes += size;
        out.push_back(o.delivery);
    }
    return out;
}

// Runs when a pool is done with a message; an unknown ticket is ignored. The two mutexes are taken
// one after the other, since taking queueMutex_ while holding runsMutex_ would reverse the
// worker's order and could deadlock.
void AlarmNotificationService::deliveryOver(std::uint64_t ticket) {
    {
        std::lock_guard lock(runsMutex_);
        if (outstanding_.erase(ticket) == 0) return;
        dirty_ = true;
    }
    {
        std::lock_guard lock(queueMutex_);
        saveWake_ = true;
    }
    queueReady_.notify_one();
}

// Hands a message already in outstanding_ to the pool of the first driver that accepts its
// channel. True means the pool took it, not that it arrived. Otherwise the ticket is erased, so
// the message is not kept for the next start.
bool AlarmNotificationService::submitKept(std::uint64_t ticket, const PendingDelivery& delivery,
                                          const std::shared_ptr<std::atomic<bool>>& live, bool restored) {
    const auto& request = delivery.request;
    const auto driver =
        std::find_if(drivers_.begin(), drivers_.end(), [&](auto* d) { return d->accepts(request.channel); });
    const auto index = static_cast<std::size_t>(driver - drivers_.begin());
    if (driver == drivers_.end())
        spdlog::error("[AlarmNotification] No delivery driver for channel {}; message to {} was NOT sent.",
                      channelName(request.channel), sanitizedForLog(request.address));
    else if (index < pools_.size() && pools_[index]->submit(request, delivery.alarmId, live, ticket, restored))
        return true;
    std::lock_guard lock(runsMutex_);
    if (outstanding_.erase(ticket) > 0) dirty_ = true;
    return false;
}

// True means queued when the pools exist, and sent when the driver is called directly on this
// thread.
bool AlarmNotificationService::submitDelivery(const DeliveryRequest& request, const std::string& alarmId,
                                              const std::shared_ptr<std::atomic<bool>>& live) {
    if (!pools_.empty()) {
        // Kept until the pool says it is over, so that a stop before then does not lose it.
        PendingDelivery delivery{alarmId, request, live != nullptr};
        std::uint64_t ticket = 0;
        {
            std::lock_guard lock(runsMutex_);
            ticket = nextTicket_++;
            // Entered before the pool gets the message, because the pool may finish and call
            // deliveryOver before submit returns, and the ticket must be there to erase.
            outstanding_.emplace(ticket, Outstanding{delivery, live, true});
            dirty_ = true;
        }
        return submitKept(ticket, delivery, live);
    }
    for (auto* driver : drivers_) {
        if (!driver->accepts(request.channel)) continue;
        // Not started: send here.
        if (!driver->send(request, halting_)) {
            spdlog::error("[AlarmNotification] Delivery to {} over {} FAILED.", sanitizedForLog(request.address),
                          channelName(request.channel));
            return false;
        }
        return true;
    }
    spdlog::error("[AlarmNotification] No delivery driver for channel {}; message to {} was NOT sent.",
                  channelName(request.channel), sanitizedForLog(request.address));
    return false;
}

// All actions share one copy of the settings and one local time, so the stages of a call are
// planned on the same basis. Each is guarded, so one that fails does not hold back the rest.
void AlarmNotificationService::runEscalationActions(const std::vector<EscalationAction>& actions,
                                                    const AlarmContext& context,
                                                    const std::shared_ptr<std::atomic<bool>>& live) {
    if (actions.empty()) return;
    NotificationSettings settings;
    {
        std::lock_guard lock(configMutex_);
        settings = settings_;
    }
    const LocalTime time = localTime();
    for (const auto& action : actions) {
        guarded("escalation action", context.alarmId, [&] {
            if (action.kind == EscalationActionKind::Rca) {
                startRca(context, action);
                return;
            }
            AlarmContext copy = context;
            // The note goes into the copy, not the caller's context. Notify actions are also the
            // ones tied to the live flag; messages of other kinds go out even if the run has
            // ended.
            if (action.kind == EscalationActionKind::Notify) attachRcaNote(copy);
            const StageDeliveryPlan plan = planStageDelivery(settings, action, copy, time);
            if (plan.outcome == DispatchOutcome::NoRecipients) {
                spdlog::error("[AlarmNotification] Alarm '{}' stage {}: {}", sanitizedForLog(context.alarmId),
                              action.stageIndex, sanitizedForLog(plan.detail));
                return;
            }
            for (const auto& request : plan.deliveries)
                submitDelivery(request, context.alarmId,
                               action.kind == EscalationActionKind::Notify ? live : nullptr);
        });
    }
}

// Runs the actions in order. A return inside the lambda ends that action alone, so a skipped
// webhook or a refused notification does not keep the next action from running.
void AlarmNotificationService::executeActions(const std::string& alarmId, const std::vector<PipelineAction>& actions,
                                              const AlarmContext& context, std::int64_t now) {
    if (actions.empty()) return;
    NotificationSettings settings;
    {
        std::lock_guard lock(configMutex_);
        settings = settings_;
    }
    const std::string alarm = sanitizedForLog(alarmId);
    for (const auto& action : actions) {
        guarded("pipeline action", alarmId, [&] {
            switch (action.kind) {
                case PipelineActionKind::Notification: {
                    PipelineNode node;
                    node.id = action.nodeId;
                    node.kind = PipelineNodeType::Notification;
                    node.props = action.props;
                    const NotificationPlan plan = planNotification(settings, node, context, now);
                    if (plan.outcome != DispatchOutcome::Dispatched) {
                        spdlog::warn("[AlarmNotification] Alarm '{}' not notified: {} ({})", alarm,
                                     sanitizedForLog(plan.detail), dispatchOutcomeName(plan.outcome));
                        return;
                    }
                    AlarmContext copy = context;
                    if (!plan.message.empty()) copy.message = plan.message;
                    std::shared_ptr<std::atomic<bool>> live;
                    {
                        // Recorded before any message goes out, as the steps that follow work on
                        // the stored escalation. The live flag is fetched under the same lock, so
                        // the messages are tied to this very run.
                        std::lock_guard lock(runsMutex_);
                        runs_.startEscalation(alarmId, plan.policy->id, plan.step.state,
                                              plan.step.hasWake ? std::optional<std::int64_t>(plan.step.wakeAt)
                                                                : std::nullopt);
                        if (!plan.message.empty()) runs_.setEscalationMessage(alarmId, plan.message);
                        dirty_ = true;
                        if (auto run = runs_.find(alarmId)) live = run->live;
                    }
                    runEscalationActions(plan.step.actions, copy, live);
                    return;
                }
                case PipelineActionKind::Log: {
                    std::string text = "(no message)";
                    if (action.props.is_object() && action.props.contains("message") &&
                        action.props["message"].is_string())
                        text = action.props["message"].get<std::string>();
                    spdlog::info("[AlarmNotification] Alarm '{}' pipeline log: {}", alarm,
                                 sanitizedForLog(expandAlarmPlaceholders(text, context, PlaceholderMode::Plain), 1000));
                    return;
                }
                case PipelineActionKind::SetProperty: executeSetProperty(alarmId, action, context); return;
                case PipelineActionKind::Webhook: {
                    if (!webhookRunner_) {
                        spdlog::warn("[AlarmNotification] Alarm '{}' webhook node skipped — no webhook runner wired.",
                                     alarm);
                        return;
                    }
                    // Props that are not an object give way to an empty one, so the origin can be
                    // added. A "$origin" key already in the props is overwritten.
                    json props = action.props.is_object() ? action.props : json::object();
                    props["$origin"] = {{"pipeline", action.pipelineId}, {"node", action.nodeId}};
                    webhookRunner_(props, context);
                    return;
                }
                case PipelineActionKind::Script:
                    if (!scriptRunner_) {
                        spdlog::warn("[AlarmNotification] Alarm '{}' script node skipped — no script runner wired.",
                                     alarm);
                        return;
                    }
                    scriptRunner_(action.props, context);
                    return;
                case PipelineActionKind::Stop:
                    spdlog::error("[AlarmNotification] Alarm '{}' pipeline stopped: {}", alarm,
                                  sanitizedForLog(action.message));
                    return;
            }
        });
    }
}

// Goes through its checks from the cheapest to the write itself; each one that fails logs a
// warning and leaves the tag alone. The run goes on either way.
void AlarmNotificationService::executeSetProperty(const std::string& alarmId, const PipelineAction& action,
                                                  const AlarmContext& context) {
    const std::string alarm = sanitizedForLog(alarmId);
    if (!tagManager_) {
        spdlog::warn("[AlarmNotification] Alarm '{}' set-property skipped — no TagManager wired.", alarm);
        return;
    }
    const json& props = action.props;
    const json* target = nullptr;
    if (props.is_object()) {
        const auto tag = props.find("tag");
        // A non-empty text under "tag" wins, otherwise "target" is taken: {"tag": "", "target":
        // "Line1/Speed"} writes to Line1/Speed. A target that is not text is caught by the next
        // check.
        if (tag != props.end() && tag->is_string() && !tag->get_ref<const std::string&>().empty()) target = &*tag;
        else if (const auto alt = props.find("target"); alt != props.end()) target = &*alt;
    }
    if (!props.is_object() || !target || !target->is_string() || !props.contains("value")) {
        spdlog::warn("[AlarmNotification] Alarm '{}' set-property node names no tag and value; skipped.", alarm);
        return;
    }
    const json& raw = props["value"];
    TagValue value;
    bool isText = false;
    // Booleans and numbers keep the type they have in the JSON; coerceText is used for text alone.
    // Null, arrays and objects are refused.
    if (raw.is_boolean()) value = raw.get<bool>();
    else if (raw.is_number_integer()) value = raw.get<std::int64_t>();
    else if (raw.is_number_float()) value = raw.get<double>();
    else if (raw.is_string()) {
        // Placeholders are filled in before the conversion, so text that expands to a number can
        // go to a numeric tag.
        value = expandAlarmPlaceholders(raw.get<std::string>(), context, PlaceholderMode::Plain);
        isText = true;
    } else {
        spdlog::warn("[AlarmNotification] Alarm '{}' set-property value has an unsupported type; skipped.", alarm);
        return;
    }
    const std::string path = target->get<std::string>();
    const std::string shownPath = sanitizedForLog(path);
    if (isSystemTagPath(path)) {
        spdlog::warn("[AlarmNotification] Alarm '{}' set-property target '{}' is in the read-only [SYSTEM] provider; "
                     "skipped.",
                     alarm, shownPath);
        return;
    }
    if (!tagManager_->hasTag(path)) {
        spdlog::warn("[AlarmNotification] Alarm '{}' set-property target '{}' does not exist; skipped.", alarm,
                     shownPath);
        return;
    }
    if (tagManager_->writeBlockReason(path) != WriteBlock::Writable) {
        spdlog::warn("[AlarmNotification] Alarm '{}' set-property target '{}' is read-only, not writable or disabled; "
                     "skipped.",
                     alarm, shownPath);
        return;
    }
    if (isText) {
        // Text is fitted to the type the tag holds now. A String tag takes it as it is, and
        // without a current value it goes on unconverted.
        if (const auto current = tagManager_->readTag(path);
            current && current->value.index() != static_cast<std::size_t>(TagValueIndex::String)) {
            const std::string text = std::get<std::string>(value);
            const auto coerced = coerceText(text, current->value);
            if (!coerced) {
                spdlog::warn("[AlarmNotification] Alarm '{}' set-property value '{}' is not valid for tag '{}'; skipped.",
                             alarm, sanitizedForLog(text), shownPath);
                return;
            }
            value = *coerced;
        }
    }
    if (!writePipeline_) {
        spdlog::warn("[AlarmNotification] Alarm '{}' set-property skipped — no tag write path wired.", alarm);
        return;
    }
    // The shared write path: signature rule, rate limit and audit as for any writer.
    api::TagWriteRequest request;
    request.path = normalizeTagPath(path);
    request.value = value;
    request.claims.username = "alarm-pipeline";
    request.claims.role = "Gateway";
    request.clientAddress = "127.0.0.1";
    request.waitStored = [this, shown = "[AlarmNotification] Alarm '" + alarm + "' set-property write to '" +
                                        shownPath + "'"](const api::TagWriteRequest::StoredCopyWatch& watch,
                                                         const api::TagWriteRequest::FailureRow& failureRow) {
        // A copy not confirmed within the short wait counts as written: the value is applied.
        return security::storedCopyWithin(storedCopies_, watch, failureRow, lateAudits_, shown, writeInterrupt_);
    };
    // Runs on the worker thread, so other alarms wait until it returns. A refusal is logged and
    // not tried again.
    const api::WriteOutcome outcome = writePipeline_->executeTagWrite(request);
    if (outcome.status >= 300)
        spdlog::warn("[AlarmNotification] Alarm '{}' set-property write to '{}' refused: {} ({}).", alarm, shownPath,
                     sanitizedForLog(outcome.message), outcome.code);
}

// Nothing is notified here and observers are not called. Raises become runs for the state file;
// acknowledge and shelve events remove theirs. Events are taken in order, so a raise followed by
// its acknowledge leaves no run behind.
void AlarmNotificationService::admitAtStop(std::deque<QueuedAlarmEvent>& events) {
    if (events.empty()) return;
    std::vector<AlarmPipeline> pipelines;
    bool enabled = false;
    {
        std::lock_guard lock(configMutex_);
        enabled = settings_.enabled && pipelines_.enabled;
        pipelines = pipelines_.pipelines;
    }
    const std::int64_t now = ticksNow();
    std::size_t admitted = 0;
    // Held for the whole loop, so the code below works on runs_ directly instead of calling
    // endRun, which takes this mutex itself.
    std::lock_guard lock(runsMutex_);
    for (const auto& event : events) {
        const auto& c = event.context;
        if (event.kind == AlarmEventKind::Raised) {
            if (!enabled || pipelines.empty()) continue;
            const AlarmPipeline* chosen = c.pipelineId.empty() ? nullptr : findPipeline(pipelines, c.pipelineId);
            const std::string id = (chosen ? chosen : &pipelines.front())->id;
            if (runs_.tryAdmit(c.alarmId, c, startPipelineRun(pipelines, id, c.alarmId)) != AdmitResult::Admitted)
                continue;
            // Due at once, so the first pass after the restart runs it.
            if (auto run = runs_.find(c.alarmId)) runs_.updatePipeline(c.alarmId, run->pipeline, now);
            ++admitted;
            dirty_ = true;
        } else if (event.kind != AlarmEventKind::Cleared) {
            if (runs_.remove(c.alarmId)) dirty_ = true;
        }
        // A clear is left to the reconciliation after the restart, which sends
        // the clear notice the policy asks for.
    }
    if (admitted > 0)
        spdlog::info("[AlarmNotification] {} alarm(s) raised during shutdown saved; they are notified after the restart.",
                     admitted);
}

// Compares each restored run with what its alarm is now. One still raised keeps its run; any other
// state ends it through endRun, clear notice included. Without alarmStates_ nothing is known of
// the alarms, and the restored runs go on.
void AlarmNotificationService::reconcileRestored() {
    std::set<std::string> ids;
    ids.swap(restoredIds_);
    bool waiting = false;
    {
        std::lock_guard lock(runsMutex_);
        for (const auto& [ticket, o] : outstanding_) waiting = waiting || !o.submitted;
    }
    if (ids.empty() && !waiting) return;
    // What each alarm is now; an alarm the manager no longer holds has cleared.
    std::optional<std::map<std::string, AlarmEventKind>> standing;
    if (alarmStates_) {
        // An empty map differs from none: it says that no alarm stands, so each restored run is
        // ended as cleared.
        standing.emplace();
        for (const auto& record : alarmStates_()) standing->emplace(validUtf8(record.id), alarmEventKindOf(record));
    }
    if (standing)
        for (const auto& id : ids) {
            std::optional<NotificationRun> run;
            {
                std::lock_guard lock(runsMutex_);
                run = runs_.find(id);
            }
            if (!run) continue;
            const auto it = standing->find(id);
            const AlarmEventKind kind = it == standing->end() ? AlarmEventKind::Cleared : it->second;
            if (kind == AlarmEventKind::Raised) continue;
            guarded("reconciliation", id, [&] { endRun(kind, run->alarm, true); });
        }
    // Has to follow the loop above: runs ended there have left the table, so their stage messages
    // are dropped instead of sent.
    if (waiting) resubmitRestored(standing);
}

// Decides under the lock what to drop or send, then submits with the lock free, because submitKept
// and the pool's callback take runsMutex_ themselves.
void AlarmNotificationService::resubmitRestored(const std::optional<std::map<std::string, AlarmEventKind>>& standing) {
    std::vector<std::pair<std::uint64_t, Outstanding>> resend;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(runsMutex_);
        for (auto it = outstanding_.begin(); it != outstanding_.end();) {
            auto& o = it->second;
            // Messages queued since the start, such as clear notices from the reconciliation, have
            // already been handed over and must not go out twice.
            if (o.submitted) {
                ++it;
                continue;
            }
            if (o.delivery.withRun) {
                // A stage's message goes with its run; a run that finished on its own still sends
                // what it queued, unless the alarm was acknowledged, cleared or shelved since.
                if (const auto run = runs_.find(o.delivery.alarmId)) {
                    // A message read from the file has no live flag, so it gets the one of its
                    // run. If the run ends while the message waits, it can still be skipped.
                    o.live = run->live;
                } else if (standing) {
                    const auto now = standing->find(o.delivery.alarmId);
                    if (now == standing->end() || now->second != AlarmEventKind::Raised) {
                        it = outstanding_.erase(it);
                        ++dropped;
                        dirty_ = true;
                        continue;
                    }
                }
            }
            o.submitted = true;
            resend.emplace_back(it->first, o);
            ++it;
        }
    }
    if (dropped > 0)
        spdlog::info("[AlarmNotification] {} message(s) left undelivered at the last stop dropped: their alarm was "
                     "acknowledged, cleared or shelved since.",
                     dropped);
    if (resend.empty()) return;
    spdlog::info("[AlarmNotification] Sending {} message(s) left undelivered at the last stop.", resend.size());
    // They were promised before the restart: a pool made smaller since queues them all the same.
    for (const auto& [ticket, o] : resend) submitKept(ticket, o.delivery, o.live, true);
}

// Sends on the caller's thread, past the pools and outstanding_, so nothing from here is kept for
// a restart. Returns true just when each recipient was reached; error may be null.
bool AlarmNotificationService::deliverByEmail(const std::string& rosterId, const std::string& subject,
                                              const std::string& body, std::string* error) {
    NotificationSettings settings;
    {
        std::lock_guard lock(configMutex_);
        settings = settings_;
    }
    const auto fail = [&](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };
    const NotificationRoster* roster = nullptr;
    for (const auto& r : settings.rosters)
        if (!roster && r.id == rosterId) roster = &r;
    if (!roster) return fail("No roster named '" + rosterId + "'.");
    const auto resolution = resolveRoster(*roster, settings.contacts, localTime(), {NotificationChannel::Email});
    if (resolution.targets.empty())
        return fail("Roster '" + rosterId + "' reached nobody by e-mail (" + rosterOutcomeName(resolution.outcome) +
                    ").");
    std::string firstFailure;
    for (const auto& target : resolution.targets) {
        if (halting_.load()) return fail("Notifications are stopping; the roster was not reached in full.");
        const DeliveryRequest request{NotificationChannel::Email, target.contactId, target.address, subject, body};
        IDeliveryDriver* driver = nullptr;
        for (auto* d : drivers_)
            if (!driver && d->accepts(NotificationChannel::Email)) driver = d;
        if (!driver) {
            if (firstFailure.empty()) firstFailure = "No delivery driver handles e-mail.";
            continue;
        }
        // The first failure is the one reported, and the loop goes on: if recipients 2 and 3 of 4
        // fail, the fourth is still tried and the text names the second.
        if (!driver->send(request, halting_) && firstFailure.empty()) firstFailure = "Delivery to " + target.address + " failed.";
    }
    if (!firstFailure.empty()) return fail(firstFailure);
    return true;
}

// Root-cause stage.

void AlarmNotificationService::startRca(const AlarmContext& context, const EscalationAction& action) {
    // The stage's notification is held back for the answer. When there is no runner, or it
    // declines or throws, skipRca ends the hold at once, so nobody waits for an answer that will
    // not come.
    RcaRunner runner;
    {
        std::lock_guard lock(hooksMutex_);
        runner = rcaRunner_;
    }
    if (!runner) return skipRca(context.alarmId, action.stageIndex, "no AI runtime");
    auto slot = std::make_shared<RcaSlot>();
    // May run on another thread, or inside runner before that returns. The answer is stored before
    // the worker is woken, so the worker finds it. The service is reached through owner, under the
    // mutex the destructor also takes.
    RcaCompletion completion = [slot, shared = shared_](const std::string& note) {
        {
            std::lock_guard lock(slot->mutex);
            slot->note = note;
            slot->done = true;
        }
        std::lock_guard lock(shared->mutex);
        if (!shared->owner) return;
        {
            std::lock_guard queueLock(shared->owner->queueMutex_);
            shared->owner->rcaWake_ = true;
        }
        shared->owner->queueReady_.notify_one();
    };
    bool started = false;
    try {
        started = runner(RcaRequest{action.agent, context, action.waitSec}, std::move(completion));
    } catch (const std::exception& e) {
        spdlog::error("[AlarmNotification] RCA starter threw for '{}': {}", sanitizedForLog(context.alarmId),
                      sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::error("[AlarmNotification] RCA starter threw for '{}'.", sanitizedForLog(context.alarmId));
    }
    if (!started) return skipRca(context.alarmId, action.stageIndex, "the AI declined");
    // An answer that came before this line is not lost: done is set in the slot, and rcaWake_
    // makes the next pass look at it. An older entry for the alarm is replaced, so the new stage
    // starts unreported.
    rcaEntries_[context.alarmId] = RcaEntry{slot, action.stageIndex, ticksNow(), false};
    spdlog::info("[AlarmNotification] Alarm '{}' Ondira RCA started (agent '{}', bound {} s).",
                 sanitizedForLog(context.alarmId), sanitizedForLog(action.agent), action.waitSec);
}

void AlarmNotificationService::skipRca(const std::string& alarmId, std::int32_t stageIndex, const std::string& reason) {
    spdlog::info("[AlarmNotification] Alarm '{}' Ondira RCA stage skipped, no delay ({}).", sanitizedForLog(alarmId),
                 reason);
    releaseRcaHold(alarmId, stageIndex);
}

// Moves the stage's deadline to now, so the next tick treats it as due. This applies while the
// escalation still waits at the stage the answer belongs to: an answer for stage 0 that arrives
// during stage 1 changes nothing, nor does one after the deadline.
void AlarmNotificationService::releaseRcaHold(const std::string& alarmId, std::int32_t stageIndex) {
    const std::int64_t now = ticksNow();
    std::lock_guard lock(runsMutex_);
    const auto run = runs_.find(alarmId);
    if (!run || !run->escalation || run->escalation->phase != EscalationPhase::AwaitingAck ||
        run->escalation->stageIndex != stageIndex || run->escalation->deadline <= now)
        return;
    EscalationState state = *run->escalation;
    state.deadline = now;
    runs_.updateEscalation(alarmId, state, now);
    dirty_ = true;
}

// Takes the note if the answer is there by now; otherwise the message goes out without one. The
// result is logged for the entry's first notification. Later stages still get the note, even one
// that came too late for the first.
void AlarmNotificationService::attachRcaNote(AlarmContext& context) {
    const auto it = rcaEntries_.find(context.alarmId);
    if (it == rcaEntries_.end()) return;
    auto& entry = it->second;
    {
        std::lock_guard lock(entry.slot->mutex);
        context.rcaNote = entry.slot->done ? entry.slot->note : std::string();
    }
    if (entry.reported) return;
    entry.reported = true;
    const std::int64_t ms = (ticksNow() - entry.startedAt) / kTicksPerMs;
    if (!context.rcaNote.empty())
        spdlog::info("[AlarmNotification] Alarm '{}' notification sent ENRICHED with an Ondira note after {} ms.",
                     sanitizedForLog(context.alarmId), ms);
    else
        spdlog::info("[AlarmNotification] Alarm '{}' notification sent UNENRICHED after {} ms (bound reached or the "
                     "agent produced no note).",
                     sanitizedForLog(context.alarmId), ms);
}

// Drops entries whose run has left the table, so the map does not grow with each alarm analysed. A
// callback still to come writes to the slot it holds itself.
void AlarmNotificationService::pruneRcaEntries() {
    if (rcaEntries_.empty()) return;
    std::lock_guard lock(runsMutex_);
    for (auto it = rcaEntries_.begin(); it != rcaEntries_.end();)
        it = runs_.find(it->first) ? std::next(it) : rcaEntries_.erase(it);
}

}  // namespace ostrel::core::notify
