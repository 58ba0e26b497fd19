// The real gateway stopping while a report waits on a ten-minute query on a
// PostgreSQL or MariaDB server: the server's statement ends, the render is
// answered, and the gateway exits well before the statement's 30 s deadline.
#include <csignal>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CallerStatementStop.h"
#include "MariaServer.h"
#include "PgServer.h"
#include "support/SignedInGateway.h"

using namespace ostrel::test;
using ostrel::historian::test::MariaServer;
using ostrel::historian::test::PgServer;
using nlohmann::json;

namespace {

// The server connection passed in must be named "plant", since the named query "Slow" looks for
// its database under that name. The chain is report "Slow", its one data source, the named query,
// then `sql` on that connection. `json::array` keeps each one-element list an array, where bare
// braces could be read another way.
json projectOn(const json& connection, const std::string& sql) {
    return {{"historian", {{"connections", json::array({{{"name", "default"}, {"backend", "sqlite"},
                                                         {"dbPath", "ostrel_history.db"}},
                                                        connection})}}},
            {"projects",
             json::array({{{"name", "Plant"},
                           {"namedQueries", json::array({{{"name", "Slow"}, {"database", "plant"}, {"sql", sql}}})},
                           {"reporting",
                            {{"reports", json::array({{{"name", "Slow"},
                                                       {"format", "csv"},
                                                       {"dataSources", json::array({{{"name", "s"},
                                                                                     {"type", "namedQuery"},
                                                                                     {"definition", "Slow"}}})}}})}}}}})}};
}

// The render runs on its own thread because the POST does not return until the report is answered.
// `running` asks the database server itself how many of the slow statements are in progress, so
// SIGTERM is sent only once the query has truly begun, and a stop that came too early cannot pass
// for a good one.
void expectStopEndsTheRender(const json& connection, const std::string& sql, const std::function<long long()>& running) {
    SignedInGateway gw(projectOn(connection, sql));
    ASSERT_FALSE(gw.token.empty());
    auto render = std::async(std::launch::async, [&] { return gw.send("POST", "/api/reports/Plant/Slow/render", "{}"); });
    ASSERT_TRUE(ostrel::historian::test::eventually([&] { return running() == 1; })) << gw.process->out();
    gw.process->signal(SIGTERM);
    // Under the 30 s the statement's deadline would hold the stop, with room for a loaded host.
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(25)), 0) << gw.process->out();
    // When the wait above succeeded the process is already gone, so this 503 must have been sent
    // before the exit; a connection merely cut would carry no such body.
    const auto answer = render.get();
    EXPECT_EQ(answer.status, 503) << answer.body;
    EXPECT_NE(answer.body.find("The gateway is stopping"), std::string::npos) << answer.body;
    // Polled, as the server may need a moment to end the statement after its client has left. Zero
    // shows that the statement itself ended and was not left sleeping for the ten minutes.
    EXPECT_TRUE(ostrel::historian::test::eventually([&] { return running() == 0; }));
}

}  // namespace

TEST(ServerQueryStopProcess, StopEndsAReportsQueryOnPostgreSql) {
    if (!PgServer::available()) GTEST_SKIP() << "PostgreSQL 17 is not installed";
    PgServer pg;
    expectStopEndsTheRender({{"name", "plant"}, {"backend", "postgres"}, {"host", "127.0.0.1"}, {"port", pg.port()},
                             {"database", PgServer::kDatabase}, {"username", PgServer::kUser},
                             {"password", PgServer::kPassword}, {"tls", "off"}},
                            "SELECT pg_sleep(600) AS s", [&] {
                                // The pattern is anchored at the start, so this counting
                                // statement, which only contains the text further in, does not
                                // count itself. The state matters too: PostgreSQL goes on showing
                                // a session's last query after it has finished.
                                return pg.count("SELECT count(*) FROM pg_stat_activity WHERE query LIKE "
                                                "'SELECT pg_sleep(600)%' AND state = 'active'");
                            });
}

TEST(ServerQueryStopProcess, StopEndsAReportsQueryOnMariaDb) {
    if (!MariaServer::available()) GTEST_SKIP() << "MariaDB is not installed";
    MariaServer maria;
    expectStopEndsTheRender({{"name", "plant"}, {"backend", "mariadb"}, {"host", "127.0.0.1"}, {"port", maria.port()},
                             {"database", MariaServer::kDatabase}, {"username", MariaServer::kUser},
                             {"password", MariaServer::kPassword}, {"tls", "off"}},
                            "SELECT SLEEP(600) AS s", [&] {
                                // No state filter is needed here: INFO is NULL for a connection
                                // that runs nothing. The counting statement begins with "SELECT
                                // COUNT" and so does not match its own pattern.
                                return maria.count("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO "
                                                   "LIKE 'SELECT SLEEP(600)%'");
                            });
}
