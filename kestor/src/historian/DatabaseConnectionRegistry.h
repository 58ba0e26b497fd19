#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "historian/BufferReader.h"
#include "historian/HistoryAggregation.h"
#include "historian/HistoryRecords.h"
#include "historian/ReadSessions.h"

namespace ostrel::historian {

class IHistorianBackend;
class SqliteBackend;
struct InDoubtBatch;

struct PruneOutcome {
    std::uint64_t removed = 0;
    bool complete = true;
};

// Owns every named history connection and the shared local buffer. A batch
// for a connection that is away goes to the buffer; the reconnect thread
// brings the connection back outside the registry lock and replays the
// buffer page by page while newer batches queue behind it in the buffer.
// Reads go to the buffer until the drain ends, and the replayed rows stay
// there until then.
class DatabaseConnectionRegistry {
public:
    // scanLease: how long a paged read of the buffer keeps a replay from taking rows out after its last page.
    DatabaseConnectionRegistry(std::unique_ptr<SqliteBackend> sharedBuffer, std::int64_t reconnectIntervalMs,
                               std::chrono::milliseconds scanLease = std::chrono::seconds(30));
    ~DatabaseConnectionRegistry();
    DatabaseConnectionRegistry(const DatabaseConnectionRegistry&) = delete;
    DatabaseConnectionRegistry& operator=(const DatabaseConnectionRegistry&) = delete;

    void start();  // throws when the shared buffer cannot be opened
    void stop();
    // The stop is on its way (the gateway stops while it starts): the opens under way, on a start among
    // them, and those to come are cut short until the stop has run. Returns at once; safe from any thread.
    void stopAhead();
    bool isRunning() const { return running_.load(); }
    // Ends the callers' statements running now on every database server (queries of named queries,
    // scripts and reports); history reads and writes go on, and so do statements started later.
    void cancelCallerStatements();

    bool addConnection(const std::string& name, std::unique_ptr<IHistorianBackend> backend);
    bool removeConnection(const std::string& name);
    bool replaceConnection(const std::string& name, std::unique_ptr<IHistorianBackend> backend,
                           std::string* error = nullptr);

    // False only when neither the connection nor the buffer took the batch
    // (the caller keeps it); an unknown connection's batch is dropped (true).
    // `placed` is called once the batch's place in the connection's order is
    // fixed (a direct store counted as in flight, or the batch in the buffer),
    // which may be long before a slow store returns.
    bool store(const std::string& name, std::span<const HistorySample> batch,
               const std::function<void()>& placed = {});
    // Puts the batch in the local buffer while the connection is slow: later
    // batches queue behind it there, and the reconnect thread replays them in
    // order once no store to the connection is in flight. False when the
    // buffer did not take it.
    bool spill(const std::string& name, std::span<const HistorySample> batch);

    std::vector<HistorySample> queryRange(const std::string& name, const std::string& tagPath, std::int64_t start,
                                          std::int64_t end, std::size_t limit = 0);
    // A page read in the local buffer holds its rows there for the scan (the page's cursor.lease): a
    // replay leaves the rows it stores in the buffer until its drain ends, and the drain ends only
    // after the scan, so the scan reads each row once. The hold lapses when no page renews it within
    // the scan lease.
    HistoryPage queryRangePage(const std::string& name, const std::string& tagPath, std::int64_t start,
                               std::int64_t end, HistoryCursor cursor, std::uint64_t limit);
    // Ends a scan's hold on the buffer (a cursor's lease); 0 or an unknown lease does nothing.
    void endScan(const std::string& name, std::uint64_t lease) noexcept;
    std::vector<HistoryBucket> queryAggregated(const std::string& name, const std::string& tagPath,
                                               std::int64_t start, std::int64_t end, std::int32_t buckets,
                                               AggregateMode mode, const HistoryQueryLimits& limits);
    std::vector<HistoryBucket> queryTimeWeighted(const std::string& name, const std::vector<std::string>& paths,
                                                 std::int64_t start, std::int64_t end, std::int32_t buckets,
                                                 const HistoryQueryLimits& limits);
    std::optional<HistorySample> queryLatest(const std::string& name, const std::string& tagPath);

    std::vector<JsonRow> runQuery(const std::string& name, const std::string& sql, const QueryParams& params);
    std::vector<TextRow> runQuery(const std::string& name, const std::string& sql);
    // As runQuery, the rows read only while they hold at most maxBytes (IHistorianBackend::runQueryBounded).
    std::vector<JsonRow> runQueryBounded(const std::string& name, const std::string& sql, const QueryParams& params,
                                         std::uint64_t maxBytes);
    std::vector<TextRow> runQueryBounded(const std::string& name, const std::string& sql, std::uint64_t maxBytes);
    // As runQuery, the columns in the query's order; a stop ends the statement on a database server.
    // Rows are read only while they hold at most maxBytes (IHistorianBackend::runQueryTable).
    QueryTable runQueryTable(const std::string& name, const std::string& sql, const QueryParams& params,
                             std::stop_token stop = {}, std::uint64_t maxBytes = 0);
    std::int32_t runNonQuery(const std::string& name, const std::string& sql, const QueryParams& params);
    std::int32_t runNonQuery(const std::string& name, const std::string& sql);

    std::string backendTypeOf(const std::string& name) const;
    // Where the connection's data goes (a SQLite file path); empty for an unregistered name.
    std::string targetOf(const std::string& name) const;
    // A connection counts as available once its buffered rows are replayed.
    std::unordered_map<std::string, bool> connectionStatus() const;
    PruneOutcome pruneExpiredPass(std::int64_t cutoff, std::uint64_t rowsPerBatch, std::int64_t deadlineSteadyNs,
                                  bool scan);

