// ostrel.db against a real PostgreSQL: a script blocked in a query holds no
// interpreter lock, so another script runs to its end meanwhile. Script reads of
// history and named queries on SQLite are held to their routes' caps.
#include "ScriptEngineFixture.h"

#include <thread>

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include "scripting/ScriptApi.h"
#include "support/TestFiles.h"

#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "historian/PgServer.h"
#include "historian/PostgreSqlBackend.h"
#include "historian/SqliteBackend.h"

using namespace ostrel::test;
using ostrel::historian::test::PgServer;
namespace hist = ostrel::historian;

TEST(ScriptDatabase, AScriptBlockedOnAnAdvisoryLockDoesNotHoldOtherScriptsBack) {
    if (!PgServer::available()) GTEST_SKIP() << "PostgreSQL 17 is not installed";
    PgServer server;
    TempDir dir;
    auto registry = std::make_unique<hist::DatabaseConnectionRegistry>(
        std::make_unique<hist::SqliteBackend>(dir / "buffer.db"), 60000);
    registry->addConnection(
        "plant", std::make_unique<hist::PostgreSqlBackend>(hist::ServerConnectionSettings{
                                                              "127.0.0.1", server.port(), PgServer::kDatabase,
                                                              PgServer::kUser, PgServer::kPassword, hist::TlsMode::Off, ""}));
    hist::Historian historian(std::move(registry), hist::HistorianOptions{});
    ASSERT_TRUE(historian.start());
    engine().setHistorian(&historian);
    struct Detach {
        hist::Historian& h;
        ~Detach() {
            engine().setHistorian(nullptr);
            h.stop();
        }
    } detach{historian};
    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i) {
        historian.registry()->wakeReconnect();
        connected = evaluateBody("ostrel.db.run_query('SELECT 1', 'plant')").ok;
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(connected);

    // The test holds the lock on a connection of its own.
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(server.port()) + " dbname=" +
                                 PgServer::kDatabase + " user=" + PgServer::kUser + " password=" + PgServer::kPassword;
    PGconn* holder = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    PQclear(PQexec(holder, "SELECT pg_advisory_lock(42)"));

    Evaluation blocked;
    std::thread waiting([&] {
        blocked = evaluateBody("rows = ostrel.db.run_query('SELECT pg_advisory_lock(42), 7 AS n', 'plant')\n"
                               "return rows[0]['n']");
    });
    bool waitingOnLock = false;
    for (int i = 0; i < 200 && !waitingOnLock; ++i) {
        waitingOnLock = server.count("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") > 0;
        if (!waitingOnLock) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!waitingOnLock) {
        waiting.join();
        PQfinish(holder);
        FAIL() << "the query never waited on the lock: " << blocked.json << " " << blocked.error;
    }
    // Completes while the other script waits in the database.
    EXPECT_EQ(evaluateBody("return value * 2", "21").json, "42");
    PQclear(PQexec(holder, "SELECT pg_advisory_unlock(42)"));
    waiting.join();
    EXPECT_TRUE(blocked.ok) << blocked.error;
    EXPECT_EQ(blocked.json, "\"7\"");  // rows without params come back as text

    // Typed rows with params, and the backend's own refusal behind the function's prefix.
    EXPECT_EQ(evaluateBody("return ostrel.db.run_query('SELECT 1 AS one', 'plant', {})[0]['one']").json, "1");
    EXPECT_EQ(evaluateBody("ostrel.db.run_query('SELECT 1', 'plant', [1])").error,
              "RuntimeError: [ostrel.db.run_query] params must be a dict or None");
    PQfinish(holder);
}

