#pragma once
// The gateway's one journal of who did what: ostrel_audit.db, one row per
// record. A write never throws for its caller; a lost record is counted.
// Records are committed by one writer thread: the records that arrive while a
// commit is under way go together into the next transaction (group commit), so
// many callers share one synchronous commit.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace SQLite {
class Database;
class Statement;
}

namespace ostrel::security {

// A record as a query returns it (the row id is not returned).
struct AuditEvent {
    std::string timestamp;  // "%Y-%m-%dT%H:%M:%SZ", UTC
    std::string username;
    std::string role;
    std::string action;
    std::string target;
    std::string result;
    std::string ip;
    std::string oldValue;
    std::string newValue;
};

class AuditLogger {
public:
    inline static constexpr std::int32_t kMaxQueryRows = 5000;

    // Opens or creates the database in WAL mode and brings its table up to
    // date. Throws the SQLite library's exception on failure. `wallTicks`
    // (100-ns ticks since 1970 UTC) stamps the records; empty = system clock.
    // `recordWait` bounds how long log() and logChange() wait for the writer.
    // `beforeCommit`, when given, is called on the writer thread with each
    // record's action before its commit, with the store held as by the commit
    // (tests hold the writer, and so queries, there).
    using BeforeCommit = std::function<void(const std::string& action)>;
    explicit AuditLogger(const std::string& path, std::function<std::int64_t()> wallTicks = {},
                         std::chrono::milliseconds recordWait = kRecordWait, BeforeCommit beforeCommit = {});
    ~AuditLogger();
    AuditLogger(const AuditLogger&) = delete;
    AuditLogger& operator=(const AuditLogger&) = delete;

    // Both return once the record's transaction has committed (it is durable)
    // or failed, and answer which. A record the writer has not taken within
    // the record wait is withdrawn (never written later) and answered false;
    // one it has taken is answered when its commit ends.
    bool log(const std::string& username, const std::string& role, const std::string& action,
             const std::string& target, const std::string& result, const std::string& ip);
    bool logChange(const std::string& username, const std::string& role, const std::string& action,
                   const std::string& target, const std::string& result, const std::string& ip,
                   const std::string& oldValue, const std::string& newValue);

    // Called once, on the writer thread (or at once on the caller's when the
    // record cannot be queued), with whether the record is durable. It must be
    // short and must not wait for the logger.
    using Stored = std::function<void(bool stored)>;
    // The same records without waiting: `stored` tells the outcome.
    void logAsync(const std::string& username, const std::string& role, const std::string& action,
                  const std::string& target, const std::string& result, const std::string& ip, Stored stored);
    void logChangeAsync(const std::string& username, const std::string& role, const std::string& action,
                        const std::string& target, const std::string& result, const std::string& ip,
                        const std::string& oldValue, const std::string& newValue, Stored stored);

    // A record of a request nobody signed in for. Such requests cost the
    // caller nothing, so each address gets a few rows a minute (and all of
    // them together a few hundred); the rest are counted, and the count is
    // written as one "AUDIT_RATE_LIMITED" row when that address is next
    // recorded. Answers whether the record was written.
    bool logAnonymous(const std::string& username, const std::string& role, const std::string& action,
                      const std::string& target, const std::string& result, const std::string& ip);
    // The same limit without waiting for the commit; answers whether the record was queued.
    // `sender`, when given, is counted against the limit instead of `ip` (a protocol's
    // peer address where `ip` names the protocol), and the row of its count names it.
    bool logAnonymousAsync(const std::string& username, const std::string& role, const std::string& action,
                           const std::string& target, const std::string& result, const std::string& ip,
                           const std::string& sender = {});
    // Longest sender named in the row of its suppressed records; a longer one is cut.
    static constexpr std::size_t kMaxSenderBytes = 96;

    // Newest first. `from`/`to` are inclusive bounds, either timestamps or
    // 1-15 digits of milliseconds since 1970; empty texts filter nothing.
    // The limit is held within 0..5000.
    std::vector<AuditEvent> query(const std::string& from, const std::string& to, const std::string& username,
                                  std::int32_t limit) const;