    SqliteBackend& sharedBuffer() { return *sharedBuffer_; }
    // Runs a reconnect and replay cycle now instead of at the next interval.
    void wakeReconnect();
    // Blocks until no connection waits for a reconnect or a replay, or the
    // timeout passes; true when all are caught up.
    bool waitCaughtUp(std::chrono::milliseconds timeout);

private:
    struct Entry;
    using EntryPtr = std::shared_ptr<Entry>;

    EntryPtr find(const std::string& name) const;  // caller holds lock_
    EntryPtr findOrThrow(const std::string& name) const;
    // The connection a store or spill writes to, once a replay storing the buffer's last rows lets it
    // go on (a bounded wait with `lock` let go, ended by stop()); null for an unknown name.
    EntryPtr pastGate(std::shared_lock<std::shared_mutex>& lock, const std::string& name);
    // Where a read of the connection goes, chosen under lock_ and used after
    // it: the connection's reader (its own connection or session, so a long
    // read never holds up writes) while it is caught up, else the local buffer.
    // A buffer target holds the buffer's rows where they are (moves) from the
    // choice until the caller lets go.
    struct ReadTarget {
        std::optional<ReadSessions::Lease> session;  // a read session of the connection
        std::shared_ptr<IHistorianBackend> held;     // the buffer's reader
        IHistorianBackend* backend = nullptr;        // either of them; none: the buffer itself
        bool buffer = false;
        std::uint64_t source = 0;                    // which table: the buffer, or one backend of the connection
        std::uint64_t lease = 0;                     // a scan's hold on the buffer, when asked for
        std::shared_lock<std::shared_timed_mutex> moves;
        EntryPtr entry;
    };
    // scan: a buffer target renews the scan's lease (a new one for 0), so the drain's rows stay in the
    // buffer between its pages.
    ReadTarget readTarget(const std::string& name, bool scan = false, std::uint64_t lease = 0);
    // Leaves rows the replay is done with in the buffer until its drain ends, so a read of the buffer
    // at any point of the drain gives each of them once; remove takes them out then. `stored`: the
    // rows are in the connection as that batch, marked so a restart drops them rather than send them again.
    void keepForDrain(Entry& entry, std::function<void()> remove, const InDoubtBatch* stored = nullptr);
    // Once reads go to the connection: takes out the rows the drains left in the buffer when the buffer
    // reads under way are done, and marks the rows left as a table anew. False when they stay (a scan
    // holds them, or the connection went away meanwhile).
    bool takeOutHeldRows(Entry& entry);
    // The scan's lease renewed, or a new one when it has none.
    std::uint64_t holdScan(Entry& entry, std::uint64_t lease);
    // Whether a paged read still holds the buffer's rows, so the switch to the connection waits; it
    // gives way a bounded time after it began to wait.
    bool scansHoldRows(Entry& entry);
    // A read session of the connection: a few reads run at once, each on a session of its own.
    ReadSessions::Lease readerOf(Entry& entry, const std::shared_ptr<IHistorianBackend>& writer,
                                 std::stop_token stop = {});
    // Cuts short the opens, reconnects and replays of every connection, of their read sessions and of
    // the backends opening on callers' threads; called under stopMutex_.
    void stopConnects();
    // Every connection's backend and read sessions, taken under the shared lock.
    std::vector<std::shared_ptr<IHistorianBackend>> everyBackend();
    // Marks a backend a caller's thread opens (a hot add, a replacement) for the stop to cut short.
    class OpenUnderWay;
    // Ends the waits for a session and closes the sessions as they come back.
    void closeReaders(Entry& entry, bool stopping);
    std::shared_ptr<IHistorianBackend> bufferReader();
    void reconnectLoop();
    void serviceEntry(const EntryPtr& entry);
    bool settleInDoubt(Entry& entry, IHistorianBackend& backend, std::string& error);
    // Lets the connection forget old batch keys, unless a buffered batch of it may still need its key.
    void forgetOldBatchKeys(const std::string& name, IHistorianBackend& backend);
    void replayBuffer(Entry& entry);
    std::string nextBatchId();

    std::unique_ptr<SqliteBackend> sharedBuffer_;
    BufferReader bufferReader_;
    const std::int64_t reconnectIntervalMs_;
    std::unordered_map<std::string, EntryPtr> connections_;
    mutable std::shared_mutex lock_;
    std::uint64_t pruneRotation_ = 0;
    std::mutex pruneMutex_;
    std::atomic<bool> running_{false};
    // start and stop one at a time: a stop during a start cuts its opens, then waits for it to end.
    std::mutex lifecycleMutex_;
    // Over starting_, stopAsked_, stopsWaiting_ and opening_.
    std::mutex stopMutex_;
    bool starting_ = false;
    bool stopAsked_ = false;  // from a stop's begin (or stopAhead) to its end
    bool stopAhead_ = false;  // from stopAhead to the stop's end
    int stopsWaiting_ = 0;    // stops that have cut the opens and wait for a start to end
    std::vector<std::shared_ptr<IHistorianBackend>> opening_;
    std::thread reconnectThread_;
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    bool wakeRequested_ = false;
    std::condition_variable caughtUpCv_;
    // Under wakeMutex_: when a replay waiting for paged reads of the buffer looks again, if sooner than the interval.
    std::optional<std::chrono::steady_clock::time_point> scanWake_;
    const std::chrono::milliseconds scanLease_;
    const std::string runId_;
    std::atomic<std::uint64_t> batchCounter_{0};
    // Marks each backend a connection is given, and its rows in the buffer each time a replay takes some out.
    std::atomic<std::uint64_t> nextSource_{1};
};

}  // namespace ostrel::historian
