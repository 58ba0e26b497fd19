#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include "Ticks.h"
#include "FakeBackend.h"
#include "HeldReplaySqlite.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "historian/HistorianFactory.h"
#include "historian/SqliteBackend.h"
#include "support/AnswerInChild.h"
#include "support/LogCapture.h"
#include "support/Process.h"
#include "support/TestFiles.h"

using namespace ostrel::historian;
using ostrel::core::HistoryRoutingChange;
using ostrel::core::TagChange;
using ostrel::core::TagQuality;
using ostrel::core::TagSample;
using ostrel::core::TagValue;

using ostrel::historian::test::HeldReplaySqlite;
using ostrel::historian::test::S;

namespace {


TagChange change(const std::string& path, double v, std::int64_t ticks, const std::string& conn = "default") {
    TagChange e;
    e.fullPath = path;
    e.value = v;
    e.quality = TagQuality::Good;
    e.timestamp = ticks;
    e.historyConnection = conn;
    return e;
}

// A history connection on SQLite that notes the most rows one raw read handed back.
class CountingSqlite : public SqliteBackend {
public:
    CountingSqlite(std::string path, std::shared_ptr<std::atomic<std::size_t>> most)
        : SqliteBackend(std::move(path)), most_(std::move(most)) {}
    std::unique_ptr<IHistorianBackend> makeReader() const override {
        return std::make_unique<CountingSqlite>(target(), most_);
    }
    std::vector<HistorySample> queryRange(const std::string& tagPath, std::int64_t start, std::int64_t end,
                                          const std::string& connectionName, std::size_t limit) override {
        auto rows = SqliteBackend::queryRange(tagPath, start, end, connectionName, limit);
        note(rows.size());
        return rows;
    }
    HistoryPage queryRangePage(const std::string& tagPath, std::int64_t start, std::int64_t end, HistoryCursor cursor,
                               std::uint64_t limit, const std::string& connectionName) override {
        auto page = SqliteBackend::queryRangePage(tagPath, start, end, cursor, limit, connectionName);
        note(page.samples.size());
        return page;
    }

private:
    void note(std::size_t rows) const {
        auto seen = most_->load();
        while (rows > seen && !most_->compare_exchange_weak(seen, rows)) {
        }
    }
    std::shared_ptr<std::atomic<std::size_t>> most_;
};

// A buffer on SQLite whose paged reads throw while `fails` is above zero, one a read.
class FailingPagesSqlite : public SqliteBackend {
public:
    FailingPagesSqlite(std::string path, std::shared_ptr<std::atomic<int>> fails)
        : SqliteBackend(std::move(path)), fails_(std::move(fails)) {}
    std::unique_ptr<IHistorianBackend> makeReader() const override {
        return std::make_unique<FailingPagesSqlite>(target(), fails_);
    }
    HistoryPage queryRangePage(const std::string& tagPath, std::int64_t start, std::int64_t end, HistoryCursor cursor,
                               std::uint64_t limit, const std::string& connectionName) override {
        if (fails_->fetch_sub(1) > 0) throw std::runtime_error("database is locked");
        return SqliteBackend::queryRangePage(tagPath, start, end, cursor, limit, connectionName);
    }

private:
    std::shared_ptr<std::atomic<int>> fails_;
};

// A buffer on SQLite that makes no read connection of its own: reads use the buffer itself, after a
// warning that the reader could not be made.
class NoReaderSqlite : public SqliteBackend {
public:
    using SqliteBackend::SqliteBackend;
    std::unique_ptr<IHistorianBackend> makeReader() const override { throw std::runtime_error("no reader here"); }
};

// A history connection on SQLite the test can take away: its stores fail, and it does not come
// back while away.
class AwaySqlite : public SqliteBackend {
public:
    AwaySqlite(std::string path, std::shared_ptr<std::atomic<bool>> away)
        : SqliteBackend(std::move(path)), away_(std::move(away)) {}
    std::unique_ptr<IHistorianBackend> makeReader() const override {
        return std::make_unique<AwaySqlite>(target(), away_);
    }
    bool open() override { return !*away_ && SqliteBackend::open(); }
    bool reconnect() override { return !*away_ && SqliteBackend::reconnect(); }
    void storeBatch(std::span<const HistorySample> samples, std::string_view batchId) override {
        if (*away_) throw std::runtime_error("the server went away");
        SqliteBackend::storeBatch(samples, batchId);
    }

private:
    std::shared_ptr<std::atomic<bool>> away_;
};

// Runs a step in the logging thread when a line holding `text` is first logged: a way into the
// gap between two steps of a read that logs between them. Restores the logger after.
class OnLogLine : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    OnLogLine(std::string text, std::function<void()> step) : text_(std::move(text)), step_(std::move(step)) {}
    static std::shared_ptr<spdlog::logger> install(const std::shared_ptr<OnLogLine>& sink) {
        auto previous = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("on-line", sink);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
        return previous;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view line(msg.payload.data(), msg.payload.size());
        if (line.find(text_) != std::string_view::npos && !done_.exchange(true)) step_();
    }
    void flush_() override {}

private:
    std::string text_;
    std::function<void()> step_;
    std::atomic<bool> done_{false};
};

