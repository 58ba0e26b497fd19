/*
 * Queues tag samples in memory and has one background thread write them, grouped by connection,
 * through the registry. A second thread moves the whole queue to the registry's local buffer when
 * it grows past a mark, so a slow database does not cost samples while the buffer still takes
 * them. Samples enter at the back of buffer_, pass through pending_ during a flush, and leave by a
 * store or a spill; initial samples and heartbeats join the same queue. The flush thread also runs
 * the retention passes. Where locks nest, the order is flushMutex_, then handoverMutex_, then
 * bufferLock_; routingLock_ is not held while a sample is queued.
 */
#include "historian/Historian.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "historian/DatabaseConnectionRegistry.h"
#include "historian/IHistorianBackend.h"
#include "platform/LogText.h"

namespace ostrel::historian {

namespace {

constexpr std::int64_t kMinFlushMs = 50;
constexpr std::int64_t kMaxFlushMs = 3600000;
// The cap keeps the cutoff arithmetic in range: 876000 hours times kTicksPerHour is about 3.2e16,
// far below the 64-bit limit.
constexpr std::int64_t kMaxRetentionHours = 876000;
// A tick is 100 ns here: 3600 s times 10,000,000 ticks. Sample timestamps and the retention cutoff
// use ticks, while schedules and budgets use steady-clock nanoseconds; the two must not be mixed.
constexpr std::int64_t kTicksPerHour = 36000000000LL;
constexpr std::int64_t kNsPerSecond = 1000000000LL;
constexpr std::int64_t kNsPerMs = 1000000LL;

// Monotonic, so a change of the wall clock neither delays nor hurries heartbeats, budgets and
// retention checks. The value has no meaning as a date.
std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The separator keeps pairs apart that would otherwise join to the same text: "a" with "bc" and
// "ab" with "c" would both give "abc".
std::string seedKey(const std::string& connection, const std::string& path) {
    return connection + '\x1f' + path;
}

// Shared by every instance in the process, so the buffer warning is limited for all of them
// together.
std::atomic<std::int64_t> g_lastBufferWarnMs{0};

}  // namespace

// Both limits are applied before any thread starts. Retention is capped only from above, because
// zero or less means that nothing is pruned.
Historian::Historian(std::unique_ptr<DatabaseConnectionRegistry> registry, HistorianOptions options)
    : options_(options),
      retentionHours_(std::min<std::int64_t>(options.retentionHours, kMaxRetentionHours)),
      flushIntervalMs_(std::clamp<std::int64_t>(options.flushIntervalMs, kMinFlushMs, kMaxFlushMs)),
      registry_(std::move(registry)) {}

Historian::~Historian() {
    stop();
}

bool Historian::start() {
    if (!registry_) {
        spdlog::error("[Historian] No DatabaseConnectionRegistry provided. Cannot start.");
        return false;
    }
    // A second start is a success without effect; going on would assign over a joinable thread,
    // which ends the process.
    if (running_.load()) return true;
    try {
        registry_->start();
    } catch (const std::exception& e) {
        spdlog::critical("[Historian] Registry failed to start: {}", platform::sanitizedForLog(e.what()));
        return false;
    }
    // Must be set before the threads are created: both loops test it first and would end at once.
    running_ = true;
    flushThread_ = std::thread([this] { flushLoop(); });
    spillThread_ = std::thread([this] { spillLoop(); });
    spdlog::info("[Historian] Started. Flush interval: {} ms.", flushIntervalMs_.load());
    return true;
}

void Historian::stop() {
    // The exchange lets only one caller do the shutdown; later calls, the destructor's among them,
    // return here.
    if (!running_.exchange(false)) return;
    {
        // The empty locked section closes a gap. A waiter that tested running_ just before it
        // changed still holds the lock until it sleeps, so the notify below cannot fall between
        // its test and its wait.
        std::lock_guard lock(bufferLock_);
    }
    flushCv_.notify_all();
    spillCv_.notify_all();
    if (flushThread_.joinable() && flushThread_.get_id() != std::this_thread::get_id()) flushThread_.join();
    if (spillThread_.joinable() && spillThread_.get_id() != std::this_thread::get_id()) spillThread_.join();
    // The queue is written first so that the seeds are compared with what was really stored. The
    // seeds then enter the queue themselves, which is why a second flush follows, and the registry
    // stops last because both flushes write through it.
    flush();
    // Ends because each call takes at least one pending seed, even with its time budget spent, and
    // a seed that fails is not put back.
    while (writeInitialSamples() > 0) {
    }
    flush();
    if (registry_) registry_->stop();
    spdlog::info("[Historian] Stopped.");
}

void Historian::onTagChange(const core::TagChangeEvent& event) {
    if (event.historyConnection.empty() || event.commanded) return;
    HistorySample s{std::string(event.fullPath), event.value, event.quality, event.timestamp,
                    std::string(event.historyConnection)};
    if (bufferSample(std::move(s))) warnBufferFull();
    // The counter spares the common case, no heartbeats at all, from taking routingLock_ on every
    // tag change.
    if (heartbeatCount_.load() != 0) {
        std::lock_guard lock(routingLock_);
        // Only the time of the last sample moves here. The entry in the schedule stays as it is,
        // and writeHeartbeats pushes it on when it comes due, so a busy tag does not fill the
        // schedule.
        if (const auto it = heartbeatEntries_.find(event.fullPath); it != heartbeatEntries_.end())
            it->second.lastSampleAt = steadyNow();
    }
}

// Returns true when older samples were dropped to make room. The capacity is at least 1, so the
// new sample itself is always queued.
bool Historian::bufferSample(HistorySample sample) {
    bool removed = false;
    bool spill = false;
    {
        std::lock_guard lock(bufferLock_);
        // The last resort, when even the local buffer takes nothing.
        while (buffer_.size() >= std::max<std::uint64_t>(1, options_.bufferCapacity)) {
            buffer_.pop_front();
            removed = true;
        }
        buffer_.push_back(std::move(sample));
        // Counts pending_ too: samples a slow flush has not handed over yet are as much a backlog
        // as new ones.
        spill = buffer_.size() + pending_.size() >= highWaterMark();
    }
    if (spill) spillCv_.notify_one();
    return removed;
}

// The queue length that wakes the spill thread. With a capacity of 1000 and no mark set it is 500;
// a mark of 5000 is cut to 1000, and a capacity of 1 gives 1 rather than 0, which would hold even
// for an empty queue.
std::size_t Historian::highWaterMark() const {
    const std::uint64_t capacity = std::max<std::uint64_t>(1, options_.bufferCapacity);
    const std::uint64_t mark = options_.highWaterMark > 0 ? options_.highWaterMark : capacity / 2;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(mark, 1, capacity));
}

