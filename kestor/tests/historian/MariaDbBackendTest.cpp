#include <gtest/gtest.h>

#include <format>
#include <functional>
#include <future>
#include <thread>

#include "BoundedReads.h"
#include "Ticks.h"
#include "CallerStatementStop.h"
#include "MariaServer.h"
#include "ScriptedResolver.h"
#include "support/SuiteSetUp.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/MariaDbBackend.h"
#include "historian/SqliteBackend.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

using namespace ostrel::historian;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;
using ostrel::historian::test::MariaServer;
using ostrel::historian::test::TestCertificates;

using ostrel::historian::test::S;

namespace {


std::vector<HistorySample> mariaBatch(int from, int count, const std::string& tag = "[default]t") {
    std::vector<HistorySample> out;
    for (int i = from; i < from + count; ++i)
        out.push_back({tag, TagValue(std::int32_t{i}), TagQuality::Good, (1000 + i) * S, "plant"});
    return out;
}

class MariaDbTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<TestCertificates> certs;
    static inline std::unique_ptr<MariaServer> tlsServer;
    static inline std::unique_ptr<MariaServer> plainServer;

    static inline std::string setUpError;

    static void SetUpTestSuite() {
        if (!MariaServer::available()) return;
        ostrel::test::suiteSetUp(setUpError, [] {
            certs = std::make_unique<TestCertificates>();
            tlsServer = std::make_unique<MariaServer>(certs.get());
            plainServer = std::make_unique<MariaServer>();
        });
    }
    static void TearDownTestSuite() {
        tlsServer.reset();
        plainServer.reset();
        certs.reset();
    }
    void SetUp() override {
        if (!MariaServer::available()) GTEST_SKIP() << "MariaDB is not installed";
        OSTREL_ASSERT_SUITE_SET_UP(setUpError);
        for (auto* s : {tlsServer.get(), plainServer.get()}) {
            s->freeze(false);
            s->admin("DROP TABLE IF EXISTS ostrel_history.tag_history, ostrel_history.schema_version, "
                     "ostrel_history.ostrel_history_batches");
        }
    }
    // The product's deadlines: a loaded host may take seconds over a statement. The
    // outage tests give their registry short ones, as they wait one out on purpose.
    static std::unique_ptr<MariaDbBackend> backend(const MariaServer& server, TlsMode tls = TlsMode::Off,
                                                   std::string ca = {}, ServerDeadlines deadlines = {}) {
        return std::make_unique<MariaDbBackend>(
            ServerConnectionSettings{"127.0.0.1", server.port(), MariaServer::kDatabase, MariaServer::kUser,
                                     MariaServer::kPassword, tls, std::move(ca)},
            deadlines);
    }
};