// A script's raw history read and its named query on a history connection are cut as the routes cut
// them (the oldest 10000 samples, the first 50000 rows), and long texts end both at the named
// queries' byte cap, instead of bringing a whole range or table into the gateway.
TEST(ScriptDatabase, RawHistoryReadsAndNamedQueriesAreCutAsTheirRoutesCutThem) {
    TempDir dir;
    {
        hist::SqliteBackend writer(dir / "hist.db");
        ASSERT_TRUE(writer.open());
        std::vector<hist::HistorySample> rows;
        for (int i = 0; i < 12000; ++i)
            rows.push_back({"[default]x", ostrel::core::TagValue(double(i)), ostrel::core::TagQuality::Good,
                            (1000 + i) * hist::kTicksPerSecond, ""});
        const std::string mebibyte(1 << 20, 'x');
        for (int i = 0; i < 70; ++i)
            rows.push_back({"[default]text", ostrel::core::TagValue(mebibyte), ostrel::core::TagQuality::Good,
                            (1000 + i) * hist::kTicksPerSecond, ""});
        writer.store(rows);
    }
    const std::string counting = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 60000) ";
    spit(dir / "project.json",
         nlohmann::json{
             {"projects",
              {{{"name", "Plant"},
                {"namedQueries",
                 {{{"name", "many"}, {"database", "hist"}, {"sql", counting + "SELECT n FROM c"}},
                  {{"name", "wide"},
                   {"database", "hist"},
                   {"sql", counting + "SELECT n, replace(hex(zeroblob(524288)), '0', 'x') AS t FROM c WHERE n <= 70"}}}}}}}}
             .dump());
    auto registry = std::make_unique<hist::DatabaseConnectionRegistry>(
        std::make_unique<hist::SqliteBackend>(dir / "buffer.db"), 60000);
    registry->addConnection("hist", std::make_unique<hist::SqliteBackend>(dir / "hist.db"));
    hist::Historian historian(std::move(registry), hist::HistorianOptions{});
    ASSERT_TRUE(historian.start());
    engine().setHistorian(&historian);
    ostrel::scripting::ScriptApi::setNamedQueryContext(dir / "project.json", "");
    struct Detach {
        hist::Historian& h;
        ~Detach() {
            ostrel::scripting::ScriptApi::setNamedQueryContext("", "");
            engine().setHistorian(nullptr);
            h.stop();
        }
    } detach{historian};

    const struct {
        const char* body;
        const char* expected;
    } cases[] = {
        {"return len(ostrel.query_history('[default]x', 0, 100000, 'hist'))", "10000"},
        {"s = ostrel.query_history('[default]x', 0, 100000, 'hist')\nreturn [s[0]['timestamp'], s[-1]['timestamp']]",
         "[1000, 10999]"},
        // 1 MiB a sample: the 64th would pass 64 MiB.
        {"return len(ostrel.query_history('[default]text', 0, 100000, 'hist'))", "63"},
        {"r = ostrel.queries.execute('many', None)\nreturn [len(r), r[-1]['n']]", "[50000, 50000]"},
        {"return len(ostrel.queries.execute('wide', None))", "63"},
        // Raw queries on a connection are held as the named queries are, with and without parameters.
        {"r = ostrel.db.run_query(\"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < "
         "60000) SELECT n FROM c\", 'hist')\nreturn [len(r), r[-1]['n']]",
         "[50000, \"50000\"]"},
        {"r = ostrel.db.run_query(\"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < "
         "60000) SELECT n FROM c LIMIT 60000\", 'hist', {})\nreturn [len(r), r[-1]['n']]",
         "[50000, 50000]"},
        {"return len(ostrel.db.run_query(\"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < "
         "70) SELECT n, replace(hex(zeroblob(524288)), '0', 'x') AS t FROM c\", 'hist'))",
         "63"},
        {"return len(ostrel.db.run_query(\"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < "
         "70) SELECT n, replace(hex(zeroblob(524288)), '0', 'x') AS t FROM c\", 'hist', {}))",
         "63"},
    };
    for (const auto& c : cases) {
        const Evaluation r = evaluateBody(c.body);
        EXPECT_TRUE(r.ok) << c.body << "\n" << r.error;
        EXPECT_EQ(r.json, c.expected) << c.body;
    }
}
