/*
 * Runs one poll thread per device that keeps the driver connected, reads the bound tags and passes
 * the readings to the tag manager. Each pass connects if needed, collects unasked events, picks
 * the tags to read and runs a cycle; with a tag group manager the tags are those reported due,
 * without one they are all the bindings, at the poll rate. Readings carry the generation of their
 * binding and are dropped if it has changed by the time they are published. Stopping clears
 * running_ and wakes the thread's sleeps, after which disconnect() joins it and closes the driver.
 */
#include "drivers/PolledDeviceConnection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <spdlog/spdlog.h>

#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReadTimeoutMs = 2000;
constexpr int kAsyncTimeoutMs = 50;

// A reading without a quality counts as Good, and a quality other than Bad still counts as a
// usable reading.
bool isBad(const DriverValue& v) { return v.quality && *v.quality == core::TagQuality::Bad; }

// Floats and doubles compare with ==, so a NaN always counts as changed.
bool sameRawValue(const core::TagValue& a, const core::TagValue& b) {
    // A change of type is a change of value, even from integer 1 to float 1.0. It also makes the
    // std::get calls below certain to find the same alternative in b.
    if (a.index() != b.index()) return false;
    if (auto* f = std::get_if<float>(&a)) return *f == std::get<float>(b);
    if (auto* d = std::get_if<double>(&a)) return *d == std::get<double>(b);
    return static_cast<const core::TagValueVariant&>(a) == static_cast<const core::TagValueVariant&>(b);
}

// Adding a very large delay to now would overflow the clock's counter and give a time in the past;
// such a delay becomes the latest time the clock can hold instead.
Clock::time_point saturatingAdd(Clock::time_point now, std::int64_t ms) {
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
    if (ms >= room) return Clock::time_point::max();
    return now + std::chrono::milliseconds(ms);
}

}  // namespace

// The type is asked of the member driver_, as the parameter has been moved from by then; driver_
// must therefore stay declared ahead of cachedDriverType_. A null driver is allowed and gives an
// empty type.
PolledDeviceConnection::PolledDeviceConnection(std::string name, std::unique_ptr<IDriver> driver)
    : name_(std::move(name)), driver_(std::move(driver)), cachedDriverType_(driver_ ? driver_->driverType() : "") {}

PolledDeviceConnection::~PolledDeviceConnection() {
    disconnect();
    // Callbacks already handed out by the event bus or the registry finish, later ones do nothing.
    std::unique_lock closing(gate_->lock);
    // Taking the gate exclusively waits for callbacks that hold it shared. It comes after
    // disconnect(), which has already removed the listeners and joined the poll thread.
    gate_->open = false;
}

// Asked by status requests and the startup gate: never waits for the poll thread.
bool PolledDeviceConnection::isConnected() const { return driver_ && driver_->isConnected(); }

void PolledDeviceConnection::setPollRateMs(std::int32_t ms) {
    // Zero must not get through: sleepFor() returns at once for it, and the poll loop would then
    // run without a pause.
    if (ms < 1) {
        spdlog::warn("[PolledDeviceConnection] Device '{}': pollRateMs {} is not a positive number of "
                     "milliseconds; using {} ms.",
                     platform::sanitizedForLog(name_), ms, kDefaultPollRateMs);
        ms = kDefaultPollRateMs;
    }
    pollRateMs_.store(ms);
}

void PolledDeviceConnection::setReconnectDelayMs(std::int32_t ms) {
    if (ms < 1) {
        spdlog::warn("[PolledDeviceConnection] Device '{}': reconnectDelayMs {} is not a positive number of "
                     "milliseconds; using {} ms.",
                     platform::sanitizedForLog(name_), ms, kDefaultReconnectDelayMs);
        ms = kDefaultReconnectDelayMs;
    }
    // The poll thread loads the delay anew after each failed attempt, so a change applies from the
    // next wait, not to one already running.
    reconnectDelayMs_.store(ms);
}

bool PolledDeviceConnection::isCommunicating() const {
    // Idle counts as communicating: a connected device with no bound tags has nothing to read but
    // has not failed.
    return connected_.load() && linkState_.load() != LinkState::Failed;
}

