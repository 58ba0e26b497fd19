/*
 * Drives the run store with a real SQLite file and artifact folder in a temporary directory, then
 * compares its answers with the files on disk and the lines in the log. Most cases build a run
 * with runOf, hand it to record together with the bytes, and read it back through list or get.
 * Several open a second store on the same paths, or reach the database from another connection, to
 * bring about restarts, lock conflicts and failures. The last cases cover the functions around the
 * store: answer fields, download names, content types, new ids and the retention setting.
 */
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "reporting/ReportRunStore.h"
#include "support/AnswerInChild.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

namespace ostrel::reporting {
namespace {

namespace fs = std::filesystem;

// Fills in a successful run from the few values that a test varies. Project, report and trigger
// together decide which runs compete under the retention limit, and the extension ends up in the
// file name.
ReportRun runOf(const std::string& id, const std::string& report, const std::string& startedAt,
                const std::string& ext = "pdf", const std::string& project = "Plant",
                const std::string& trigger = "scheduled") {
    ReportRun run;
    run.id = id;
    run.project = project;
    run.reportName = report;
    run.trigger = trigger;
    run.user = "system";
    run.startedAt = startedAt;
    run.status = "success";
    run.ext = ext;
    return run;
}

// The order is kept, so comparing the result checks the sorting of list as well as its content.
std::vector<std::string> idsOf(const std::vector<ReportRun>& runs) {
    std::vector<std::string> ids;
    for (const auto& r : runs) ids.push_back(r.id);
    return ids;
}

TEST(ReportRunStore, EachProjectReportAndTriggerKeepsItsOwnNewestRunsInRecordedOrder) {
    test::TempDir dir;
    LogCapture log;
    // The limit of 2 applies to each group of project, report and trigger, not to the whole store.
    ReportRunStore store(dir / "runs.db", dir / "runs", 2);
    // The clock goes back between the runs: the newest recorded stay, whatever their time says.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(store.record(runOf("s" + std::to_string(i), "Daily", "2024-01-01T08:00:0" + std::to_string(9 - i) + "Z"),
                                 "body" + std::to_string(i)));
    // Renders of another kind, another report and another project push none of them out.
    for (int i = 1; i <= 3; ++i)
        store.record(runOf("d" + std::to_string(i), "Daily", "2024-01-01T09:00:00Z", "pdf", "Plant", "on-demand"), "x");
    // Single runs of another report and another project: they are listed under their own names and
    // neither displaces a run of "Plant" and "Daily".
    store.record(runOf("w1", "Weekly", "2024-01-01T09:00:00Z"), "x");
    store.record(runOf("o1", "Daily", "2024-01-01T09:00:00Z", "pdf", "Other"), "x");

    // Two on-demand and two scheduled runs remain, the last recorded first. The scheduled ones
    // started at :08, :07 and :06, so sorting by start time would have put s2 before s3 and
    // dropped the wrong run.
    EXPECT_EQ(idsOf(store.list("Plant", "Daily", 50)), (std::vector<std::string>{"d3", "d2", "s3", "s2"}));
    EXPECT_EQ(idsOf(store.list("Plant", "Daily", 1)), (std::vector<std::string>{"d3"}));
    EXPECT_EQ(idsOf(store.list("Other", "Daily", 50)), (std::vector<std::string>{"o1"}));
    EXPECT_EQ(idsOf(store.list("Plant", "Weekly", 50)), (std::vector<std::string>{"w1"}));
    EXPECT_TRUE(store.list("Plant", "Monthly", 50).empty());
    // The third run of each trigger pushed out the first. Row and file must go together, or the
    // folder would fill with files that nobody can find.
    for (const char* gone : {"s1", "d1"}) {
        EXPECT_FALSE(store.get(gone)) << gone;
        EXPECT_FALSE(fs::exists(dir / ("runs/" + std::string(gone) + ".pdf"))) << gone;
    }
    EXPECT_EQ(test::slurp(store.get("s3")->artifactPath), "body3");
    EXPECT_EQ(store.get("o1")->project, "Other");
    // Two sweeps removed something, one for s1 and one for d1. Sweeps that find nothing to remove
    // do not write this line.
    EXPECT_EQ(log.count("info [ReportRunStore] Retention sweep removed 1 run(s)."), 2);

    // Bytes count too: the newest runs that fit, and always the one just recorded.
    ReportRunStore small(dir / "small.db", dir / "small", 0, 10);
    for (const char* id : {"a", "b", "c"}) small.record(runOf(id, "Daily", "2024-01-01T08:00:00Z"), "12345");
    EXPECT_EQ(idsOf(small.list("Plant", "Daily", 50)), (std::vector<std::string>{"c", "b"}));
    // At 40 bytes this run alone exceeds the limit. It stays because it is the newest, and every
    // older run gives way to it.
    small.record(runOf("big", "Daily", "2024-01-01T08:00:00Z"), std::string(40, 'x'));
    EXPECT_EQ(idsOf(small.list("Plant", "Daily", 50)), (std::vector<std::string>{"big"}));
    EXPECT_EQ(small.get("big")->bytes, 40u);