class HistorianTest : public ::testing::Test {
protected:
    ostrel::test::TempDir dir;
    std::unique_ptr<Historian> historian;
    DatabaseConnectionRegistry* registry = nullptr;

    void make(HistorianOptions options = {}) {
        auto reg = std::make_unique<DatabaseConnectionRegistry>(std::make_unique<SqliteBackend>(dir / "buffer.db"),
                                                                60000);
        reg->addConnection("default", std::make_unique<SqliteBackend>(dir / "history.db"));
        registry = reg.get();
        options.flushIntervalMs = 3600000;  // the tests flush by hand
        historian = std::make_unique<Historian>(std::move(reg), options);
        ASSERT_TRUE(historian->start());
    }
    std::vector<HistorySample> rows(const std::string& path) {
        return historian->queryRange("default", path, 0, INT64_MAX / 2);
    }
};

}  // namespace

TEST_F(HistorianTest, RecordsHistorizedChangesAndKeepsTheLastValueAtStop) {
    make();
    const std::int64_t t = 1'700'000'000 * S;
    historian->onTagChange(change("[default]a", 1, t).event());
    auto commanded = change("[default]a", 99, t + S);
    commanded.commanded = true;
    historian->onTagChange(commanded.event());
    historian->onTagChange(change("[default]b", 5, t, "").event());  // not historized
    auto qualityOnly = change("[default]a", 1, t + 2 * S);
    qualityOnly.quality = TagQuality::Bad;
    qualityOnly.qualityOnly = true;
    historian->onTagChange(qualityOnly.event());
    historian->flush();
    historian->onTagChange(change("[default]a", 3, t + 3 * S).event());
    historian->stop();  // the last value is flushed before the registry closes

    SqliteBackend check(dir / "history.db");
    ASSERT_TRUE(check.open());
    const auto a = check.queryRange("[default]a", 0, INT64_MAX / 2, "");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1].quality, TagQuality::Bad);
    EXPECT_EQ(std::get<double>(a[2].value), 3.0);
    EXPECT_TRUE(check.queryRange("[default]b", 0, INT64_MAX / 2, "").empty());
}

TEST_F(HistorianTest, SamplesAboveTheHighWaterMarkGoToTheLocalBufferAndArriveInOrder) {
    HistorianOptions options;
    options.bufferCapacity = 1000;
    options.highWaterMark = 10;
    make(options);  // no flush before the one below
    LogCapture log;
    for (int i = 0; i < 300; ++i) historian->onTagChange(change("[default]a", i, (1000 + i) * S).event());
    // The spill thread moves them once it runs, which a loaded host may put off until after the
    // loop: the flush waits for that, or it would take them all itself.
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (log.countContaining("went to the local buffer") == 0 && std::chrono::steady_clock::now() < due)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    historian->flush();
    ASSERT_TRUE(registry->waitCaughtUp(std::chrono::seconds(20)));
    const auto a = rows("[default]a");
    ASSERT_EQ(a.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(std::get<double>(a[static_cast<std::size_t>(i)].value), i);
    EXPECT_GE(log.countContaining("went to the local buffer"), 1);
    EXPECT_EQ(log.countContaining("dropping oldest"), 0);
    EXPECT_FALSE(registry->sharedBuffer().hasBufferedRows("default"));
}

TEST_F(HistorianTest, FlushIntervalIsClamped) {
    make();
    historian->setFlushIntervalMs(10);
    EXPECT_EQ(historian->flushIntervalMs(), 50);
    historian->setFlushIntervalMs(5000000);
    EXPECT_EQ(historian->flushIntervalMs(), 3600000);
}

TEST_F(HistorianTest, InitialSamplesOnlyForGoodOrStaleNewValues) {
    make();
    auto routed = [](const std::string& path, double v, TagQuality q) {
        HistoryRoutingChange c;
        c.fullPath = path;
        c.connection = "default";
        c.becameHistorized = true;
        c.sample = TagSample{TagValue(v), q, 0};
        return c;
    };
    historian->onRoutingChange(routed("[default]good", 1, TagQuality::Good));
    historian->onRoutingChange(routed("[default]bad", 1, TagQuality::Bad));
    historian->stop();  // handles every pending seed
    SqliteBackend check(dir / "history.db");
    ASSERT_TRUE(check.open());
    EXPECT_EQ(check.queryRange("[default]good", 0, INT64_MAX / 2, "").size(), 1u);
    EXPECT_TRUE(check.queryRange("[default]bad", 0, INT64_MAX / 2, "").empty());

    // The same value again within its interval writes nothing.
    historian.reset();
    make();
    historian->onRoutingChange(routed("[default]good", 1, TagQuality::Good));
    historian->stop();
    EXPECT_EQ(check.queryRange("[default]good", 0, INT64_MAX / 2, "").size(), 1u);
}

TEST_F(HistorianTest, BatchNobodyTookIsKeptForTheNextFlush) {
    auto state = std::make_shared<ostrel::historian::test::FakeState>();
    auto reg = std::make_unique<DatabaseConnectionRegistry>(std::make_unique<SqliteBackend>(dir / "buffer.db"), 60000);
    reg->addConnection("plant", std::make_unique<ostrel::historian::test::FakeBackend>(state));
    registry = reg.get();
    HistorianOptions options;
    options.flushIntervalMs = 3600000;
    historian = std::make_unique<Historian>(std::move(reg), options);
    ASSERT_TRUE(historian->start());
    state->reachable = false;
    registry->sharedBuffer().close();  // the local buffer fails too
    historian->onTagChange(change("[default]a", 1, 1000 * S, "plant").event());
    historian->flush();
    EXPECT_EQ(historian->bufferedCount(), 1u);
    ASSERT_TRUE(registry->sharedBuffer().open());
    historian->flush();
    EXPECT_EQ(historian->bufferedCount(), 0u);
    EXPECT_TRUE(registry->sharedBuffer().hasBufferedRows("plant"));
}

TEST_F(HistorianTest, RetentionPrunesByTheProvidersHours) {
    make();
    const std::int64_t now = ostrel::core::nowTicks();
    historian->onTagChange(change("[default]a", 1, now - 48 * 3600 * S).event());
    historian->onTagChange(change("[default]a", 2, now).event());
    historian->flush();
    historian->setRetentionProvider([] { return std::optional<std::int32_t>(24); });
    historian->setFlushIntervalMs(50);  // a cycle runs at once, retention included
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rows("[default]a").size() != 1 && std::chrono::steady_clock::now() < due)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rows("[default]a").size(), 1u);
    EXPECT_EQ(historian->retentionHours(), 24);
}

