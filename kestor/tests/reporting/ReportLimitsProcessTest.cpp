// The real gateway rendering reports a Viewer could use to exhaust it: an
// endless recursive query, an output that grows with the square of its rows,
// a query and a tag history far larger than a render may read.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/SignedInGateway.h"

using namespace ostrel::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The recursion has no end condition and the count has to read all of it before it returns its one
// row. A cap on result rows therefore never applies; the query ends by being interrupted.
const std::string kEndless =
    "SELECT count(*) AS n FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c)";
// Ends at 60,000 rows, 10,000 more than the 50,000 at which the tests below expect a query source
// to be cut.
const std::string kSixtyThousand =
    "SELECT x, 'row ' || x AS label FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
    "60000) SELECT x FROM c)";

// A report with one query source "q" and one detail band that is repeated for its rows. The shapes
// and the height of that band decide how much output each row costs.
json queryReport(const std::string& name, const std::string& sql, const json& bandShapes, double bandHeight) {
    return {{"name", name},
            {"dataSources", json::array({{{"name", "q"}, {"type", "query"}, {"definition", sql}}})},
            {"layout", {{"bands", json::array({{{"type", "detail"},
                                                {"height", bandHeight},
                                                {"repeatDataSource", "q"},
                                                {"shapes", bandShapes}}})}}}};
}

// The configuration the gateway starts with: one project with four reports and the seeded SQLite
// file as its default historian connection.
json limitsProject(const std::string& db) {
    const json label = json::array({{{"type", "label"}, {"properties", {{"text", "row"}}}}});
    // Every repeated band draws a table of the same rows: the output grows as rows squared.
    const json table = json::array({{{"id", "t"}, {"type", "table"}, {"x", 0}, {"y", 0}, {"width", 500},
                                     {"height", 180}, {"properties", {{"dataSource", "q"}}}}});
    // startParam and endParam name the two parameters declared here, so the request chooses the
    // time range that is read.
    json history = {{"name", "History"},
                    {"format", "csv"},
                    {"parameters", json::array({{{"name", "from"}, {"type", "string"}}, {{"name", "to"}, {"type", "string"}}})},
                    {"dataSources", json::array({{{"name", "speed"},
                                                  {"type", "tagHistory"},
                                                  {"definition", R"({"tags":["[default]Line/Speed"],"startParam":"from",)"
                                                                 R"("endParam":"to","interval":"1h","aggregate":"count"})"}},
                                                 {{"name", "q"}, {"type", "query"}, {"definition", "SELECT 1 AS one"}}})}};
    return {{"historian", {{"connections", json::array({{{"name", "default"}, {"backend", "sqlite"}, {"dbPath", db}}})}}},
            {"projects", json::array({{{"name", "Plant"},
                                       {"reporting", {{"reports", json::array({queryReport("Endless", kEndless, label, 20),
                                                                               queryReport("Square", kSixtyThousand, table, 200),
                                                                               queryReport("Rows", kSixtyThousand, label, 20),
                                                                               history})}}}}})}};
}

// 150,000 samples of one tag, a second apart from 2024-01-01T00:00:00Z.
std::string seededHistory(const TempDir& dir) {
    const std::string db = dir / "history.db";
    // Seeded through the sqlite3 command line tool in one call, without the gateway taking part.
    // The tests pass the result to the gateway's constructor, so the table is filled before the
    // gateway starts.
    const auto r = runProcess(
        {"/usr/bin/sqlite3", db,
         "CREATE TABLE tag_history (id INTEGER PRIMARY KEY AUTOINCREMENT, tag_path TEXT NOT NULL, timestamp INTEGER "
         "NOT NULL, value TEXT NOT NULL, quality INTEGER NOT NULL, connection_name TEXT NOT NULL DEFAULT '');"
         "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < 149999) INSERT INTO tag_history "
         "(tag_path, timestamp, value, quality) SELECT '[default]Line/Speed', 1704067200 + x, 'd:' || (x % 100), 0 "
         "FROM c;"});
    // EXPECT and not ASSERT, because a gtest ASSERT can't be used in a function that returns a
    // value.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return db;
}

// A gateway with the project above, a scan limit of 100,000 history rows and two Viewer accounts.
// The tests declare the TempDir of the history file before it, so that the gateway is destroyed
// first and the file outlasts it.
struct LimitsGateway : SignedInGateway {
    std::string viewer;
    std::string otherViewer;

    explicit LimitsGateway(const std::string& db)
        : SignedInGateway(limitsProject(db), {{"OSTREL_HISTORIAN_MAX_SCAN_ROWS", "100000"}}) {
        // Two accounts, because the tests tell what one user may hold of the render pool from what
        // is left for another.
        viewer = viewerToken("view");
        otherViewer = viewerToken("view2");
    }