    // A limit of 0 means no limit, not "keep none".
    ReportRunStore keepAll(dir / "all.db", dir / "all", 0);
    for (int i = 0; i < 5; ++i) keepAll.record(runOf("k" + std::to_string(i), "Daily", "2024-01-01T08:00:00Z"), "");
    EXPECT_EQ(keepAll.list("Plant", "Daily", 50).size(), 5u);
}

TEST(ReportRunStore, ARunWhoseRecordFailsLeavesNoFileBehind) {
    test::TempDir dir;
    ReportRunStore store(dir / "runs.db", dir / "runs", 0);
    ASSERT_TRUE(store.record(runOf("same", "Daily", "2024-01-01T08:00:00Z"), "first"));
    // The id is taken: the insert fails, and the file of the first run is untouched.
    EXPECT_FALSE(store.record(runOf("same", "Daily", "2024-01-01T08:00:00Z"), "second"));
    EXPECT_EQ(test::slurp(dir / "runs/same.pdf"), "first");
    // The folder is listed in full, so a leftover under a temporary name would show up too.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "runs")) files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, (std::vector<std::string>{"same.pdf"}));
}

// A stop after a run's row was committed and before its file was moved into place leaves
// the file aside: the next open puts it in place. One whose row never landed is removed.
TEST(ReportRunStore, AFileLeftAsideByAStopIsPutInPlaceWhenItsRunWasRecorded) {
    test::TempDir dir;
    {
        // The inner block closes the store before its files are touched, so opening it again acts
        // like a restart.
        ReportRunStore store(dir / "runs.db", dir / "runs", 10);
        ASSERT_TRUE(store.record(runOf("kept", "Daily", "2024-01-01T08:00:00Z"), "report"));
    }
    // The ".part" name is where an artifact waits until its row is committed. Renaming the
    // finished file back recreates the moment between commit and move.
    fs::rename(dir / "runs/kept.pdf", dir / "runs/kept.pdf.part");
    test::spit(dir / "runs/unrecorded.pdf.part", "half");
    // The repair happens in the constructor: "kept" has a row and loses the suffix, "unrecorded"
    // has none and its file is deleted.
    ReportRunStore reopened(dir / "runs.db", dir / "runs", 10);
    EXPECT_EQ(test::slurp(dir / "runs/kept.pdf"), "report");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "runs")) files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, (std::vector<std::string>{"kept.pdf"}));
}

TEST(ReportRunStore, StoresArtifactsUnderTheirIdAndRemovesThemOnce) {
    test::TempDir dir;
    ReportRunStore store(dir / "runs.db", dir / "runs", 10);
    const auto stored = store.record(runOf("abc", "Daily", "2024-01-01T08:00:00Z", ""), "x");
    ASSERT_TRUE(stored);
    // Without an extension the file gets ".bin", while the stored run keeps the empty extension
    // and is served as plain bytes.
    EXPECT_EQ(stored->artifactPath, dir / "runs/abc.bin");
    EXPECT_EQ(store.get("abc")->ext, "");
    EXPECT_EQ(reportArtifactContentType(store.get("abc")->ext), "application/octet-stream");

    // The id becomes part of a file name, so ids with a separator, the parent folder and the empty
    // id are refused before anything is written.
    for (const char* hostile : {"../escape", "a/b", "..", ""})
        EXPECT_FALSE(store.record(runOf(hostile, "Daily", "2024-01-01T08:00:00Z"), "x")) << hostile;
    EXPECT_FALSE(fs::exists(dir / "escape.pdf"));

    EXPECT_TRUE(store.remove("abc"));
    EXPECT_FALSE(fs::exists(dir / "runs/abc.bin"));
    // The second call returns false rather than failing: the run is simply no longer there.
    EXPECT_FALSE(store.remove("abc"));
    EXPECT_FALSE(store.get("abc"));

    // A store whose database cannot be opened drops runs and finds none.
    ReportRunStore broken(dir / "no/such/dir/runs.db", dir / "runs2", 10);
    EXPECT_FALSE(broken.record(runOf("x", "Daily", "2024-01-01T08:00:00Z"), "x"));
    EXPECT_TRUE(broken.list("Plant", "Daily", 50).empty());
    EXPECT_FALSE(broken.remove("x"));
}

// The store's own connection, caught as it opens.
sqlite3* g_opened = nullptr;
// SQLite runs this for every connection opened in the process while it is registered, so the
// pointer holds the latest one. SQLITE_OK lets the open go on.
int catchConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
    g_opened = db;
    return SQLITE_OK;
}