// A tag recorded under both spellings, merged in one bucket as wide as the range: the bucket's
// first and last come from the spelling that holds them, and its raw rows are read a page at a
// time, not all at once (a client's one bucket over years would hold them all in memory).
TEST_F(HistorianTest, AMergedWideBucketReadsItsRawRowsAPageAtATime) {
    constexpr int kRows = 12000;
    {
        SqliteBackend writer(dir / "history.db");
        ASSERT_TRUE(writer.open());
        std::vector<HistorySample> rows;
        for (int i = 0; i < kRows; ++i) {
            rows.push_back({"[default]t", TagValue(1.0), TagQuality::Good, (1000 + i) * S, ""});
            rows.push_back({"[DEFAULT]t", TagValue(2.0), TagQuality::Good, (1000 + kRows / 2 + i) * S, ""});
        }
        writer.store(rows);
    }
    auto most = std::make_shared<std::atomic<std::size_t>>(0);
    auto reg = std::make_unique<DatabaseConnectionRegistry>(std::make_unique<SqliteBackend>(dir / "buffer.db"), 60000);
    reg->addConnection("default", std::make_unique<CountingSqlite>(dir / "history.db", most));
    HistorianOptions options;
    options.flushIntervalMs = 3600000;
    historian = std::make_unique<Historian>(std::move(reg), options);
    ASSERT_TRUE(historian->start());

    const auto buckets = historian->queryAggregated("default", "[default]t", 1000 * S, (1000 + 2 * kRows) * S, 1,
                                                    AggregateMode::Avg, HistoryQueryLimits{});
    ASSERT_EQ(buckets.size(), 1u);
    EXPECT_EQ(buckets[0].count, 2 * kRows);
    EXPECT_EQ(buckets[0].first, 1.0);
    EXPECT_EQ(buckets[0].last, 2.0);
    EXPECT_GT(most->load(), 0u);
    EXPECT_LT(most->load(), static_cast<std::size_t>(kRows)) << "a spelling's raw rows were read at once";
}

