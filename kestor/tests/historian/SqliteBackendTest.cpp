/*
 * Runs the SQLite history store against real files in temporary directories, from schema creation
 * to the buffer kept for other connections. Most tests share a fixture that opens a fresh store,
 * write samples through it and read them back through its query methods. Some also open the same
 * file with a plain SQLite connection, to see rows that the store's own methods do not return.
 * Times are given in whole seconds and scaled to ticks, because the store keeps whole seconds and
 * several tests depend on samples that share one.
 */
#include <cmath>
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "BoundedReads.h"
#include "Ticks.h"
#include "historian/SqliteBackend.h"
#include "support/LogCapture.h"
#include "support/Process.h"
#include "support/TestFiles.h"

using namespace ostrel::historian;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;

using ostrel::historian::test::S;

namespace {


// `seconds` is scaled by S, so 10 becomes ten seconds in ticks; two calls with the same number
// give samples that tie on time.
HistorySample sample(const std::string& path, TagValue v, std::int64_t seconds, TagQuality q = TagQuality::Good,
                     const std::string& conn = "default") {
    return HistorySample{path, std::move(v), q, seconds * S, conn};
}

// `dir` is declared before `db`, so the store is destroyed first and its file is closed before the
// directory is removed. Swapping them would also build `db` from a directory that does not exist
// yet.
class SqliteBackendTest : public ::testing::Test {
protected:
    ostrel::test::TempDir dir;
    SqliteBackend db{dir / "h.db"};
    void SetUp() override { ASSERT_TRUE(db.open()); }
};

}  // namespace

// Past the twentieth row abs() overflows: a read that went on past its budget would fail on it.
TEST_F(SqliteBackendTest, AReadEndsAtItsByteBudgetBeforeTheRowsPastIt) {
    // Each of the first twenty rows carries 100,000 characters, as hex() writes two for each of
    // the 50,000 zero bytes. Row 21 asks for the absolute value of the lowest 64-bit integer,
    // which SQLite reports as an error.
    ostrel::historian::test::expectReadsEndAtTheirByteBudget(
        db, "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 500) SELECT n, CASE WHEN n <= 20 "
            "THEN replace(hex(zeroblob(50000)), '0', 'x') ELSE abs(-9223372036854775807 - 1) END AS t FROM c");
}

// The inner block closes the first store and its log capture, so the second open meets a finished
// file and its log starts empty.
TEST(SqliteBackendSchema, NewFileReachesVersionThreeOnce) {
    ostrel::test::TempDir dir;
    {
        LogCapture log;
        SqliteBackend db(dir / "h.db");
        ASSERT_TRUE(db.open());
        EXPECT_TRUE(log.has("info [SqliteBackend] Schema upgraded from v0 to v3"));
        EXPECT_EQ(log.countContaining("[SqliteBackend] Migration v"), 3);
    }
    LogCapture log;
    SqliteBackend again(dir / "h.db");
    ASSERT_TRUE(again.open());
    EXPECT_EQ(log.countContaining("Migration"), 0);
    SQLite::Database check(dir / "h.db");
    EXPECT_EQ(check.execAndGet("SELECT MAX(version) FROM schema_version").getInt(), 3);
    // The highest version alone would also be 3 if one row were overwritten at each step; the
    // count shows that each migration left its own row, and that reopening added none.
    EXPECT_EQ(check.execAndGet("SELECT COUNT(*) FROM schema_version").getInt(), 3);
}

