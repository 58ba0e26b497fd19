#include <atomic>
#include <functional>
#include <future>
#include <stop_token>
#include <vector>

#include <gtest/gtest.h>

#include "BoundedReads.h"
#include "Ticks.h"
#include "CallerStatementStop.h"
#include "PgServer.h"
#include "ScriptedResolver.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/PostgreSqlBackend.h"
#include "historian/ReadSessions.h"
#include "historian/SqliteBackend.h"
#include "platform/HostLookup.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"
#include "support/SuiteSetUp.h"

using namespace ostrel::historian;
using ostrel::historian::test::PgServer;
using ostrel::historian::test::TestCertificates;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;

using ostrel::historian::test::S;

namespace {


// About ten terabytes, made as they are sent; nine rows fit in a budget of 1000000 bytes.
constexpr const char* kHugeAnswer = "SELECT generate_series(1, 100000000) AS n, repeat('x', 100000) AS t";

std::vector<HistorySample> batch(int from, int count, const std::string& tag = "[default]t") {
    std::vector<HistorySample> out;
    for (int i = from; i < from + count; ++i)
        out.push_back({tag, TagValue(std::int32_t{i}), TagQuality::Good, (1000 + i) * S, "plant"});
    return out;
}

class PostgreSqlTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<TestCertificates> certs;
    static inline std::unique_ptr<PgServer> tlsServer;
    static inline std::unique_ptr<PgServer> plainServer;

    static inline std::string setUpError;

    static void SetUpTestSuite() {
        if (!PgServer::available()) return;
        ostrel::test::suiteSetUp(setUpError, [] {
            certs = std::make_unique<TestCertificates>();
            tlsServer = std::make_unique<PgServer>(certs.get());
            plainServer = std::make_unique<PgServer>();
        });
    }
    static void TearDownTestSuite() {
        tlsServer.reset();
        plainServer.reset();
        certs.reset();
    }
    void SetUp() override {
        if (!PgServer::available()) GTEST_SKIP() << "PostgreSQL 17 is not installed";
        OSTREL_ASSERT_SUITE_SET_UP(setUpError);
        for (auto* s : {tlsServer.get(), plainServer.get()}) {
            s->freeze(false);
            s->admin("DROP TABLE IF EXISTS tag_history, schema_version, ostrel_history_batches", "ostrel_history");
        }
    }

    static ServerConnectionSettings settings(const PgServer& server, TlsMode tls, std::string ca = {}) {
        return ServerConnectionSettings{"127.0.0.1", server.port(), PgServer::kDatabase, PgServer::kUser,
                                        PgServer::kPassword, tls, std::move(ca)};
    }
    // The product's deadlines: a loaded host may take seconds over a statement. The
    // outage tests give their registry short ones, as they wait one out on purpose.
    static std::unique_ptr<PostgreSqlBackend> backend(const PgServer& server, TlsMode tls = TlsMode::Off,
                                                      std::string ca = {}, ServerDeadlines deadlines = {}) {
        return std::make_unique<PostgreSqlBackend>(
            settings(server, tls, std::move(ca)),
            deadlines);
    }
};

// A session whose first stored batch is committed on the server but whose answer never comes back.
class AnswerLostPg : public PostgreSqlBackend {
public:
    using PostgreSqlBackend::PostgreSqlBackend;
    void storeBatch(std::span<const HistorySample> samples, std::string_view batchId) override {
        PostgreSqlBackend::storeBatch(samples, batchId);
        if (!answered_.exchange(true)) lost_ = true;
    }
    bool isOpen() const override { return !lost_ && PostgreSqlBackend::isOpen(); }
    bool reconnect() override {
        lost_ = false;
        return PostgreSqlBackend::reconnect();
    }

private:
    std::atomic<bool> answered_{false};
    std::atomic<bool> lost_{false};
};