// Restarts by joining the old poll thread before starting a new one, so two never share the
// driver. Both connect() and disconnect() hold lifecycleMutex_ and may join the poll thread, so
// neither may be called from that thread.
void PolledDeviceConnection::connect() {
    std::lock_guard life(lifecycleMutex_);
    linkState_.store(LinkState::Idle);
    if (pollThread_.joinable()) {
        requestStop();
        pollThread_.join();
        pollThread_ = std::thread();
    }
    {
        std::lock_guard lock(wakeMutex_);
        running_.store(true);
    }
    startWriter();
    pollThread_ = std::thread([this] { pollLoop(); });
}

// The order matters: listeners go first so that no new work comes in, the writer finishes while
// the driver is still up, and only then is the poll thread stopped. A repeated call finds the
// listener ids at 0 and no thread to join.
void PolledDeviceConnection::disconnect() {
    std::lock_guard life(lifecycleMutex_);
    if (auto* groups = tagGroupManager_.load(); groups && scanListenerId_ != 0) {
        groups->removeDueListener(scanListenerId_);
        scanListenerId_ = 0;
    }
    if (auto* old = tagRegistry_.exchange(nullptr); old && registryListenerId_ != 0) {
        old->removeListener(registryListenerId_);
        registryListenerId_ = 0;
    }
    // Writes already taken (a shutdown's safe states) still reach the device.
    stopWriter();
    requestStop();
    // Called without driverLock_, as the poll thread may be inside a blocking read or connect;
    // waiting for the lock here would delay the very request meant to end that connect.
    if (driver_) driver_->requestStop();
    if (pollThread_.joinable()) {
        pollThread_.join();
        pollThread_ = std::thread();
    }
    {
        // The exclusive lock waits for calls that hold the driver shared, so the link is not
        // closed in the middle of one of their exchanges.
        std::unique_lock lock(driverLock_);
        if (driver_) driver_->disconnect();
    }
    connected_.store(false);
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    dropWriteSubscriptions(tagManager);
}

void PolledDeviceConnection::requestStop() {
    {
        std::lock_guard lock(wakeMutex_);
        // The flag changes under wakeMutex_ so that it cannot flip between a sleeper's check of
        // running_ and its wait; the notification would be lost and the sleeper would stay until
        // its deadline.
        running_.store(false);
    }
    wakeCv_.notify_all();
}

void PolledDeviceConnection::sleepUntil(Clock::time_point deadline) {
    std::unique_lock lock(wakeMutex_);
    // Only a stop ends this sleep early. A tag coming due also notifies wakeCv_, but the predicate
    // sends the thread back to sleep, so idle gaps and reconnect delays keep their length.
    wakeCv_.wait_until(lock, deadline, [this] { return !running_.load(); });
}

void PolledDeviceConnection::sleepFor(std::int64_t ms) {
    if (ms <= 0) return;
    sleepUntil(saturatingAdd(Clock::now(), ms));
}

void PolledDeviceConnection::setTagGroupManager(core::TagGroupManager* manager) {
    tagGroupManager_.store(manager);
    if (manager) {
        // The callback holds the gate weakly and uses this only while the gate is open. Its shared
        // lock makes the destructor wait until a running callback is done.
        std::weak_ptr<CallbackGate> gate = gate_;
        scanListenerId_ = manager->addDueListener([this, gate](const std::vector<std::string>& paths) {
            auto g = gate.lock();
            if (!g) return;
            std::shared_lock lock(g->lock);
            if (g->open) onTagsDue(paths);
        });
    }
}

// Called through the group manager's listener. Paths are normalised before the lookup, and unbound
// ones are ignored. The set merges repeats: a tag reported twice before the poll thread takes it
// is read once, and only a new entry wakes the thread.
void PolledDeviceConnection::onTagsDue(const std::vector<std::string>& tagPaths) {
    bool inserted = false;
    {
        // Locks are taken in the order bindingsLock_, then wakeMutex_. The poll loop lets go of
        // wakeMutex_ before it takes bindingsLock_, so the two cannot block each other.
        std::shared_lock bindings(bindingsLock_);
        std::lock_guard wake(wakeMutex_);
        for (const auto& raw : tagPaths) {
            auto path = core::normalizeTagPath(raw);
            if (bindingGenerations_.contains(path)) inserted |= dueTags_.insert(std::move(path)).second;
        }
    }
    if (inserted) wakeCv_.notify_one();
}

