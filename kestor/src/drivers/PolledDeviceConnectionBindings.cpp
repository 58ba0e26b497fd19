/*
 * Turns a device's tag bindings into subscriptions and carries tag changes out to the device. A
 * change in the registry rebuilds the binding list, which replaces the subscriptions on the tag
 * manager. A tag event then only puts a numbered write in a bounded queue, and the writer thread
 * takes it from there to the driver. A write that succeeds may ask for a read-back, which is left
 * in a set under wakeMutex_ to be read and committed as a device reading; one that fails marks its
 * tag Uncertain. Locks are held briefly, and copies of bindings and of the tag manager pointer are
 * used once they are released.
 */
#include <algorithm>
#include <chrono>
#include <optional>

#include <spdlog/spdlog.h>

#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "drivers/PolledDeviceConnection.h"
#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

// The longest wait for one write; during a stop it shrinks to the time left. A full queue of 1024
// writes that each waited this long would take 2048 s, about 34 minutes, which is why writerLoop
// gives up on older writes after one silence.
constexpr int kWriteTimeoutMs = 2000;

}  // namespace

void PolledDeviceConnection::setTagRegistry(core::DeviceTagRegistry* registry) {
    auto* old = tagRegistry_.exchange(registry);
    // An id of 0 means no listener is registered. The old one has to go before the new id
    // overwrites the field, or it could no longer be removed.
    if (old && registryListenerId_ != 0) {
        old->removeListener(registryListenerId_);
        registryListenerId_ = 0;
    }
    if (registry) {
        // The callback holds the gate weakly and checks it before it touches any member, since it
        // may run while the connection is being destroyed. Holding the gate's lock shared through
        // the refresh keeps whoever closes it waiting until the refresh ends.
        std::weak_ptr<CallbackGate> gate = gate_;
        registryListenerId_ = registry->addListener([this, gate](const std::string& device) {
            auto g = gate.lock();
            if (!g || device != name_) return;
            std::shared_lock lock(g->lock);
            if (g->open) refreshBindings();
        });
        // Takes in the bindings the registry already holds, without waiting for a callback.
        refreshBindings();
    } else {
        {
            std::unique_lock lock(bindingsLock_);
            bindings_.clear();
        }
        // With the list now empty this only removes the old subscriptions.
        resubscribeBindings();
    }
}

// Replaces the binding list and keeps a generation number per tag path, so that work begun under
// an earlier binding can be told apart. A tag bound to the same address keeps its number; one that
// is new or has moved gets the next. If a tag moves from address A with generation 5 to address B,
// it might get 8, and a cycle entry that still carries 5 no longer matches.
void PolledDeviceConnection::refreshBindings() {
    std::vector<core::DeviceTagBinding> list;
    if (auto* registry = tagRegistry_.load()) {
        list = registry->bindingsForDevice(name_);
        for (auto& b : list) b.tagPath = core::normalizeTagPath(b.tagPath);
    }
    {
        // dispatchMutex_ is taken before bindingsLock_; keep that order wherever both are needed.
        std::lock_guard dispatch(dispatchMutex_);
        std::unique_lock lock(bindingsLock_);
        std::unordered_map<std::string, std::string> old;
        for (const auto& b : bindings_) old.emplace(b.tagPath, b.address);
        std::unordered_map<std::string, bool> present;
        for (const auto& b : list) {
            present[b.tagPath] = true;
            auto it = old.find(b.tagPath);
            if (it == old.end() || it->second != b.address || !bindingGenerations_.contains(b.tagPath))
                bindingGenerations_[b.tagPath] = nextGeneration_.fetch_add(1);
        }
        // A tag that is removed and later bound again gets a fresh number, because the counter
        // never goes back.
        for (const auto& [path, _] : old)
            if (!present.contains(path)) bindingGenerations_.erase(path);
        bindings_ = list;
    }
    spdlog::info("[PolledDeviceConnection] Device '{}': {} tag binding(s) after refresh.",
                 platform::sanitizedForLog(name_), list.size());
    if (list.empty()) linkState_.store(LinkState::Idle);
    // Called after both locks are released: it takes bindingsLock_ itself, and a shared_mutex must
    // not be locked again by the thread that holds it.
    resubscribeBindings();
}