// A paged read whose connection goes away between two pages goes on in the buffer from the
// range's start: the row id it had reached in the connection's table means nothing there.
TEST_F(HistorianTest, APagedReadThatMovesToTheBufferStartsTheRangeAgainThere) {
    {
        SqliteBackend writer(dir / "history.db");
        ASSERT_TRUE(writer.open());
        std::vector<HistorySample> rows;
        for (int i = 0; i < 10; ++i) rows.push_back({"[default]t", TagValue(1.0), TagQuality::Good, (1000 + i) * S, ""});
        writer.store(rows);
    }
    auto away = std::make_shared<std::atomic<bool>>(false);
    auto reg = std::make_unique<DatabaseConnectionRegistry>(std::make_unique<SqliteBackend>(dir / "buffer.db"), 60000);
    reg->addConnection("default", std::make_unique<AwaySqlite>(dir / "history.db", away));
    registry = reg.get();
    HistorianOptions options;
    options.flushIntervalMs = 3600000;
    historian = std::make_unique<Historian>(std::move(reg), options);
    ASSERT_TRUE(historian->start());
    const auto page = [&](HistoryCursor cursor) {
        return historian->queryRangePage("default", "[default]t", 1000 * S, 2000 * S, cursor, 4);
    };

    const auto first = page({1000, -1});
    ASSERT_EQ(first.samples.size(), 4u);
    EXPECT_FALSE(first.restarted);
    EXPECT_TRUE(first.hasMore);

    // Away: the buffer takes 1001..1008 s, under row ids of its own.
    *away = true;
    historian->onTagChange(change("[default]t", 2.0, 1001 * S).event());
    historian->flush();
    ASSERT_TRUE(registry->sharedBuffer().hasBufferedRows("default"));
    std::vector<HistorySample> buffered;
    for (int i = 2; i <= 8; ++i)
        buffered.push_back({"[default]t", TagValue(1.0 + i), TagQuality::Good, (1000 + i) * S, ""});
    ASSERT_TRUE(registry->sharedBuffer().storeTagged(buffered, "default"));

    auto next = page(first.cursor);
    EXPECT_TRUE(next.restarted) << "the scan went on in the buffer from the connection's row id";
    std::vector<std::int64_t> seconds;
    for (;;) {
        for (const auto& sample : next.samples) seconds.push_back(sample.timestamp / S);
        if (!next.hasMore) break;
        next = page(next.cursor);
        ASSERT_FALSE(next.restarted);
    }
    EXPECT_EQ(seconds, (std::vector<std::int64_t>{1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008}));
}

// A paged read of the buffer that a replay drains under it holds the buffer's rows for its scan: the
// replay leaves the rows it stored there until the read ends, so the read gives every row once without
// failing or waiting on the replay, and the connection gets each row once.
TEST_F(HistorianTest, APagedReadOfTheBufferWhileItDrainsGivesEveryRowOnce) {
    constexpr int kRows = 5020;  // the replay moves 5000 rows a batch
    auto hold = std::make_shared<HeldReplaySqlite::Hold>();
    struct Release {
        HeldReplaySqlite::Hold& hold;
        ~Release() { hold.release(); }
    } release{*hold};
    DatabaseConnectionRegistry reg(std::make_unique<SqliteBackend>(dir / "buffer.db"), 3600000);
    reg.addConnection("default", std::make_unique<HeldReplaySqlite>(dir / "history.db", hold));
    reg.start();
    std::vector<HistorySample> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({"[default]t", TagValue(double(i)), TagQuality::Good, (1000 + i) * S, ""});
    ASSERT_TRUE(reg.sharedBuffer().storeTagged(rows, "default"));
    const auto page = [&](HistoryCursor cursor) {
        return reg.queryRangePage("default", "[default]t", 1000 * S, 9000 * S, cursor, 500);
    };
    const auto first = page({1000, -1});
    ASSERT_EQ(first.samples.size(), 500u);
    ASSERT_TRUE(first.hasMore);

    // Back: the replay stores and drops the first 5000 buffered rows, then waits on the rest.
    {
        std::unique_lock lock(hold->mutex);
        hold->away = false;
    }
    reg.wakeReconnect();
    {
        std::unique_lock lock(hold->mutex);
        ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold->held; }));
    }
    ASSERT_TRUE(reg.sharedBuffer().hasBufferedRows("default"));

    LogCapture log;
    struct Read {
        std::vector<std::int64_t> seconds;
        int restarts = 0;
        bool failed = false;
    };
    const auto readFrom = [&](const HistoryPage& from) {
        Read read;
        for (const auto& sample : from.samples) read.seconds.push_back(sample.timestamp / S);
        auto lease = from.cursor.lease;
        for (auto next = page(from.cursor); from.hasMore; next = page(next.cursor)) {
            if (next.restarted) {
                ++read.restarts;
                read.seconds.clear();
            }
            for (const auto& sample : next.samples) read.seconds.push_back(sample.timestamp / S);
            read.failed = next.failed;
            lease = next.cursor.lease;
            if (!next.hasMore || next.failed) break;
        }
        reg.endScan("default", lease);
        return read;
    };
    std::vector<std::int64_t> expected;
    for (int i = 0; i < kRows; ++i) expected.push_back(1000 + i);

    // The read ends while the replay is still held: it never waits on the replay.
    auto rest = std::async(std::launch::async, [&] { return readFrom(first); });
    const bool endedWhileHeld = rest.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    hold->release();
    ASSERT_TRUE(endedWhileHeld) << "the read waited for the replay";
    const auto during = rest.get();
    EXPECT_FALSE(during.failed);
    EXPECT_EQ(log.countContaining("the buffer is being replayed"), 0);
    EXPECT_EQ(during.restarts, 0);
    EXPECT_EQ(during.seconds, expected) << "rows the replay moved ahead of the cursor were missed";

    // Once the read has ended the replay takes its rows out of the buffer and ends; the connection has
    // every row once.
    ASSERT_TRUE(reg.waitCaughtUp(std::chrono::seconds(60)));
    EXPECT_FALSE(reg.sharedBuffer().hasBufferedRows("default"));
    const auto after = readFrom(page({1000, -1}));
    EXPECT_FALSE(after.failed);
    EXPECT_EQ(after.seconds, expected);
    reg.stop();
}