// Puts back samples that nobody took, in front, since they are older than what arrived meanwhile.
// When they do not all fit, the tail of the vector is kept: with a capacity of 100 and 95 queued,
// 10 returned samples leave their last 5.
void Historian::keepInMemory(std::vector<HistorySample> samples) {
    if (samples.empty()) return;
    std::lock_guard lock(bufferLock_);
    const std::size_t cap = std::max<std::uint64_t>(1, options_.bufferCapacity);
    const std::size_t room = buffer_.size() >= cap ? 0 : cap - buffer_.size();
    const std::size_t keep = std::min(room, samples.size());
    if (keep < samples.size()) warnBufferFull();
    buffer_.insert(buffer_.begin(), std::make_move_iterator(samples.end() - static_cast<std::ptrdiff_t>(keep)),
                   std::make_move_iterator(samples.end()));
}

void Historian::spillLoop() {
    std::int64_t lastNoteMs = 0;
    std::uint64_t spilledSinceNote = 0;
    while (running_.load()) {
        try {
            {
                std::unique_lock lock(bufferLock_);
                spillCv_.wait(lock, [this] {
                    return !running_.load() || buffer_.size() + pending_.size() >= highWaterMark();
                });
                if (!running_.load()) break;
            }
            // Waits until a batch the flush has taken has its place in its connection's order.
            // Without this, newer samples could reach the local buffer ahead of an older batch.
            // The lock on the queue is let go first, so tag changes are not held up meanwhile.
            std::unique_lock handover(handoverMutex_);
            std::vector<HistorySample> taken;
            {
                std::lock_guard lock(bufferLock_);
                // Oldest first: what the flush has not handed over yet, then the rest.
                taken.reserve(pending_.size() + buffer_.size());
                std::move(pending_.begin(), pending_.end(), std::back_inserter(taken));
                std::move(buffer_.begin(), buffer_.end(), std::back_inserter(taken));
                pending_.clear();
                buffer_.clear();
            }
            // The flush may have emptied the queue while this thread waited for the handover.
            if (!registry_ || taken.empty()) continue;
            // Grouping keeps the order of samples within each connection; order between
            // connections does not matter to the registry, which takes one connection per batch.
            std::map<std::string, std::vector<HistorySample>> groups;
            for (auto& sample : taken) groups[sample.connectionName].push_back(std::move(sample));
            std::vector<HistorySample> kept;
            for (auto& [name, samples] : groups) {
                if (registry_->spill(name, samples))
                    spilledSinceNote += samples.size();
                else
                    kept.insert(kept.end(), std::make_move_iterator(samples.begin()),
                                std::make_move_iterator(samples.end()));
            }
            const bool failed = !kept.empty();
            keepInMemory(std::move(kept));
            const std::int64_t nowMs = steadyNow() / kNsPerMs;
            // At most one note every 10 seconds; the count runs on between notes, so none of the
            // spilled samples goes unreported while spilling continues.
            if (spilledSinceNote > 0 && nowMs - lastNoteMs >= 10000) {
                spdlog::warn("[Historian] Writing history is behind: {} sample(s) went to the local buffer and are "
                             "replayed from there in order.",
                             spilledSinceNote);
                spilledSinceNote = 0;
                lastNoteMs = nowMs;
            }
            if (failed) {
                // The local buffer refused too: try again later, not in a tight loop.
                handover.unlock();
                // The handover is released before this pause so the flush can go on. The predicate
                // looks only at running_, so a queue still over its mark does not cut the second
                // short, but a stop does.
                std::unique_lock lock(bufferLock_);
                spillCv_.wait_for(lock, std::chrono::seconds(1), [this] { return !running_.load(); });
            }
        } catch (const std::exception& e) {
            spdlog::error("[Historian] Moving samples to the local buffer failed: {}",
                          platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[Historian] Moving samples to the local buffer failed.");
        }
    }
}

void Historian::warnBufferFull() {
    const std::int64_t nowMs = steadyNow() / kNsPerMs;
    std::int64_t last = g_lastBufferWarnMs.load();
    // When several threads find the queue full at once, the exchange succeeds for one of them and
    // only that one logs.
    if (nowMs - last > 5000 && g_lastBufferWarnMs.compare_exchange_strong(last, nowMs))
        spdlog::warn("[Historian] In-memory buffer reached {} records — dropping oldest. Primary DB or flush thread "
                     "may be wedged.",
                     options_.bufferCapacity);
}

std::size_t Historian::bufferedCount() const {
    std::lock_guard lock(bufferLock_);
    return buffer_.size() + pending_.size();
}

void Historian::setSnapshotProvider(SnapshotProvider provider) {
    std::lock_guard lock(routingLock_);
    snapshotProvider_ = std::move(provider);
}

void Historian::setRetentionProvider(RetentionProvider provider) {
    std::lock_guard lock(retentionLock_);
    retentionProvider_ = std::move(provider);
}

void Historian::setFlushIntervalMs(std::int64_t ms) {
    flushIntervalMs_ = std::clamp<std::int64_t>(ms, kMinFlushMs, kMaxFlushMs);
    // Set before the notify and consumed by the wait's predicate, so a request made while the
    // flush thread is busy is seen at its next wait. The effect is a cycle right away, after which
    // the new interval counts.
    wakeRequested_ = true;
    {
        std::lock_guard lock(bufferLock_);
    }
    flushCv_.notify_all();
}

void Historian::flushLoop() {
    while (running_.load()) {
        try {
            {
                std::unique_lock lock(bufferLock_);
                const auto deadline =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(flushIntervalMs_.load());
                flushCv_.wait_until(lock, deadline, [this] {
                    return !running_.load() || wakeRequested_.exchange(false);
                });
            }
            // The flush goes first so that seeds are compared with stored rows. Seeds and
            // heartbeats queued by the next two steps go out with the next cycle's flush or a
            // spill. An exception skips the rest of this cycle only.
            flush();
            writeInitialSamples();
            writeHeartbeats(steadyNow());
            runRetention(steadyNow());
        } catch (const std::exception& e) {
            spdlog::error("[Historian] Flush cycle failed: {}", platform::sanitizedForLog(e.what()));
        } catch (...) {
            spdlog::error("[Historian] Flush cycle failed.");
        }
    }
}

// Writes out all that is queued, one connection after another. Samples arriving during the flush
// stay in buffer_ for the next one, so a steady stream cannot keep it from ending.
void Historian::flush() {
    std::lock_guard one(flushMutex_);
    {
        std::lock_guard handover(handoverMutex_);
        std::lock_guard lock(bufferLock_);
        std::move(buffer_.begin(), buffer_.end(), std::back_inserter(pending_));
        buffer_.clear();
        // Without a registry the samples have nowhere to go and are dropped.
        if (!registry_) pending_.clear();
        if (pending_.empty()) return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.flushDeadlineMs);
    std::size_t count = 0, connections = 0, diverted = 0;
    std::vector<HistorySample> kept;
    for (;;) {
        // One connection at a time, in buffer order; the rest stays where the
        // spill thread can reach it while this connection is slow.
        std::string name;
        std::vector<HistorySample> batch;
        // Held from taking the batch until its place is fixed, so the spill thread cannot move
        // newer samples of the same connection past it. It is taken anew for each connection,
        // which gives the spill thread its turn in between.
        std::unique_lock handover(handoverMutex_);
        {
            std::lock_guard lock(bufferLock_);
            if (pending_.empty()) break;
            name = pending_.front().connectionName;
            std::deque<HistorySample> rest;
            // Splits off the first sample's connection and keeps the order on both sides: A1, B1,
            // A2 gives the batch A1, A2 and leaves B1.
            for (auto& sample : pending_) {
                if (sample.connectionName == name)
                    batch.push_back(std::move(sample));
                else
                    rest.push_back(std::move(sample));
            }
            pending_.swap(rest);
        }
        count += batch.size();
        ++connections;
        bool taken = false;
        // Tested before each batch, so a store under way is not interrupted. With a 5000 ms
        // deadline, a first connection that takes 7000 ms sends the remaining ones to the local
        // buffer.
        if (std::chrono::steady_clock::now() >= deadline) {
            // Past this flush's deadline: to the local buffer, which replays it.
            taken = registry_->spill(name, batch);
            if (taken) diverted += batch.size();
        } else {
            // Once the batch has its place, the spill thread may move newer
            // samples while this store is slow.
            taken = registry_->store(name, batch, [&handover] { handover.unlock(); });
        }
        // Still owned after a spill, or when store returned without calling the callback.
        if (handover.owns_lock()) handover.unlock();
        // Neither the connection nor the buffer took it: keep it for the next cycle.
        if (!taken) kept.insert(kept.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    }
    keepInMemory(std::move(kept));
    if (diverted > 0)
        spdlog::warn("[Historian] The flush ran past its {} ms deadline; {} record(s) went to the local buffer.",
                     options_.flushDeadlineMs, diverted);
    spdlog::debug("[Historian] Flushed {} records across {} connection(s).", count, connections);
}

void Historian::onRoutingChange(const core::HistoryRoutingChange& change) {
    const std::int64_t now = steadyNow();
    std::lock_guard lock(routingLock_);
    if (!change.connection.empty() && change.maxIntervalSec > 0) {
        auto [it, inserted] = heartbeatEntries_.try_emplace(change.fullPath);
        auto& e = it->second;
        const bool changed = inserted || e.maxIntervalSec != change.maxIntervalSec || e.connection != change.connection;
        e.connection = change.connection;
        e.maxIntervalSec = change.maxIntervalSec;
        // A new setting alone does not restart the clock, so a tag whose interval shrinks is
        // judged by its real last sample.
        if (inserted || change.becameHistorized) e.lastSampleAt = now;
        // An entry already in the schedule cannot be removed, so a second one is added. Going from
        // 60 s to 10 s with the last sample at 100 s adds one due at 110 s; the old one for 160 s
        // no longer matches dueAt and is ignored.
        if (changed) scheduleHeartbeat(change.fullPath, e.lastSampleAt + e.maxIntervalSec * kNsPerSecond);
    } else {
        heartbeatEntries_.erase(change.fullPath);
    }
    heartbeatCount_ = heartbeatEntries_.size();
    // The heartbeat is already registered at this point, so a tag without a usable reading gets no
    // initial sample but keeps its heartbeat.
    if (change.becameHistorized && change.sample) {
        const auto q = change.sample->quality;
        if (q != core::TagQuality::Good && q != core::TagQuality::Stale) {
            spdlog::debug(
                "[Historian] '{}' became historized on '{}' while {} -- no initial sample; its first real "
                "reading is recorded as a change.",
                platform::sanitizedForLog(change.fullPath), platform::sanitizedForLog(change.connection),
                q == core::TagQuality::Bad ? "Bad" : "Uncertain");
            return;
        }
        auto seed = change;
        // Stamped with the present time, as the reading itself may be much older than the moment
        // the tag became historized. The change is const, hence the copy.
        seed.sample->timestamp = core::nowTicks();
        pendingSeeds_.push_back(std::move(seed));
    }
}

// Records the due time in both places: dueAt names the one schedule entry that counts, and all
// others for the path are stale. The caller holds routingLock_.
void Historian::scheduleHeartbeat(const std::string& path, std::int64_t due) {
    const auto it = heartbeatEntries_.find(path);
    if (it == heartbeatEntries_.end()) return;
    it->second.dueAt = due;
    heartbeatSchedule_.emplace(due, path);
}

// Queues a first sample for newly historized tags unless history already has the same recent one.
// Returns the number of seeds dealt with, written or not, so that stop() can call it until none
// are left.
std::size_t Historian::writeInitialSamples() {
    std::vector<core::HistoryRoutingChange> seeds;
    {
        std::lock_guard lock(routingLock_);
        if (pendingSeeds_.empty()) return 0;
        const std::size_t n =
            std::min<std::size_t>(pendingSeeds_.size(), std::max<std::uint64_t>(1, options_.maxSeedsPerCycle));
        // Moved out under the lock so that the database queries below do not block tag and routing
        // changes.
        seeds.assign(std::make_move_iterator(pendingSeeds_.begin()),
                     std::make_move_iterator(pendingSeeds_.begin() + static_cast<std::ptrdiff_t>(n)));
        pendingSeeds_.erase(pendingSeeds_.begin(), pendingSeeds_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (!registry_) return 0;
    struct Latest {
        core::TagValue value;
        core::TagQuality quality;
        std::int64_t timestamp;
    };
    std::unordered_map<std::string, Latest> latest;
    {
        std::unordered_set<std::string> keys;
        for (const auto& s : seeds) keys.insert(seedKey(s.connection, s.fullPath));
        std::lock_guard lock(bufferLock_);
        // pending_ is older than buffer_, so walking it first leaves the newest queued sample of
        // each key in the map. A queued sample also saves the database query.
        for (const auto* queue : {&pending_, &buffer_}) {
            for (const auto& b : *queue) {
                auto key = seedKey(b.connectionName, b.tagPath);
                if (keys.contains(key)) latest[key] = Latest{b.value, b.quality, b.timestamp};
            }
        }
    }
    const std::int64_t started = steadyNow();
    std::size_t taken = 0, written = 0;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        // The first seed is exempt, so each call makes progress even when a single query uses up
        // the budget. The rest goes back in front, ahead of seeds that arrived meanwhile.
        if (taken > 0 && steadyNow() - started >= options_.seedBudgetMs * kNsPerMs) {
            std::lock_guard lock(routingLock_);
            pendingSeeds_.insert(pendingSeeds_.begin(), std::make_move_iterator(seeds.begin() + static_cast<std::ptrdiff_t>(i)),
                                 std::make_move_iterator(seeds.end()));
            spdlog::debug("[Historian] Initial-sample time budget spent after {} seed(s); {} carried to the next cycle.",
                          taken, seeds.size() - i);
            break;
        }
        ++taken;
        const auto& seed = seeds[i];
        const auto key = seedKey(seed.connection, seed.fullPath);
        std::optional<Latest> prior;
        if (const auto it = latest.find(key); it != latest.end()) {
            prior = it->second;
        } else {
            try {
                if (auto row = registry_->queryLatest(seed.connection, seed.fullPath))
                    prior = Latest{row->value, row->quality, row->timestamp};
            } catch (const std::exception& e) {
                spdlog::warn("[Historian] Initial sample for '{}' skipped: {}",
                             platform::sanitizedForLog(seed.fullPath), platform::sanitizedForLog(e.what()));
                // A seed whose query fails is given up, not retried; it was already counted as
                // taken.
                continue;
            }
        }
        const std::int64_t interval = seed.maxIntervalSec > 0 ? seed.maxIntervalSec : 60;
        const auto& sample = *seed.sample;
        // The seed is redundant when value and quality match and the earlier sample is within one
        // interval. At 60 s and a seed at 1000 s, a match from 950 s skips it, while one from 900
        // s is older than 940 s and the seed is written.
        if (prior && prior->quality == sample.quality && prior->value == sample.value &&
            prior->timestamp >= sample.timestamp - interval * kTicksPerSecond)
            continue;
        if (bufferSample(HistorySample{seed.fullPath, sample.value, sample.quality, sample.timestamp, seed.connection}))
            warnBufferFull();
        // A second seed for the same tag in this batch is then compared with this one instead of
        // the database.
        latest[key] = Latest{sample.value, sample.quality, sample.timestamp};
        ++written;
    }
    if (written > 0) spdlog::info("[Historian] Wrote {} initial sample(s) for newly historized tag(s).", written);
    return taken;
}

// Repeats the current value of tags that had no sample for their whole interval. Due paths are
// collected under routingLock_, but the provider is called without it, so a slow snapshot does not
// block routing changes.
void Historian::writeHeartbeats(std::int64_t now) {
    SnapshotProvider provider;
    std::vector<std::string> due;
    {
        std::lock_guard lock(routingLock_);
        if (!snapshotProvider_ || heartbeatEntries_.empty()) return;
        provider = snapshotProvider_;
        while (!heartbeatSchedule_.empty() && heartbeatSchedule_.top().first <= now) {
            auto [dueAt, path] = heartbeatSchedule_.top();
            heartbeatSchedule_.pop();
            const auto it = heartbeatEntries_.find(path);
            // A stale entry: the tag is gone, or it has been rescheduled since.
            if (it == heartbeatEntries_.end() || it->second.dueAt != dueAt) continue;
            auto& e = it->second;
            // Accounts for samples since the entry was made. With a 60 s interval and an entry due
            // at 160 s, a change at 130 s moves the heartbeat to 190 s instead of writing one now.
            const std::int64_t next = e.lastSampleAt + e.maxIntervalSec * kNsPerSecond;
            if (next > now) {
                scheduleHeartbeat(path, next);
            } else {
                // Set before the snapshot is taken, so a tag whose snapshot fails is tried again
                // one interval later, not in each cycle.
                e.lastSampleAt = now;
                scheduleHeartbeat(path, now + e.maxIntervalSec * kNsPerSecond);
                due.push_back(path);
            }
        }
    }
    if (due.empty()) return;
    // One time for all heartbeats of this round.
    const std::int64_t stamp = core::nowTicks();
    std::vector<std::string> vanished;
    std::size_t stored = 0;
    for (const auto& path : due) {
        std::optional<core::HistorySnapshot> snap;
        try {
            snap = provider(path);
        } catch (const std::exception& e) {
            spdlog::warn("[Historian] Heartbeat snapshot of '{}' failed: {}", platform::sanitizedForLog(path),
                         platform::sanitizedForLog(e.what()));
            continue;
        }
        if (!snap) {
            vanished.push_back(path);
            continue;
        }
        if (snap->connection.empty()) continue;
        if (bufferSample(HistorySample{path, snap->sample.value, snap->sample.quality, stamp, snap->connection}))
            warnBufferFull();
        ++stored;
    }
    if (!vanished.empty()) {
        std::lock_guard lock(routingLock_);
        // Entries left in the schedule for these paths are skipped when they come up.
        for (const auto& p : vanished) heartbeatEntries_.erase(p);
        heartbeatCount_ = heartbeatEntries_.size();
    }
    spdlog::debug("[Historian] Heartbeat stored {} sample(s).", stored);
}

// Runs one time-limited slice of pruning. Returns true when the pass is unfinished; the next cycle
// then goes on with it.
bool Historian::runRetention(std::int64_t now) {
    if (!registry_ || now < nextRetentionAt_) return false;
    // The setting, the cutoff and the kind of pass are fixed when a pass begins and stay the same
    // for all its slices. A changed setting therefore takes effect with the next pass.
    if (!pruneInProgress_) {
        RetentionProvider provider;
        {
            std::lock_guard lock(retentionLock_);
            provider = retentionProvider_;
        }
        if (provider) {
            try {
                if (const auto hours = provider())
                    retentionHours_ = std::min<std::int64_t>(*hours, kMaxRetentionHours);
            } catch (const std::exception& e) {
                spdlog::warn("[Historian] Could not read the retention setting: {} -- keeping {} day(s).",
                             platform::sanitizedForLog(e.what()), retentionHours_.load() / 24);
            }
        }
        const std::int64_t hours = retentionHours_.load();
        // Nothing expires; the setting is read again at the next check.
        if (hours <= 0) {
            nextRetentionAt_ = now + options_.retentionCheckIntervalSec * kNsPerSecond;
            return false;
        }
        retentionCutoff_ = core::nowTicks() - hours * kTicksPerHour;
        // A shortened retention makes rows expire at once, for example from 720 to 168 hours, so
        // it does not wait for the next scheduled full pass.
        fullPass_ = now >= nextFullPassAt_ || hours < lastRetentionHours_;
        lastRetentionHours_ = hours;
    }
    const auto outcome = registry_->pruneExpiredPass(retentionCutoff_,
                                                     static_cast<std::uint64_t>(std::max<std::int64_t>(0, options_.pruneBatchRows)),
                                                     now + options_.pruneBudgetMs * kNsPerMs, fullPass_);
    removedThisPass_ += outcome.removed;
    if (!outcome.complete) {
        pruneInProgress_ = true;
        // Already due, so the next flush cycle continues without waiting for the check interval.
        nextRetentionAt_ = now;
        return true;
    }
    pruneInProgress_ = false;
    // Moved on only once a full pass has completed, not after each slice.
    if (fullPass_) nextFullPassAt_ = now + static_cast<std::int64_t>(options_.fullPruneIntervalHours) * 3600 * kNsPerSecond;
    if (removedThisPass_ > 0)
        spdlog::info("[Historian] Retention removed {} record(s) older than {} day(s).", removedThisPass_,
                     retentionHours_.load() / 24);
    removedThisPass_ = 0;
    nextRetentionAt_ = now + options_.retentionCheckIntervalSec * kNsPerSecond;
    return false;
}

}  // namespace ostrel::historian