// The ids mean something only to the manager that issued them, so that one has to be passed in. If
// it is already gone, the ids are simply forgotten.
void PolledDeviceConnection::dropWriteSubscriptions(const std::shared_ptr<core::TagManager>& tagManager) {
    std::lock_guard lock(subscriptionMutex_);
    if (tagManager)
        for (auto id : writeSubscriptionIds_) tagManager->unsubscribe(id);
    writeSubscriptionIds_.clear();
}

void PolledDeviceConnection::resubscribeBindings() {
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    if (!tagManager) return;
    // Held for the whole exchange of old ids for new ones. Two refreshes running together could
    // otherwise both subscribe, and each tag change would be written twice.
    std::lock_guard lock(subscriptionMutex_);
    for (auto id : writeSubscriptionIds_) tagManager->unsubscribe(id);
    writeSubscriptionIds_.clear();
    std::vector<core::DeviceTagBinding> copy;
    {
        std::shared_lock bindings(bindingsLock_);
        copy = bindings_;
    }
    std::weak_ptr<CallbackGate> gate = gate_;
    for (const auto& b : copy) {
        // Address and path are captured by value, so a subscription keeps the address it was made
        // with; a changed address takes effect only by subscribing again.
        auto id = tagManager->subscribe(
            b.tagPath, [this, gate, address = b.address, path = b.tagPath](const core::TagChangeEvent& event) {
                auto g = gate.lock();
                if (!g) return;
                std::shared_lock open(g->lock);
                if (g->open) forwardWrite(address, path, event);
            });
        writeSubscriptionIds_.push_back(id);
    }
}

void PolledDeviceConnection::setTagManager(std::shared_ptr<core::TagManager> tagManager) {
    std::shared_ptr<core::TagManager> previous;
    {
        std::lock_guard lock(tagManagerMutex_);
        previous = tagManager_.lock();
    }
    // The old manager's subscriptions are dropped before the pointer changes, while the manager
    // that issued them can still be reached.
    dropWriteSubscriptions(previous);
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager_ = tagManager;
    }
    {
        // A new tag manager has seen none of this device's values yet.
        std::lock_guard values(valueMutex_);
        lastValues_.clear();
        lastQualities_.clear();
    }
    if (tagManager) resubscribeBindings();
}

// Runs on the thread that changed the tag, so it converts the value and queues it but does no
// device exchange. Whatever cannot be queued, because the device is down, the writer is stopped or
// the queue is full, is refused here at once.
void PolledDeviceConnection::forwardWrite(const std::string& address, const std::string& tagPath,
                                          const core::TagChangeEvent& event) {
    // The device's own readings, read-back commits and safe states are never written back. The
    // event says so, not the thread: the poll thread also announces writes that other threads
    // made to a tag while it was announcing a reading of it.
    if (event.fromSource || event.qualityOnly) return;
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    // Without a tag manager the event's value goes out as it is, neither converted nor clamped.
    core::DeviceValue device{event.value, false};
    if (tagManager) device = tagManager->toDeviceValue(tagPath, event.value);

    // A device that is down (or still connecting) refuses at once instead of queueing writes.
    bool queued = false;
    if (driver_ && driver_->isConnected()) {
        std::lock_guard lock(writeMutex_);
        if (writerRunning_ && writeQueue_.size() < kMaxQueuedWrites) {
            // The number is given under the same lock as the push, so numbers rise in queue order.
            // A clamped value is read back because the device then holds something other than what
            // was asked for.
            writeQueue_.push_back({address, tagPath, device.value, event.commanded || device.clamped, ++writesTaken_});
            queued = true;
        }
    }
    if (queued) {
        writeCv_.notify_one();
        return;
    }
    refuseWrite(address, tagPath, tagManager);
}