// A registry with the MariaDB connection "plant" and a local SQLite "other".
class MariaOutageTest : public MariaDbTest {
protected:
    // A frozen server costs the registry one deadline: short, so the tests wait it out.
    static constexpr ServerDeadlines kOutageDeadlines{std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)};
    ostrel::test::TempDir dir;
    std::unique_ptr<DatabaseConnectionRegistry> registry;
    void SetUp() override {
        MariaDbTest::SetUp();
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
    bool drive(int cycles = 20) {  // a loaded two-core host can take a while after a restart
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
                                     "tag_history) t WHERE prev IS NOT NULL AND CAST(SUBSTRING(value, 5) AS INT) <= "
                                     "CAST(SUBSTRING(prev, 5) AS INT)"),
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

TEST_F(MariaDbTest, SchemaStoreReadAggregateAndPrune) {
    LogCapture log;
    auto db = backend(*tlsServer, TlsMode::VerifyFull, certs->ca);
    ASSERT_TRUE(db->open());
    EXPECT_TRUE(log.has("info [MariaDbBackend] Migration v1 applied: initial tag_history table"));
    EXPECT_TRUE(log.has("info [MariaDbBackend] Schema upgraded from v0 to v2"));
    db->store(mariaBatch(0, 1001));
    EXPECT_EQ(tlsServer->count("SELECT COUNT(*) FROM tag_history"), 1001);
    auto rows = db->queryRange("[default]t", 1000 * S, 1010 * S, "");
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(std::get<std::int32_t>(rows[10].value), 10);
    EXPECT_TRUE(rows[0].connectionName.empty());
    EXPECT_EQ(db->queryRange("[default]t", 0, 5000 * S, "", 5).size(), 5u);
    EXPECT_EQ(std::get<std::int32_t>(db->queryLatest("[default]t", "")->value), 1000);
    EXPECT_EQ(std::get<std::int32_t>(db->queryPreceding("[default]t", 1005 * S, "")->value), 4);
    EXPECT_EQ(db->getAllPaths(""), std::vector<std::string>{"[default]t"});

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

    // A row another session commits is seen by the next read, not hidden by an old snapshot.
    tlsServer->admin("INSERT INTO ostrel_history.tag_history (tag_path, timestamp, value, quality) VALUES "
                     "('[default]t', 3000, 'i32:7', 0)");
    EXPECT_EQ(db->queryRange("[default]t", 0, 5000 * S, "").size(), 1002u);

    EXPECT_EQ(db->pruneExpiredBatch(1500 * S, 200, false), 200);
    EXPECT_EQ(db->queryRange("[default]t", 0, 5000 * S, "").size(), 802u);

    ASSERT_TRUE(db->open());  // a second open applies nothing
    EXPECT_EQ(log.countContaining("Migration v1 applied"), 1);
}

TEST_F(MariaDbTest, GuardsAndTypedRows) {
    auto db = backend(*plainServer);
    ASSERT_TRUE(db->open());
    db->store(mariaBatch(0, 3));
    for (const char* sql : {"SELECT * FROM tag_history INTO OUTFILE '/tmp/x'", "DELETE FROM tag_history",
                            "UPDATE tag_history SET quality = 1"})
        EXPECT_EQ(ostrel::test::errorOf([&] { db->runQuery(sql); }), "runQuery is restricted to SELECT/WITH statements")
            << sql;
    EXPECT_EQ(db->queryRange("[default]t", 0, 5000 * S, "").size(), 3u);
    EXPECT_NE(ostrel::test::errorOf([&] { db->runQuery("SELECT 1; SELECT 2"); }).find("runQuery failed: "),
              std::string::npos);
    const auto rows = db->runQuery("SELECT quality, value, NULL AS nothing, CAST(1.5 AS DECIMAL(4,2)) AS n, "
                                   "CAST(18446744073709551615 AS UNSIGNED) AS big FROM tag_history WHERE value = :v",
                                   {{"v", "i32:1"}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("quality"), 0);
    EXPECT_EQ(rows[0].at("nothing"), nullptr);
    EXPECT_EQ(rows[0].at("n"), 1.5);
    EXPECT_EQ(rows[0].at("big"), "18446744073709551615");
    EXPECT_EQ(db->runQuery("SELECT NULL AS nothing")[0].at("nothing"), "");
    EXPECT_EQ(db->runNonQuery("UPDATE tag_history SET quality = :q WHERE value = :v", {{"q", 2}, {"v", "i32:1"}}), 1);
    EXPECT_EQ(ostrel::test::errorOf([&] { db->runNonQuery("select 1"); }),
              "runNonQuery is restricted to INSERT/UPDATE/DELETE; got 'SELECT'");
    EXPECT_THROW(db->runQuery("SELECT :o AS o", {{"o", nlohmann::json::object()}}), nlohmann::json::type_error);
    db->close();
    EXPECT_EQ(ostrel::test::errorOf([&] { db->runQuery("SELECT 1"); }), "MariaDbBackend: not connected");
}

// A caller's read that would never end is ended by the server before this side gives up on the
// session: the server's error comes back and the session serves the next read.
TEST_F(MariaDbTest, ACallersEndlessReadEndsAtTheServersTimeout) {
    auto db = backend(*plainServer, TlsMode::Off, {}, ServerDeadlines{std::chrono::milliseconds(10000),
                                                                       std::chrono::milliseconds(3000)});
    ASSERT_TRUE(db->open());
    const std::string error = ostrel::test::errorOf([&] { db->runQuery("SELECT count(*) AS n FROM seq_1_to_100000 a, seq_1_to_100000 b", {}); });
    EXPECT_NE(error.find("max_statement_time"), std::string::npos) << error;
    EXPECT_EQ(db->runQuery("SELECT 1 AS one", {}).at(0).at("one"), 1);
}

// A stop ends a caller's statement at once: a second session (over TLS where the first one is)
// kills it and the first one stays.
TEST_F(MariaDbTest, AReadEndsAtItsByteBudget) {
    auto db = backend(*plainServer);
    ASSERT_TRUE(db->open());
    ostrel::historian::test::expectReadsEndAtTheirByteBudget(
        *db, "SELECT seq AS n, REPEAT('x', 100000) AS t FROM seq_1_to_500");
}

// A read cut at its byte budget leaves the rest of its answer unread, however long: the session is
// opened anew rather than read off to the end, and serves the next read; the server drops the
// abandoned statement.
TEST_F(MariaDbTest, AReadCutAtItsByteBudgetLeavesTheRestUnread) {
    // The statement deadline far off: only the cut can end the read before the wait below does.
    auto db = backend(*plainServer, TlsMode::Off, {}, ServerDeadlines{std::chrono::seconds(10), std::chrono::hours(1)});
    ASSERT_TRUE(db->open());
    // About ten terabytes follow the cut.
    ASSERT_NO_FATAL_FAILURE(ostrel::historian::test::expectCutReadsLeaveTheRestUnread(
        *db, "SELECT seq AS n, REPEAT('x', 100000) AS t FROM seq_1_to_100000000", [&] {
            EXPECT_TRUE(db->isOpen());
            EXPECT_EQ(db->runQuery("SELECT 2 AS two", {}).at(0).at("two"), 2);
        }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    long long running = -1;
    while ((running = plainServer->count("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE "
                                         "'%seq_1_to_100000000%' AND id <> CONNECTION_ID()")) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(running, 0) << "the server still makes the abandoned answer";
}

// A session closed at a byte-budget cut that the server does not let open again at once is opened
// by its next use, whichever it is, and serves it; a use while the server still refuses is told so.
TEST_F(MariaDbTest, ASessionCutThatDidNotOpenAgainOpensAtItsNextUse) {
    const auto password = [&](const char* pw) {
        plainServer->admin(std::format("ALTER USER 'hist'@'%' IDENTIFIED BY '{}'", pw));
    };
    struct Restore {
        std::function<void()> put;
        ~Restore() {
            try {
                put();
            } catch (...) {
            }
        }
    } restore{[&] { password(MariaServer::kPassword); }};
    const std::vector<std::pair<const char*, std::function<void(MariaDbBackend&)>>> uses{
        {"a caller's read", [](MariaDbBackend& db) { EXPECT_EQ(db.runQuery("SELECT 2 AS two", {}).at(0).at("two"), 2); }},
        {"a store",
         [&](MariaDbBackend& db) {
             db.store(mariaBatch(0, 3));
             EXPECT_EQ(plainServer->count("SELECT COUNT(*) FROM tag_history"), 3);
         }},
        {"a history read",
         [&](MariaDbBackend& db) {
             plainServer->admin("INSERT INTO ostrel_history.tag_history (tag_path, timestamp, value, quality) VALUES "
                                "('[default]t', 1000, 'i32:7', 0)");
             const auto latest = db.queryLatest("[default]t", "");
             ASSERT_TRUE(latest.has_value());
             EXPECT_EQ(std::get<std::int32_t>(latest->value), 7);
         }},
    };
    for (const auto& [use, run] : uses) {
        SCOPED_TRACE(use);
        auto db = backend(*plainServer);
        ASSERT_TRUE(db->open());
        plainServer->admin("DELETE FROM ostrel_history.tag_history");
        password("changed-pw");
        LogCapture log;
        const auto cut = db->runQueryTable("SELECT seq AS n, REPEAT('x', 100000) AS t FROM seq_1_to_100", {}, {},
                                           1000000);
        EXPECT_EQ(cut.rows.size(), 9u);
        EXPECT_TRUE(cut.truncated);
        ASSERT_EQ(log.countContaining("did not open again; it is retried on its next use"), 1);
        EXPECT_EQ(ostrel::test::errorOf([&] { db->runQuery("SELECT 1 AS one", {}); }), "MariaDbBackend: not connected");
        password(MariaServer::kPassword);
        EXPECT_NO_THROW(run(*db));
        EXPECT_TRUE(db->isOpen());
    }
}

// A cancel that comes while a cut session opens again has no statement of its caller to end: the
// session's own schema steps go on, the read reports the cancel, and the new session stays.
TEST_F(MariaDbTest, ACancelWhileACutSessionOpensAgainLeavesTheNewSession) {
    auto db = backend(*plainServer, TlsMode::Off, {}, ServerDeadlines{std::chrono::seconds(10), std::chrono::minutes(5)});
    ASSERT_TRUE(db->open());
    std::future<std::string> read;
    // Holds the table the opening's schema steps begin with, so the opening waits until it lets go.
    struct Closer {
        void operator()(MYSQL* m) const { mysql_close(m); }
    };
    std::unique_ptr<MYSQL, Closer> holder(mysql_init(nullptr));
    ASSERT_TRUE(mysql_real_connect(holder.get(), "127.0.0.1", MariaServer::kUser, MariaServer::kPassword,
                                   MariaServer::kDatabase, static_cast<unsigned int>(plainServer->port()), nullptr, 0))
        << mysql_error(holder.get());
    ASSERT_EQ(mysql_query(holder.get(), "LOCK TABLES schema_version WRITE"), 0) << mysql_error(holder.get());
    read = std::async(std::launch::async, [&] {
        return ostrel::test::errorOf([&] {
            db->runQueryTable("SELECT seq AS n, REPEAT('x', 100000) AS t FROM seq_1_to_100", {}, {}, 1000000);
        });
    });
    ASSERT_TRUE(ostrel::test::eventually([&] {
        return plainServer->count("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                  "'CREATE TABLE IF NOT EXISTS schema_version%' OR INFO LIKE "
                                  "'SELECT COALESCE(MAX(version), 0) FROM schema_version%'") == 1;
    }));
    db->cancelCallerStatement();
    holder.reset();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(read.get(), "runQuery failed: " + std::string(kStatementCancelled));
    EXPECT_TRUE(db->isOpen());
    EXPECT_EQ(db->runQuery("SELECT 2 AS two", {}).at(0).at("two"), 2);
}

// An open whose schema steps wait on a table another session holds: the stop ends it at once (the
// connector would wait out its read time-out), and an open allowed again goes through.
TEST_F(MariaDbTest, TheStopEndsAnOpenWaitingInItsSchemaSteps) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "verify-full" : "plain");
        MariaServer& server = tls ? *tlsServer : *plainServer;
        const ServerDeadlines deadlines{std::chrono::seconds(10), std::chrono::minutes(5)};
        ASSERT_TRUE(backend(server, tls ? TlsMode::VerifyFull : TlsMode::Off, tls ? certs->ca : "", deadlines)->open());
        auto db = backend(server, tls ? TlsMode::VerifyFull : TlsMode::Off, tls ? certs->ca : "", deadlines);
        struct Closer {
            void operator()(MYSQL* m) const { mysql_close(m); }
        };
        std::unique_ptr<MYSQL, Closer> holder(mysql_init(nullptr));
        ASSERT_TRUE(mysql_real_connect(holder.get(), "127.0.0.1", MariaServer::kUser, MariaServer::kPassword,
                                       MariaServer::kDatabase, static_cast<unsigned int>(server.port()), nullptr, 0))
            << mysql_error(holder.get());
        ASSERT_EQ(mysql_query(holder.get(), "LOCK TABLES schema_version WRITE"), 0) << mysql_error(holder.get());
        LogCapture log;
        auto opened = std::async(std::launch::async, [&] { return db->open(); });
        ASSERT_TRUE(ostrel::test::eventually([&] {
            return server.count("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                "'CREATE TABLE IF NOT EXISTS schema_version%' OR INFO LIKE "
                                "'SELECT COALESCE(MAX(version), 0) FROM schema_version%'") == 1;
        }));
        db->setConnectsStopped(true);
        ASSERT_EQ(opened.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the open waited for its read time-out";
        EXPECT_FALSE(opened.get());
        EXPECT_FALSE(db->isOpen());
        EXPECT_EQ(log.countContaining("[MariaDbBackend] Connect to 127.0.0.1:" + std::to_string(server.port()) +
                                      " cut short: the gateway is stopping"),
                  1);
        EXPECT_FALSE(db->open()) << "an open while stopped";
        holder.reset();
        db->setConnectsStopped(false);
        ASSERT_TRUE(db->open());
        EXPECT_EQ(db->runQuery("SELECT 2 AS two", {}).at(0).at("two"), 2);
    }
}

TEST_F(MariaDbTest, ACallersStatementEndsAtItsStop) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "verify-full" : "plain");
        MariaServer& server = tls ? *tlsServer : *plainServer;
        ostrel::historian::test::expectCallerStatementEndsAtStop(
            [&]() -> std::unique_ptr<IHistorianBackend> {
                return tls ? backend(server, TlsMode::VerifyFull, certs->ca) : backend(server);
            },
            "SELECT SLEEP(600) AS s", [&] {
                return server.count("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                    "'SELECT SLEEP(600)%'");
            });
    }
}

TEST_F(MariaDbTest, TlsModes) {
    struct Case {
        MariaServer* server;
        TlsMode mode;
        std::string ca;
        bool opens;
        const char* log;
    };
    const Case cases[] = {
        {plainServer.get(), TlsMode::Prefer, "", true, "without TLS. Set tls to 'require' to refuse this."},
        {tlsServer.get(), TlsMode::Prefer, "", true, "(tls=prefer)"},
        {plainServer.get(), TlsMode::Require, "", false, "tls is 'require' but the session is not encrypted"},
        {tlsServer.get(), TlsMode::Require, "", true, "(tls=require)"},
        {tlsServer.get(), TlsMode::VerifyFull, certs->otherCa, false, "Failed to connect"},
        {tlsServer.get(), TlsMode::Require, certs->otherCa, false, "Failed to connect"},
        {tlsServer.get(), TlsMode::VerifyFull, certs->ca, true, "(tls=verify-full)"},
        {tlsServer.get(), TlsMode::Invalid, certs->ca, false, "refused: its tls setting is not one of"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto db = backend(*c.server, c.mode, c.ca);
        EXPECT_EQ(db->open(), c.opens) << static_cast<int>(c.mode) << " " << c.ca;
        EXPECT_GE(log.countContaining(c.log), 1) << c.log;
    }
}

// verify-full checks the certificate against the configured host: one issued by the trusted CA for
// another name is refused, where require without a CA takes it. Over a non-loopback address: the
// connector does not check the host of a loopback one.
TEST_F(MariaDbTest, VerifyFullRefusesACertificateForAnotherHost) {
    const std::string address = ostrel::historian::test::localNonLoopbackAddress();
    if (address.empty()) GTEST_SKIP() << "no local address beside the loopback";
    TestCertificates elsewhere("DNS:db.plant.test");
    MariaServer server(&elsewhere, address);
    const auto open = [&](TlsMode tls, std::string ca) {
        return MariaDbBackend(ServerConnectionSettings{address, server.port(), MariaServer::kDatabase,
                                                       MariaServer::kUser, MariaServer::kPassword, tls, std::move(ca)},
                              ServerDeadlines{})
            .open();
    };
    LogCapture log;
    EXPECT_FALSE(open(TlsMode::VerifyFull, elsewhere.ca));
    EXPECT_EQ(log.countContaining("Hostname verification failed"), 1);
    EXPECT_TRUE(open(TlsMode::Require, ""));
}

// A host name is looked up apart and the connector connects to the address found, so a name the
// system's resolver does not know still opens; a name no one knows fails the open without the connector
// ever asked for it. Where the connector checks the certificate against the host it is given (it takes
// no address beside the name), it gets the configured name after the lookup and looks it up itself.
TEST_F(MariaDbTest, AHostNameIsLookedUpApartUnlessTheConnectorChecksTheCertificateAgainstIt) {
    using ostrel::historian::test::ResolvedBy;
    using ostrel::historian::test::ScriptedResolver;
    struct Case {
        TlsMode tls;
        std::string ca;
        bool known;
        bool opens;
        bool connectorLooksUp;
        const char* logged;
    };
    const Case cases[] = {
        {TlsMode::Off, "", true, true, false, "Connected to db.plant.test:"},
        {TlsMode::Require, "", true, true, false, "(tls=require)"},
        {TlsMode::Off, "", false, false, false, "Failed to connect: the name db.plant.test could not be resolved"},
        {TlsMode::VerifyFull, certs->ca, true, false, true, "Unknown server host 'db.plant.test'"},
        {TlsMode::VerifyFull, certs->ca, false, false, false,
         "Failed to connect: the name db.plant.test could not be resolved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(tlsModeName(c.tls)) + (c.known ? "" : " unknown"));
        MariaServer& server = c.tls == TlsMode::Off ? *plainServer : *tlsServer;
        ScriptedResolver resolver;
        if (!c.known) resolver.knowsNoName();
        LogCapture log;
        ResolvedBy<MariaDbBackend> db(resolver, ServerConnectionSettings{"db.plant.test", server.port(),
                                                                         MariaServer::kDatabase, MariaServer::kUser,
                                                                         MariaServer::kPassword, c.tls, c.ca});
        EXPECT_EQ(db.open(), c.opens);
        EXPECT_EQ(resolver.asked(), 1);
        EXPECT_GE(log.countContaining(c.logged), 1);
        if (!c.connectorLooksUp)
            EXPECT_EQ(log.countContaining("Unknown server host"), 0) << "the connector looked it up";
    }
}

// Where the connector checks the certificate, its own lookup cannot be cut short: the lookup made
// before it ends at the stop, and the connector is not asked.
TEST_F(MariaDbTest, AHostLookupNotAnsweredBeforeACertificateCheckingConnectEndsAtTheStop) {
    using ostrel::historian::test::ResolvedBy;
    using ostrel::historian::test::ScriptedResolver;
    ScriptedResolver resolver;
    resolver.silent(true);
    LogCapture log;
    ResolvedBy<MariaDbBackend> db(resolver,
                                  ServerConnectionSettings{"db.plant.test", tlsServer->port(), MariaServer::kDatabase,
                                                           MariaServer::kUser, MariaServer::kPassword,
                                                           TlsMode::VerifyFull, certs->ca},
                                  ServerDeadlines{std::chrono::seconds(600), std::chrono::seconds(30)});
    auto opened = std::async(std::launch::async, [&] { return db.open(); });
    ASSERT_TRUE(ostrel::test::eventually([&] { return resolver.asked() == 1; }));
    db.setConnectsStopped(true);
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the open waited for the lookup";
    EXPECT_FALSE(opened.get());
    EXPECT_EQ(log.countContaining("cut short: the gateway is stopping"), 1);
    EXPECT_EQ(log.countContaining("Unknown server host"), 0);
}

// A lookup the resolver does not answer: the open gives up at its connect deadline or at once at the
// stop, the lookup goes on, and the next open takes its late answer and connects, without a second one.
TEST_F(MariaDbTest, AHostLookupNotAnsweredEndsAtTheStopAndItsLateAnswerServesTheNextOpen) {
    using ostrel::historian::test::ResolvedBy;
    using ostrel::historian::test::ScriptedResolver;
    ScriptedResolver resolver;
    resolver.silent(true);
    const ServerConnectionSettings s{"db.plant.test", plainServer->port(), MariaServer::kDatabase, MariaServer::kUser,
                                     MariaServer::kPassword, TlsMode::Off, ""};
    LogCapture log;
    {
        ResolvedBy<MariaDbBackend> db(resolver, s, ServerDeadlines{std::chrono::milliseconds(300), std::chrono::seconds(30)});
        EXPECT_FALSE(db.open());
        EXPECT_EQ(log.countContaining("Failed to connect: the name db.plant.test was not resolved within 300 ms"), 1);
    }
    ResolvedBy<MariaDbBackend> db(resolver, s, ServerDeadlines{std::chrono::seconds(600), std::chrono::seconds(30)});
    auto opened = std::async(std::launch::async, [&] { return db.open(); });
    ASSERT_TRUE(ostrel::test::eventually([&] { return resolver.asked() == 2; }));
    db.setConnectsStopped(true);
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the open waited for the lookup";
    EXPECT_FALSE(opened.get());
    EXPECT_EQ(log.countContaining("[MariaDbBackend] Connect to db.plant.test:" + std::to_string(s.port) +
                                  " cut short: the gateway is stopping"),
              1);
    db.setConnectsStopped(false);
    resolver.silent(false);  // answers, with no one waiting
    EXPECT_TRUE(db.open());
    EXPECT_EQ(resolver.asked(), 2);
    EXPECT_EQ(log.countContaining("Connected to db.plant.test:"), 1);
}

// A replay whose write waits on a table another session holds: the stop ends it at once (the read
// time-out would), the rows stay buffered, and the next start stores each of them once.
TEST_F(MariaDbTest, TheStopEndsAReplayTheServerHoldsAndKeepsItsRows) {
    ostrel::test::TempDir dir;
    const ServerDeadlines deadlines{std::chrono::seconds(10), std::chrono::seconds(90)};
    DatabaseConnectionRegistry registry(std::make_unique<SqliteBackend>(dir / "buffer.db"), 3600 * 1000);
    ASSERT_TRUE(registry.addConnection("plant", backend(*plainServer, TlsMode::Off, {}, deadlines)));
    registry.start();
    ASSERT_TRUE(registry.connectionStatus().at("plant"));
    struct Closer {
        void operator()(MYSQL* m) const { mysql_close(m); }
    };
    std::unique_ptr<MYSQL, Closer> holder(mysql_init(nullptr));
    ASSERT_TRUE(mysql_real_connect(holder.get(), "127.0.0.1", MariaServer::kUser, MariaServer::kPassword,
                                   MariaServer::kDatabase, static_cast<unsigned int>(plainServer->port()), nullptr, 0))
        << mysql_error(holder.get());
    ASSERT_EQ(mysql_query(holder.get(), "LOCK TABLES tag_history WRITE"), 0) << mysql_error(holder.get());
    LogCapture log;
    // Buffered, and replayed at once by the reconnect thread.
    ASSERT_TRUE(registry.spill("plant", mariaBatch(0, 50)));
    ASSERT_TRUE(ostrel::test::eventually([&] {
        return plainServer->count("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                  "'INSERT INTO tag_history%'") == 1;
    })) << "the replay never reached the server";
    auto stopped = std::async(std::launch::async, [&] { registry.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the stop waited for the replay's read time-out";
    stopped.get();
    EXPECT_GE(log.countContaining("Replay failed for 'plant' after 0 record(s)"), 1);
    holder.reset();
    EXPECT_EQ(plainServer->count("SELECT COUNT(*) FROM tag_history"), 0);
    registry.start();
    bool caughtUp = false;
    for (int i = 0; i < 20 && !caughtUp; ++i) {
        registry.wakeReconnect();
        caughtUp = registry.waitCaughtUp(std::chrono::milliseconds(2000));
    }
    ASSERT_TRUE(caughtUp);
    EXPECT_EQ(plainServer->count("SELECT COUNT(*) FROM tag_history"), 50);
    EXPECT_EQ(plainServer->count("SELECT COUNT(DISTINCT value) FROM tag_history"), 50);
    EXPECT_FALSE(registry.sharedBuffer().hasBufferedRows("plant"));
    registry.stop();
}

TEST_F(MariaOutageTest, StoppedServerLosesNoRow) {
    ASSERT_TRUE(registry->store("plant", mariaBatch(0, 100)));
    plainServer->stop();
    for (int i = 1; i < 10; ++i) {
        ASSERT_TRUE(registry->store("plant", mariaBatch(i * 100, 100)));
        ASSERT_TRUE(registry->store("other", mariaBatch(i * 100, 100)));
    }
    drive(1);  // still down
    ASSERT_TRUE(plainServer->start()) << plainServer->output();
    ASSERT_TRUE(drive());
    expectExactlyOnceInOrder(1000);
    EXPECT_EQ(registry->queryRange("other", "[default]t", 0, 5000 * S).size(), 900u);
    EXPECT_EQ(deadLetters(), 0);
}

TEST_F(MariaOutageTest, FrozenServerCostsOneDeadlineAndNoRow) {
    ASSERT_TRUE(registry->store("plant", mariaBatch(0, 50)));
    plainServer->freeze(true);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(registry->store("plant", mariaBatch(50, 50)));  // waits one deadline, then buffers
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
    for (int i = 2; i < 6; ++i) {
        ASSERT_TRUE(registry->store("plant", mariaBatch(i * 50, 50)));
        ASSERT_TRUE(registry->store("other", mariaBatch(i * 50, 50)));
    }
    EXPECT_EQ(registry->queryRange("other", "[default]t", 0, 5000 * S).size(), 200u);
    plainServer->freeze(false);
    ASSERT_TRUE(drive());
    expectExactlyOnceInOrder(300);
    EXPECT_EQ(deadLetters(), 0);
}

TEST_F(MariaOutageTest, OverLongTagPathAloneReachesDeadLetter) {
    auto rows = mariaBatch(0, 10);
    rows[3].tagPath = "[default]" + std::string(600, 'x');
    ASSERT_TRUE(registry->store("plant", rows));
    ASSERT_TRUE(drive(12));
    EXPECT_EQ(plainServer->count("SELECT COUNT(*) FROM tag_history"), 9);
    EXPECT_EQ(deadLetters(), 1);
    EXPECT_FALSE(registry->sharedBuffer().hasBufferedRows("plant"));
}