// A path that is no longer bound is never current, whatever generation the caller holds.
bool PolledDeviceConnection::isGenerationCurrent(const std::string& tagPath, std::uint64_t generation) const {
    std::shared_lock lock(bindingsLock_);
    auto it = bindingGenerations_.find(tagPath);
    return it != bindingGenerations_.end() && it->second == generation;
}

// Step A of a pass: true once the driver is connected, false when the thread must end.
bool PolledDeviceConnection::connectAttempt(bool& firstCycle) {
    while (true) {
        if (!running_.load()) return false;
        bool up = false;
        {
            std::shared_lock lock(driverLock_);
            up = driver_ && driver_->isConnected();
        }
        connected_.store(up);
        if (up) return true;
        // The exchange makes the safe state apply once per lost link, before the first retry, and
        // not again on each failed attempt.
        if (wasConnected_.exchange(false)) applySafeStateOnDisconnect();

        std::string error;
        bool ok = false;
        {
            // No lock: the driver serialises its own exchanges, a connect that waits on a slow
            // name lookup or peer must hold no status call or write, and disconnect() joins
            // this thread before it touches the driver alone.
            if (!driver_) {
                error = "no driver configured";
            } else {
                try {
                    // The old link is closed before a new attempt. That can take time, so the stop
                    // flag is looked at again before the connect, which may block for longer.
                    driver_->disconnect();
                    if (!running_.load()) return false;
                    ok = driver_->connect();
                } catch (const std::exception& e) {
                    error = std::string("connect threw: ") + e.what();
                    spdlog::error("[PolledDeviceConnection] Device '{}': connect() threw: {}",
                                  platform::sanitizedForLog(name_), platform::sanitizedForLog(e.what()));
                } catch (...) {
                    error = "connect threw a non-standard exception";
                    spdlog::error("[PolledDeviceConnection] Device '{}': connect() threw a non-standard exception",
                                  platform::sanitizedForLog(name_));
                }
                // The driver's own message is used only when nothing was thrown, so the text of an
                // exception is not replaced.
                if (!ok && error.empty()) error = driver_->lastError();
            }
        }
        if (ok) {
            {
                // While the link was down the gateway's tags may have moved (safe states, writes that
                // were refused); the first readings after a connect are all taken as changes.
                std::lock_guard values(valueMutex_);
                lastValues_.clear();
                lastQualities_.clear();
            }
            lastError_.clear();
            spdlog::info("[PolledDeviceConnection] Device '{}': connected.", platform::sanitizedForLog(name_));
            wasConnected_.store(true);
            connected_.store(true);
            // Set on each new connection, so the first-cycle time is measured again and that cycle
            // is not judged as an overrun.
            firstCycle = true;
            return true;
        }
        // An attempt that fails because of a stop ends the thread without marking the link Failed
        // or recording an error, so a normal shutdown does not look like a device fault.
        if (!running_.load()) {
            spdlog::debug("[PolledDeviceConnection] Device '{}': connect aborted (stopping).",
                          platform::sanitizedForLog(name_));
            return false;
        }
        linkState_.store(LinkState::Failed);
        if (error.empty()) error = "connect attempt failed";
        lastError_.set(error);
        spdlog::warn("[PolledDeviceConnection] Device '{}': connect attempt failed ({}); retrying in {} ms.",
                     platform::sanitizedForLog(name_), platform::sanitizedForLog(error, 500),
                     reconnectDelayMs_.load());
        sleepFor(reconnectDelayMs_.load());
    }
}