// A registry with the PostgreSQL connection "plant" and a local SQLite "other".
class PgOutageTest : public PostgreSqlTest {
protected:
    // A frozen server costs the registry one deadline: short, so the tests wait it out.
    static constexpr ServerDeadlines kOutageDeadlines{std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)};
    ostrel::test::TempDir dir;
    std::unique_ptr<DatabaseConnectionRegistry> registry;
    void SetUp() override {
        PostgreSqlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        registry = std::make_unique<DatabaseConnectionRegistry>(std::make_unique<SqliteBackend>(dir / "buffer.db"),
                                                                60000);
        registry->addConnection("plant", backend(*plainServer, TlsMode::Off, {}, kOutageDeadlines));
        registry->addConnection("other", std::make_unique<SqliteBackend>(dir / "other.db"));
        registry->start();
    }
    void TearDown() override {
        if (plainServer) plainServer->freeze(false);
        registry.reset();
    }
    bool drive(int cycles = 10) {
        for (int i = 0; i < cycles; ++i) {
            registry->wakeReconnect();
            if (registry->waitCaughtUp(std::chrono::milliseconds(2000))) return true;
        }
        return false;
    }
    // Every value 0..n-1 exactly once, in insertion order.
    void expectExactlyOnceInOrder(int n) {
        EXPECT_EQ(plainServer->count("SELECT COUNT(*) FROM tag_history"), n);
        EXPECT_EQ(plainServer->count("SELECT COUNT(DISTINCT value) FROM tag_history"), n);
        EXPECT_EQ(plainServer->count("SELECT COUNT(*) FROM (SELECT value, LAG(value) OVER (ORDER BY id) AS prev FROM "
                                     "tag_history) t WHERE prev IS NOT NULL AND CAST(SUBSTRING(value FROM 5) AS INT) <= "
                                     "CAST(SUBSTRING(prev FROM 5) AS INT)"),
                  0);
        EXPECT_FALSE(registry->sharedBuffer().hasBufferedRows("plant"));
    }
    int deadLetters() {
        try {
            return static_cast<int>(registry->sharedBuffer().runQuery("SELECT COUNT(*) AS n FROM dead_letter", {})
                                        .at(0)
                                        .at("n")
                                        .get<std::int64_t>());
        } catch (...) {
            return 0;  // no dead_letter table yet
        }
    }
};

}  // namespace

TEST_F(PostgreSqlTest, SchemaStoreReadAggregateAndPrune) {
    LogCapture log;
    auto db = backend(*tlsServer, TlsMode::VerifyFull, certs->ca);
    ASSERT_TRUE(db->open());
    EXPECT_TRUE(log.has("info [PostgreSqlBackend] Schema upgraded from v0 to v2"));
    EXPECT_EQ(log.countContaining("(tls=verify-full, in use=yes)"), 1);
    db->store(batch(0, 1001));
    EXPECT_EQ(tlsServer->count("SELECT COUNT(*) FROM tag_history"), 1001);
    auto rows = db->queryRange("[default]t", 1000 * S, 1010 * S, "");
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(std::get<std::int32_t>(rows[10].value), 10);
    EXPECT_EQ(db->queryRange("[default]t", 0, 5000 * S, "", 5).size(), 5u);
    EXPECT_EQ(std::get<std::int32_t>(db->queryLatest("[default]t", "")->value), 1000);
    EXPECT_EQ(std::get<std::int32_t>(db->queryPreceding("[default]t", 1005 * S, "")->value), 4);

    const auto buckets = db->queryAggregated("[default]t", 1000 * S, 1009 * S, 3, "");
    ASSERT_EQ(buckets.size(), 4u);  // the end second makes a fourth bucket
    EXPECT_EQ(*buckets[0].min, 0.0);
    EXPECT_EQ(*buckets[0].last, 2.0);
    EXPECT_EQ(buckets[1].count, 3);

    auto page = db->queryRangePage("[default]t", 0, 5000 * S, HistoryCursor{0, -1}, 600, "");
    EXPECT_EQ(page.samples.size(), 600u);
    EXPECT_TRUE(page.hasMore);
    page = db->queryRangePage("[default]t", 0, 5000 * S, page.cursor, 600, "");
    EXPECT_EQ(page.samples.size(), 401u);
    EXPECT_FALSE(page.hasMore);

    EXPECT_EQ(db->pruneExpiredBatch(1500 * S, 200, false), 200);
    EXPECT_EQ(db->queryRange("[default]t", 0, 5000 * S, "").size(), 801u);
}