TEST_F(SqliteBackendTest, StoresAndReadsWholeSecondsInInsertionOrder) {
    const std::vector<HistorySample> batch{sample("[default]a", TagValue(1.5), 10), sample("[default]a", TagValue(2.5), 10),
                                           sample("[default]a", TagValue(std::string("x")), 20),
                                           sample("[default]b", TagValue(true), 15)};
    db.store(batch);
    // The lower bound of 10 s and 7 ticks becomes 10 s; compared as given, it would lose both
    // samples stored at 10 s.
    EXPECT_EQ(db.queryRange("[default]a", 10 * S + 7, 19 * S, "").size(), 2u);  // bounds truncate to whole seconds
    auto rows = db.queryRange("[default]a", 10 * S, 20 * S, "");
    ASSERT_EQ(rows.size(), 3u);
    // Both rows carry second 10, so time cannot order them: 1.5 comes first because it was stored
    // first.
    EXPECT_EQ(std::get<double>(rows[0].value), 1.5);
    EXPECT_EQ(std::get<double>(rows[1].value), 2.5);
    EXPECT_EQ(rows[2].timestamp, 20 * S);
    EXPECT_EQ(db.queryRange("[default]a", 0, 100 * S, "", 1).size(), 1u);  // the cap goes into the read
    EXPECT_EQ(std::get<std::string>(db.queryLatest("[default]a", "")->value), "x");
    // Strictly before 20 s, so "x" at 20 s is left out; of the two samples tied at 10 s the one
    // stored later wins.
    EXPECT_EQ(std::get<double>(db.queryPreceding("[default]a", 20 * S, "")->value), 2.5);
    EXPECT_EQ(db.getAllPaths(""), (std::vector<std::string>{"[default]a", "[default]b"}));
}

TEST_F(SqliteBackendTest, AggregatesPerBucketInTheDatabase) {
    db.store(std::vector<HistorySample>{
        sample("t", TagValue(10.0), 0), sample("t", TagValue(9.0), 0), sample("t", TagValue(4.0), 4),
        sample("t", TagValue(7.0), 5, TagQuality::Bad), sample("t", TagValue(std::string("s")), 6),
        sample("t", TagValue(std::nan("")), 7), sample("t", TagValue(std::int32_t{3}), 9)});
    // Nine seconds in three buckets gives a width of 3 s. The text at 6 s and the NaN at 7 s are
    // not numbers, so [6,9) yields no bucket at all and the result has gaps rather than empty
    // entries.
    const auto b = db.queryAggregated("t", 0, 9 * S, 3, "");
    ASSERT_EQ(b.size(), 3u);  // [0,3) [3,6) and the end second's extra bucket; [6,9) holds no number
    EXPECT_EQ(b[0].count, 2);
    EXPECT_EQ(*b[0].min, 9.0);
    EXPECT_EQ(*b[0].first, 10.0);  // same second: the lower text sorts first
    // The bad 7.0 at 5 s is counted in badCount only; were it part of the average, the result
    // would be 5.5 instead of 4.
    EXPECT_EQ(b[1].count, 1);
    EXPECT_EQ(b[1].badCount, 1);
    EXPECT_EQ(*b[1].avg, 4.0);
    // The sample at 9 s sits on the end of the range, which is included: 9 / 3 gives bucket 3, one
    // past the three asked for.
    EXPECT_EQ(b[2].timestamp, 9 * S);
    EXPECT_EQ(*b[2].last, 3.0);

    db.store(std::vector<HistorySample>{sample("bad", TagValue(1.0), 1, TagQuality::Bad)});
    // Bad samples alone do produce a bucket, unlike text or NaN: it has a count of 0, no min, and
    // Bad quality, so a caller must check the optional values before reading them.
    const auto bad = db.queryAggregated("bad", 0, 9 * S, 1, "");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].quality, TagQuality::Bad);
    EXPECT_EQ(bad[0].count, 0);
    EXPECT_FALSE(bad[0].min);
}

TEST_F(SqliteBackendTest, PagesByCursorAndPrunesInBatches) {
    db.store(std::vector<HistorySample>{sample("p", TagValue(1.0), 5), sample("p", TagValue(2.0), 5),
                                        sample("p", TagValue(3.0), 5)});
    // All three samples share second 5 and the page holds two, so the page boundary falls inside a
    // tie. A cursor holding only the time would repeat or skip rows there.
    auto page = db.queryRangePage("p", 0, 10 * S, HistoryCursor{0, -1}, 2, "");
    EXPECT_EQ(page.samples.size(), 2u);
    EXPECT_TRUE(page.hasMore);
    page = db.queryRangePage("p", 0, 10 * S, page.cursor, 2, "");
    ASSERT_EQ(page.samples.size(), 1u);
    EXPECT_EQ(std::get<double>(page.samples[0].value), 3.0);
    EXPECT_FALSE(page.hasMore);

    // Old rows behind newer low ids: only the scanning pass finds them.
    db.store(std::vector<HistorySample>{sample("q", TagValue(1.0), 1), sample("q", TagValue(1.0), 2)});
    // The cutoff is 4 s and the batch 2. The rows at 5 s were stored first and are not expired, so
    // the first pass removes nothing; the scan then removes those at 1 s and 2 s.
    EXPECT_EQ(db.pruneExpiredBatch(4 * S, 2, false), 0);
    EXPECT_EQ(db.pruneExpiredBatch(4 * S, 2, true), 2);
    EXPECT_TRUE(db.queryRange("q", 0, 10 * S, "").empty());
}

