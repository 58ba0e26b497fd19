// The real gateway with one user's named queries held by a slow statement on a
// PostgreSQL server, enough to reach each of the web server's event loops: the health
// route and another user's queries, on that server too, are answered while they run.
#include <csignal>
#include <memory>
#include <future>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CallerStatementStop.h"
#include "PgServer.h"
#include "support/HeldRequests.h"
#include "support/SignedInGateway.h"

using namespace ostrel::test;
using ostrel::historian::test::PgServer;
using nlohmann::json;

namespace {

// The front end does not spread connections evenly over its four event loops: enough reach each.
constexpr std::size_t kSlowRequests = 32;

json projectOn(int pgPort) {
    const json plant = {{"name", "plant"},          {"backend", "postgres"},
                        {"host", "127.0.0.1"},       {"port", pgPort},
                        {"database", PgServer::kDatabase}, {"username", PgServer::kUser},
                        {"password", PgServer::kPassword}, {"tls", "off"}};
    return {{"historian", {{"connections", json::array({{{"name", "default"}, {"backend", "sqlite"},
                                                         {"dbPath", "ostrel_history.db"}},
                                                        plant})}}},
            {"projects", json::array({{{"name", "Plant"},
                                       {"namedQueries",
                                        json::array({{{"name", "Slow"}, {"database", "plant"},
                                                      {"sql", "SELECT pg_sleep(600) AS s"}},
                                                     {{"name", "Quick"}, {"database", "default"},
                                                      {"sql", "SELECT 1 AS one"}},
                                                     {{"name", "QuickPlant"}, {"database", "plant"},
                                                      {"sql", "SELECT 1 AS one"}},
                                                     {{"name", "Wide"}, {"database", "plant"},
                                                      {"sql", "SELECT n, repeat('x', 1048576) AS t FROM "
                                                              "generate_series(1, 70) AS n"}}})}}})}};
}

HttpReply post(const SignedInGateway& gw, const std::string& token, const std::string& path,
               const std::string& maxTime = "10") {
    return httpRequest(gw.url(path), {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                                      "Authorization: Bearer " + token, "-d", "{}", "--max-time", maxTime});
}

}  // namespace

TEST(NamedQueryLaneProcess, ASlowQueryHoldsNeitherTheHealthRouteNorAnotherUsersQuery) {
    if (!PgServer::available()) GTEST_SKIP() << "PostgreSQL 17 is not installed";
    PgServer pg;
    // Gone after the gateway, whose end ends the requests a failed check leaves held.
    std::unique_ptr<HeldRequests> slow;
    SignedInGateway gw(projectOn(pg.port()));
    ASSERT_FALSE(gw.token.empty());
    const std::string other = gw.signInAs("other");
    ASSERT_FALSE(other.empty());

    const auto sleeping = [&] {
        return pg.count("SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(600)%' AND state = "
                        "'active' AND pid <> pg_backend_pid()");
    };
    // All from one user: the caller's share of the lane leaves workers for the other user.
    slow = std::make_unique<HeldRequests>(
        gw.port, gw.token,
        std::vector(kSlowRequests, HeldRequests::Request{"POST", "/api/projects/Plant/named-queries/Slow/execute", "{}"}));
    ASSERT_TRUE(slow->allSent(std::chrono::seconds(60)));
    // The caller's two at once on the query lane, each holding a read session of the connection.
    ASSERT_TRUE(ostrel::historian::test::eventually([&] { return sleeping() == 2; })) << gw.process->out();

    {
        // On a connection of its own, so on a loop that holds slow requests too.
        HealthProbe health(gw.port);
        EXPECT_EQ(health.statusWithin(std::chrono::seconds(30)), 200) << "a slow query held an event loop";
    }
    for (const char* query : {"Quick", "QuickPlant"}) {
        SCOPED_TRACE(query);
        const auto quick = post(gw, other, std::string("/api/projects/Plant/named-queries/") + query + "/execute");
        ASSERT_EQ(quick.status, 200) << quick.body;
        EXPECT_EQ(json::parse(quick.body), json({{"rows", json::array({{{"one", 1}}})}, {"rowCount", 1}}));
    }

    // Each slow request ends: its statement cancelled, or answered busy after its wait on the lane.
    const bool ended = ostrel::historian::test::eventually([&] {
        pg.count("SELECT count(pg_cancel_backend(pid)) FROM pg_stat_activity WHERE query LIKE "
                 "'%pg_sleep(600)%' AND state = 'active' AND pid <> pg_backend_pid()");
        return slow->answered() == kSlowRequests;
    }, std::chrono::seconds(300));
    ASSERT_TRUE(ended) << gw.process->out();
    for (const auto& answer : slow->join()) {
        EXPECT_EQ(answer.status, 503) << answer.text;
        const bool failed = answer.text.find("Query failed on connection 'plant'") != std::string::npos;
        const bool busy = answer.text.find("The gateway is busy; try again shortly") != std::string::npos;
        EXPECT_TRUE(failed || busy) << answer.text;
    }
}

TEST(NamedQueryLaneProcess, TheStopEndsARunningQueryAndAnswersIt) {
    if (!PgServer::available()) GTEST_SKIP() << "PostgreSQL 17 is not installed";
    PgServer pg;
    SignedInGateway gw(projectOn(pg.port()));
    ASSERT_FALSE(gw.token.empty());
    auto slow = std::async(std::launch::async, [&] {
        return post(gw, gw.token, "/api/projects/Plant/named-queries/Slow/execute", "120");
    });
    ASSERT_TRUE(ostrel::historian::test::eventually([&] {
        return pg.count("SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(600)%' AND state = "
                        "'active' AND pid <> pg_backend_pid()") == 1;
    })) << gw.process->out();
    gw.process->signal(SIGTERM);
    // Under the 30 s the statement's deadline would hold the stop, with room for a loaded host.
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(25)), 0) << gw.process->out();
    const auto answer = slow.get();
    EXPECT_EQ(answer.status, 503) << answer.body;
}

// Long texts on a connection end the answer at the 64 MiB byte cap, as on the default connection:
// 1 MiB a row, the 64th would pass it.
TEST(NamedQueryLaneProcess, LongTextsOnAConnectionEndAtTheByteCap) {
    if (!PgServer::available()) GTEST_SKIP() << "PostgreSQL 17 is not installed";
    PgServer pg;
    SignedInGateway gw(projectOn(pg.port()));
    ASSERT_FALSE(gw.token.empty());
    const auto wide = post(gw, gw.token, "/api/projects/Plant/named-queries/Wide/execute", "120");
    ASSERT_EQ(wide.status, 200) << wide.body.substr(0, 500);
    const json answer = json::parse(wide.body);
    EXPECT_EQ(answer["rowCount"], 63);
    ASSERT_EQ(answer["rows"].size(), 63u);
    EXPECT_EQ(answer["rows"].back()["n"], 63);
}
