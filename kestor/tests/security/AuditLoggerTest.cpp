#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "security/AuditLogger.h"
#include "security/AuthClocks.h"
#include "platform/LogText.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel;
using namespace ostrel::security;

namespace {

// A logger whose records are stamped by a clock the test sets (Unix seconds).
struct AuditFixture {
    test::TempDir dir;
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(86'400);
    std::string path() const { return dir / "ostrel_audit.db"; }
    std::unique_ptr<AuditLogger> make() const {
        return std::make_unique<AuditLogger>(path(), [s = seconds] { return s->load() * kTicksPerSecond + 1234; });
    }
    void at(std::int64_t s) const { *seconds = s; }
};

// Inserts rows straight into the file in one transaction (the logger's own
// writes commit one by one, which is slow for thousands of rows).
void seed(const std::string& path, int count, const std::string& timestamp, const std::string& prefix) {
    SQLite::Database db(path, SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    SQLite::Statement insert(db, "INSERT INTO audit_events (timestamp, username, action) VALUES (?, 'u', ?)");
    for (int i = 0; i < count; ++i) {
        insert.bind(1, timestamp);
        insert.bind(2, prefix + std::to_string(i));
        insert.exec();
        insert.reset();
    }
    tx.commit();
}

std::vector<std::string> actions(const std::vector<AuditEvent>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.action);
    return out;
}

}  // namespace

TEST(AuditLogger, NewFileHasTheTableIndexesAndWal) {
    AuditFixture f;
    auto audit = f.make();
    SQLite::Database db(f.path());
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    std::vector<std::string> columns;
    SQLite::Statement info(db, "PRAGMA table_info(audit_events)");
    while (info.executeStep()) columns.push_back(info.getColumn(1).getString());
    EXPECT_EQ(columns, (std::vector<std::string>{"id", "timestamp", "username", "role", "action", "target", "result",
                                                 "ip", "old_value", "new_value"}));
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE type='index' AND name IN "
                            "('idx_audit_ts','idx_audit_user')")
                  .getInt(),
              2);
}

TEST(AuditLogger, OlderFilesGainTheValueColumnsOnce) {
    AuditFixture f;
    {
        SQLite::Database db(f.path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE audit_events (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TEXT NOT NULL, "
                "username TEXT NOT NULL, role TEXT NOT NULL DEFAULT '', action TEXT NOT NULL, target TEXT NOT NULL "
                "DEFAULT '', result TEXT NOT NULL DEFAULT 'success', ip TEXT NOT NULL DEFAULT '')");
        db.exec("INSERT INTO audit_events (timestamp, username, action) VALUES ('2020-01-01T00:00:00Z', 'old', 'LOGIN')");
    }
    f.make();
    auto audit = f.make();  // a second opening changes nothing
    const auto rows = audit->query("", "", "", 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].username, "old");
    EXPECT_EQ(rows[0].oldValue, "");
    EXPECT_EQ(rows[0].newValue, "");
}

TEST(AuditLogger, WritesTakeTheirTimeFromTheClock) {
    AuditFixture f;
    auto audit = f.make();
    f.at(1'797'342'083);
    audit->log("alice", "Admin", "LOGIN", "", "success", "10.0.0.1");
    audit->logChange("bob", "Operator", "TAG_WRITE", "[default]Pump/Speed", "pending", "10.0.0.2", "1", "2");
    const auto rows = audit->query("", "", "", 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].timestamp, "2026-12-15T13:41:23Z");
    EXPECT_EQ(rows[0].action, "TAG_WRITE");
    EXPECT_EQ(rows[0].target, "[default]Pump/Speed");
    EXPECT_EQ(rows[0].result, "pending");
    EXPECT_EQ(rows[0].oldValue, "1");
    EXPECT_EQ(rows[0].newValue, "2");
    EXPECT_EQ(rows[1].username, "alice");
    EXPECT_EQ(rows[1].role, "Admin");
    EXPECT_EQ(rows[1].ip, "10.0.0.1");
    EXPECT_EQ(rows[1].oldValue, "");
    EXPECT_EQ(audit->failedWrites(), 0u);
}