namespace {

// What a time-weighted read gives, bucket by bucket, in a form tests compare.
using TimeWeighted = std::vector<std::tuple<std::int64_t, std::int64_t, std::optional<double>, std::optional<double>, double>>;
TimeWeighted timeWeighted(const std::vector<HistoryBucket>& buckets) {
    TimeWeighted out;
    for (const auto& b : buckets) out.emplace_back(b.timestamp, b.count, b.timeWeightedAvg, b.integral, b.coveredSeconds);
    return out;
}

}  // namespace

// A time-weighted read of the buffer that a replay drains under it holds the buffer's rows for its scan,
// as a paged read does: the replay leaves the rows it stored there until the read ends, so the buckets
// are those of a read with no replay.
TEST_F(HistorianTest, ATimeWeightedReadOfTheBufferWhileItDrainsSeesEveryRowOnce) {
    constexpr int kRows = 5020;  // the replay moves 5000 rows a batch
    auto hold = std::make_shared<HeldReplaySqlite::Hold>();
    struct Release {
        HeldReplaySqlite::Hold& hold;
        ~Release() { hold.release(); }
    } release{*hold};
    DatabaseConnectionRegistry reg(std::make_unique<SqliteBackend>(dir / "buffer.db"), 3600000);
    reg.addConnection("default", std::make_unique<HeldReplaySqlite>(dir / "history.db", hold));
    reg.start();
    std::vector<HistorySample> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({"[default]t", TagValue(double(i % 7)), TagQuality::Good, (1000 + i) * S, ""});
    ASSERT_TRUE(reg.sharedBuffer().storeTagged(rows, "default"));
    HistoryQueryLimits limits;
    limits.pageRows = 500;
    const auto read = [&](const HistoryQueryLimits& with) {
        return timeWeighted(reg.queryTimeWeighted("default", {"[default]t"}, 1000 * S, 6100 * S, 17, with));
    };
    const auto expected = read(limits);
    ASSERT_EQ(expected.size(), 17u);

    // Before its second page the read lets the replay in: it stores and drops the first 5000 buffered
    // rows, then waits on the rest.
    LogCapture log;
    int pages = 0;
    bool replayHeld = false;
    auto during = limits;
    during.stop = [&] {
        if (++pages == 2) {
            {
                std::unique_lock lock(hold->mutex);
                hold->away = false;
            }
            reg.wakeReconnect();
            std::unique_lock lock(hold->mutex);
            replayHeld = hold->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold->held; });
        }
        return false;
    };
    auto scan = std::async(std::launch::async, [&] { return read(during); });
    const bool endedWhileHeld = scan.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    hold->release();
    ASSERT_TRUE(endedWhileHeld) << "the read waited for the replay";
    const auto buckets = scan.get();
    ASSERT_TRUE(replayHeld);
    EXPECT_GT(pages, 2);
    EXPECT_EQ(buckets, expected) << "rows the replay moved ahead of the scan were missed";
    EXPECT_EQ(log.countContaining("the buffer is being replayed"), 0);

    // Once the read has ended the replay ends; the connection's rows give the same buckets.
    ASSERT_TRUE(reg.waitCaughtUp(std::chrono::seconds(60)));
    EXPECT_FALSE(reg.sharedBuffer().hasBufferedRows("default"));
    EXPECT_EQ(read(limits), expected);
    reg.stop();
}

// A time-weighted read whose hold on the buffer lapsed while a replay took rows it had not reached fails
// with the paged read's failure rather than give buckets with rows missing.
TEST_F(HistorianTest, ATimeWeightedReadWhoseHoldOnTheBufferLapsedFails) {
    constexpr int kRows = 20;
    auto away = std::make_shared<std::atomic<bool>>(true);
    DatabaseConnectionRegistry reg(std::make_unique<SqliteBackend>(dir / "buffer.db"), 3600000,
                                   std::chrono::milliseconds(200));
    reg.addConnection("default", std::make_unique<AwaySqlite>(dir / "history.db", away));
    reg.start();
    std::vector<HistorySample> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({"[default]t", TagValue(double(i)), TagQuality::Good, (1000 + i) * S, ""});
    ASSERT_TRUE(reg.sharedBuffer().storeTagged(rows, "default"));
    HistoryQueryLimits limits;
    limits.pageRows = 5;
    int pages = 0;
    bool caughtUp = false;
    limits.stop = [&] {
        // Before the second page the read stalls past its lease while the replay ends.
        if (++pages == 2) {
            *away = false;
            reg.wakeReconnect();
            caughtUp = reg.waitCaughtUp(std::chrono::seconds(60));
        }
        return false;
    };
    LogCapture log;
    EXPECT_THROW(reg.queryTimeWeighted("default", {"[default]t"}, 1000 * S, 1100 * S, 4, limits), HistoryReadError);
    EXPECT_TRUE(caughtUp) << "the read's lapsed hold kept the replay from ending";
    EXPECT_EQ(log.countContaining("the buffer is being replayed"), 1);
    reg.stop();
}