TEST_F(PostgreSqlTest, GuardsRunReadsInReadOnlyTransactions) {
    auto db = backend(*plainServer);
    ASSERT_TRUE(db->open());
    db->store(batch(0, 3));
    for (const char* sql : {"WITH gone AS (DELETE FROM tag_history RETURNING id) SELECT COUNT(*) FROM gone",
                            "SELECT * INTO copied FROM tag_history", "DELETE FROM tag_history"})
        EXPECT_NE(ostrel::test::errorOf([&] { db->runQuery(sql); }), "(no error)") << sql;
    EXPECT_EQ(db->queryRange("[default]t", 0, 5000 * S, "").size(), 3u);
    EXPECT_NE(ostrel::test::errorOf([&] { db->runQuery("SELECT 1; SELECT 2"); }).find("runQuery failed: "),
              std::string::npos);
    const auto rows = db->runQuery("SELECT quality, value, :flag::boolean AS flag, 1.5::numeric AS n FROM tag_history "
                                   "WHERE value = :v",
                                   {{"v", "i32:1"}, {"flag", true}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("quality"), 0);
    EXPECT_EQ(rows[0].at("flag"), true);
    EXPECT_EQ(rows[0].at("n"), 1.5);
    EXPECT_EQ(db->runNonQuery("UPDATE tag_history SET quality = :q WHERE value = :v", {{"q", 2}, {"v", "i32:1"}}), 1);
    EXPECT_EQ(ostrel::test::errorOf([&] { db->runNonQuery("select 1"); }),
              "runNonQuery is restricted to INSERT/UPDATE/DELETE; got 'SELECT'");
}

// A caller's read that would never end is ended by the server before this side gives up on the
// session: the server's error comes back and the session serves the next read.
TEST_F(PostgreSqlTest, ACallersEndlessReadEndsAtTheServersTimeout) {
    auto db = backend(*plainServer, TlsMode::Off, {}, ServerDeadlines{std::chrono::milliseconds(10000),
                                                                       std::chrono::milliseconds(3000)});
    ASSERT_TRUE(db->open());
    const std::string error = ostrel::test::errorOf([&] { db->runQuery("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c", {}); });
    EXPECT_NE(error.find("statement timeout"), std::string::npos) << error;
    EXPECT_EQ(db->runQuery("SELECT 1 AS one", {}).at(0).at("one"), 1);
}

// A stop ends a caller's statement at once: the server is asked to cancel it (over TLS where the
// session is) and the session stays.
// The rows come one by one and the rest is left to the server, whose error past the twentieth row
// belongs to rows the read never keeps.
TEST_F(PostgreSqlTest, AReadEndsAtItsByteBudget) {
    auto db = backend(*plainServer);
    ASSERT_TRUE(db->open());
    ostrel::historian::test::expectReadsEndAtTheirByteBudget(
        *db, "SELECT n, CASE WHEN n <= 20 THEN repeat('x', 100000) ELSE (1 / (n - n))::text END AS t FROM "
             "generate_series(1, 500) AS n");
}

// A read cut at its last rows has its statement ended by then: the session's next statement, at once,
// must not be the one cut short instead.
TEST_F(PostgreSqlTest, AStatementAfterACutReadIsNotCancelled) {
    auto db = backend(*plainServer);
    ASSERT_TRUE(db->open());
    for (int i = 0; i < 200; ++i) {
        const auto cut = db->runQueryTable("SELECT n, repeat('x', 1000) AS t FROM generate_series(1, 10) AS n", {}, {},
                                           9500);
        ASSERT_TRUE(cut.truncated) << "round " << i;
        ASSERT_EQ(cut.rows.size(), 9u) << "round " << i;
        const auto next = db->runQuery("SELECT count(*) AS n FROM generate_series(1, 200000)", {});
        ASSERT_EQ(next.at(0).at("n"), 200000) << "round " << i;
    }
}

// A read cut at its byte budget leaves the rest of its answer unread, however long: the server ends
// the statement, and the same session serves the next read.
TEST_F(PostgreSqlTest, AReadCutAtItsByteBudgetLeavesTheRestUnread) {
    // The statement deadline far off: only the cut can end the read before the wait below does.
    auto db = backend(*plainServer, TlsMode::Off, {}, ServerDeadlines{std::chrono::seconds(10), std::chrono::hours(1)});
    ASSERT_TRUE(db->open());
    const auto session = db->runQuery("SELECT pg_backend_pid() AS pid", {}).at(0).at("pid");
    ASSERT_NO_FATAL_FAILURE(ostrel::historian::test::expectCutReadsLeaveTheRestUnread(*db, kHugeAnswer, [&] {
        EXPECT_EQ(db->runQuery("SELECT pg_backend_pid() AS pid", {}).at(0).at("pid"), session);
        EXPECT_TRUE(ostrel::test::eventually([&] {
            return plainServer->count("SELECT count(*) FROM pg_stat_activity WHERE query LIKE "
                                      "'%generate_series(1, 100000000)%' AND state = 'active' AND pid <> "
                                      "pg_backend_pid()") == 0;
        })) << "the server still makes the abandoned answer";
    }));
}

// A cut read whose cancel the server does not take costs the session, not the statement deadline:
// the read fails soon, and the next use opens a new session.
TEST_F(PostgreSqlTest, ACutReadTheServerDoesNotEndCostsTheSessionNotItsDeadline) {
    auto db = backend(*plainServer, TlsMode::Off, {}, ServerDeadlines{std::chrono::seconds(2), std::chrono::hours(1)});
    ASSERT_TRUE(db->open());
    const auto session = db->runQuery("SELECT pg_backend_pid() AS pid", {}).at(0).at("pid");
    struct Thaw {
        PgServer& server;
        ~Thaw() { server.freezePostmaster(false); }
    } thaw{*plainServer};
    plainServer->freezePostmaster(true);
    auto error = std::async(std::launch::async, [&] {
        return ostrel::test::errorOf([&] { db->runQueryTable(kHugeAnswer, {}, {}, 1000000); });
    });
    const bool ended = error.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    plainServer->freezePostmaster(false);
    if (!ended) db->cancelCallerStatement();  // the rest was being read off: end it so the test can
    ASSERT_TRUE(ended) << "the rest of the answer was read off";
    EXPECT_EQ(error.get(), "runQuery failed: the server did not end a read cut at its byte budget in time; the "
                           "session was dropped");
    EXPECT_NE(db->runQuery("SELECT pg_backend_pid() AS pid", {}).at(0).at("pid"), session);
}

// An open whose schema steps wait on a table another session holds: the stop ends it at once (the
// statement deadline would end it), and an open allowed again goes through.
TEST_F(PostgreSqlTest, TheStopEndsAnOpenWaitingInItsSchemaSteps) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "verify-full" : "plain");
        PgServer& server = tls ? *tlsServer : *plainServer;
        const ServerDeadlines deadlines{std::chrono::seconds(10), std::chrono::minutes(5)};
        const TlsMode mode = tls ? TlsMode::VerifyFull : TlsMode::Off;
        ASSERT_TRUE(backend(server, mode, tls ? certs->ca : "", deadlines)->open());
        auto db = backend(server, mode, tls ? certs->ca : "", deadlines);
        // Another session holds the table the schema steps read, until it ends.
        struct Finish {
            void operator()(PGconn* c) const { PQfinish(c); }
        };
        std::unique_ptr<PGconn, Finish> holder(PQconnectdb(
            ("host=127.0.0.1 port=" + std::to_string(server.port()) +
             " user=postgres password=admin-pw sslmode=disable dbname=ostrel_history")
                .c_str()));
        ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK) << PQerrorMessage(holder.get());
        PGresult* locked = PQexec(holder.get(), "BEGIN; LOCK TABLE schema_version IN ACCESS EXCLUSIVE MODE");
        ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(holder.get());
        PQclear(locked);
        LogCapture log;
        auto opened = std::async(std::launch::async, [&] { return db->open(); });
        ASSERT_TRUE(ostrel::test::eventually([&] {
            return server.count("SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE "
                                "c.relname = 'schema_version' AND NOT l.granted") == 1;
        }));
        db->setConnectsStopped(true);
        ASSERT_EQ(opened.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the open waited for its statement deadline";
        EXPECT_FALSE(opened.get());
        EXPECT_FALSE(db->isOpen());
        const std::string cut =
            "[PostgreSqlBackend] Connect to 127.0.0.1:" + std::to_string(server.port()) + " cut short: the gateway is stopping";
        EXPECT_EQ(log.countContaining(cut), 1);
        EXPECT_EQ(log.countContaining("createSchema failed"), 0);
        EXPECT_FALSE(db->open()) << "an open while stopped";
        EXPECT_EQ(log.countContaining(cut), 2);
        holder.reset();
        db->setConnectsStopped(false);
        ASSERT_TRUE(db->open());
        EXPECT_EQ(db->runQuery("SELECT 2 AS two", {}).at(0).at("two"), 2);
    }
}