// A refused write (the device is down, or it said no) is never dropped silently.
void PolledDeviceConnection::refuseWrite(const std::string& address, const std::string& tagPath,
                                         const std::shared_ptr<core::TagManager>& tagManager) {
    spdlog::error("[PolledDeviceConnection] Device '{}': write to address '{}' (tag '{}') failed.",
                  platform::sanitizedForLog(name_), platform::sanitizedForLog(address),
                  platform::sanitizedForLog(tagPath));
    if (tagManager) tagManager->setQuality(tagPath, core::TagQuality::Uncertain);
}

void PolledDeviceConnection::startWriter() {
    // A second call does nothing while a writer exists; assigning over a joinable std::thread
    // would end the process.
    if (writerThread_.joinable()) return;
    {
        std::lock_guard lock(writeMutex_);
        // Set before the thread starts: with the flag still false and the queue empty, writerLoop
        // would leave at once.
        writerRunning_ = true;
    }
    writerThread_ = std::thread([this] { writerLoop(); });
}

// Sends what is queued (safe states of a shutdown among them) before it returns.
void PolledDeviceConnection::stopWriter() {
    {
        std::lock_guard lock(writeMutex_);
        // Changed under the mutex so that a writer about to wait cannot miss the wake-up. From
        // here on forwardWrite queues nothing more, so the queue can only shrink and the join
        // comes to an end.
        writerRunning_ = false;
    }
    writeCv_.notify_all();
    if (writerThread_.joinable()) writerThread_.join();
    writerThread_ = std::thread();
}

bool PolledDeviceConnection::writerStopping() {
    std::lock_guard lock(writeMutex_);
    return !writerRunning_;
}

