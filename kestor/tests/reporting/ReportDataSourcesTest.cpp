/*
 * Checks how tagHistory definitions, intervals and time parameters are read, how samples are
 * reduced to one row per time bucket, and how reads behave on live SQLite stores. The early tests
 * call the parsing and row-building functions directly with literal input. The later ones start a
 * Historian over a connection registry with a shared buffer, bring about a lost connection or a
 * held replay at a chosen moment, and read through fetchTagHistoryRows or runNamedQuerySource.
 * Pointers to the registry or its buffer are taken before ownership moves into the Historian.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "historian/DatabaseConnectionRegistry.h"
#include "historian/HeldReplaySqlite.h"
#include "historian/Historian.h"
#include "historian/HistoryRecords.h"
#include "historian/SqliteBackend.h"
#include "reporting/ReportDataContext.h"
#include "reporting/ReportDataSources.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ReportNaming.h"
#include "reporting/RenderBudget.h"
#include "support/TestFiles.h"

namespace ostrel::reporting {
namespace {

using nlohmann::json;

// A tick is 100 ns, so a second is ten million ticks.
constexpr std::int64_t kSecond = 10'000'000;
// 2024-03-07T09:00:00Z in ticks.
constexpr std::int64_t kMorning = 1709802000LL * kSecond;

// Shared opening of the refusals for definitions that cannot be read. The interval and aggregate
// refusals have their own wording and do not start with it.
const std::string kHelp =
    "tagHistory needs {\"tags\":[\"[PROVIDER]path\",...]} (optional startParam, endParam, interval, aggregate) or a "
    "bare tag path";

TEST(TagHistoryDefinition, ReadsEveryFormAndExplainsEveryRefusal) {
    // A bare path begins with a bracket just as a JSON array does, so both forms are tried. An
    // array entry that is not a string is skipped, not refused: the 5 between two paths leaves two
    // tags. The aggregate is lowercased before it is checked, so MAX is accepted as max and the
    // refusal of Median quotes median.
    const struct {
        std::string text;
        bool ok;
        std::string error;  // when not ok
        std::vector<std::string> tags;
        // Expected when the definition names no aggregate, as with a bare path.
        std::string aggregate = "avg";
    } cases[] = {
        {"[default]Line/Speed", true, "", {"[default]Line/Speed"}},
        {"  [default]A \n", true, "", {"[default]A"}},
        {R"(["[p]A", 5, "[p]B"])", true, "", {"[p]A", "[p]B"}},
        {R"({"tags":["[p]A"],"aggregate":"MAX","interval":"90s"})", true, "", {"[p]A"}, "max"},
        {R"("[p]A")", false, kHelp + R"( -- got: "[p]A")", {}},
        {"   ", false, kHelp + "; the definition is empty -- got:    ", {}},
        {"{bad", false, kHelp + "; it is not valid JSON -- got: {bad", {}},
        {R"({"tags":"[p]A"})", false, kHelp + R"(; it lists no tags -- got: {"tags":"[p]A"})", {}},
        {R"({"tags":["[p]A"],"interval":5})", false,
         kHelp + R"(; a field has the wrong type -- got: {"tags":["[p]A"],"interval":5})", {}},
        {R"({"tags":["[p]A"],"interval":"0m"})", false,
         "tagHistory interval '0m' is not valid -- use a whole number plus s, m, h or d (30s, 5m, 1h, 1d)", {}},
        {R"({"tags":["[p]A"],"aggregate":"Median"})", false,
         "tagHistory aggregate 'median' is not supported -- use avg, min, max, first, last, count or sum", {}},
    };
    for (const auto& c : cases) {
        const TagHistorySpec spec = parseTagHistorySource(c.text);
        EXPECT_EQ(spec.ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(spec.tags, c.tags) << c.text;
            EXPECT_EQ(spec.aggregate, c.aggregate) << c.text;
        } else {
            EXPECT_EQ(spec.error, c.error) << c.text;
        }
    }
    // The quoted input is cut at 80 characters before the dots: the opening brace and 79 of the
    // 100 x characters.
    const std::string longPath(100, 'x');
    EXPECT_EQ(parseTagHistorySource("{" + longPath).error,
              kHelp + "; it is not valid JSON -- got: {" + longPath.substr(0, 79) + "...");
}

// Zero is the answer for any text that is refused, so "0m" and a missing unit look the same to the
// caller. Units are case sensitive, which is why "5M" fails. The upper bound is the 32-bit maximum
// of 2147483647: 24855 days is 24855 * 86400 = 2147472000 and fits, while 24856 days is 2147558400
// and does not.
TEST(TagHistoryDefinition, IntervalsAreWholeUnitsWithinThirtyTwoBits) {
    const struct {
        const char* text;
        std::int32_t seconds;
    } cases[] = {{"90s", 90}, {"5m", 300}, {"1h", 3600}, {"2d", 172800}, {" 7s", 7}, {"0m", 0}, {"5", 0},
                 {"5M", 0},   {"-3h", 0},  {"2w", 0},      {"s", 0},      {"", 0},    {"24856d", 0}, {"24855d", 2147472000}};
    for (const auto& c : cases) EXPECT_EQ(parseHistoryInterval(c.text), c.seconds) << c.text;
}

TEST(TagHistoryTimes, OffsetsApplyAndBadTextIsRefused) {
    ReportDataContext context;
    // Offsets are subtracted to reach UTC: 11:00 at +02:00 and 04:30 at -04:30 are both 09:00. A
    // time with no offset is taken as UTC, and the quarter second in "minus" is dropped.
    context.setParam("date", "2024-03-07");
    context.setParam("utc", "2024-03-07T09:00:00Z");
    context.setParam("plain", "2024-03-07T09:00:00");
    context.setParam("plus", "2024-03-07T11:00:00+02:00");
    context.setParam("minus", "2024-03-07T04:30:00.250-0430");
    context.setParam("blank", "2024-03-07 09:00");
    context.setParam("null", nullptr);
    context.setParam("bad", "yesterday");
    context.setParam("feb30", "2024-02-30");
    context.setParam("trailing", "2024-03-07T09:00:00Zjunk");
    context.setParam("number", 5);

    // A date alone means midnight UTC, 32400 seconds before kMorning.
    EXPECT_EQ(resolveTimeParam(context, "date"), 1709769600LL * kSecond);
    for (const char* name : {"utc", "plain", "plus", "minus", "blank"})
        EXPECT_EQ(resolveTimeParam(context, name), kMorning) << name;

    // A parameter that is absent and one set to JSON null both mean the current time. The clock is
    // read before the calls so that it gives a lower bound for their results.
    const std::int64_t before = systemNowTicks();
    for (const char* name : {"", "absent", "null"}) EXPECT_GE(resolveTimeParam(context, name), before) << name;

    // February 30 is refused, not rolled over into March, text after the Z is not ignored, and a
    // number is not taken as ticks.
    for (const char* name : {"bad", "feb30", "trailing", "number"}) {
        // Caught by hand because both the status and the text of the exception are compared.
        try {
            resolveTimeParam(context, name);
            ADD_FAILURE() << name << " was read";
        } catch (const SourceFetchError& e) {
            EXPECT_EQ(e.status(), 400);
            EXPECT_EQ(std::string(e.what()), "parameter '" + std::string(name) + "' is not a date/time");
        }
    }
}

// Sets only the time and the value. The sample carries no tag path, so buildTagHistoryRows can
// tell tags apart only by the position of the inner vector, which must match the order of
// spec.tags.
historian::HistorySample sampleAt(std::int64_t ticks, core::TagValue value) {
    historian::HistorySample s;
    s.timestamp = ticks;
    s.value = std::move(value);
    return s;
}

TEST(TagHistoryRows, BucketsAlignToTheStartAndReduceByTheAggregate) {
    TagHistorySpec spec = parseTagHistorySource(R"({"tags":["[p]A","[p]B"],"interval":"1m","aggregate":"sum"})");
    ASSERT_TRUE(spec.ok);
    const std::int64_t minute = 60 * kSecond;
    // In the first bucket 1.5 and the number at the head of "2.5 kW" add up to 4; that second
    // sample sits on the bucket's last tick. The next tick opens the second bucket, where true
    // counts as 1. The two samples of 100 lie one tick before the start and one minute after the
    // end, so neither may show up in a sum.
    const std::vector<std::vector<historian::HistorySample>> samples = {
        {sampleAt(kMorning, 1.5), sampleAt(kMorning + minute - 1, std::string("2.5 kW")),
         sampleAt(kMorning + minute, true), sampleAt(kMorning + 3 * minute, std::string("off")),
         sampleAt(kMorning - 1, 100.0), sampleAt(kMorning + 5 * minute, 100.0)},
        {sampleAt(kMorning + 2 * minute, std::int32_t{7})},
    };
    const ReportRows rows = buildTagHistoryRows(spec, kMorning, kMorning + 4 * minute, samples);
    ASSERT_EQ(rows.size(), 3u);  // the fourth bucket holds only unreadable text
    // A tag without a value in a bucket gets no key in that row, so [p]B is absent here instead of
    // being null.
    EXPECT_EQ(rows[0], (json{{"[p]A", 4.0}, {"timestamp", "2024-03-07T09:00:00Z"}}));
    EXPECT_EQ(rows[1], (json{{"[p]A", 1.0}, {"timestamp", "2024-03-07T09:01:00Z"}}));
    EXPECT_EQ(rows[2], (json{{"[p]B", 7.0}, {"timestamp", "2024-03-07T09:02:00Z"}}));

    const struct {
        const char* aggregate;
        double expected;
    } reductions[] = {{"avg", 2.0}, {"min", 1.0}, {"max", 3.0}, {"first", 3.0}, {"last", 2.0}, {"count", 3.0}};
    // In time order the values are 3, 1, 2, so first is 3, last is 2 and the average is 6 / 3 = 2.
    // Sum is covered by the rows above.
    const std::vector<std::vector<historian::HistorySample>> three = {
        {sampleAt(kMorning, 3.0), sampleAt(kMorning + 1, 1.0), sampleAt(kMorning + 2, 2.0)}};
    for (const auto& r : reductions) {
        spec.aggregate = r.aggregate;
        const ReportRows one = buildTagHistoryRows(spec, kMorning, kMorning + minute, three);
        ASSERT_EQ(one.size(), 1u) << r.aggregate;
        EXPECT_EQ(one[0]["[p]A"], r.expected) << r.aggregate;
    }
    // An empty range and one that ends before it starts give no rows and do not throw.
    EXPECT_TRUE(buildTagHistoryRows(spec, kMorning, kMorning, three).empty());
    EXPECT_TRUE(buildTagHistoryRows(spec, kMorning, kMorning - 1, three).empty());
}

TEST(TagHistoryRows, ARangeOfTooManyBucketsIsRefusedBeforeAnyRead) {
    const TagHistorySpec spec = parseTagHistorySource(R"({"tags":["[p]A"],"interval":"1s"})");
    const std::int64_t year = 365LL * 86400 * kSecond;
    // 365 * 86400 one-second buckets. The count is returned as it is, and the limit is applied by
    // checkTagHistoryRows.
    EXPECT_EQ(tagHistoryBucketCount(spec, kMorning, kMorning + year), 31536000u);
    try {
        checkTagHistoryRows("Hourly", spec, kMorning, kMorning + year);
        ADD_FAILURE() << "a year at 1s was accepted";
    } catch (const SourceFetchError& e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_EQ(std::string(e.what()),
                  "tagHistory data source 'Hourly' would produce 31536000 rows (limit 50000); narrow the range or "
                  "widen the interval");
    }
    // The limit itself is allowed: 50000 seconds at 1s is 50000 buckets. One tick more starts
    // another bucket, since a partial bucket counts as a whole one, and 50001 is refused.
    EXPECT_NO_THROW(checkTagHistoryRows("Hourly", spec, kMorning, kMorning + 50000 * kSecond));
    EXPECT_THROW(checkTagHistoryRows("Hourly", spec, kMorning, kMorning + 50000 * kSecond + 1), SourceFetchError);
    // The builder enforces the limit on its own, even with no samples to place, so it does not
    // depend on the caller having run the check first.
    EXPECT_THROW(buildTagHistoryRows(spec, kMorning, kMorning + year, {{}}), SourceFetchError);
}

// A history connection on SQLite that goes away once its reader has handed out a first page:
// its stores fail from then on, and it does not come back.
class LeavingSqlite : public historian::SqliteBackend {
public:
    // Held through a shared_ptr because makeReader creates further backend objects: once away is
    // set, the connection and its readers all see it. It is atomic so that other threads may read
    // it while it changes.
    struct Shared {
        std::atomic<bool> away{false};
        std::function<void()> leave;  // run by the reader after its first page
    };
    LeavingSqlite(std::string path, std::shared_ptr<Shared> shared)
        : SqliteBackend(std::move(path)), shared_(std::move(shared)) {}
    // The reader opens the same target but keeps the shared state. A reader made by the base class
    // could not run leave.
    std::unique_ptr<historian::IHistorianBackend> makeReader() const override {
        return std::make_unique<LeavingSqlite>(target(), shared_);
    }
    // Both refuse while away is set, so a retry cannot bring the connection back in the middle of
    // the read.
    bool open() override { return !shared_->away && SqliteBackend::open(); }
    bool reconnect() override { return !shared_->away && SqliteBackend::reconnect(); }
    void storeBatch(std::span<const historian::HistorySample> samples, std::string_view batchId) override {
        if (shared_->away) throw std::runtime_error("the server went away");
        SqliteBackend::storeBatch(samples, batchId);
    }
    historian::HistoryPage queryRangePage(const std::string& tagPath, std::int64_t start, std::int64_t end,
                                          historian::HistoryCursor cursor, std::uint64_t limit,
                                          const std::string& connectionName) override {
        auto page = SqliteBackend::queryRangePage(tagPath, start, end, cursor, limit, connectionName);
        // Runs after the page has been fetched, so the caller still receives the connection's rows
        // and the loss falls between two pages. As leave sets away, the first test here stops it
        // from running again.
        if (!shared_->away && shared_->leave) shared_->leave();
        return page;
    }

private:
    std::shared_ptr<Shared> shared_;
};

// The connection goes away after the first page of a tag's read: the tag is read again from the
// buffer, whose first value is the bucket's first, not the connection's rows before the page
// ended with the buffer's rows after it.
TEST(TagHistoryRows, AReadThatMovesToTheBufferTakesTheTagFromTheBufferAlone) {
    test::TempDir dir;
    // More rows than one page holds, so the read cannot be complete when leave runs.
    const std::int64_t rows = static_cast<std::int64_t>(kTagHistoryPageRows) + 1000;
    {
        // Lives only in this block, so the writer is gone before LeavingSqlite opens the same
        // file.
        historian::SqliteBackend writer(dir / "history.db");
        ASSERT_TRUE(writer.open());
        std::vector<historian::HistorySample> samples;
        for (std::int64_t i = 0; i < rows; ++i)
            samples.push_back({"[default]T", core::TagValue(1.0), core::TagQuality::Good, kMorning + i * kSecond, ""});
        writer.store(samples);
    }
    auto shared = std::make_shared<LeavingSqlite::Shared>();
    auto registry = std::make_unique<historian::DatabaseConnectionRegistry>(
        std::make_unique<historian::SqliteBackend>(dir / "buffer.db"), 60000);
    registry->addConnection("default", std::make_unique<LeavingSqlite>(dir / "history.db", shared));
    // Stays valid after the move below, which hands over the registry's unique_ptr but does not
    // relocate the registry.
    auto* buffer = &registry->sharedBuffer();
    historian::HistorianOptions options;
    // An hour, so the timed flush stays out of the way and the explicit flush in leave decides
    // when the change is written.
    options.flushIntervalMs = 3600000;
    historian::Historian history(std::move(registry), options);
    ASSERT_TRUE(history.start());
    // Set after start, with the order inside it fixed: away goes up first, so storeBatch throws
    // when the change is flushed and the value ends up in the buffer. The flush happens within the
    // read, before the first page is returned.
    shared->leave = [&] {
        shared->away = true;
        core::TagChange change;
        change.fullPath = "[default]T";
        change.value = 2.0;
        change.quality = core::TagQuality::Good;
        change.timestamp = kMorning + 100 * kSecond;
        change.historyConnection = "default";
        history.onTagChange(change.event());
        history.flush();
    };

    // One two-hour bucket spans the whole range. The connection's first value is 1.0 at second 0
    // and the buffer's is 2.0 at second 100, so rows mixed from both would give 1.0.
    const TagHistorySpec spec = parseTagHistorySource(R"({"tags":["[default]T"],"interval":"2h","aggregate":"first"})");
    ASSERT_TRUE(spec.ok);
    ReportQueryEnvironment environment;
    environment.historian = &history;
    RenderBudget budget;
    const ReportRows table =
        fetchTagHistoryRows(environment, "h", spec, kMorning, kMorning + 2 * 3600 * kSecond, budget);
    // These two show that the connection was lost during the read and that the change reached the
    // buffer; the value checked below means little without them.
    ASSERT_TRUE(shared->away);
    ASSERT_TRUE(buffer->hasBufferedRows("default"));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0]["[default]T"], 2.0) << "the bucket's first came from the connection's table";
    // Only the read the table holds counts against the run: the one dropped is given back.
    EXPECT_EQ(budget.limits().maxHistorySamples - budget.historySamplesLeft(), 1u);
    history.stop();
}

// A tag's read that begins while a replay drains the buffer counts every row once: the rows the replay
// already stored in the connection are still read.
TEST(TagHistoryRows, AReadThatBeginsDuringADrainCountsEveryRowOnce) {
    test::TempDir dir;
    constexpr int kRows = 5020;  // the replay stores 5000 rows a batch and is held on the rest
    using historian::test::HeldReplaySqlite;
    auto hold = std::make_shared<HeldReplaySqlite::Hold>();
    // Calls release on every way out, including the early return of a failed ASSERT. On the normal
    // path it follows the call made in the body, so release has to accept being called twice.
    struct Release {
        HeldReplaySqlite::Hold& hold;
        ~Release() { hold.release(); }
    } release{*hold};
    auto registry = std::make_unique<historian::DatabaseConnectionRegistry>(
        std::make_unique<historian::SqliteBackend>(dir / "buffer.db"), 3600000);
    registry->addConnection("default", std::make_unique<HeldReplaySqlite>(dir / "history.db", hold));
    auto* reg = registry.get();
    historian::HistorianOptions options;
    options.flushIntervalMs = 3600000;
    historian::Historian history(std::move(registry), options);
    ASSERT_TRUE(history.start());
    std::vector<historian::HistorySample> samples;
    for (int i = 0; i < kRows; ++i)
        samples.push_back({"[default]T", core::TagValue(1.0), core::TagQuality::Good, kMorning + i * kSecond, ""});
    // Written straight to the buffer under the connection's name, as rows wait there while that
    // connection is out.
    ASSERT_TRUE(reg->sharedBuffer().storeTagged(samples, "default"));
    {
        std::unique_lock lock(hold->mutex);
        hold->away = false;
    }
    // Called once away is false and the mutex is free again, so the reconnect it prompts can find
    // the connection back.
    reg->wakeReconnect();
    {
        std::unique_lock lock(hold->mutex);
        // The predicate also covers a replay that was held before this wait began. The minute is
        // only an upper bound.
        ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold->held; }));
    }

    const TagHistorySpec spec = parseTagHistorySource(R"({"tags":["[default]T"],"interval":"2h","aggregate":"count"})");
    ASSERT_TRUE(spec.ok);
    ReportQueryEnvironment environment;
    environment.historian = &history;
    // Each call has its own budget, so the first read takes nothing from the second. A table of
    // any size but one row gives JSON null, which fails the comparison with 5020.
    const auto count = [&] {
        RenderBudget budget;
        const ReportRows table =
            fetchTagHistoryRows(environment, "h", spec, kMorning, kMorning + 2 * 3600 * kSecond, budget);
        return table.size() == 1 ? table[0]["[default]T"] : json();
    };
    // Read while the replay is still held, with a full batch of 5000 in the connection and 20 rows
    // yet to be stored. A row counted in both places would push the result above 5020.
    EXPECT_EQ(count(), double(kRows)) << "rows the replay stored before the read began were missed";
    hold->release();
    // Once the drain is over the buffer holds nothing for this connection, so the same count has
    // to come from the connection alone.
    ASSERT_TRUE(reg->waitCaughtUp(std::chrono::seconds(60)));
    EXPECT_FALSE(reg->sharedBuffer().hasBufferedRows("default"));
    EXPECT_EQ(count(), double(kRows));
    history.stop();
}

// A named query on a history connection ends at the byte cap while its rows are read, with the notice
// the default connection gives: 1 MiB a row, the 64th would pass 64 MiB, and past the seventieth abs()
// overflows, which a read that went on would fail on.
TEST(ReportQuerySources, LongTextsOnAConnectionEndAtTheByteCapAndSaySo) {
    test::TempDir dir;
    auto registry = std::make_unique<historian::DatabaseConnectionRegistry>(
        std::make_unique<historian::SqliteBackend>(dir / "buffer.db"), 60000);
    registry->addConnection("hist", std::make_unique<historian::SqliteBackend>(dir / "hist.db"));
    historian::HistorianOptions options;
    options.flushIntervalMs = 3600000;
    historian::Historian history(std::move(registry), options);
    ASSERT_TRUE(history.start());
    ReportQueryEnvironment environment;
    environment.historian = &history;
    ReportDataContext context;
    // The hex of 524288 zero bytes is 1048576 digits, which makes the 1 MiB text of rows 1 to 70.
    const json query = {{"name", "wide"},
                        {"database", "hist"},
                        {"sql", "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 100) SELECT n, "
                                "CASE WHEN n <= 70 THEN replace(hex(zeroblob(524288)), '0', 'x') ELSE "
                                "abs(-9223372036854775807 - 1) END AS t FROM c"}};
    const ReportRows rows = runNamedQuerySource("wide", query, context, environment);
    // The row that would pass the cap is dropped whole, not shortened, so the last row kept is n =
    // 63.
    ASSERT_EQ(rows.size(), 63u);
    EXPECT_EQ(rows.back()["n"], 63);
    // The cut is reported as a notice on the context's budget, not as an exception, and the rows
    // already read are kept.
    EXPECT_EQ(context.budget().notices(), std::vector<std::string>{"Data source 'wide' was cut at 64 MiB after 63 rows"});
    history.stop();
}

TEST(ReportQuerySources, OnlyTheHistorianConnectionIsRead) {
    ReportData definition;
    definition.dataSources.push_back(ReportDataSourceDef{});
    definition.dataSources.back().name = "A";
    definition.dataSources.back().type = "query";
    definition.dataSources.back().connectionName = "";
    EXPECT_EQ(unsupportedQueryConnection(definition), "");
    definition.dataSources.back().connectionName = "historian";
    EXPECT_EQ(unsupportedQueryConnection(definition), "");
    // The same data source is changed in place between the calls. The refusal names both the
    // source, A, and the connection, plant.
    definition.dataSources.back().connectionName = "plant";
    EXPECT_EQ(unsupportedQueryConnection(definition),
              "Data source 'A' uses unsupported connection 'plant' \u2014 only 'historian' is supported");
}

}  // namespace
}  // namespace ostrel::reporting