TEST_F(PostgreSqlTest, ACallersStatementEndsAtItsStop) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "verify-full" : "plain");
        PgServer& server = tls ? *tlsServer : *plainServer;
        ostrel::historian::test::expectCallerStatementEndsAtStop(
            [&]() -> std::unique_ptr<IHistorianBackend> {
                return tls ? backend(server, TlsMode::VerifyFull, certs->ca) : backend(server);
            },
            "SELECT pg_sleep(600) AS s", [&] {
                return server.count("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(600)%'"
                                    " AND state = 'active'");
            });
    }
}

// A slow statement holds one read session of the connection: another caller's query and a
// history read on the same connection answer beside it. The sessions are bounded; a read past
// them waits for one to come back, and a stop ends that wait.
TEST_F(PostgreSqlTest, ReadsOfOneConnectionRunBesideASlowStatementInBoundedSessions) {
    ostrel::test::TempDir dir;
    DatabaseConnectionRegistry registry(std::make_unique<SqliteBackend>(dir / "buffer.db"), 60000);
    ASSERT_TRUE(registry.addConnection("plant", backend(*plainServer)));
    registry.start();
    ASSERT_TRUE(registry.store("plant", batch(0, 3)));
    const auto sleeping = [&] {
        return plainServer->count("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(600)%' "
                                  "AND state = 'active'");
    };
    const auto sessions = [&] {
        return plainServer->count("SELECT count(*) FROM pg_stat_activity WHERE usename = 'hist' AND pid <> "
                                  "pg_backend_pid()");
    };
    constexpr auto bound = static_cast<long long>(ReadSessions::kMaxSessions);
    std::vector<std::stop_source> stops(ReadSessions::kMaxSessions);
    std::vector<std::future<std::string>> slow;
    const auto sleepOn = [&](std::stop_source& stop) {
        slow.push_back(std::async(std::launch::async, [&registry, token = stop.get_token()] {
            return ostrel::test::errorOf(
                [&] { registry.runQueryTable("plant", "SELECT pg_sleep(600) AS s", {}, token); });
        }));
    };
    const auto ready = [](auto& future) {
        return future.wait_for(std::chrono::seconds(25)) == std::future_status::ready;
    };

    sleepOn(stops[0]);
    ASSERT_TRUE(test::eventually([&] { return sleeping() == 1; }));
    EXPECT_EQ(registry.runQueryTable("plant", "SELECT 1 AS one", {}).rows.at(0).at(0), 1);
    EXPECT_EQ(registry.queryRange("plant", "[default]t", 0, 5000 * S).size(), 3u);

    for (std::size_t i = 1; i < stops.size(); ++i) sleepOn(stops[i]);
    ASSERT_TRUE(test::eventually([&] { return sleeping() == bound; }));
    // Every session is held: the next read waits until one comes back, and no session more is opened.
    auto waiting = std::async(std::launch::async, [&] { return registry.queryRange("plant", "[default]t", 0, 5000 * S); });
    stops[0].request_stop();
    ASSERT_TRUE(ready(slow[0]));
    EXPECT_EQ(slow[0].get(), "runQuery failed: " + std::string(kStatementCancelled));
    ASSERT_TRUE(ready(waiting));
    EXPECT_EQ(waiting.get().size(), 3u);
    EXPECT_LE(sessions(), bound + 1);  // the write session beside them

    // Held again; a wait ends at the caller's stop, and at the registry's.
    std::stop_source again;
    sleepOn(again);
    ASSERT_TRUE(test::eventually([&] { return sleeping() == bound; }));
    std::stop_source caller;
    auto stopped = std::async(std::launch::async, [&] {
        return ostrel::test::errorOf(
            [&] { registry.runQueryTable("plant", "SELECT 2 AS two", {}, caller.get_token()); });
    });
    caller.request_stop();
    ASSERT_TRUE(ready(stopped));
    EXPECT_EQ(stopped.get(), std::string(kStatementCancelled));
    auto history = std::async(std::launch::async, [&] {
        return ostrel::test::errorOf([&] { registry.queryRange("plant", "[default]t", 0, 5000 * S); });
    });
    registry.stop();
    ASSERT_TRUE(ready(history));
    EXPECT_EQ(history.get(), std::string(kStatementCancelled));
    for (std::size_t i = 1; i < slow.size(); ++i) {
        ASSERT_TRUE(ready(slow[i]));
        EXPECT_EQ(slow[i].get(), "runQuery failed: " + std::string(kStatementCancelled));
    }
    EXPECT_TRUE(test::eventually([&] { return sleeping() == 0; }));
}