TEST(AuditLogger, QueryFiltersByTimeAndUser) {
    AuditFixture f;
    auto audit = f.make();
    f.at(86'399);  // 1970-01-01T23:59:59Z
    audit->log("alice", "", "A", "", "success", "");
    f.at(86'400);  // 1970-01-02T00:00:00Z
    audit->log("Alice", "", "B", "", "success", "");
    audit->log("alice", "", "C", "", "success", "");
    f.at(90'000);
    audit->log("alice", "", "D", "", "success", "");

    EXPECT_EQ(actions(audit->query("86400000", "", "", 10)), (std::vector<std::string>{"D", "C", "B"}));
    EXPECT_EQ(actions(audit->query("1970-01-02T00:00:00Z", "", "", 10)), (std::vector<std::string>{"D", "C", "B"}));
    EXPECT_EQ(actions(audit->query("86400999", "", "", 10)), (std::vector<std::string>{"D", "C", "B"}));  // seconds floored
    EXPECT_EQ(actions(audit->query("", "86400000", "", 10)), (std::vector<std::string>{"C", "B", "A"}));  // inclusive
    EXPECT_EQ(actions(audit->query("", "", "alice", 10)), (std::vector<std::string>{"D", "C", "A"}));  // exact name
    EXPECT_EQ(actions(audit->query("86400000", "86400000", "alice", 10)), (std::vector<std::string>{"C"}));
    // A 16-digit number is compared as text: every stamp sorts after "1".
    EXPECT_EQ(audit->query("1000000000000000", "", "", 10).size(), 4u);
    // A bound of 15 digits beyond the calendar does not fail the query.
    EXPECT_EQ(audit->query("999999999999999", "", "", 10).size(), 0u);
}

TEST(AuditLogger, QueryLimitIsHeldWithinZeroAndFiveThousand) {
    AuditFixture f;
    auto audit = f.make();
    seed(f.path(), 5005, "2000-01-01T00:00:00Z", "X");
    EXPECT_EQ(audit->query("", "", "", 10'000).size(), 5000u);
    EXPECT_EQ(audit->query("", "", "", 0).size(), 0u);
    EXPECT_EQ(audit->query("", "", "", -1).size(), 0u);
    const auto three = audit->query("", "", "", 3);
    EXPECT_EQ(actions(three), (std::vector<std::string>{"X5004", "X5003", "X5002"}));  // newest by id
}

TEST(AuditLogger, FailedWritesAreCountedNeverThrown) {
    AuditFixture f;
    auto audit = f.make();
    SQLite::Database other(f.path(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN EXCLUSIVE");
    LogCapture log;
    audit->log("alice", "Admin", "LOGIN", "", "success", "");
    EXPECT_EQ(audit->failedWrites(), 1u);
    EXPECT_EQ(log.countContaining("error [AuditLogger] failed to write event 'LOGIN': "), 1);
    EXPECT_EQ(log.countContaining("(1 audit write(s) have failed since start; the audit trail has a gap)"), 1);
    audit->logChange("alice", "Admin", "TAG_WRITE", "t", "success", "", "1", "2");
    EXPECT_EQ(log.countContaining("failed to write tag-write event 'TAG_WRITE'"), 1);
    EXPECT_EQ(audit->failedWrites(), 2u);
    other.exec("COMMIT");
    audit->log("alice", "Admin", "LOGIN", "", "success", "");
    EXPECT_EQ(audit->failedWrites(), 2u);
    EXPECT_EQ(audit->query("", "", "", 10).size(), 1u);
}

TEST(AuditLogger, PruneRemovesTheOldestInBatches) {
    AuditFixture f;
    auto audit = f.make();
    seed(f.path(), 1200, "1970-01-01T00:16:40Z", "OLD");
    f.at(5000);
    audit->log("u", "", "NEW", "", "success", "");
    EXPECT_EQ(audit->prune(5000 * kTicksPerSecond, 0), 0);
    EXPECT_EQ(audit->prune(999 * kTicksPerSecond, 500), 0);
    EXPECT_EQ(audit->prune(0, 500), 0);  // only rows before 1970-01-01T00:00:00Z
    EXPECT_EQ(audit->prune(5000 * kTicksPerSecond, 500), 500);
    EXPECT_EQ(audit->prune(5000 * kTicksPerSecond, 500), 500);
    EXPECT_EQ(audit->prune(5000 * kTicksPerSecond, 500), 200);
    EXPECT_EQ(audit->prune(5000 * kTicksPerSecond, 500), 0);
    EXPECT_EQ(actions(audit->query("", "", "", 10)), (std::vector<std::string>{"NEW"}));
}

// A batch of rows of the size a gateway writes spans many pages: its delete
// commits in one transaction whose WAL frames pass 128 KiB.
TEST(AuditLogger, PruneDeletesABatchOfFullSizedRows) {
    AuditFixture f;
    auto audit = f.make();
    {
        SQLite::Database db(f.path(), SQLite::OPEN_READWRITE);
        SQLite::Transaction tx(db);
        SQLite::Statement insert(db, "INSERT INTO audit_events (timestamp, username, action, target, old_value, "
                                     "new_value) VALUES ('1970-01-01T00:16:40Z', 'u', 'TAG_WRITE', ?, ?, ?)");
        const std::string value(400, 'v');
        for (int i = 0; i < 600; ++i) {
            insert.bind(1, "[default]Area/Line/Tag" + std::to_string(i));
            insert.bind(2, value);
            insert.bind(3, value);
            insert.exec();
            insert.reset();
        }
        tx.commit();
    }
    EXPECT_EQ(audit->prune(5000 * kTicksPerSecond, 500), 500);
    EXPECT_EQ(audit->prune(5000 * kTicksPerSecond, 500), 100);
}

TEST(AuditLogger, UnopenableDatabaseThrows) {
    AuditFixture f;
    EXPECT_ANY_THROW(AuditLogger(f.dir / "missing/dir/ostrel_audit.db"));
}

// Records from many threads at once share commits; every one lands, each caller
// is told, and what is still queued when the logger closes is written first.
TEST(AuditLogger, ConcurrentRecordsAllLandAndClosingWritesWhatIsQueued) {
    AuditFixture f;
    auto audit = f.make();
    constexpr int kThreads = 12, kEach = 60;
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                if (audit->logChange("u" + std::to_string(t), "Operator", "TAG_WRITE", "x", "success", "", "0",
                                     std::to_string(i)))
                    ++stored;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(stored.load(), kThreads * kEach);
    EXPECT_EQ(audit->query("", "", "", 5000).size(), std::size_t(kThreads * kEach));

    std::atomic<int> told{0};
    for (int i = 0; i < 200; ++i)
        audit->logAsync("late", "Operator", "LOGIN", "", "success", "", [&](bool ok) { told += ok ? 1 : 0; });
    audit.reset();
    EXPECT_EQ(told.load(), 200);
    EXPECT_EQ(f.make()->query("", "", "late", 5000).size(), 200u);
}

// A writer held up (here by a completion that blocks it, as a stalled disk
// would): a record whose caller gave up waiting is answered false and never
// written later; the writer goes on with the records after it.
TEST(AuditLogger, ARecordWhoseCallerGaveUpIsNeverWrittenLater) {
    AuditFixture f;
    auto audit = std::make_unique<AuditLogger>(f.path(), std::function<std::int64_t()>{}, std::chrono::milliseconds(200));
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, released = false;
    audit->logAsync("u", "Operator", "HOLD", "", "success", "", [&](bool) {
        std::unique_lock lock(m);
        holding = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
    }
    EXPECT_FALSE(audit->logChange("u", "Operator", "TAG_WRITE", "x", "success", "", "1", "2"));
    EXPECT_EQ(audit->failedWrites(), 1u);
    {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
    EXPECT_TRUE(audit->log("u", "Operator", "AFTER", "", "success", ""));
    EXPECT_EQ(actions(audit->query("", "", "", 10)), (std::vector<std::string>{"AFTER", "HOLD"}));
}

// SQLite's own checkpoint would run inside the commit that crosses its
// threshold, so a record's answer would wait for it; the writer copies the WAL
// back itself once it has nothing to commit.
TEST(AuditLogger, TheWriterCopiesTheWalBackOnceItHasGrown) {
    AuditFixture f;
    auto audit = f.make();
    const auto before = std::filesystem::file_size(f.path());
    // One commit each, four or more WAL frames each: past the checkpoint threshold.
    for (int i = 0; i < AuditLogger::kCheckpointFrames / 3; ++i)
        ASSERT_TRUE(audit->logChange("u", "Operator", "TAG_WRITE", "x" + std::to_string(i), "success", "", "0", "1"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::filesystem::file_size(f.path()) <= before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(std::filesystem::file_size(f.path()), before);
    EXPECT_EQ(audit->query("", "", "", 5000).size(), std::size_t(AuditLogger::kCheckpointFrames / 3));
}

namespace {

constexpr const char* kKilledWriterEnv = "OSTREL_AUDIT_KILLED_WRITER";

// The child's side of the test below: records from several threads until the
// parent kills it; the number of each record whose caller was told it was
// stored goes to descriptor 3.
[[noreturn]] void recordUntilKilled(const std::string& path) {
    AuditLogger audit(path);
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([&audit, t] {
            for (std::uint32_t i = 0; i < 1'000'000; ++i) {
                const std::uint32_t id = t * 1'000'000 + i;
                if (!audit.logChange("u", "Operator", "TAG_WRITE", "t" + std::to_string(id), "success", "", "0", "1"))
                    continue;
                if (::write(3, &id, sizeof id) != sizeof id) ::_exit(3);
            }
        });
    for (auto& t : threads) t.join();
    ::_exit(2);  // never killed
}

}  // namespace

// A gateway killed in the middle of its commits: the file opens again intact
// and holds every record whose caller was told it was stored.
TEST(AuditLogger, EveryAcknowledgedRecordSurvivesAKillMidCommit) {
    if (const char* path = std::getenv(kKilledWriterEnv)) recordUntilKilled(path);
    AuditFixture f;
    int acks[2];
    ASSERT_EQ(::pipe2(acks, O_CLOEXEC), 0);
    // Built before the fork: the child only calls what is safe there.
    std::string env = std::string(kKilledWriterEnv) + "=" + f.path();
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(env.data());
    envp.push_back(nullptr);
    char exe[] = "/proc/self/exe";
    char only[] = "--gtest_filter=AuditLogger.EveryAcknowledgedRecordSurvivesAKillMidCommit";
    char* args[] = {exe, only, nullptr};
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (acks[1] == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(acks[1], 3) != 3) ::_exit(127);
        ::execve(exe, args, envp.data());
        ::_exit(127);
    }
    ::close(acks[1]);
    std::set<std::uint32_t> acknowledged;
    // Reads acknowledgements until `enough` of them, or the child's end; false when none came in time.
    auto readAcks = [&](std::size_t enough) {
        while (acknowledged.size() < enough) {
            pollfd ready{acks[0], POLLIN, 0};
            const int n = ::poll(&ready, 1, 60'000);
            if (n == -1 && errno == EINTR) continue;
            if (n != 1) return false;
            std::uint32_t ids[256];
            const ssize_t got = ::read(acks[0], ids, sizeof ids);
            if (got <= 0) return got == 0;
            for (ssize_t k = 0; k < got / ssize_t(sizeof(std::uint32_t)); ++k) acknowledged.insert(ids[k]);
        }
        return true;
    };
    const bool started = readAcks(2000);
    ::kill(child, SIGKILL);
    EXPECT_TRUE(readAcks(SIZE_MAX));  // what was acknowledged before the kill
    ::close(acks[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << status;
    ASSERT_GE(acknowledged.size(), 2000u);

    SQLite::Database db(f.path(), SQLite::OPEN_READWRITE);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    std::set<std::uint32_t> present;
    SQLite::Statement rows(db, "SELECT target FROM audit_events");
    while (rows.executeStep()) present.insert(static_cast<std::uint32_t>(std::stoul(rows.getColumn(0).getString().substr(1))));
    std::size_t missing = 0;
    for (std::uint32_t id : acknowledged) missing += present.count(id) == 0;
    EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " acknowledged records";
    EXPECT_TRUE(f.make()->log("u", "Operator", "AFTER", "", "success", ""));
}

// Both anonymous forms hold an address to its rows a minute and carry the
// count of the rest into its next row; the async one never waits for the writer.
TEST(AuditLogger, AnonymousRecordsAreLimitedPerAddressAndTheAsyncFormNeverWaits) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "waiting");
        AuditFixture f;
        auto audit = f.make();
        std::mutex m;
        std::condition_variable cv;
        bool holding = false, released = false;
        if (async) {
            audit->logAsync("u", "Operator", "HOLD", "", "success", "", [&](bool) {
                std::unique_lock lock(m);
                holding = true;
                cv.notify_all();
                cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
            });
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
        }
        const auto record = [&](const std::string& ip) {
            return async ? audit->logAnonymousAsync("anonymous", "", "DENIED", "x", "failure", ip)
                         : audit->logAnonymous("anonymous", "", "DENIED", "x", "failure", ip);
        };
        int admitted = 0;
        for (int i = 0; i < AuditLogger::kAnonymousPerAddress + 5; ++i) admitted += record("10.0.0.1") ? 1 : 0;
        EXPECT_EQ(admitted, AuditLogger::kAnonymousPerAddress);
        EXPECT_TRUE(record("10.0.0.2"));
        f.at(86'400 + 61);
        EXPECT_TRUE(record("10.0.0.1"));
        {
            std::lock_guard lock(m);
            released = true;
            cv.notify_all();
        }
        EXPECT_TRUE(audit->log("u", "Operator", "AFTER", "", "success", ""));
        const auto rows = audit->query("", "", "", 100);
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[0].action, "AFTER");
        EXPECT_EQ(rows[1].action, "DENIED");
        EXPECT_EQ(rows[2].action, "AUDIT_RATE_LIMITED");
        EXPECT_EQ(rows[2].result, "5 suppressed");
        EXPECT_EQ(rows.size(), static_cast<std::size_t>(AuditLogger::kAnonymousPerAddress + 4 + (async ? 1 : 0)));
    }
}

// Rows counted by a protocol's sender share one address column: the row of the count names
// the sender, escaped and cut short.
TEST(AuditLogger, TheCountOfASendersHeldBackRowsNamesTheSender) {
    AuditFixture f;
    auto audit = f.make();
    const std::string sender = "opc-ua 10.0.0.7:4840\n" + std::string(300, 'x');
    for (int i = 0; i < AuditLogger::kAnonymousPerAddress + 2; ++i)
        audit->logAnonymousAsync("anonymous", "OpcUaClient", "DENIED", "x", "failure", "opc-ua", sender);
    f.at(86'400 + 61);
    EXPECT_TRUE(audit->logAnonymousAsync("anonymous", "OpcUaClient", "DENIED", "x", "failure", "opc-ua", sender));
    EXPECT_TRUE(audit->log("u", "Operator", "AFTER", "", "success", ""));  // the queue ahead of it is written
    const auto rows = audit->query("", "", "", 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].action, "AUDIT_RATE_LIMITED");
    EXPECT_EQ(rows[2].ip, "opc-ua");
    const std::string shown = platform::sanitizedForLog(sender, AuditLogger::kMaxSenderBytes);
    EXPECT_TRUE(shown.starts_with("opc-ua 10.0.0.7:4840\\n") && shown.ends_with("...")) << shown;
    EXPECT_EQ(rows[2].result, "2 suppressed from " + shown);
}