// Another connection takes the file between a run's insert and its sweep, and lets it go
// once the store waits for it: the sweep waits too, rather than giving up at once.
TEST(ReportRunStore, ASweepBesideAnotherWriterWaitsForIt) {
    test::TempDir dir;
    LogCapture log;
    // SQLite declares the parameter as a function without arguments but calls it with the three of
    // an extension entry point, hence the cast.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(catchConnection));
    // With a limit of 1, recording "new" has to sweep "old", which gives the second write that is
    // to meet the lock.
    ReportRunStore store(dir / "runs.db", dir / "runs", 1);
    // Taken back before the writer below opens, or g_opened would point at the writer's connection
    // and the hooks would sit on the wrong one.
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(catchConnection));
    ASSERT_NE(g_opened, nullptr);
    ASSERT_TRUE(store.record(runOf("old", "Daily", "2024-01-01T08:00:00Z"), "x"));

    SQLite::Database writer(dir / "runs.db", SQLite::OPEN_READWRITE);
    // "taken" stays true once the lock has been had, "holding" is true only while the transaction
    // is open, and "waits" counts the calls of the busy handler.
    struct Writer {
        SQLite::Database& db;
        bool taken = false;
        bool holding = false;
        int waits = 0;
    } other{writer};
    // Called once the insert has committed and let go of the file.
    sqlite3_wal_hook(
        g_opened,
        [](void* w, sqlite3*, const char*, int) {
            auto& o = *static_cast<Writer*>(w);
            // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. The
            // sweep's own commit calls this hook again, and the flag keeps it from locking a
            // second time.
            if (!o.taken) o.db.exec("BEGIN IMMEDIATE");
            // Has to run before "taken" is set: on the first call it turns "holding" on, on later
            // ones it leaves it as it was.
            o.holding = o.holding || !o.taken;
            o.taken = true;
            return SQLITE_OK;
        },
        &other);
    // The store's own busy wait, shortened to the other writer finishing.
    sqlite3_busy_handler(
        g_opened,
        [](void* w, int) {
            auto& o = *static_cast<Writer*>(w);
            ++o.waits;
            // Letting go here, inside the store's wait, makes the outcome certain without threads
            // or sleeps: the next try finds the lock free.
            if (o.holding) o.db.exec("ROLLBACK");
            o.holding = false;
            // A result of 1 makes SQLite try again and 0 makes it give up with a busy error. The
            // bound of 100 calls lets the test end even if the lock never came free.
            return o.waits < 100 ? 1 : 0;
        },
        &other);
    ASSERT_TRUE(store.record(runOf("new", "Daily", "2024-01-01T08:00:01Z"), "y"));
    // Read before the lock is released by hand. If it is still held, the busy handler was never
    // called and the sweep did not wait.
    const bool waited = !other.holding;
    if (other.holding) writer.exec("ROLLBACK");
    EXPECT_TRUE(other.taken);
    EXPECT_TRUE(waited);
    EXPECT_EQ(log.countContaining("Retention sweep failed"), 0);
    EXPECT_EQ(idsOf(store.list("Plant", "Daily", 50)), (std::vector<std::string>{"new"}));
    EXPECT_FALSE(fs::exists(dir / "runs/old.pdf"));
}

// A database that fails is told apart from a run that is not there.
TEST(ReportRunStore, AFailingDatabaseIsNotAMissingRun) {
    test::TempDir dir;
    LogCapture log;
    ReportRunStore store(dir / "runs.db", dir / "runs", 10);
    ASSERT_TRUE(store.record(runOf("abc", "Daily", "2024-01-01T08:00:00Z"), "x"));
    // A second connection drops the table while the store is open, so the store's next statements
    // fail although its file is still there.
    SQLite::Database(dir / "runs.db", SQLite::OPEN_READWRITE).exec("DROP TABLE report_runs");
    const struct {
        const char* call;
        std::function<void()> run;
    } calls[] = {
        {"get", [&] { store.get("abc"); }},
        {"list", [&] { store.list("Plant", "Daily", 50); }},
        {"remove", [&] { store.remove("abc"); }},
    };
    // Each call must throw and also log one error that names it, so that the log tells which
    // operation failed.
    for (const auto& c : calls) {
        EXPECT_THROW(c.run(), ReportRunStoreError) << c.call;
        EXPECT_EQ(log.countContaining(std::string("error [ReportRunStore] ") + c.call + "("), 1) << c.call;
    }
    // A remove that failed in the database must leave the artifact, since its run may still be
    // recorded.
    EXPECT_TRUE(fs::exists(dir / "runs/abc.pdf"));
}