// An outage longer than the ledger keeps batch keys: the key of the batch left in doubt before it
// stays until the batch is settled, so it is stored once; the old keys go after that.
TEST_F(PostgreSqlTest, ABatchInDoubtThroughALongOutageIsStoredOnce) {
    ostrel::test::TempDir dir;
    DatabaseConnectionRegistry registry(std::make_unique<SqliteBackend>(dir / "buffer.db"), 60000);
    ASSERT_TRUE(registry.addConnection("plant", std::make_unique<AnswerLostPg>(settings(*plainServer, TlsMode::Off))));
    registry.start();
    ASSERT_TRUE(registry.store("plant", batch(0, 5)));  // committed, answer lost
    ASSERT_EQ(registry.sharedBuffer().inDoubtBatches("plant").size(), 1u);
    plainServer->admin("UPDATE ostrel_history_batches SET stored_at = stored_at - " +
                           std::to_string(kLedgerKeepSeconds + 86400),
                       "ostrel_history");
    bool caughtUp = false;
    for (int i = 0; i < 10 && !caughtUp; ++i) {
        registry.wakeReconnect();
        caughtUp = registry.waitCaughtUp(std::chrono::seconds(2));
    }
    ASSERT_TRUE(caughtUp);
    EXPECT_EQ(plainServer->count("SELECT COUNT(*) FROM tag_history"), 5);
    EXPECT_TRUE(registry.sharedBuffer().inDoubtBatches("plant").empty());
    EXPECT_TRUE(ostrel::test::eventually(
        [&] { return plainServer->count("SELECT COUNT(*) FROM ostrel_history_batches") == 0; }));
}