namespace {

// A registry whose buffer holds kRows rows of one tag for a connection that is away. letIn brings the
// connection back and returns once the replay has stored its first batch of 5000 rows and waits on
// the rest; the replay goes on when the drain is released.
struct HeldDrain {
    static constexpr int kRows = 5020;
    std::shared_ptr<HeldReplaySqlite::Hold> hold = std::make_shared<HeldReplaySqlite::Hold>();
    DatabaseConnectionRegistry reg;
    HeldDrain(const std::string& at, std::unique_ptr<SqliteBackend> buffer) : reg(std::move(buffer), 3600000) {
        reg.addConnection("default", std::make_unique<HeldReplaySqlite>(at + "/history.db", hold));
        reg.start();
        std::vector<HistorySample> rows;
        for (int i = 0; i < kRows; ++i)
            rows.push_back({"[default]t", TagValue(double(i % 7)), TagQuality::Good, (1000 + i) * S, ""});
        EXPECT_TRUE(reg.sharedBuffer().storeTagged(rows, "default"));
    }
    ~HeldDrain() {
        hold->release();
        reg.stop();
    }
    bool letIn() {
        {
            std::unique_lock lock(hold->mutex);
            hold->away = false;
        }
        reg.wakeReconnect();
        std::unique_lock lock(hold->mutex);
        return hold->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold->held; });
    }
};

// Every row a paged read gives, in order; "failed" for a page that failed.
std::vector<std::string> pagedRead(DatabaseConnectionRegistry& reg) {
    std::vector<std::string> out;
    HistoryCursor cursor{1000, -1};
    for (bool more = true; more;) {
        auto page = reg.queryRangePage("default", "[default]t", 1000 * S, 9000 * S, cursor, 500);
        if (page.failed) {
            out.push_back("failed");
            break;
        }
        if (page.restarted) out.clear();
        for (const auto& sample : page.samples) out.push_back(std::to_string(sample.timestamp / S));
        cursor = page.cursor;
        more = page.hasMore;
    }
    reg.endScan("default", cursor.lease);
    return out;
}

}  // namespace

// A read of the buffer that begins while a replay drains it gives every row once, whatever kind of
// read it is: the rows the replay already stored in the connection are still among those it reads.
TEST_F(HistorianTest, AReadOfTheBufferThatBeginsDuringADrainGivesEveryRowOnce) {
    using Read = std::function<std::vector<std::string>(DatabaseConnectionRegistry&)>;
    const auto text = [](std::optional<double> v) { return v ? std::to_string(*v) : std::string("-"); };
    const auto buckets = [&](const std::vector<HistoryBucket>& all) {
        std::vector<std::string> out;
        for (const auto& b : all)
            out.push_back(std::to_string(b.timestamp / S) + " n=" + std::to_string(b.count) + " " + text(b.min) + " " +
                          text(b.max) + " " + text(b.avg) + " " + text(b.first) + " " + text(b.last) + " " +
                          text(b.timeWeightedAvg) + " " + text(b.integral));
        return out;
    };
    HistoryQueryLimits limits;
    limits.pageRows = 500;
    const std::vector<std::pair<std::string, Read>> reads{
        {"range",
         [](DatabaseConnectionRegistry& reg) {
             std::vector<std::string> out;
             for (const auto& sample : reg.queryRange("default", "[default]t", 1000 * S, 9000 * S))
                 out.push_back(std::to_string(sample.timestamp / S));
             return out;
         }},
        {"paged", pagedRead},
        {"aggregated",
         [&](DatabaseConnectionRegistry& reg) {
             return buckets(reg.queryAggregated("default", "[default]t", 1000 * S, 6100 * S, 17, AggregateMode::Avg,
                                                limits));
         }},
        {"time-weighted",
         [&](DatabaseConnectionRegistry& reg) {
             return buckets(reg.queryTimeWeighted("default", {"[default]t"}, 1000 * S, 6100 * S, 17, limits));
         }},
    };
    for (const auto& [kind, read] : reads) {
        SCOPED_TRACE(kind);
        const std::string at = dir / kind;
        std::filesystem::create_directories(at);
        HeldDrain drain(at, std::make_unique<SqliteBackend>(at + "/buffer.db"));
        const auto expected = read(drain.reg);
        ASSERT_GE(expected.size(), 17u);
        ASSERT_TRUE(drain.letIn());
        LogCapture log;
        EXPECT_EQ(read(drain.reg), expected) << "rows the replay stored before the read began were missed";
        EXPECT_EQ(log.countContaining("the buffer is being replayed"), 0);
        // The drain then ends, and the connection has every row once.
        drain.hold->release();
        ASSERT_TRUE(drain.reg.waitCaughtUp(std::chrono::seconds(60)));
        EXPECT_FALSE(drain.reg.sharedBuffer().hasBufferedRows("default"));
        EXPECT_EQ(read(drain.reg), expected);
    }
}