void PolledDeviceConnection::pollAsyncEventsOnce() {
    std::vector<AsyncEvent> events;
    {
        std::shared_lock lock(driverLock_);
        try {
            if (driver_) events = driver_->pollAsyncEvents(kAsyncTimeoutMs);
        } catch (const std::exception& e) {
            spdlog::error("[PolledDeviceConnection] Device '{}': pollAsyncEvents() threw: {}",
                          platform::sanitizedForLog(name_), platform::sanitizedForLog(e.what()));
            events.clear();
        }
    }
    if (events.empty()) return;
    std::vector<core::DeviceTagBinding> bindings;
    std::unordered_map<std::string, std::uint64_t> generations;
    {
        std::shared_lock lock(bindingsLock_);
        // Both are copied under one lock, so each binding is paired with the generation that
        // belongs to it, and the lock is not held while events are published.
        bindings = bindings_;
        generations = bindingGenerations_;
    }
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    // Events and bindings meet in the driver's canonical spelling ("BI7" reaches a tag bound as
    // "bi7" or "BI007"); the stored addresses stay as written.
    std::unordered_map<std::string, std::vector<std::size_t>> boundAt;
    std::vector<std::string> eventAs;
    {
        std::shared_lock lock(driverLock_);
        if (!driver_) return;
        // One address can feed several tags, so each canonical address keeps a list of binding
        // indexes and an event reaches all of them.
        for (std::size_t i = 0; i < bindings.size(); ++i)
            boundAt[driver_->canonicalAddress(bindings[i].address)].push_back(i);
        eventAs.reserve(events.size());
        for (const auto& event : events) eventAs.push_back(driver_->canonicalAddress(event.address));
    }
    for (std::size_t e = 0; e < events.size(); ++e) {
        const auto& event = events[e];
        const auto bound = boundAt.find(eventAs[e]);
        if (bound == boundAt.end()) continue;
        for (const std::size_t i : bound->second) {
            const auto& b = bindings[i];
            auto g = generations.contains(b.tagPath) ? generations.at(b.tagPath) : 0;
            // dispatchMutex_ covers both the generation check and the publishing, so nobody else
            // holding that mutex can act between the two.
            std::lock_guard dispatch(dispatchMutex_);
            if (isGenerationCurrent(b.tagPath, g)) dispatchReading(b.tagPath, event.value, tagManager);
            else
                spdlog::info(
                    "[PolledDeviceConnection] Device '{}': discarding an async event for '{}' — its binding changed "
                    "before this event could be published.",
                    platform::sanitizedForLog(name_), platform::sanitizedForLog(b.tagPath));
        }
    }
}

void PolledDeviceConnection::pollLoop() {
    bool firstCycle = true;
    while (true) {
        if (!connectAttempt(firstCycle)) return;
        pollAsyncEventsOnce();

        std::vector<CycleBinding> cycle;
        std::set<std::string> due;
        // Looked up on each pass, so a group manager set while the thread runs takes effect from
        // the next pass.
        const bool scheduled = tagGroupManager_.load() != nullptr;
        if (scheduled) {
            {
                std::unique_lock lock(wakeMutex_);
                // The wait is skipped when work is already there and otherwise lasts at most 100
                // ms, so the link and unasked events are still looked after while no tag is due.
                if (dueTags_.empty() && pendingReadBacks_.empty())
                    wakeCv_.wait_for(lock, std::chrono::milliseconds(100));
                // The swap empties dueTags_ before the read starts; whatever is in it after the
                // cycle came due in the meantime, which is how runCycle() detects an overrun.
                due.swap(dueTags_);
            }
            if (!running_.load()) return;
            // Read-backs are handled before the check for due tags, so they do not have to wait
            // for a scan to come due.
            processReadBacks(kReadTimeoutMs);
            if (due.empty()) continue;
            // Held only to the end of this branch: runCycle() takes bindingsLock_ again through
            // isGenerationCurrent(), and a thread must not lock a shared mutex it already holds.
            std::shared_lock lock(bindingsLock_);
            for (const auto& b : bindings_) {
                if (!due.contains(b.tagPath)) continue;
                auto it = bindingGenerations_.find(b.tagPath);
                cycle.push_back({b.tagPath, b.address, it == bindingGenerations_.end() ? 0 : it->second});
            }
            if (cycle.empty()) continue;
        } else {
            {
                std::shared_lock lock(bindingsLock_);
                for (const auto& b : bindings_) {
                    auto it = bindingGenerations_.find(b.tagPath);
                    cycle.push_back({b.tagPath, b.address, it == bindingGenerations_.end() ? 0 : it->second});
                }
            }
            if (cycle.empty()) {
                linkState_.store(LinkState::Idle);
                sleepFor(pollRateMs_.load());
                continue;
            }
        }
        runCycle(cycle, due, scheduled, firstCycle);
    }
}