TEST_F(PostgreSqlTest, TlsModes) {
    struct Case {
        PgServer* server;
        TlsMode mode;
        std::string ca;
        bool opens;
        const char* log;
    };
    const Case cases[] = {
        {plainServer.get(), TlsMode::Prefer, "", true, "fell back to an UNENCRYPTED connection"},
        {tlsServer.get(), TlsMode::Prefer, "", true, "in use=yes"},
        {plainServer.get(), TlsMode::Require, "", false, "Failed to connect"},
        {plainServer.get(), TlsMode::VerifyFull, certs->ca, false, "Failed to connect"},
        {tlsServer.get(), TlsMode::VerifyFull, certs->otherCa, false, "Failed to connect"},
        {tlsServer.get(), TlsMode::VerifyFull, certs->ca, true, "(tls=verify-full, in use=yes)"},
        {tlsServer.get(), TlsMode::Invalid, certs->ca, false, "refused: its tls setting is not one of"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto db = backend(*c.server, c.mode, c.ca);
        EXPECT_EQ(db->open(), c.opens) << static_cast<int>(c.mode);
        EXPECT_GE(log.countContaining(c.log), 1) << c.log;
    }
}

// A host name is looked up apart and libpq connects to the addresses found: a name the system's
// resolver does not know still opens, so libpq never looked it up. The TLS checks still take the name:
// the certificate names localhost and 127.0.0.1, so a name it does not carry is refused though its
// address is one the certificate names. A name no one knows, or a lookup with no room among those in
// flight, fails the open without libpq ever asked for the name.
TEST_F(PostgreSqlTest, AHostNameIsLookedUpApartAndTheTlsChecksKeepTheName) {
    using ostrel::historian::test::ResolvedBy;
    using ostrel::historian::test::ScriptedResolver;
    struct Case {
        const char* host;
        TlsMode tls;
        bool known;
        bool opens;
        const char* logged;
    };
    const Case cases[] = {
        {"db.plant.test", TlsMode::Off, true, true, "Connected to db.plant.test:"},
        {"localhost", TlsMode::VerifyFull, true, true, "Connected to localhost:"},
        {"db.plant.test", TlsMode::VerifyFull, true, false, "does not match host name \"db.plant.test\""},
        {"db.plant.test", TlsMode::Off, false, false, "Failed to connect: the name db.plant.test could not be resolved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " tls=" + tlsModeName(c.tls) + (c.known ? "" : " unknown"));
        PgServer& server = c.tls == TlsMode::Off ? *plainServer : *tlsServer;
        ScriptedResolver resolver;
        if (!c.known) resolver.knowsNoName();
        auto s = settings(server, c.tls, c.tls == TlsMode::Off ? "" : certs->ca);
        s.host = c.host;
        LogCapture log;
        ResolvedBy<PostgreSqlBackend> db(resolver, s);
        EXPECT_EQ(db.open(), c.opens);
        EXPECT_EQ(resolver.asked(), 1);
        EXPECT_EQ(log.countContaining(c.logged), 1);
        EXPECT_EQ(log.countContaining("could not translate host name"), 0) << "libpq looked the name up";
    }

    // The cap on lookups in flight is the one the device drivers' lookups count against.
    ScriptedResolver silent;
    silent.silent(true);
    std::vector<std::shared_ptr<ostrel::platform::HostLookup>> held;
    for (int i = 0; i <= ostrel::platform::kMaxLookupsInFlight; ++i) {
        auto lookup = ostrel::platform::HostLookup::start("far.plant.test", "1", silent.lookup());
        if (!lookup) break;
        held.push_back(*lookup);
    }
    ASSERT_LE(held.size(), static_cast<std::size_t>(ostrel::platform::kMaxLookupsInFlight));
    EXPECT_EQ(ostrel::platform::resolveHost("plc.plant.test", "502", 1000, nullptr).error(),
              ostrel::platform::LookupFailure::TooMany);
    auto s = settings(*plainServer, TlsMode::Off);
    s.host = "db.plant.test";
    LogCapture log;
    ResolvedBy<PostgreSqlBackend> db(silent, s);
    EXPECT_FALSE(db.open());
    EXPECT_EQ(log.countContaining("the name db.plant.test could not be looked up (too many lookups in progress)"), 1);
    EXPECT_EQ(log.countContaining("could not translate host name"), 0) << "libpq looked the name up";
}

// A list of hosts is libpq's to split and try in turn, as before the gateway looked names up itself.
TEST_F(PostgreSqlTest, AListOfHostsIsLeftToTheClientLibrary) {
    using ostrel::historian::test::ResolvedBy;
    using ostrel::historian::test::ScriptedResolver;
    ScriptedResolver resolver;
    auto s = settings(*plainServer, TlsMode::Off);
    s.host = "127.0.0.1,localhost";
    ResolvedBy<PostgreSqlBackend> db(resolver, s);
    EXPECT_TRUE(db.open());
    EXPECT_EQ(resolver.asked(), 0);
}

// A resolver slower than the connect deadline: the open that gave up on it leaves the lookup going, and
// the next open takes its late answer and connects, without a second lookup. Until it answers, each
// open costs the connect deadline and waits on that same lookup rather than start another.
TEST_F(PostgreSqlTest, AHostLookupAnsweredLateServesTheNextOpen) {
    using ostrel::historian::test::ResolvedBy;
    using ostrel::historian::test::ScriptedResolver;
    ScriptedResolver resolver;
    resolver.silent(true);
    auto s = settings(*plainServer, TlsMode::Off);
    s.host = "db.plant.test";
    LogCapture log;
    ResolvedBy<PostgreSqlBackend> db(resolver, s, ServerDeadlines{std::chrono::milliseconds(300), std::chrono::seconds(30)});
    EXPECT_FALSE(db.open());
    EXPECT_FALSE(db.reconnect());
    EXPECT_EQ(log.countContaining("Failed to connect: the name db.plant.test was not resolved within 300 ms"), 2);
    EXPECT_EQ(resolver.asked(), 1);
    resolver.silent(false);  // answers, with no one waiting
    ASSERT_TRUE(ostrel::test::eventually([&] { return db.reconnect(); }));
    EXPECT_EQ(resolver.asked(), 1);
    EXPECT_EQ(log.countContaining("Connected to db.plant.test:"), 1);
}

// The stop during an open that waits on a lookup the resolver never answers, at the start or on the
// reconnect thread, ends it at once, not at the connect deadline.
TEST_F(PostgreSqlTest, TheStopCutsShortAHostLookupTheResolverNeverAnswers) {
    using ostrel::historian::test::ResolvedBy;
    using ostrel::historian::test::ScriptedResolver;
    const ServerDeadlines deadlines{std::chrono::seconds(600), std::chrono::seconds(600)};
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "start" : "reconnect");
        LogCapture log;
        ostrel::test::TempDir dir;
        ScriptedResolver resolver;
        resolver.silent(atStart);
        auto s = settings(*plainServer, TlsMode::Off);
        s.host = "db.plant.test";
        DatabaseConnectionRegistry registry(std::make_unique<SqliteBackend>(dir / "buffer.db"), 3600 * 1000);
        ASSERT_TRUE(registry.addConnection("far", std::make_unique<ResolvedBy<PostgreSqlBackend>>(resolver, s, deadlines)));
        std::future<void> started;
        if (atStart) {
            started = std::async(std::launch::async, [&] { registry.start(); });
        } else {
            resolver.knowsNoName();
            registry.start();  // answered at once: no such name
            ASSERT_FALSE(registry.connectionStatus().at("far"));
            resolver.knowsNoName(false);
            resolver.silent(true);
            registry.wakeReconnect();
        }
        ASSERT_TRUE(ostrel::test::eventually([&] { return resolver.asked() == (atStart ? 1 : 2); }));
        auto stopped = std::async(std::launch::async, [&] { registry.stop(); });
        if (atStart)
            ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready)
                << "the start waited for the lookup";
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the stop waited for the lookup";
        stopped.get();
        EXPECT_EQ(log.countContaining("[PostgreSqlBackend] Connect to db.plant.test:" + std::to_string(s.port) +
                                      " cut short: the gateway is stopping"),
                  1);
    }
}

