// An update-type named query is recorded before it changes anything.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

#include "support/HeldRequests.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

// Runs the statement in a sqlite3 process of its own, so it sees only what other processes have
// committed to the file. The exit status is not looked at: a failed count shows up as text that
// differs from the expected one.
std::string sqlite(const std::string& db, const std::string& query) {
    return runProcess({"/usr/bin/sqlite3", db, query}).out;
}

}  // namespace

// With the audit writer held at the query's row, the database is unchanged: a change whose
// row cannot be stored is then never made.
TEST(NamedQueryAuditProcess, AnUpdateChangesNothingBeforeItsRowIsStored) {
    const json project = {
        {"historian",
         {{"connections", json::array({{{"name", "default"}, {"backend", "sqlite"}, {"dbPath", "ostrel_history.db"}},
                                       {{"name", "marks"}, {"backend", "sqlite"}, {"dbPath", "marks.db"}}})}}},
        {"projects", json::array({{{"name", "Plant"},
                                   {"namedQueries", json::array({{{"name", "Mark"},
                                                                  {"database", "marks"},
                                                                  {"queryType", "update"},
                                                                  {"sql", "INSERT INTO marks (n) VALUES (1)"}}})}}})}};
    SignedInGateway gw(project, {{"OSTREL_TEST_AUDIT_PAUSE", "EXECUTE_NAMED_QUERY"}});
    ASSERT_FALSE(gw.token.empty());
    const std::string marks = gw.dir / "marks.db";
    // The table has to exist before the request, or the counts below would have no "0" to print.
    sqlite(marks, "CREATE TABLE IF NOT EXISTS marks (n INTEGER)");
    ASSERT_EQ(sqlite(marks, "SELECT count(*) FROM marks"), "0\n");
    {
        HeldRequests held(gw.port, gw.token, {{"POST", "/api/projects/Plant/named-queries/Mark/execute", "{}"}});
        ASSERT_TRUE(held.allSent(std::chrono::seconds(60)));
        // Without this wait a count of 0 could just mean that the request had not yet reached the
        // audit writer.
        ASSERT_TRUE(gw.process->waitForOutput("The writer is paused before a commit", std::chrono::seconds(60)))
            << gw.process->out() << gw.process->err();
        // An insert committed ahead of its audit row would give "1\n" here.
        EXPECT_EQ(sqlite(marks, "SELECT count(*) FROM marks"), "0\n");
        // No answer yet shows the request is still waiting, so the 0 above does not come from a
        // query already refused.
        EXPECT_EQ(held.answered(), 0u);
        // The stop ends the hold.
        gw.process->signal(SIGTERM);
        // A clean exit is expected even though the writer was paused when the signal came.
        EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->err();
    }
}