TEST(ReportRunStore, AnswersAndNamesForTheRunsEndpoint) {
    ReportRun run = runOf("0123", "Daily \"Q\"", "2024-01-01T08:00:00Z", "excel");
    run.durationMs = 42;
    // The JSON library sorts the keys, so the text can be compared whole. Project, report name and
    // extension are left out, and an empty error adds no key.
    EXPECT_EQ(reportRunJson(run).dump(),
              R"({"durationMs":42,"id":"0123","startedAt":"2024-01-01T08:00:00Z","status":"success","trigger":"scheduled","user":"system"})");
    run.error = "delivery failed";
    EXPECT_EQ(reportRunJson(run)["error"], "delivery failed");
    // Each quote becomes an underscore and the blank stays: "Daily _Q_", another underscore, then
    // the id. Without a report name the id stands alone.
    EXPECT_EQ(reportRunDownloadName(run), "Daily _Q__0123.excel");
    run.reportName.clear();
    EXPECT_EQ(reportRunDownloadName(run), "0123.excel");

    const struct {
        const char* ext;
        const char* type;
    } types[] = {{"pdf", "application/pdf"},
                 {"html", "text/html"},
                 {"csv", "text/csv"},
                 {"excel", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
                 {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
                 {"PDF", "application/octet-stream"}};
    // The comparison is by exact case: "PDF" falls through to the general byte type, while "excel"
    // and "xlsx" share one type.
    for (const auto& t : types) EXPECT_EQ(reportArtifactContentType(t.ext), t.type) << t.ext;

    const std::string id = newReportRunId();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ReportRunStore, RetentionComesFromTheProjectFile) {
    test::TempDir dir;
    LogCapture log;
    // A file without the key gives the default of 200 quietly. A value of the wrong type or broken
    // JSON gives 200 with a warning, and the text "3" is not converted to a number.
    const struct {
        const char* text;
        std::int32_t retention;
        bool warns;
    } cases[] = {{R"({"reportRunRetention":3})", 3, false},
                 {R"({"projects":[]})", 200, false},
                 {R"({"reportRunRetention":"3"})", 200, true},
                 {"{broken", 200, true}};
    int warnings = 0;
    for (const auto& c : cases) {
        test::spit(dir / "project.json", c.text);
        EXPECT_EQ(readReportRunRetention(dir / "project.json"), c.retention) << c.text;
        // One log capture spans the loop, so the expected number is a running total: 0, 0, 1, 2.
        warnings += c.warns;
        EXPECT_EQ(log.countContaining("[Kestor] Could not read reportRunRetention from"), warnings) << c.text;
    }
    EXPECT_EQ(readReportRunRetention(dir / "absent.json"), 200);

    // Something else in the project file's place is read as a file that cannot be opened: no warning.
    for (const auto what : {test::InPlaceOfAFile::Pipe, test::InPlaceOfAFile::LinkToADevice,
                            test::InPlaceOfAFile::PastTheCap}) {
        fs::remove(dir / "project.json");
        // The content asks for 3, so an answer of 3 would show that it had been read.
        test::putInPlaceOfAFile(what, dir / "project.json", R"({"reportRunRetention":3})");
        // Opening a pipe that nobody writes to can block, so the read runs in a child process.
        // "200 0" is the default retention and no warning.
        EXPECT_EQ(test::answerInChild([&] {
                      LogCapture inChild;
                      const auto retention = readReportRunRetention(dir / "project.json");
                      return std::to_string(retention) + " " +
                             std::to_string(inChild.countContaining("Could not read reportRunRetention"));
                  }),
                  "200 0")
            << static_cast<int>(what);
    }
    // The path reaches the warning escaped.
    test::spit(dir / "pro\nject.json", "{broken");
    // The line break in the name must show up in the log as a backslash and an n, so that one
    // warning stays on one line.
    EXPECT_EQ(readReportRunRetention(dir / "pro\nject.json"), 200);
    EXPECT_EQ(log.countContaining("from '" + (dir / "pro\\nject.json") + "'"), 1);
}

// A busy time-out the environment gives wrong is said once in the log, not at every store open.
TEST(ReportRunStore, AWrongBusyTimeOutIsSaidOnce) {
    test::TempDir dir;
    // In a child: the warning is once per process.
    EXPECT_EQ(test::answerInChild([&] {
                  ::setenv("OSTREL_REPORT_RUNS_BUSY_MS", "soon", 1);
                  // The capture starts before the first store, since the warning comes from
                  // opening one. The variable is set in the child, so the test process keeps its
                  // environment.
                  LogCapture inChild;
                  for (int i = 0; i < 3; ++i) ReportRunStore store(dir / "runs.db", dir / "runs", 10);
                  return std::to_string(inChild.countContaining("OSTREL_REPORT_RUNS_BUSY_MS='soon'"));
              }),
              "1");
}

}  // namespace
}  // namespace ostrel::reporting