// A replay whose write waits on a table another session holds: the stop ends it at once (the statement
// deadline would), the rows stay buffered, and the next start stores each of them once.
TEST_F(PostgreSqlTest, TheStopEndsAReplayTheServerHoldsAndKeepsItsRows) {
    ostrel::test::TempDir dir;
    const ServerDeadlines deadlines{std::chrono::seconds(10), std::chrono::seconds(90)};
    DatabaseConnectionRegistry registry(std::make_unique<SqliteBackend>(dir / "buffer.db"), 3600 * 1000);
    ASSERT_TRUE(registry.addConnection("plant", backend(*plainServer, TlsMode::Off, {}, deadlines)));
    registry.start();
    ASSERT_TRUE(registry.connectionStatus().at("plant"));
    struct Finish {
        void operator()(PGconn* c) const { PQfinish(c); }
    };
    std::unique_ptr<PGconn, Finish> holder(PQconnectdb(
        ("host=127.0.0.1 port=" + std::to_string(plainServer->port()) +
         " user=postgres password=admin-pw sslmode=disable dbname=ostrel_history")
            .c_str()));
    ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK) << PQerrorMessage(holder.get());
    PGresult* locked = PQexec(holder.get(), "BEGIN; LOCK TABLE tag_history IN ACCESS EXCLUSIVE MODE");
    ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(holder.get());
    PQclear(locked);
    LogCapture log;
    // Buffered, and replayed at once by the reconnect thread.
    ASSERT_TRUE(registry.spill("plant", batch(0, 50)));
    ASSERT_TRUE(ostrel::test::eventually([&] {
        return plainServer->count("SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE "
                                  "c.relname = 'tag_history' AND NOT l.granted") == 1;
    })) << "the replay never reached the server";
    auto stopped = std::async(std::launch::async, [&] { registry.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the stop waited for the replay's statement deadline";
    stopped.get();
    EXPECT_GE(log.countContaining("cut short: the gateway is stopping"), 1);
    holder.reset();
    EXPECT_EQ(plainServer->count("SELECT COUNT(*) FROM tag_history"), 0);
    registry.start();
    bool caughtUp = false;
    for (int i = 0; i < 10 && !caughtUp; ++i) {
        registry.wakeReconnect();
        caughtUp = registry.waitCaughtUp(std::chrono::milliseconds(2000));
    }
    ASSERT_TRUE(caughtUp);
    EXPECT_EQ(plainServer->count("SELECT COUNT(*) FROM tag_history"), 50);
    EXPECT_EQ(plainServer->count("SELECT COUNT(DISTINCT value) FROM tag_history"), 50);
    EXPECT_FALSE(registry.sharedBuffer().hasBufferedRows("plant"));
    registry.stop();
}

TEST_F(PgOutageTest, StoppedServerLosesNoRow) {
    ASSERT_TRUE(registry->store("plant", batch(0, 100)));
    plainServer->stop();
    for (int i = 1; i < 10; ++i) {
        ASSERT_TRUE(registry->store("plant", batch(i * 100, 100)));
        ASSERT_TRUE(registry->store("other", batch(i * 100, 100)));
    }
    drive(1);  // still down
    plainServer->start();
    ASSERT_TRUE(drive());
    expectExactlyOnceInOrder(1000);
    EXPECT_EQ(registry->queryRange("other", "[default]t", 0, 5000 * S).size(), 900u);
    EXPECT_EQ(deadLetters(), 0);
}

TEST_F(PgOutageTest, FrozenServerCostsOneDeadlineAndNoRow) {
    ASSERT_TRUE(registry->store("plant", batch(0, 50)));
    plainServer->freeze(true);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(registry->store("plant", batch(50, 50)));  // waits one statement deadline, then buffers
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    for (int i = 2; i < 6; ++i) {
        ASSERT_TRUE(registry->store("plant", batch(i * 50, 50)));
        ASSERT_TRUE(registry->store("other", batch(i * 50, 50)));
    }
    EXPECT_EQ(registry->queryRange("other", "[default]t", 0, 5000 * S).size(), 200u);
    plainServer->freeze(false);
    ASSERT_TRUE(drive());
    expectExactlyOnceInOrder(300);
    EXPECT_EQ(deadLetters(), 0);
}

TEST_F(PgOutageTest, RevokedInsertKeepsRowsBufferedUntilGranted) {
    ASSERT_TRUE(registry->store("plant", batch(0, 10)));
    plainServer->admin("ALTER TABLE tag_history OWNER TO postgres", "ostrel_history");
    plainServer->admin("GRANT SELECT, DELETE ON tag_history TO hist", "ostrel_history");
    plainServer->admin("GRANT USAGE ON SEQUENCE tag_history_id_seq TO hist", "ostrel_history");
    ASSERT_TRUE(registry->store("plant", batch(10, 10)));
    for (int i = 0; i < 6; ++i) drive(1);
    EXPECT_TRUE(registry->sharedBuffer().hasBufferedRows("plant"));
    EXPECT_EQ(deadLetters(), 0);
    plainServer->admin("GRANT INSERT ON tag_history TO hist", "ostrel_history");
    ASSERT_TRUE(drive());
    expectExactlyOnceInOrder(20);
}

TEST_F(PgOutageTest, OverLongTagPathAloneReachesDeadLetter) {
    auto rows = batch(0, 10);
    rows[3].tagPath = "[default]" + std::string(600, 'x');
    ASSERT_TRUE(registry->store("plant", rows));
    ASSERT_TRUE(drive(12));
    EXPECT_EQ(plainServer->count("SELECT COUNT(*) FROM tag_history"), 9);
    EXPECT_EQ(deadLetters(), 1);
    EXPECT_FALSE(registry->sharedBuffer().hasBufferedRows("plant"));
}
