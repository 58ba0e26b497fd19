// History recorded at 5,000 changes a second while a long read holds its
// connection, on the default SQLite store and on a real PostgreSQL server:
// every sample is stored, none is dropped from memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "PgServer.h"
#include "Ticks.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "historian/PostgreSqlBackend.h"
#include "historian/SqliteBackend.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel::historian;
using ostrel::historian::test::PgServer;
using ostrel::historian::test::S;

namespace {

using Clock = std::chrono::steady_clock;

// Changes of twenty tags at 5,000 a second, each with a time of its own,
// until `stop` holds; the number sent.
std::int64_t feedAtFiveThousand(Historian& historian, const std::string& connection, const std::function<bool()>& stop) {
    const auto start = Clock::now();
    std::int64_t sent = 0;
    while (!stop()) {
        for (int i = 0; i < 50; ++i, ++sent) {
            ostrel::core::TagChange e;
            e.fullPath = "[default]load/t" + std::to_string(sent % 20);
            e.value = static_cast<double>(sent);
            e.quality = ostrel::core::TagQuality::Good;
            e.timestamp = 1'700'000'000 * S + sent * 2'000;
            e.historyConnection = connection;
            historian.onTagChange(e.event());
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 200));
    }
    return sent;
}

// Polls the store's row count until it reaches `want` or the deadline passes.
std::int64_t waitForRows(const std::function<std::int64_t()>& count, std::int64_t want,
                         std::chrono::seconds deadline = std::chrono::seconds(120)) {
    const auto end = Clock::now() + deadline;
    std::int64_t n = count();
    while (n < want && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        n = count();
    }
    return n;
}

}  // namespace

TEST(HistoryUnderLoad, ALongReadOnTheDefaultSqliteStoreCostsNoSample) {
    ostrel::test::TempDir dir;
    auto registry = std::make_unique<DatabaseConnectionRegistry>(std::make_unique<SqliteBackend>(dir / "buffer.db"),
                                                                 30000);
    registry->addConnection("default", std::make_unique<SqliteBackend>(dir / "history.db"));
    auto* reg = registry.get();
    HistorianOptions options;
    options.flushIntervalMs = 200;
    options.bufferCapacity = 20000;  // four seconds at this rate
    Historian historian(std::move(registry), options);
    ASSERT_TRUE(historian.start());
    LogCapture log;

    // A read that keeps SQLite busy for several seconds.
    std::atomic<bool> readDone{false};
    Clock::duration readTook{};
    std::thread reader([&] {
        const auto t0 = Clock::now();
        try {
            reg->runQuery("default",
                          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 40000000) "
                          "SELECT count(*) FROM c");
        } catch (const std::exception& e) {
            // On a crowded host the read may outlast the store's query deadline; it kept
            // SQLite busy all that time, which is what this test needs.
            if (std::string_view(e.what()).find("interrupted") == std::string_view::npos) ADD_FAILURE() << e.what();
        }
        readTook = Clock::now() - t0;
        readDone = true;
    });
    const std::int64_t sent = feedAtFiveThousand(historian, "default", [&] { return readDone.load(); });
    reader.join();
    RecordProperty("readSeconds", std::to_string(std::chrono::duration<double>(readTook).count()));

    historian.flush();
    ASSERT_TRUE(reg->waitCaughtUp(std::chrono::seconds(120)));
    SQLite::Database db(dir / "history.db", SQLite::OPEN_READONLY);
    db.setBusyTimeout(5000);
    const auto rows = waitForRows([&] { return db.execAndGet("SELECT COUNT(*) FROM tag_history").getInt64(); }, sent);
    EXPECT_EQ(rows, sent);
    EXPECT_EQ(log.countContaining("dropping oldest"), 0);
    historian.stop();
}

TEST(HistoryUnderLoad, ALongAggregateAndALockedTableOnPostgreSqlCostNoSample) {
    if (!PgServer::available()) GTEST_SKIP() << "PostgreSQL 17 is not installed";
    PgServer server;
    ostrel::test::TempDir dir;
    const ServerConnectionSettings settings{"127.0.0.1", server.port(), PgServer::kDatabase, PgServer::kUser,
                                            PgServer::kPassword, TlsMode::Off, {}};
    auto registry = std::make_unique<DatabaseConnectionRegistry>(std::make_unique<SqliteBackend>(dir / "buffer.db"),
                                                                 30000);
    registry->addConnection("plant", std::make_unique<PostgreSqlBackend>(settings));
    auto* reg = registry.get();
    HistorianOptions options;
    options.flushIntervalMs = 200;
    options.bufferCapacity = 40000;  // eight seconds at this rate
    Historian historian(std::move(registry), options);
    ASSERT_TRUE(historian.start());
    LogCapture log;

    // A long aggregate on the connection, then another session holding the
    // table: each twelve seconds, while changes keep coming.
    std::atomic<int> phase{0};
    std::thread holder([&] {
        try {
            reg->runQuery("plant", "SELECT count(*) FROM tag_history, pg_sleep(12)");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        phase = 1;
        try {
            server.admin("BEGIN; LOCK TABLE tag_history IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(12); COMMIT;",
                         PgServer::kDatabase);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        phase = 2;
    });
    const std::int64_t sent = feedAtFiveThousand(historian, "plant", [&] { return phase.load() == 2; });
    holder.join();

    historian.flush();
    ASSERT_TRUE(reg->waitCaughtUp(std::chrono::seconds(120)));
    const auto rows = waitForRows([&] { return server.count("SELECT COUNT(*) FROM tag_history"); }, sent);
    EXPECT_EQ(rows, sent);
    EXPECT_EQ(log.countContaining("dropping oldest"), 0);
    EXPECT_FALSE(reg->sharedBuffer().hasBufferedRows("plant"));
    historian.stop();
}