// Takes one write at a time and sends it with writeMutex_ released, so tags can still be queued
// during a slow exchange. It ends only when the queue is empty and the stop has begun.
void PolledDeviceConnection::writerLoop() {
    using Clock = std::chrono::steady_clock;
    // Set once the stop begins: the queue is sent until then. A device that left a write of the
    // stop unanswered is not waited on again: the rest are refused at once. A value the device
    // refused is no reason to hold back the safe states queued after it.
    std::optional<Clock::time_point> drainEnd;
    bool unanswered = false;
    std::size_t refusedAtStop = 0;
    // In running: the writes taken up to this one were made before the device left a write
    // unanswered. Sent, each would wait out its time-out in turn and the last reach the device
    // minutes after it was made. Writes taken since go out: the device may answer again.
    std::uint64_t unansweredThrough = 0;
    bool silenceTold = false;
    const auto refuse = [this](const PendingWrite& write) {
        // Nothing may escape: an exception that leaves a thread's function ends the process.
        try {
            std::shared_ptr<core::TagManager> tagManager;
            {
                std::lock_guard lock(tagManagerMutex_);
                tagManager = tagManager_.lock();
            }
            refuseWrite(write.address, write.tagPath, tagManager);
        } catch (...) {
            // the next one is refused all the same
        }
    };
    for (;;) {
        PendingWrite write;
        bool stopping = false;
        {
            std::unique_lock lock(writeMutex_);
            writeCv_.wait(lock, [this] { return !writeQueue_.empty() || !writerRunning_; });
            if (writeQueue_.empty()) break;
            write = std::move(writeQueue_.front());
            writeQueue_.pop_front();
            stopping = !writerRunning_;
        }
        int timeoutMs = kWriteTimeoutMs;
        const auto now = Clock::now();
        if (stopping) {
            // The time limit runs from the first write taken after the stop began, and is set once
            // for all that follow.
            if (!drainEnd) drainEnd = now + std::chrono::milliseconds(kStopDrainMs);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*drainEnd - now).count();
            if (unanswered || left <= 0) {
                ++refusedAtStop;
                refuse(write);
                continue;
            }
            // With 1200 ms left a write may wait 1200 ms instead of 2000; with 5000 ms left it
            // keeps its 2000.
            timeoutMs = static_cast<int>(std::min<std::int64_t>(timeoutMs, left));
        }
        // Say writes 5 to 9 have been taken and 5 goes unanswered: the mark becomes 9, so 6 to 9
        // are refused and 10 is sent. Numbers start at 1, so the initial mark of 0 holds nothing
        // back.
        if (write.number <= unansweredThrough) {
            if (!silenceTold)
                spdlog::warn("[PolledDeviceConnection] Device '{}' does not answer; the writes made before it left one "
                             "unanswered are not sent.",
                             platform::sanitizedForLog(name_));
            silenceTold = true;
            refuse(write);
            continue;
        }
        // Stays Refused if writeNow throws, so an exception is not taken for silence and later
        // writes still go out.
        WriteOutcome outcome = WriteOutcome::Refused;
        try {
            outcome = writeNow(write, timeoutMs);
        } catch (const std::exception& e) {
            spdlog::error("[PolledDeviceConnection] Device '{}': write to '{}' threw: {}",
                          platform::sanitizedForLog(name_), platform::sanitizedForLog(write.tagPath),
                          platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[PolledDeviceConnection] Device '{}': write to '{}' threw.", platform::sanitizedForLog(name_),
                          platform::sanitizedForLog(write.tagPath));
        }
        if (outcome != WriteOutcome::Unanswered) continue;
        // Asked again rather than taken from the flag read before the write, because the stop may
        // have begun during the wait for the device.
        if (writerStopping()) {
            if (!unanswered)
                spdlog::warn("[PolledDeviceConnection] Device '{}' does not answer; the writes still queued as the "
                             "connection stops are not sent.",
                             platform::sanitizedForLog(name_));
            unanswered = true;
        } else {
            std::lock_guard lock(writeMutex_);
            // Read after the failed write, so it also covers those queued while that write was
            // waiting.
            unansweredThrough = writesTaken_;
            silenceTold = false;
        }
    }
    // Silence has had its own warning, so this one speaks only of writes refused because time ran
    // out.
    if (refusedAtStop > 0 && !unanswered)
        spdlog::warn("[PolledDeviceConnection] Device '{}': {} write(s) still queued after {} ms of the stop were not "
                     "sent.",
                     platform::sanitizedForLog(name_), refusedAtStop, kStopDrainMs);
}

// Sends one write and tells a device that said no from one that said nothing; writerLoop holds
// back later writes only for the second. Any failure marks the tag through refuseWrite before it
// returns.
PolledDeviceConnection::WriteOutcome PolledDeviceConnection::writeNow(const PendingWrite& write, int timeoutMs) {
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    bool ok = false;
    bool answered = true;
    {
        std::shared_lock lock(driverLock_);
        if (driver_) {
            // Counted before the write, so that a rise afterwards shows an exchange that got no
            // answer.
            const auto unansweredBefore = driver_->unansweredExchanges();
            try {
                ok = driver_->isConnected() && driver_->writeTag(write.address, timeoutMs, write.value);
            } catch (const std::exception& e) {
                // Taken as a refusal: logged here, marked below like any other.
                spdlog::error("[PolledDeviceConnection] Device '{}': write to '{}' threw: {}",
                              platform::sanitizedForLog(name_), platform::sanitizedForLog(write.tagPath),
                              platform::sanitizedForLog(e.what()));
            }
            // A failed write counts as answered only if the link is still up and the count has not
            // moved. With no driver at all, answered stays true and the result is Refused.
            answered = ok || (driver_->isConnected() && driver_->unansweredExchanges() == unansweredBefore);
        }
    }
    if (!ok) {
        refuseWrite(write.address, write.tagPath, tagManager);
        return answered ? WriteOutcome::Refused : WriteOutcome::Unanswered;
    }
    {
        std::lock_guard values(valueMutex_);
        lastValues_[write.tagPath] = write.value;
    }
    bool readBack = write.readBack;
    // The tag group is asked only if the write does not already want a read-back.
    if (!readBack)
        if (auto* groups = tagGroupManager_.load()) readBack = groups->groupFor(write.tagPath).readAfterWrite;
    if (readBack) {
        {
            std::lock_guard wake(wakeMutex_);
            // A set, so several writes to one tag before the next pass cost a single read.
            pendingReadBacks_.insert(write.tagPath);
        }
        wakeCv_.notify_one();
    }
    return WriteOutcome::Written;
}