// Reads the cycle's tags in one driver call, publishes each reading, then records timing and paces
// the next pass. A failed read marks the link Failed, waits one poll interval and returns early,
// so it publishes nothing and does not enter the statistics.
void PolledDeviceConnection::runCycle(const std::vector<CycleBinding>& cycle, const std::set<std::string>& dueSet,
                                      bool scheduled, bool& firstCycle) {
    const auto start = Clock::now();
    std::vector<std::string> addresses;
    addresses.reserve(cycle.size());
    for (const auto& b : cycle) addresses.push_back(b.address);

    std::vector<DriverValue> values;
    bool failed = false;
    {
        std::shared_lock lock(driverLock_);
        try {
            if (driver_) values = driver_->readTagsTimestamped(addresses, kReadTimeoutMs);
        } catch (const std::exception& e) {
            spdlog::error("[PolledDeviceConnection] Device '{}': readTagsTimestamped() threw: {}",
                          platform::sanitizedForLog(name_), platform::sanitizedForLog(e.what()));
            failed = true;
        }
    }
    // Values are matched to tags by position, so a wrong count makes all of them unusable. A null
    // driver also ends up here, since it leaves values empty while the cycle has at least one tag.
    if (!failed && values.size() != addresses.size()) {
        spdlog::error(
            "[PolledDeviceConnection] Device '{}': readTagsTimestamped() returned {} value(s) for {} address(es) — "
            "treating this cycle as failed.",
            platform::sanitizedForLog(name_), values.size(), addresses.size());
        failed = true;
    }
    if (failed) {
        linkState_.store(LinkState::Failed);
        sleepFor(pollRateMs_.load());
        return;
    }
    bool anyGood = std::any_of(values.begin(), values.end(), [](const DriverValue& v) { return !isBad(v); });
    // One usable reading is enough for Ok. When all are Bad the link counts as Failed, yet the
    // readings are still published so that the tags turn Bad.
    linkState_.store(anyGood ? LinkState::Ok : LinkState::Failed);

    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    // Checked before each tag, so a stop during a long cycle does not wait for the remaining
    // readings to be published.
    for (std::size_t i = 0; i < cycle.size() && running_.load(); ++i) {
        std::lock_guard dispatch(dispatchMutex_);
        if (isGenerationCurrent(cycle[i].tagPath, cycle[i].generation))
            dispatchReading(cycle[i].tagPath, values[i], tagManager);
        else
            spdlog::info("[PolledDeviceConnection] Device '{}': discarding a read for '{}' dispatched before its "
                         "binding changed.",
                         platform::sanitizedForLog(name_), platform::sanitizedForLog(cycle[i].tagPath));
    }

    bool dueAgain = false;
    if (scheduled) {
        std::lock_guard lock(wakeMutex_);
        dueAgain = std::any_of(dueSet.begin(), dueSet.end(), [this](const auto& p) { return dueTags_.contains(p); });
    }
    const std::int64_t cycleMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    bool overrun = false;
    std::int64_t idleGap = 0;
    if (firstCycle) {
        std::lock_guard lock(statsMutex_);
        stats_.setFirstCycleMs(cycleMs);
        firstCycle = false;
    } else if (scheduled) {
        overrun = dueAgain;
        // The pause is a fifth of the cycle, held between 50 and 500 ms: 1000 ms gives 200, 100 ms
        // gives 50 and 4000 ms gives 500. It applies only if a tag just read is due again.
        idleGap = dueAgain ? std::clamp<std::int64_t>(std::min<std::int64_t>(cycleMs, 1000000) / 5, 50, 500) : 0;
    } else {
        overrun = cycleMs > pollRateMs_.load();
    }

    std::vector<std::string> groupNames;
    std::vector<std::int64_t> groupRates;
    if (auto* groups = tagGroupManager_.load(); scheduled && groups) {
        std::vector<std::string> paths;
        for (const auto& b : cycle) paths.push_back(b.tagPath);
        std::unordered_map<std::string, std::int64_t> rateOf;
        for (const auto& group : groups->groupsFor(paths)) {
            groupNames.push_back(group.name);
            // The first rate seen for a group name is used for all its entries, and names and
            // rates are pushed in pairs, so the two lists keep the same length for recordCycle().
            if (!rateOf.contains(group.name)) rateOf[group.name] = group.rateMs;
            groupRates.push_back(rateOf[group.name]);
        }
    }
    {
        std::lock_guard lock(statsMutex_);
        const auto startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
        stats_.recordCycle(startNs, cycleMs, static_cast<std::int64_t>(cycle.size()), overrun, idleGap, groupNames,
                           groupRates);
    }
    if (idleGap > 0) {
        // The pause is taken after each overrun, but the warning is logged only the first time.
        if (!rateWarningLogged_.exchange(true))
            spdlog::warn(
                "[PolledDeviceConnection] Device '{}' cannot service its configured tag group rate(s) (cycle {} ms); "
                "pausing {} ms between cycles instead of scanning flat out.",
                platform::sanitizedForLog(name_), cycleMs, idleGap);
        sleepUntil(saturatingAdd(Clock::now(), idleGap));
    }
    // The rate is a pause after the cycle, not a start-to-start period: a 300 ms cycle at 1000 ms
    // starts again after about 1300 ms. Scheduled cycles skip it, as the wait for due tags paces
    // them.
    if (!scheduled) sleepFor(pollRateMs_.load());
}

