#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/StringHash.h"
#include "core/TagValue.h"
#include "historian/HistoryAggregation.h"
#include "historian/HistoryRecords.h"

namespace ostrel::historian {

class DatabaseConnectionRegistry;
class IHistorianBackend;

struct HistorianOptions {
    std::int64_t flushIntervalMs = 1000;
    std::int32_t retentionHours = 0;
    std::int64_t retentionCheckIntervalSec = 600;
    std::int32_t fullPruneIntervalHours = 24;
    std::int64_t pruneBatchRows = 2000;
    std::int64_t pruneBudgetMs = 250;
    std::uint64_t bufferCapacity = 100000;
    // Above this many samples in memory (0: half the capacity) they move to
    // the local store-and-forward buffer and are replayed from there in order.
    std::uint64_t highWaterMark = 0;
    // One flush hands over at most this long; what it has not handed to its
    // connection by then goes to the local buffer.
    std::int64_t flushDeadlineMs = 10000;
    std::uint64_t maxSeedsPerCycle = 500;
    std::int64_t seedBudgetMs = 200;
};

// Records changes of historized tags: buffered in memory on the writer's
// thread, handed to the connection registry once per flush interval by the
// flush thread, with initial samples, heartbeats and retention in the same cycle.
// While a flush is slow (a busy or distant server) the spill thread moves what
// piles up in memory to the registry's local buffer, so nothing is dropped.
class Historian {
public:
    using SnapshotProvider = std::function<std::optional<core::HistorySnapshot>(const std::string& fullPath)>;
    using RetentionProvider = std::function<std::optional<std::int32_t>()>;

    Historian(std::unique_ptr<DatabaseConnectionRegistry> registry, HistorianOptions options);
    ~Historian();
    Historian(const Historian&) = delete;
    Historian& operator=(const Historian&) = delete;

    bool start();
    void stop();
    bool isRunning() const { return running_.load(); }

    void onTagChange(const core::TagChangeEvent& event);
    void onRoutingChange(const core::HistoryRoutingChange& change);
    void setSnapshotProvider(SnapshotProvider provider);
    void setRetentionProvider(RetentionProvider provider);
    void setFlushIntervalMs(std::int64_t ms);
    std::int64_t flushIntervalMs() const { return flushIntervalMs_.load(); }
    DatabaseConnectionRegistry* registry() const { return registry_.get(); }
    std::int64_t retentionHours() const { return retentionHours_.load(); }
    std::size_t bufferedCount() const;

    // Reads: both written forms of a tag path, merged.
    std::vector<HistorySample> queryRange(const std::string& connection, const std::string& path, std::int64_t start,
                                          std::int64_t end, std::size_t limit = 0);
    std::vector<HistoryBucket> queryAggregated(const std::string& connection, const std::string& path,
                                               std::int64_t start, std::int64_t end, std::int32_t buckets,
                                               AggregateMode mode, const HistoryQueryLimits& limits);
    // The written forms of a tag path queryRange reads: the path, then its normalised spelling when it differs.
    static std::vector<std::string> pathSpellings(const std::string& path);
    // One page of one spelling's raw samples, oldest first (start the cursor at the range's
    // first second, id -1); an empty page without a registry.
    HistoryPage queryRangePage(const std::string& connection, const std::string& spelling, std::int64_t start,
                               std::int64_t end, HistoryCursor cursor, std::uint64_t limit);
    // Ends the hold a scan of queryRangePage pages has on the local buffer (its cursor's lease).
    void endScan(const std::string& connection, std::uint64_t lease) noexcept;
    void addConnection(const std::string& name, std::unique_ptr<IHistorianBackend> backend);
    bool replaceConnection(const std::string& name, std::unique_ptr<IHistorianBackend> backend,
                           std::string* error = nullptr);
    std::unordered_map<std::string, bool> connectionStatus() const;

    // Runs one flush now (tests and stop).
    void flush();

private:
    struct HeartbeatEntry {
        std::string connection;
        std::int64_t maxIntervalSec = 0;
        std::int64_t lastSampleAt = 0;
        std::int64_t dueAt = 0;
    };
    using ScheduleItem = std::pair<std::int64_t, std::string>;

    void flushLoop();
    void spillLoop();
    std::size_t highWaterMark() const;
    // Samples neither the connection nor the local buffer took: back to the
    // front of the memory buffer (caller holds no lock).
    void keepInMemory(std::vector<HistorySample> samples);
    std::size_t writeInitialSamples();
    void writeHeartbeats(std::int64_t now);
    bool runRetention(std::int64_t now);
    void scheduleHeartbeat(const std::string& path, std::int64_t due);
    bool bufferSample(HistorySample sample);
    void warnBufferFull();

    mutable std::mutex routingLock_;
    core::StringMap<HeartbeatEntry> heartbeatEntries_;
    std::priority_queue<ScheduleItem, std::vector<ScheduleItem>, std::greater<>> heartbeatSchedule_;
    std::deque<core::HistoryRoutingChange> pendingSeeds_;
    SnapshotProvider snapshotProvider_;
    std::atomic<std::size_t> heartbeatCount_{0};

    const HistorianOptions options_;
    std::atomic<std::int64_t> retentionHours_;
    std::atomic<std::int64_t> flushIntervalMs_;
    std::atomic<bool> wakeRequested_{false};

    std::mutex retentionLock_;
    RetentionProvider retentionProvider_;
    std::int64_t nextRetentionAt_ = 0;
    std::uint64_t removedThisPass_ = 0;
    bool pruneInProgress_ = false;
    bool fullPass_ = false;
    std::int64_t nextFullPassAt_ = 0;
    std::int64_t lastRetentionHours_ = 0;
    std::int64_t retentionCutoff_ = 0;

    std::unique_ptr<DatabaseConnectionRegistry> registry_;
    mutable std::mutex bufferLock_;
    std::deque<HistorySample> buffer_;
    // Taken by the running flush but not yet handed over; older than buffer_.
    std::deque<HistorySample> pending_;
    std::mutex flushMutex_;  // one flush at a time (flush thread, stop, tests)
    // Taken before bufferLock_. Held by the spill thread from taking samples to
    // handing them over, and by a flush from taking a batch until the batch's
    // place is fixed: so no newer sample ever overtakes an older one.
    std::mutex handoverMutex_;
    std::thread flushThread_;
    std::thread spillThread_;
    std::atomic<bool> running_{false};
    std::condition_variable flushCv_;
    std::condition_variable spillCv_;
};

}  // namespace ostrel::historian