// A replay that goes on after a read chose the buffer, before the read's first page, leaves the rows
// there for it: the read gives every row once, and the drain ends after it. The read is let into that
// gap where it logs: a time-weighted read once it chose the buffer, a paged one when the buffer's own
// reader could not be made.
TEST_F(HistorianTest, AReplayThatGoesOnAfterAReadChoseTheBufferLeavesItsRows) {
    struct Case {
        std::string kind;
        std::string line;  // logged between the choice and the first page
        std::function<std::vector<std::string>(DatabaseConnectionRegistry&)> read;
    };
    HistoryQueryLimits limits;
    limits.pageRows = 500;
    const std::vector<Case> cases{
        {"paged", "Read connection of the local buffer could not be made", pagedRead},
        {"time-weighted", "Querying buffer (time-weighted)",
         [&](DatabaseConnectionRegistry& reg) {
             std::vector<std::string> out;
             for (const auto& b : reg.queryTimeWeighted("default", {"[default]t"}, 1000 * S, 6100 * S, 17, limits))
                 out.push_back(std::to_string(b.timestamp / S) + " n=" + std::to_string(b.count) + " " +
                               std::to_string(b.timeWeightedAvg.value_or(-1)));
             return out;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string at = dir / c.kind;
        std::filesystem::create_directories(at);
        HeldDrain drain(at, std::make_unique<NoReaderSqlite>(at + "/buffer.db"));
        bool replayHeld = false;
        auto sink = std::make_shared<OnLogLine>(c.line, [&] { replayHeld = drain.letIn(); });
        const auto previous = OnLogLine::install(sink);
        struct Restore {
            std::shared_ptr<spdlog::logger> logger;
            ~Restore() { spdlog::set_default_logger(logger); }
        } restore{previous};
        std::vector<std::string> during;
        EXPECT_NO_THROW(during = c.read(drain.reg));
        spdlog::set_default_logger(previous);
        EXPECT_TRUE(replayHeld);
        drain.hold->release();
        ASSERT_TRUE(drain.reg.waitCaughtUp(std::chrono::seconds(60)));
        EXPECT_FALSE(drain.reg.sharedBuffer().hasBufferedRows("default"));
        // The connection's rows, each once, as a read with no replay under it gives them.
        const auto expected = c.read(drain.reg);
        ASSERT_GE(expected.size(), 17u);
        EXPECT_EQ(during, expected) << "rows the replay stored after the read chose the buffer were missed";
    }
}

// Paged reads of the buffer that follow one another without a pause on several threads hold the rows
// for a bounded time only: the replay still ends, and each read gives every row once.
TEST_F(HistorianTest, AStreamOfBufferReadsLetsTheReplayEnd) {
    constexpr int kRows = 2000;
    constexpr int kReaders = 4;
    auto away = std::make_shared<std::atomic<bool>>(true);
    DatabaseConnectionRegistry reg(std::make_unique<SqliteBackend>(dir / "buffer.db"), 3600000,
                                   std::chrono::milliseconds(200));
    reg.addConnection("default", std::make_unique<AwaySqlite>(dir / "history.db", away));
    reg.start();
    std::vector<HistorySample> rows;
    std::vector<std::string> expected;
    for (int i = 0; i < kRows; ++i) {
        rows.push_back({"[default]t", TagValue(double(i)), TagQuality::Good, (1000 + i) * S, ""});
        expected.push_back(std::to_string(1000 + i));
    }
    ASSERT_TRUE(reg.sharedBuffer().storeTagged(rows, "default"));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto got = pagedRead(reg);
                if (got != expected) ++wrong;
                ++reads;
            }
        });
    // The replay starts once every reader is under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (reads.load() < kReaders && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    *away = false;
    reg.wakeReconnect();
    const bool ended = reg.waitCaughtUp(std::chrono::seconds(60));
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_TRUE(ended) << "the reads kept the replay from ending";
    EXPECT_EQ(wrong.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_FALSE(reg.sharedBuffer().hasBufferedRows("default"));
    reg.stop();
}