    // Creates the account through the signed-in connection of the base class, then logs in as that
    // user and returns the token. An answer without a token gives an empty string, which shows up
    // later as refused renders.
    std::string viewerToken(const std::string& name) {
        auto r = send("POST", "/api/config/users",
                      json{{"username", name}, {"password", "correct horse battery"}, {"role", "Viewer"}}.dump());
        EXPECT_TRUE(r.status == 200 || r.status == 201) << r.body;
        r = httpRequest(url("/api/auth/login"), {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                                 json{{"username", name}, {"password", "correct horse battery"}}.dump()});
        return json::parse(r.body).value("token", "");
    }

    // A render as a Viewer; the answer may take the whole render time.
    HttpReply render(const std::string& report, const std::string& body = "{}") const {
        return renderAs(viewer, report, body);
    }
    HttpReply renderAs(const std::string& token, const std::string& report, const std::string& body = "{}") const {
        // The 120 seconds bound the request itself, so that a render that is never answered fails
        // its test and does not block it for good.
        return httpRequest(url("/api/reports/Plant/" + report + "/render"),
                           {"-X", "POST", "--max-time", "120", "-H", "Content-Type: application/json", "-H",
                            "Authorization: Bearer " + token, "-d", body});
    }

    // Counts occurrences in the output so far, not lines: a text found twice on one line counts
    // twice.
    std::size_t linesWith(const std::string& text) const {
        const std::string out = process->out();
        std::size_t n = 0;
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    }
};

// Gives the error text of a JSON answer. A body that is not a JSON object gives its first 200
// characters, so that a failed check still shows what came back.
std::string errorOf(const HttpReply& r) {
    // The last argument turns off exceptions: a body that does not parse gives a discarded value,
    // which is not an object.
    const json body = json::parse(r.body, nullptr, false);
    return body.is_object() ? body.value("error", "") : r.body.substr(0, 200);
}

}  // namespace

// Two Viewers' endless queries take both render threads: each ends at its deadline with an
// answer, and the render queued behind them runs once one has.
TEST(ReportLimitsProcessTest, EndlessQueriesEndAtTheirDeadlineAndFreeThePool) {
    TempDir seed;
    LimitsGateway gw(seededHistory(seed));
    // Each thread writes its own element and the elements are read after the join, so no lock is
    // needed.
    HttpReply endless[2];
    std::thread renders[2];
    for (int i = 0; i < 2; ++i)
        renders[i] = std::thread([&, i] { endless[i] = gw.renderAs(i == 0 ? gw.viewer : gw.otherViewer, "Endless"); });
    // Both renders must be inside their query before the third is sent, or that one could take a
    // free thread and prove nothing. The predicate ignores the text it is handed and counts over
    // the whole output.
    ASSERT_TRUE(gw.process->waitForOutputMatching([&](const std::string&) {
        return gw.linesWith("[BandFlow] Materializing query DS 'q' for band") >= 2;
    }));
    // Returns once a thread has become free and the render is done; the 200 checked below is the
    // proof that an expired query gives its thread back.
    const HttpReply queued = gw.render("Rows", R"({"format":"csv"})");
    for (auto& t : renders) t.join();
    for (const auto& r : endless) {
        EXPECT_EQ(r.status, 504) << r.body;
        EXPECT_EQ(errorOf(r), "Report query timed out");
    }
    EXPECT_EQ(queued.status, 200) << queued.body;

    const auto runs = json::parse(gw.send("GET", "/api/reports/Plant/Endless/runs").body);
    // ASSERT, because the checks that follow index into the list.
    ASSERT_EQ(runs.size(), 2u) << runs.dump();
    EXPECT_EQ(runs[0]["status"], "failure");
    EXPECT_EQ(runs[0]["error"], "Report query timed out");
}

