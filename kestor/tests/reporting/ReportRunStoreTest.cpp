#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "reporting/ReportRunStore.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

namespace ostrel::reporting {
namespace {

namespace fs = std::filesystem;

ReportRun runOf(const std::string& id, const std::string& report, const std::string& startedAt,
                const std::string& ext = "pdf") {
    ReportRun run;
    run.id = id;
    run.reportName = report;
    run.trigger = "scheduled";
    run.user = "system";
    run.startedAt = startedAt;
    run.status = "success";
    run.ext = ext;
    return run;
}

TEST(ReportRunStore, RetentionKeepsExactlyTheNewestRowsAndTheirFilesAcrossReports) {
    test::TempDir dir;
    LogCapture log;
    ReportRunStore store(dir / "runs.db", dir / "runs", 3);
    // Five runs in one second: the tie is broken by insertion order, and the rows the
    // sweep deletes are the rows whose files it removes.
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(store.record(runOf("r" + std::to_string(i), i % 2 ? "Daily" : "Weekly", "2024-01-01T08:00:00Z"),
                                 "body" + std::to_string(i)));
    EXPECT_EQ(log.count("info [ReportRunStore] Retention sweep removed 1 run(s)."), 2);
    for (int i = 1; i <= 5; ++i) {
        const std::string id = "r" + std::to_string(i);
        const bool kept = i >= 3;
        EXPECT_EQ(store.get(id).has_value(), kept) << id;
        EXPECT_EQ(fs::exists(dir / ("runs/" + id + ".pdf")), kept) << id;
    }
    const auto daily = store.list("Daily", 50);
    ASSERT_EQ(daily.size(), 2u);
    EXPECT_EQ(daily[0].id, "r5");
    EXPECT_EQ(daily[1].id, "r3");
    EXPECT_EQ(test::slurp(daily[0].artifactPath), "body5");
    EXPECT_EQ(store.list("Daily", 1).size(), 1u);
    EXPECT_TRUE(store.list("Monthly", 50).empty());

    ReportRunStore keepAll(dir / "all.db", dir / "all", 0);
    for (int i = 0; i < 5; ++i) keepAll.record(runOf("k" + std::to_string(i), "Daily", "2024-01-01T08:00:00Z"), "");
    EXPECT_EQ(keepAll.list("Daily", 50).size(), 5u);
}

TEST(ReportRunStore, StoresArtifactsUnderTheirIdAndRemovesThemOnce) {
    test::TempDir dir;
    ReportRunStore store(dir / "runs.db", dir / "runs", 10);
    const auto stored = store.record(runOf("abc", "Daily", "2024-01-01T08:00:00Z", ""), "x");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->artifactPath, dir / "runs/abc.bin");
    EXPECT_EQ(store.get("abc")->ext, "");
    EXPECT_EQ(reportArtifactContentType(store.get("abc")->ext), "application/octet-stream");

    for (const char* hostile : {"../escape", "a/b", "..", ""})
        EXPECT_FALSE(store.record(runOf(hostile, "Daily", "2024-01-01T08:00:00Z"), "x")) << hostile;
    EXPECT_FALSE(fs::exists(dir / "escape.pdf"));

    EXPECT_TRUE(store.remove("abc"));
    EXPECT_FALSE(fs::exists(dir / "runs/abc.bin"));
    EXPECT_FALSE(store.remove("abc"));
    EXPECT_FALSE(store.get("abc"));

    // A store whose database cannot be opened drops runs and finds none.
    ReportRunStore broken(dir / "no/such/dir/runs.db", dir / "runs2", 10);
    EXPECT_FALSE(broken.record(runOf("x", "Daily", "2024-01-01T08:00:00Z"), "x"));
    EXPECT_TRUE(broken.list("Daily", 50).empty());
    EXPECT_FALSE(broken.remove("x"));
}

TEST(ReportRunStore, AnswersAndNamesForTheRunsEndpoint) {
    ReportRun run = runOf("0123", "Daily \"Q\"", "2024-01-01T08:00:00Z", "excel");
    run.durationMs = 42;
    EXPECT_EQ(reportRunJson(run).dump(),
              R"({"durationMs":42,"id":"0123","startedAt":"2024-01-01T08:00:00Z","status":"success","trigger":"scheduled","user":"system"})");
    run.error = "delivery failed";
    EXPECT_EQ(reportRunJson(run)["error"], "delivery failed");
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
    for (const auto& t : types) EXPECT_EQ(reportArtifactContentType(t.ext), t.type) << t.ext;

    const std::string id = newReportRunId();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ReportRunStore, RetentionComesFromTheProjectFile) {
    test::TempDir dir;
    LogCapture log;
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
        warnings += c.warns;
        EXPECT_EQ(log.countContaining("[Kestor] Could not read reportRunRetention from"), warnings) << c.text;
    }
    EXPECT_EQ(readReportRunRetention(dir / "absent.json"), 200);
}

}  // namespace
}  // namespace ostrel::reporting
