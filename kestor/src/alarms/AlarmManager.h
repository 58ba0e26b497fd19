#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/IAlarmManager.h"

namespace SQLite {
class Database;
}

namespace ostrel::core {

// The longest shelve one may ask for: a day. A shelf read back from the journal is held to it too.
inline constexpr std::int64_t kMaxShelveMs = 86'400'000;

// One shelved alarm source.
struct ShelfEntry {
    std::string alarmId;
    std::string tagPath;
    std::string limitKey;
    std::string message;
    AlarmPriority priority = AlarmPriority::Low;
    std::string shelvedBy;
    std::string reason;
    std::int64_t shelvedAt = 0;  // ticks
    std::int64_t expiresAt = 0;  // ticks
};

// One row of the shelve log.
struct ShelveLogEntry {
    std::int64_t id = 0;
    std::int64_t logTime = 0;  // ticks
    std::string event;         // "shelve" or "unshelve"
    std::string alarmId;
    std::string tagPath;
    std::string limitKey;
    std::string username;
    std::string reason;
    std::int64_t durationMs = 0;
    bool automatic = false;
};

enum class ShelveResult : std::int32_t {
    Shelved = 0,
    NotFound = 1,
    NotActive = 2,
    AlreadyShelved = 3,
    InvalidDuration = 4,
    InvalidReason = 5,
};

// A pending activation or clear of one alarm key.
struct PendingTimer {
    std::string tagPath;
    std::string limitKey;
    AlarmLimitConfig config;  // as it was when armed
    double lastValue = 0.0;
    bool activation = true;
    std::int64_t deadline = 0;  // ns of the monotonic clock
};

// The clocks the manager reads. Empty members use the system clock (100-ns
// ticks since 1970) and the steady clock (ns).
struct AlarmClocks {
    std::function<std::int64_t()> systemTicks;
    std::function<std::int64_t()> monotonicNs;
};

// Evaluates tag values against their limits, keeps the live alarm list, the
// shelves and the journal (its own SQLite file, written by one thread), and
// hands every change to one event callback.
//
// Locks, in the only nesting order: timerMutex_, stateLock_, queueMutex_.
// dbMutex_ is taken alone. Logging and the callback run with no lock held;
// journal writes are queued under stateLock_ so that the changes of one alarm
// reach the file in the order they were made.
class AlarmManager : public IAlarmManager {
public:
    using EventCallback = std::function<void(const AlarmRecord&)>;
    using TagFilter = std::function<bool(const std::string&)>;

    struct Options {
        AlarmClocks clocks;
        // Off in tests that drive processDueTimers() on fake clocks.
        bool runDelayTimer = true;
        // Journal writes waiting for the file at most; past it new ones are dropped (and counted)
        // so that a file refusing writes for good cannot use up memory.
        std::size_t maxQueuedJournalWrites = 65'536;
    };

    explicit AlarmManager(const std::string& dbPath);
    AlarmManager(const std::string& dbPath, Options options);
    ~AlarmManager() override;
    AlarmManager(const AlarmManager&) = delete;
    AlarmManager& operator=(const AlarmManager&) = delete;

    // Installs the limits of the configuration document; throws the JSON
    // library's type error on a malformed alarm block, changing nothing.
    // Returns the tags with an enabled limit whose limits are new or changed:
    // their current values have not been judged against them yet.
    std::vector<std::string> applyConfig(const nlohmann::json& document);

    void setEventCallback(EventCallback callback);

    // Queries; each returns copies.
    std::vector<AlarmRecord> getActiveAlarms(bool includeShelved);
    std::optional<TagAlarmConfig> getAlarmConfig(const std::string& fullPath) override;
    bool hasAlarmConfig(const std::string& fullPath) override;
    // Every tag with at least one enabled limit.
    std::vector<std::string> configuredTagPaths();
    AlarmFolderSummary folderSummary(const AlarmFolder& folder, const TagFilter& filter) override;

    // Limit evaluation, on the thread that wrote the value.
    void evaluate(const std::string& fullPath, double value) override;

    // Journal.
    std::vector<AlarmRecord> queryJournal(std::int32_t limit, std::int64_t fromMs, std::int64_t toMs);
    std::vector<ShelveLogEntry> getShelveLog(std::int32_t limit);
    std::int64_t pruneJournalBatch(std::int64_t cutoffTicks, std::uint32_t batchSize);

    // Operator actions.
    bool acknowledge(const std::string& alarmId, const std::string& user);
    ShelveResult shelve(const std::string& alarmId, const std::string& user, const std::string& reason,
                        std::int64_t durationMs);
    bool unshelve(const std::string& alarmId, const std::string& user);
    std::vector<ShelfEntry> getShelvedAlarms();