void PolledDeviceConnection::processReadBacks(int timeoutMs) {
    std::set<std::string> pending;
    {
        std::lock_guard lock(wakeMutex_);
        // Swapped out whole, so the lock is not held during device reads and tags written
        // meanwhile wait in the emptied set for the next pass.
        pending.swap(pendingReadBacks_);
    }
    if (pending.empty()) return;
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    if (!tagManager) return;
    for (const auto& tagPath : pending) {
        std::string address;
        bool found = false;
        {
            std::shared_lock lock(bindingsLock_);
            for (const auto& b : bindings_)
                if (b.tagPath == tagPath) {
                    address = b.address;
                    found = true;
                    break;
                }
        }
        // The tag was unbound after the write, so there is no address left to read.
        if (!found) continue;
        std::optional<DriverValue> reading;
        {
            std::shared_lock lock(driverLock_);
            if (driver_) {
                try {
                    auto v = driver_->readValue(address, timeoutMs);
                    // A reading without a quality counts as Good. Any other quality leaves the
                    // reading empty, and the tag is marked Uncertain below, as it is when the read
                    // throws.
                    if (!v.quality || *v.quality == core::TagQuality::Good) reading = std::move(v);
                } catch (const std::exception& e) {
                    spdlog::error("[PolledDeviceConnection] Device '{}': read-back of '{}' threw: {}",
                                  platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath),
                                  platform::sanitizedForLog(e.what()));
                }
            }
        }
        // Caught per tag, so a commit that fails does not cost the remaining tags their read-back.
        try {
            if (reading) {
                {
                    std::lock_guard values(valueMutex_);
                    lastValues_[tagPath] = reading->value;
                    lastQualities_[tagPath] = core::TagQuality::Good;
                }
                tagManager->updateFromSource(tagPath, {reading->value, core::TagQuality::Good, core::nowTicks()});
            } else {
                tagManager->setQuality(tagPath, core::TagQuality::Uncertain);
            }
        } catch (const std::exception& e) {
            spdlog::error("[PolledDeviceConnection] Device '{}': read-back commit of '{}' threw: {}",
                          platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath),
                          platform::sanitizedForLog(e.what()));
        }
    }
}

void PolledDeviceConnection::applySafeStateOnDisconnect() {
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    if (!tagManager) return;
    std::vector<std::string> paths;
    {
        std::shared_lock lock(bindingsLock_);
        // Only the paths are copied, so that bindingsLock_ is free again before the tag manager is
        // called.
        for (const auto& b : bindings_) paths.push_back(b.tagPath);
    }
    if (paths.empty()) return;
    spdlog::warn(
        "[PolledDeviceConnection] Device '{}' disconnected — applying declared safe-state(s) to its local tags "
        "(FINDING-024 / ADR-098).",
        platform::sanitizedForLog(name_));
    // A failure is logged and goes no further, so the caller can carry on with its handling of the
    // lost link.
    try {
        tagManager->driveDeviceOutputsToSafeState(paths);
    } catch (const std::exception& e) {
        spdlog::error("[PolledDeviceConnection] Device '{}': safe-state drive threw: {}",
                      platform::sanitizedForLog(name_), platform::sanitizedForLog(e.what()));
    }
}

}  // namespace ostrel::drivers