    // Deletes at most `limit` of the oldest rows stamped before `cutoff`
    // (100-ns ticks since 1970 UTC); answers the number deleted.
    std::int64_t prune(std::int64_t cutoff, std::uint64_t limit);

    std::uint64_t failedWrites() const { return failedWrites_.load(); }

    // Longest text kept in one field; longer client texts are cut.
    inline static constexpr std::size_t kMaxFieldBytes = 4096;
    inline static constexpr std::int32_t kAnonymousPerAddress = 20;
    inline static constexpr std::int32_t kAnonymousTotal = 300;
    inline static constexpr std::size_t kMaxTrackedAddresses = 4096;
    // Records waiting for the writer beyond which new ones are refused (a stalled disk).
    inline static constexpr std::size_t kMaxQueuedRecords = 65536;
    // Records committed together in one transaction at most.
    inline static constexpr std::size_t kMaxRecordsPerCommit = 1024;
    // Longest log() and logChange() wait for the writer to take their record.
    inline static constexpr std::chrono::milliseconds kRecordWait{60'000};
    // WAL frames after which the writer checkpoints once no record waits, and
    // after which it checkpoints between two commits even while records wait.
    inline static constexpr int kCheckpointFrames = 1000;
    inline static constexpr int kCheckpointFramesBusy = 4000;

private:
    struct AnonymousWindow {
        std::int64_t start = 0;  // 100-ns ticks
        std::int32_t written = 0;
        std::uint64_t suppressed = 0;
    };

    // timestamp, username, role, action, target, result, ip, old value, new value
    using Fields = std::array<std::string, 9>;
    struct Pending {
        bool change = false;
        Fields fields;
        Stored stored;
        std::uint64_t ticket = 0;  // a waiting caller's, to withdraw it; 0 for none
    };

    // Counts a record of `ip` against the anonymous limits; `carried` is set to
    // the records suppressed since its last admitted one.
    bool admitAnonymous(const std::string& ip, std::uint64_t& carried);
    // Answers the record's ticket when it was queued as withdrawable, else 0.
    std::uint64_t enqueue(bool change, Fields fields, Stored stored, bool withdrawable = false);
    // Takes a record out of the queue; false when the writer has taken it.
    bool withdraw(std::uint64_t ticket);
    bool waitStored(bool change, Fields fields);
    void writerLoop();
    // mutex_ held. Inserts the batch in one transaction; false when it failed as a whole.
    bool commitBatch(std::vector<Pending>& batch, std::string& error);
    void insertRow(const Pending& row);  // mutex_ held
    // Between commits, on the writer thread: copies the WAL back into the database
    // when it has grown enough, so no record's commit waits for a checkpoint.
    void checkpointIfDue();
    void noteFailure(const Pending& row, const std::string& error);
    Fields fieldsOf(const std::string& username, const std::string& role, const std::string& action,
                    const std::string& target, const std::string& result, const std::string& ip,
                    const std::string& oldValue, const std::string& newValue) const;

    std::unique_ptr<SQLite::Database> database_;
    std::unique_ptr<SQLite::Statement> insertEvent_;
    std::unique_ptr<SQLite::Statement> insertChange_;
    std::unique_ptr<SQLite::Statement> begin_, commit_, rollback_;
    mutable std::mutex mutex_;
    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::deque<Pending> queue_;
    std::uint64_t nextTicket_ = 1;  // queueMutex_
    std::chrono::milliseconds recordWait_;
    bool stopWriter_ = false;
    std::thread writer_;
    std::atomic<std::uint64_t> failedWrites_{0};
    std::atomic<int> walFrames_{0};  // frames in the WAL after the last commit
    std::function<std::int64_t()> wallTicks_;
    BeforeCommit beforeCommit_;
    std::mutex anonymousMutex_;
    std::unordered_map<std::string, AnonymousWindow> anonymous_;
    AnonymousWindow anonymousTotal_;
};

// Seconds since 1970 as "%Y-%m-%dT%H:%M:%SZ" in UTC.
std::string formatAuditTime(std::int64_t unixSeconds);

}  // namespace ostrel::security