void PolledDeviceConnection::dispatchReading(const std::string& tagPath, const DriverValue& reading,
                                             const std::shared_ptr<core::TagManager>& tagManager) {
    // Without a tag manager nothing is remembered either, so the first reading after one arrives
    // is taken as a change instead of being dropped as "unchanged".
    if (!tagManager) return;
    const core::TagQuality q = reading.quality.value_or(core::TagQuality::Good);
    // Source times are in milliseconds and a tick is a ten-thousandth of one, so 5 ms becomes
    // 50000 ticks. Without a source time, the time of publishing is used.
    const core::Ticks ts = reading.sourceTimestampMs ? *reading.sourceTimestampMs * 10000 : core::nowTicks();
    if (isBad(reading)) {
        bool wasBad = false;
        {
            std::lock_guard lock(valueMutex_);
            auto it = lastQualities_.find(tagPath);
            // Only the step into Bad is passed on; further Bad readings in a row change nothing.
            // The last value is kept, and the value in the Bad reading is not used.
            wasBad = it != lastQualities_.end() && it->second == core::TagQuality::Bad;
            lastQualities_[tagPath] = core::TagQuality::Bad;
        }
        if (!wasBad && tagManager) {
            try {
                tagManager->setQuality(tagPath, core::TagQuality::Bad);
            } catch (const std::exception& e) {
                spdlog::error("[PolledDeviceConnection] Device '{}': setQuality('{}') threw: {}",
                              platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath),
                              platform::sanitizedForLog(e.what()));
            }
        }
        return;
    }
    bool changed = false, recovering = false;
    {
        std::lock_guard lock(valueMutex_);
        auto it = lastValues_.find(tagPath);
        changed = it == lastValues_.end() || !sameRawValue(it->second, reading.value);
        lastValues_[tagPath] = reading.value;
        auto q0 = lastQualities_.find(tagPath);
        // Must be read before the quality is overwritten on the next line, or the return from Bad
        // could not be seen.
        recovering = q0 != lastQualities_.end() && q0->second == core::TagQuality::Bad;
        lastQualities_[tagPath] = q;
    }
    core::TagSample sample{reading.value, q, ts};
    // Recovery is tested before the change of value, because the value may be the same as before:
    // with 42 Good, then Bad, then 42 Good, the last reading is no change, yet it has to lift the
    // tag out of Bad.
    if (recovering && tagManager) {
        try {
            tagManager->updateFromSource(tagPath, sample);
        } catch (const std::exception& e) {
            spdlog::error("[PolledDeviceConnection] Device '{}': writeTag('{}') (Bad recovery commit) threw: {}",
                          platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath),
                          platform::sanitizedForLog(e.what()));
        }
    } else if (changed) {
        ingestChangedReading(tagPath, sample);
    } else if (tagManager) {
        try {
            // Equal readings are still handed on, with their new timestamp, through a call of
            // their own.
            tagManager->ingestUnchangedReading(tagPath, sample);
        } catch (const std::exception& e) {
            spdlog::error("[PolledDeviceConnection] Device '{}': ingestUnchangedReading('{}') threw: {}",
                          platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath),
                          platform::sanitizedForLog(e.what()));
        }
    }
}

void PolledDeviceConnection::ingestChangedReading(const std::string& tagPath, const core::TagSample& sample) {
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        // The manager is held weakly and looked up afresh here, so the reading goes to the one set
        // at this moment, and is dropped if that one is gone.
        tagManager = tagManager_.lock();
    }
    if (!tagManager) return;
    try {
        tagManager->ingestReading(tagPath, sample);
    } catch (const std::exception& e) {
        spdlog::error("[PolledDeviceConnection] Device '{}': ingestTag('{}') threw: {}",
                      platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath),
                      platform::sanitizedForLog(e.what()));
    }
}

}  // namespace ostrel::drivers