// A first page of the buffer that throws hands back no lease, so it holds none: the replay that
// follows takes its rows out and ends without waiting for a hold to lapse.
TEST_F(HistorianTest, AFirstPageThatThrowsLeavesNoHoldOnTheBuffer) {
    constexpr int kRows = 20;
    auto away = std::make_shared<std::atomic<bool>>(true);
    auto fails = std::make_shared<std::atomic<int>>(1);
    DatabaseConnectionRegistry reg(std::make_unique<FailingPagesSqlite>(dir / "buffer.db", fails), 3600000,
                                   std::chrono::hours(1));
    reg.addConnection("default", std::make_unique<AwaySqlite>(dir / "history.db", away));
    reg.start();
    std::vector<HistorySample> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({"[default]t", TagValue(double(i)), TagQuality::Good, (1000 + i) * S, ""});
    ASSERT_TRUE(reg.sharedBuffer().storeTagged(rows, "default"));
    EXPECT_THROW(reg.queryRangePage("default", "[default]t", 1000 * S, 1100 * S, {1000, -1}, 5), std::runtime_error);
    *away = false;
    reg.wakeReconnect();
    EXPECT_TRUE(reg.waitCaughtUp(std::chrono::seconds(30))) << "the failed page's hold kept the replay from ending";
    EXPECT_FALSE(reg.sharedBuffer().hasBufferedRows("default"));
    reg.stop();
}

// A scan's hold on the buffer is bounded: one that stops reading lapses, and one that keeps renewing
// without end gives way after some leases, so the replay ends either way. A read that comes back after
// the rows moved starts the range again in the connection's table and still gives every row once.
TEST_F(HistorianTest, AScanThatHoldsTheBufferTooLongLetsTheReplayEnd) {
    constexpr int kRows = 20;
    constexpr std::chrono::milliseconds kLease{200};
    for (const bool renews : {false, true}) {
        SCOPED_TRACE(renews ? "a scan that keeps renewing its lease" : "a scan that stops reading");
        const std::string at = dir / (renews ? "renews" : "stops");
        std::filesystem::create_directories(at);
        auto away = std::make_shared<std::atomic<bool>>(true);
        DatabaseConnectionRegistry reg(std::make_unique<SqliteBackend>(at + "/buffer.db"), 3600000, kLease);
        reg.addConnection("default", std::make_unique<AwaySqlite>(at + "/history.db", away));
        reg.start();
        std::vector<HistorySample> rows;
        for (int i = 0; i < kRows; ++i)
            rows.push_back({"[default]t", TagValue(double(i)), TagQuality::Good, (1000 + i) * S, ""});
        ASSERT_TRUE(reg.sharedBuffer().storeTagged(rows, "default"));
        const auto page = [&](HistoryCursor cursor) {
            return reg.queryRangePage("default", "[default]t", 1000 * S, 9000 * S, cursor, 5);
        };
        const auto first = page({1000, -1});
        ASSERT_EQ(first.samples.size(), 5u);
        ASSERT_NE(first.cursor.lease, 0u);

        std::atomic<bool> done{false};
        std::thread renewer;
        if (renews)
            renewer = std::thread([&] {
                // Reads its second page again and again: each read renews the scan's lease.
                while (!done.load()) {
                    (void)page(first.cursor);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        *away = false;
        reg.wakeReconnect();
        const bool ended = reg.waitCaughtUp(std::chrono::seconds(60));
        done = true;
        if (renewer.joinable()) renewer.join();
        ASSERT_TRUE(ended) << "the scan's hold kept the replay from ending";
        EXPECT_FALSE(reg.sharedBuffer().hasBufferedRows("default"));

        std::vector<std::int64_t> seconds;
        for (const auto& sample : first.samples) seconds.push_back(sample.timestamp / S);
        auto next = page(first.cursor);
        EXPECT_TRUE(next.restarted);
        for (;;) {
            ASSERT_FALSE(next.failed);
            if (next.restarted) seconds.clear();
            for (const auto& sample : next.samples) seconds.push_back(sample.timestamp / S);
            if (!next.hasMore) break;
            next = page(next.cursor);
        }
        std::vector<std::int64_t> expected;
        for (int i = 0; i < kRows; ++i) expected.push_back(1000 + i);
        EXPECT_EQ(seconds, expected);
        reg.stop();
    }
}

// Asked at every prune: something else in the project file's place is read as a file that
// cannot be opened, so retention keeps its last setting.
TEST(HistorianRetentionDays, AreReadOnlyFromARegularProjectFileWithinTheCap) {
    using ostrel::test::InPlaceOfAFile;
    const std::string text = R"({"historian":{"retentionDays":30}})";
    const struct {
        std::optional<InPlaceOfAFile> what;  // none: the text as a regular file
        std::string days;
    } cases[] = {{std::nullopt, "30"}, {InPlaceOfAFile::Pipe, "none"}, {InPlaceOfAFile::PastTheCap, "none"}};
    for (const auto& c : cases) {
        ostrel::test::TempDir dir;
        const std::filesystem::path file = dir / "ostrel_project.json";
        if (c.what) ostrel::test::putInPlaceOfAFile(*c.what, file, text);
        else ostrel::test::spit(file, text);
        EXPECT_EQ(ostrel::test::answerInChild([&] {
                      const auto days = readRetentionDays(file);
                      return days ? std::to_string(*days) : std::string("none");
                  }),
                  c.days)
            << (c.what ? static_cast<int>(*c.what) : -1);
    }
}