// One Viewer asking for many endless renders holds one render thread and three places:
// its fourth is refused at once, and another Viewer's render runs meanwhile.
TEST(ReportLimitsProcessTest, OneViewersEndlessRendersLeaveRoomForAnother) {
    TempDir seed;
    LimitsGateway gw(seededHistory(seed));
    // Guards the answers, which the four threads append to while the test waits for the first and
    // counts them.
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<HttpReply> answers;
    std::vector<std::thread> renders;
    for (int i = 0; i < 4; ++i)
        renders.emplace_back([&] {
            // Sent before the lock is taken. Holding the mutex during a render would keep the
            // refused request from recording its answer.
            HttpReply r = gw.render("Endless");
            std::lock_guard lock(mutex);
            answers.push_back(std::move(r));
            answered.notify_all();
        });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(120), [&] { return !answers.empty(); }));
        // The first answer is the refusal: the three taken still run or wait.
        EXPECT_EQ(answers.size(), 1u);
        // The fourth request is turned away with 503 without waiting in the queue. Which of the
        // four threads gets it is open, hence the list of answers in place of fixed slots.
        EXPECT_EQ(answers[0].status, 503) << answers[0].body;
        EXPECT_EQ(errorOf(answers[0]), "The gateway is busy; try again shortly");
    }
    // Has to finish while the first Viewer's renders are still busy. The count taken after it is
    // still one, so this render did not get its thread from one of them ending.
    const HttpReply other = gw.renderAs(gw.otherViewer, "Rows", R"({"format":"csv"})");
    EXPECT_EQ(other.status, 200) << other.body;
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(answers.size(), 1u) << "the other Viewer waited for an endless render to end";
    }
    // Stopping the gateway ends the renders still held, so the joins below need not wait for their
    // deadlines one after another.
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(10)), 0) << gw.process->out();
    for (auto& t : renders) t.join();
    // Read without the lock, as the threads have been joined. Besides the 503 these are renders
    // cut off by the stop; the check asks just that none of them passes for a success.
    for (const auto& r : answers) EXPECT_NE(r.status, 200);
}

TEST(ReportLimitsProcessTest, StopEndsARunningRenderAtOnce) {
    TempDir seed;
    LimitsGateway gw(seededHistory(seed));
    HttpReply answer;
    std::thread render([&] { answer = gw.render("Endless"); });
    // The signal must meet a running query. Sent earlier, it could stop the gateway before the
    // request has even arrived.
    ASSERT_TRUE(gw.process->waitForOutput("[BandFlow] Materializing query DS 'q' for band"));
    gw.process->signal(SIGTERM);
    // The query would run on until its deadline by itself, so leaving with code 0 within ten
    // seconds shows that the stop interrupts it.
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(10)), 0) << gw.process->out();
    render.join();
    EXPECT_NE(answer.status, 200);
}

TEST(ReportLimitsProcessTest, LargeOutputsAreRefusedAndCutSourcesSaySo) {
    TempDir seed;
    LimitsGateway gw(seededHistory(seed));

    // Even with the source cut at 50,000 rows, 50,000 bands that each draw a table of 50,000 rows
    // ask for 2.5 billion table rows.
    const HttpReply square = gw.render("Square", R"({"format":"html"})");
    EXPECT_EQ(square.status, 413) << square.body.substr(0, 300);
    // A search that may match at position 0 only, in other words a prefix test: the size that
    // follows is left open.
    EXPECT_EQ(errorOf(square).rfind("Report output exceeds its limits: more than ", 0), 0u) << errorOf(square);

    // A query of 60,000 rows brings 50,000 and the answer, the document and the run say so.
    const HttpReply csv = gw.render("Rows", R"({"format":"csv"})");
    ASSERT_EQ(csv.status, 200) << csv.body.substr(0, 300);
    EXPECT_EQ(csv.header("x-report-notice"), "Data source 'q' was cut at 50000 rows");
    // 50,000 rows and the line of column names.
    EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 50001);
    // The column names come first: a single source gets no heading line with its name.
    EXPECT_EQ(csv.body.substr(0, 9), "x,label\r\n");
    const HttpReply pdf = gw.render("Rows", R"({"format":"html"})");
    ASSERT_EQ(pdf.status, 200) << errorOf(pdf);
    // The page escapes the apostrophes, so the notice is searched for in its escaped form.
    EXPECT_NE(pdf.body.find("Data source &#39;q&#39; was cut at 50000 rows"), std::string::npos);
    const auto runs = json::parse(gw.send("GET", "/api/reports/Plant/Rows/runs").body);
    // The CSV and the HTML run. The refused render above belongs to another report and is not
    // listed here.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["notice"], "Data source 'q' was cut at 50000 rows");

    // 150,000 samples in the range, 100,000 a render may read: the buckets of what was read.
    const HttpReply history = gw.render(
        "History", R"({"parameters":{"from":"2024-01-01T00:00:00Z","to":"2024-01-03T00:00:00Z"}})");
    // The last sample lies 149,999 seconds after the start, or 41 hours, 39 minutes and 59
    // seconds, so the whole series falls within the two days asked for and the scan limit is what
    // cuts it. A cut source still answers 200.
    ASSERT_EQ(history.status, 200) << errorOf(history);
    EXPECT_EQ(history.header("x-report-notice"), "tagHistory data source 'speed' was cut after 100000 samples");
}