    // Plausibility alarms and suspension.
    void raisePlausibility(const std::string& fullPath, AlarmPriority priority, const std::string& message) override;
    bool clearPlausibility(const std::string& fullPath, const std::string& note) override;
    bool suspendEvaluation(const std::string& fullPath, bool includePlausibility) override;

    // Commits due delays and ends due shelves: one pass of the delay timer.
    void processDueTimers();
    // Makes the delay timer recompute its next wake-up.
    void wakeDelayTimer();
    // Journal writes not yet done; for tests and benchmarks.
    std::size_t pendingJournalWrites();
    // Blocks until every journal write queued so far is in the file.
    void flushJournal();

private:
    struct Outcome;
    struct InsertOp {
        AlarmRecord record;
    };
    struct UpdateOp {
        AlarmRecord record;
    };
    struct ShelveSaveOp {
        std::string key;
        ShelfEntry shelf;
    };
    struct ShelveDeleteOp {
        std::string key;
    };
    struct ShelveLogOp {
        ShelveLogEntry entry;
    };
    using PersistOp = std::variant<InsertOp, UpdateOp, ShelveSaveOp, ShelveDeleteOp, ShelveLogOp>;
    struct WriterStatements;

    std::int64_t systemNow() const;
    std::int64_t monotonicNow() const;
    void finish(Outcome& outcome);

    // Evaluation.
    void evaluateLimit(const std::string& tagPath, const char* limitKey, const AlarmLimitConfig& limit, double value);
    void cancelSiblingActivation(const std::string& tagPath, const std::string& limitKey, Outcome& out);
    void clearAlarm(std::map<std::string, AlarmRecord>::iterator it, Outcome& out);
    void clearDisabledLimits(Outcome& out);
    void commitPending(const PendingTimer& timer);
    void delayTimerLoop();
    std::optional<std::int64_t> nextWakeNs();

    // Journal.
    void openJournal(const std::string& path);
    std::vector<AlarmRecord> loadJournal(std::int32_t limit, std::int64_t fromMs, std::int64_t toMs, bool openOnly);
    void loadShelves();
    void enqueuePersist(PersistOp op);
    void writerLoop();
    // Retry: the file refused for now (busy, full, an I/O error); the write is kept.
    enum class PersistResult { Done, Retry };
    PersistResult runPersist(WriterStatements& statements, const PersistOp& op, bool firstAttempt);
    void reattachAfterRestart();

    // Shelving.
    void applyShelfInfo(AlarmRecord& record) const;
    void persistUnshelve(const ShelfEntry& shelf, const std::string& user, bool automatic, std::int64_t now);
    void announceUnshelve(const ShelfEntry& shelf, const std::string& user, bool automatic,
                          const std::optional<AlarmRecord>& record, Outcome& out);
    std::size_t expireShelves(std::int64_t now);

    AlarmClocks clocks_;
    std::unordered_map<std::string, TagAlarmConfig> configs_;
    std::map<std::string, AlarmRecord> liveAlarms_;
    std::unordered_map<std::string, PendingTimer> pendingTimers_;
    std::map<std::string, ShelfEntry> shelves_;
    std::vector<AlarmRecord> pendingOpenRows_;
    std::unique_ptr<SQLite::Database> journalDb_;
    mutable std::shared_mutex stateLock_;
    std::mutex dbMutex_;
    EventCallback eventCallback_;
    std::deque<PersistOp> persistQueue_;
    // The update of each alarm still in persistQueue_ (deque elements keep their place while
    // others are added): a newer one is written into it instead of queued behind it.
    std::unordered_map<std::string, UpdateOp*> queuedUpdates_;  // under queueMutex_
    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::condition_variable queueDrained_;
    std::uint64_t queuedCount_ = 0;   // under queueMutex_
    std::uint64_t writtenCount_ = 0;  // under queueMutex_
    std::size_t maxQueuedWrites_;
    // The writes dropped since the queue last filled, and whether the writer has yet to say so.
    std::uint64_t droppedWrites_ = 0;  // under queueMutex_
    bool dropNoticeDue_ = false;       // under queueMutex_
    bool writerRunning_ = false;
    std::thread writerThread_;
    std::mutex timerMutex_;
    std::condition_variable timerCv_;
    std::atomic<bool> timerRunning_{false};
    std::thread timerThread_;
    std::uint32_t timerWakeCount_ = 0;
    static constexpr std::int64_t timerIdleWaitMs_ = 100;
};

}  // namespace ostrel::core