TEST_F(SqliteBackendTest, GuardsRefuseWritesHiddenBehindReads) {
    db.store(std::vector<HistorySample>{sample("g", TagValue(1.0), 1)});
    // The second and third statements open with an allowed keyword, so looking at the first word
    // alone would let them through.
    const std::pair<const char*, const char*> refused[] = {
        {"DELETE FROM tag_history", "runQuery is restricted to SELECT/WITH statements; got 'DELETE'"},
        {"WITH x AS (SELECT 1) DELETE FROM tag_history", "runQuery is restricted to SELECT/WITH statements"},
        {"SELECT * INTO copy FROM tag_history", "runQuery is restricted to SELECT/WITH statements; got 'SELECT'"},
    };
    for (const auto& [sql, message] : refused)
        EXPECT_NE(ostrel::test::errorOf([&] { db.runQuery(sql); }).find(message), std::string::npos) << sql;
    // The stored row is still there, so no refused statement was run before its error was raised.
    EXPECT_EQ(db.queryRange("g", 0, 10 * S, "").size(), 1u);

    // The whole text is compared here: the keyword is named in upper case even when written in
    // lower case.
    EXPECT_EQ(ostrel::test::errorOf([&] { db.runNonQuery("select 1"); }),
              "runNonQuery is restricted to INSERT/UPDATE/DELETE; got 'SELECT'");
    const auto rows = db.runQuery("SELECT tag_path, quality FROM tag_history WHERE tag_path = :p", {{"p", "g"}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("quality"), 0);
    EXPECT_EQ(db.runNonQuery("UPDATE tag_history SET quality = :q WHERE tag_path = :p", {{"q", 2}, {"p", "g"}}), 1);
}

TEST_F(SqliteBackendTest, BufferPagesDeadLettersAndInDoubtBatches) {
    const std::vector<HistorySample> batch{sample("a", TagValue(1.0), 1), sample("b", TagValue(2.0), 2),
                                           sample("c", TagValue(3.0), 3)};
    // Only this batch is given an id, and that is what later lists it as in doubt; the same
    // samples stored for "other" have none.
    ASSERT_TRUE(db.storeTagged(batch, "plant", "batch-1"));
    ASSERT_TRUE(db.storeTagged(batch, "other"));
    auto page = db.readBufferPage("plant", 0, 10);
    ASSERT_EQ(page.rowsRead, 3);
    // The samples were made for connection "default" but come back under the name they were
    // buffered for.
    EXPECT_EQ(page.samples[0].connectionName, "plant");
    // The id range includes both ends, so giving the same id twice moves just the middle row.
    db.deadLetterBufferRows("plant", page.ids[1], page.ids[1], "too long", 5);
    SQLite::Database check(dir / "h.db");
    EXPECT_EQ(check.execAndGet("SELECT attempts FROM dead_letter").getInt(), 5);
    EXPECT_EQ(check.execAndGet("SELECT error FROM dead_letter").getString(), "too long");

    const auto doubts = db.inDoubtBatches("plant");
    // The batch stays in doubt although one of its rows has gone to the dead letters.
    ASSERT_EQ(doubts.size(), 1u);
    EXPECT_EQ(doubts[0].batchId, "batch-1");
    db.settleInDoubt("plant", doubts[0], true);  // it reached the server: the copy goes
    EXPECT_FALSE(db.hasBufferedRows("plant"));
    EXPECT_TRUE(db.inDoubtBatches("plant").empty());
    // Settling is confined to one connection: "other" holds samples with the same paths and times
    // and keeps them.
    EXPECT_TRUE(db.hasBufferedRows("other"));
    EXPECT_EQ(db.readBufferPage("plant", 0, 10).rowsRead, 0);
}
