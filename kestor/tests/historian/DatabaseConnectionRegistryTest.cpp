#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <spdlog/sinks/callback_sink.h>
#include <spdlog/spdlog.h>

#include "Ticks.h"
#include "FakeBackend.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/MariaDbBackend.h"
#include "historian/PostgreSqlBackend.h"
#include "historian/ServerBackends.h"
#include "historian/SqliteBackend.h"
#include "support/SilentServer.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/Process.h"
#include "support/TestFiles.h"

using namespace ostrel::historian;
using ostrel::historian::test::FakeBackend;
using ostrel::historian::test::FakeState;
using ostrel::core::TagQuality;
using ostrel::core::TagValue;

using ostrel::historian::test::S;

namespace {


std::vector<HistorySample> batch(const std::string& conn, int from, int count, const std::string& tag = "[default]t") {
    std::vector<HistorySample> out;
    for (int i = from; i < from + count; ++i)
        out.push_back({tag, TagValue(std::int32_t{i}), TagQuality::Good, (1000 + i) * S, conn});
    return out;
}

std::vector<int> values(const FakeState& s) {
    std::vector<int> out;
    for (const auto& r : s.rows) out.push_back(std::get<std::int32_t>(r.value));
    return out;
}

std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; ++i) out.push_back(i);
    return out;
}

// A local buffer whose read connection cannot be made.
class BufferWithoutReader : public SqliteBackend {
public:
    using SqliteBackend::SqliteBackend;
    std::unique_ptr<IHistorianBackend> makeReader() const override {
        ++makes;
        throw std::runtime_error("out of file handles");
    }
    mutable std::atomic<int> makes{0};
};

// A local buffer whose read connection runs the test's step once, inside a range read under way.
class BufferWithReadStep : public SqliteBackend {
public:
    struct Step {
        std::mutex mutex;
        std::function<void()> run;
        std::function<void()> take() {
            std::lock_guard l(mutex);
            return std::exchange(run, nullptr);
        }
    };
    class Reader : public SqliteBackend {
    public:
        Reader(std::string path, std::shared_ptr<Step> step) : SqliteBackend(std::move(path)), step_(std::move(step)) {}
        std::vector<HistorySample> queryRange(const std::string& tagPath, std::int64_t start, std::int64_t end,
                                              const std::string& connectionName, std::size_t limit) override {
            auto rows = SqliteBackend::queryRange(tagPath, start, end, connectionName, limit);
            if (auto run = step_->take()) run();
            return rows;
        }

    private:
        std::shared_ptr<Step> step_;
    };
    using SqliteBackend::SqliteBackend;
    std::unique_ptr<IHistorianBackend> makeReader() const override { return std::make_unique<Reader>(target(), step); }
    std::shared_ptr<Step> step = std::make_shared<Step>();
};

class RegistryTest : public ::testing::Test {
protected:
    ostrel::test::TempDir dir;
    std::shared_ptr<FakeState> plant = std::make_shared<FakeState>();
    std::shared_ptr<FakeState> other = std::make_shared<FakeState>();
    std::unique_ptr<DatabaseConnectionRegistry> registry;

    void SetUp() override { makeRegistry(); }
    void makeRegistry() {
        registry = std::make_unique<DatabaseConnectionRegistry>(std::make_unique<SqliteBackend>(dir / "buffer.db"),
                                                                60000);
        registry->addConnection("plant", std::make_unique<FakeBackend>(plant));
        registry->addConnection("other", std::make_unique<FakeBackend>(other));
        registry->start();
    }
    // Runs reconnect cycles until every connection caught up (or gives up).
    bool drive(int cycles = 10) {
        for (int i = 0; i < cycles; ++i) {
            registry->wakeReconnect();
            if (registry->waitCaughtUp(std::chrono::milliseconds(300))) return true;
        }
        return false;
    }
    int deadLetters() {
        SQLite::Database db(dir / "buffer.db");
        SQLite::Statement q(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'dead_letter'");
        q.executeStep();
        if (q.getColumn(0).getInt() == 0) return 0;
        return db.execAndGet("SELECT COUNT(*) FROM dead_letter").getInt();
    }
};

}  // namespace

TEST_F(RegistryTest, OutageCostsNoRowAndKeepsOrder) {
    ASSERT_TRUE(registry->store("plant", batch("plant", 0, 10)));
    plant->reachable = false;
    for (int i = 1; i < 5; ++i) {
        ASSERT_TRUE(registry->store("plant", batch("plant", i * 10, 10)));
        ASSERT_TRUE(registry->store("other", batch("other", i * 10, 10)));
    }
    EXPECT_FALSE(registry->connectionStatus().at("plant"));
    EXPECT_TRUE(registry->connectionStatus().at("other"));
    EXPECT_EQ(values(*other), range(10, 50));  // the other connection kept flowing
    // Reads of the absent connection come from the buffer.
    EXPECT_EQ(registry->queryRange("plant", "[default]t", 0, 5000 * S).size(), 40u);
    EXPECT_NE(ostrel::test::errorOf([&] { registry->runQuery("plant", "SELECT 1"); }).find("is unavailable"),
              std::string::npos);

    drive(2);  // still away: nothing changes
    plant->reachable = true;
    ASSERT_TRUE(registry->store("plant", batch("plant", 50, 10)));  // queued behind the buffered rows
    ASSERT_TRUE(drive());
    ASSERT_TRUE(registry->store("plant", batch("plant", 60, 10)));
    EXPECT_EQ(values(*plant), range(0, 70));
    EXPECT_FALSE(registry->sharedBuffer().hasBufferedRows("plant"));
    EXPECT_EQ(deadLetters(), 0);
}

TEST_F(RegistryTest, BatchWhoseCommitGotNoAnswerIsSettledNotDoubled) {
    plant->commitThenLose = 1;
    ASSERT_TRUE(registry->store("plant", batch("plant", 0, 5)));  // committed, answer lost
    ASSERT_TRUE(registry->store("plant", batch("plant", 5, 5)));
    plant->reachable = true;
    ASSERT_TRUE(drive());
    EXPECT_EQ(values(*plant), range(0, 10));
    EXPECT_TRUE(registry->sharedBuffer().inDoubtBatches("plant").empty());
}

TEST_F(RegistryTest, LastingRefusalKeepsRowsBufferedUntilMended) {
    plant->refuseAll = true;
    ASSERT_TRUE(registry->store("plant", batch("plant", 0, 10)));
    for (int i = 0; i < 7; ++i) drive(1);
    EXPECT_TRUE(registry->sharedBuffer().hasBufferedRows("plant"));
    EXPECT_EQ(deadLetters(), 0);  // a revoked privilege is no data fault
    plant->refuseAll = false;
    ASSERT_TRUE(drive());
    EXPECT_EQ(values(*plant), range(0, 10));
}

TEST_F(RegistryTest, OnlyTheRowTheServerRefusesReachesDeadLetter) {
    auto rows = batch("plant", 0, 9);
    rows[4].tagPath = "[default]a_path_far_too_long";
    plant->dataFaultTag = rows[4].tagPath;
    plant->reachable = false;
    ASSERT_TRUE(registry->store("plant", rows));
    plant->reachable = true;
    LogCapture log;
    ASSERT_TRUE(drive(12));
    EXPECT_EQ(values(*plant), (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(deadLetters(), 1);
    EXPECT_EQ(log.countContaining("rejected a replay page 5 times"), 1);
    SQLite::Database db(dir / "buffer.db");
    EXPECT_EQ(db.execAndGet("SELECT tag_path FROM dead_letter").getString(), "[default]a_path_far_too_long");
    EXPECT_EQ(db.execAndGet("SELECT attempts FROM dead_letter").getInt(), 5);
}

TEST_F(RegistryTest, RowsOfAnEarlierRunReplayAtStart) {
    plant->reachable = false;
    ASSERT_TRUE(registry->store("plant", batch("plant", 0, 10)));
    registry.reset();
    plant->reachable = true;
    makeRegistry();
    ASSERT_TRUE(registry->waitCaughtUp(std::chrono::seconds(5)));
    EXPECT_EQ(values(*plant), range(0, 10));
}

TEST_F(RegistryTest, FailedBufferWriteIsReportedToTheCaller) {
    plant->reachable = false;
    registry->sharedBuffer().close();
    EXPECT_FALSE(registry->store("plant", batch("plant", 0, 3)));
    EXPECT_TRUE(registry->store("nobody", batch("nobody", 0, 3)));  // unknown connection: dropped, logged
}

TEST_F(RegistryTest, ReplaceAndRemoveWhileRunning) {
    auto fresh = std::make_shared<FakeState>();
    std::string error;
    EXPECT_TRUE(registry->replaceConnection("plant", std::make_unique<FakeBackend>(fresh), &error));
    ASSERT_TRUE(registry->store("plant", batch("plant", 0, 2)));
    EXPECT_EQ(values(*fresh), range(0, 2));
    auto dead = std::make_shared<FakeState>();
    dead->reachable = false;
    EXPECT_FALSE(registry->replaceConnection("plant", std::make_unique<FakeBackend>(dead), &error));
    EXPECT_EQ(error, "the new connection could not be opened");
    EXPECT_FALSE(registry->replaceConnection("ghost", std::make_unique<FakeBackend>(dead), &error));
    EXPECT_EQ(error, "no such connection");
    EXPECT_TRUE(registry->removeConnection("plant"));
    EXPECT_EQ(registry->backendTypeOf("plant"), "");
    EXPECT_NE(ostrel::test::errorOf([&] { registry->queryRange("plant", "x", 0, 1); }).find("unknown connection 'plant'"),
              std::string::npos);
}

// Under steady stores a replay meets a newer batch at every page. The drain must end all the same,
// every row reaching the connection once and in order, and the rows it replayed leave the buffer:
// else the buffer keeps every row it replayed for as long as the stores go on.
TEST_F(RegistryTest, ADrainUnderSteadyStoresEndsAndTakesItsRowsOutOfTheBuffer) {
    plant->reachable = false;
    ASSERT_TRUE(registry->store("plant", batch("plant", 0, 10)));
    constexpr int kRows = 100;
    std::mutex m;
    std::condition_variable changed;
    int pages = 0;   // replay pages being stored
    int placed = 0;  // the writer's rows given their place
    int written = 0;
    bool held = false;  // the replay holds the stores back
    bool done = false;
    std::thread::id writerId;
    // The registry's note that it holds stores back, heard as it is logged.
    auto previous = spdlog::default_logger();
    auto heard = std::make_shared<spdlog::sinks::callback_sink_mt>([&](const spdlog::details::log_msg& msg) {
        if (std::string_view(msg.payload.data(), msg.payload.size()).find("they wait while it stores the last rows") ==
            std::string_view::npos)
            return;
        std::lock_guard l(m);
        held = true;
        changed.notify_all();
    });
    auto logger = std::make_shared<spdlog::logger>("heard", heard);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
    // Each replay page is stored only once the writer's next row has its place behind it.
    plant->onStore = [&] {
        std::unique_lock l(m);
        if (std::this_thread::get_id() == writerId) return;
        const int page = ++pages;
        changed.notify_all();
        changed.wait_for(l, std::chrono::seconds(20), [&] { return placed >= page || held || done; });
    };
    std::optional<int> caughtUpAt;
    std::thread writer([&] {
        std::unique_lock l(m);
        writerId = std::this_thread::get_id();
        while (written < kRows) {
            if (!changed.wait_for(l, std::chrono::seconds(20), [&] { return pages > written; })) break;
            const int row = 10 + written++;
            l.unlock();
            EXPECT_TRUE(registry->store("plant", batch("plant", row, 1), [&] {
                std::lock_guard p(m);
                ++placed;
                changed.notify_all();
            }));
            const bool direct = registry->connectionStatus().at("plant");
            l.lock();
            if (direct) {
                caughtUpAt = written;
                break;
            }
        }
        done = true;
        changed.notify_all();
    });
    plant->reachable = true;
    registry->wakeReconnect();
    writer.join();
    const bool caughtUp = registry->waitCaughtUp(std::chrono::seconds(20));
    spdlog::set_default_logger(previous);
    plant->onStore = nullptr;
    EXPECT_TRUE(caughtUpAt.has_value()) << "the drain did not end while the stores went on";
    EXPECT_TRUE(caughtUp);
    EXPECT_EQ(values(*plant), range(0, 10 + written));
    EXPECT_FALSE(registry->sharedBuffer().hasBufferedRows("plant"));
}

// Spills met again and again (memory high-water) under a replay that keeps meeting newer batches wait for
// its switch as stores do: the drain ends while they go on, and every row arrives once and in order.
TEST_F(RegistryTest, ADrainUnderSteadySpillsEnds) {
    plant->reachable = false;
    ASSERT_TRUE(registry->store("plant", batch("plant", 0, 10)));
    constexpr int kRows = 100;
    std::mutex m;
    std::condition_variable changed;
    int pages = 0;    // replay pages being stored
    int spilled = 0;  // spills that returned
    int written = 0;  // spills begun
    bool spilling = false;
    bool held = false;   // the replay holds newer batches back
    bool ended = false;  // a drain of the connection ended
    bool done = false;
    auto previous = spdlog::default_logger();
    auto heard = std::make_shared<spdlog::sinks::callback_sink_mt>([&](const spdlog::details::log_msg& msg) {
        const std::string_view text(msg.payload.data(), msg.payload.size());
        const bool holds = text.find("they wait while it stores the last rows") != std::string_view::npos;
        const bool complete = text.find("Buffer replay complete for 'plant'") != std::string_view::npos;
        if (!holds && !complete) return;
        std::lock_guard l(m);
        held = held || holds;
        ended = ended || complete;
        changed.notify_all();
    });
    auto logger = std::make_shared<spdlog::logger>("heard", heard);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
    // Each replay page is stored only once the next spill is in the buffer, or waits for the replay.
    plant->onStore = [&] {
        std::unique_lock l(m);
        const int page = ++pages;
        changed.notify_all();
        changed.wait_for(l, std::chrono::seconds(20), [&] { return spilled >= page || (held && spilling) || done; });
    };
    std::thread writer([&] {
        std::unique_lock l(m);
        while (written < kRows && !ended) {
            // The replay's end frees the held spill before it is logged: that ends the writer too.
            if (!changed.wait_for(l, std::chrono::seconds(20), [&] { return pages > written || ended; })) break;
            if (pages <= written) break;
            const int row = 10 + written++;
            spilling = true;
            changed.notify_all();
            l.unlock();
            EXPECT_TRUE(registry->spill("plant", batch("plant", row, 1)));
            l.lock();
            spilling = false;
            ++spilled;
            changed.notify_all();
        }
        done = true;
        changed.notify_all();
    });
    plant->reachable = true;
    registry->wakeReconnect();
    writer.join();
    const bool caughtUp = drive();
    spdlog::set_default_logger(previous);
    plant->onStore = nullptr;
    EXPECT_LT(written, kRows) << "the drain did not end while the spills went on";
    EXPECT_TRUE(caughtUp);
    EXPECT_EQ(values(*plant), range(0, 10 + written));
    EXPECT_FALSE(registry->sharedBuffer().hasBufferedRows("plant"));
}

TEST_F(RegistryTest, ASlowStoreSpillsAndTheReplayWaitsForItSoRowsStayInOrder) {
    plant->hold(true);
    std::thread slow([&] { EXPECT_TRUE(registry->store("plant", batch("plant", 0, 10))); });
    ASSERT_TRUE(plant->waitForHeldStore());
    // While the store hangs, newer rows go to the local buffer and later batches queue behind them.
    ASSERT_TRUE(registry->spill("plant", batch("plant", 10, 10)));
    ASSERT_TRUE(registry->store("plant", batch("plant", 20, 10)));
    EXPECT_TRUE(registry->sharedBuffer().hasBufferedRows("plant"));
    // No replay overtakes the store in flight.
    registry->wakeReconnect();
    EXPECT_FALSE(registry->waitCaughtUp(std::chrono::milliseconds(300)));
    plant->hold(false);
    slow.join();
    ASSERT_TRUE(drive());
    EXPECT_EQ(values(*plant), range(0, 30));
    EXPECT_FALSE(registry->sharedBuffer().hasBufferedRows("plant"));
}

// With no read connection of its own, the buffer still answers the reads of an absent connection
// itself, and the cause is logged once.
TEST(Registry, ABufferWhoseReaderCannotBeMadeStillAnswersReads) {
    ostrel::test::TempDir dir;
    auto plant = std::make_shared<FakeState>();
    auto buffer = std::make_unique<BufferWithoutReader>(dir / "buffer.db");
    auto* raw = buffer.get();
    DatabaseConnectionRegistry registry(std::move(buffer), 60000);
    registry.addConnection("plant", std::make_unique<FakeBackend>(plant));
    registry.start();
    plant->reachable = false;
    ASSERT_TRUE(registry.store("plant", batch("plant", 0, 10)));
    ASSERT_FALSE(registry.connectionStatus().at("plant"));
    LogCapture log;
    for (int read = 0; read < 3; ++read) {
        std::vector<HistorySample> rows;
        ASSERT_NO_THROW(rows = registry.queryRange("plant", "[default]t", 0, 5000 * S));
        EXPECT_EQ(rows.size(), 10u);
        EXPECT_EQ(registry.queryLatest("plant", "[default]t").has_value(), true);
    }
    EXPECT_GE(raw->makes.load(), 1);
    EXPECT_EQ(log.countContaining("out of file handles"), 1) << "the cause was not logged once";
    registry.stop();
}

// The connection goes away as the replay, switched to it, waits for a read of the buffer to end before it
// takes out the rows it replayed: reads go to the buffer again, so those rows stay there for them.
TEST_F(RegistryTest, ReplayedRowsStayInTheBufferWhenTheConnectionGoesAwayAsTheyAreTakenOut) {
    registry->stop();
    auto buffer = std::make_unique<BufferWithReadStep>(dir / "stepped.db");
    auto step = buffer->step;
    registry = std::make_unique<DatabaseConnectionRegistry>(std::move(buffer), 60000);
    registry->addConnection("plant", std::make_unique<FakeBackend>(plant));
    registry->start();
    plant->reachable = false;
    ASSERT_TRUE(registry->store("plant", batch("plant", 0, 10)));
    LogCapture log;
    step->run = [&] {
        plant->reachable = true;
        registry->wakeReconnect();
        ASSERT_TRUE(ostrel::test::eventually([&] { return registry->connectionStatus().at("plant"); }));
        plant->reachable = false;
        EXPECT_TRUE(registry->store("plant", batch("plant", 10, 1)));  // fails there, so goes to the buffer
    };
    EXPECT_EQ(registry->queryRange("plant", "[default]t", 0, 5000 * S).size(), 10u);
    ASSERT_TRUE(ostrel::test::eventually(
        [&] { return log.countContaining("Buffer replay complete for 'plant'") > 0; }));
    ASSERT_FALSE(registry->connectionStatus().at("plant"));
    std::vector<int> read;
    for (const auto& r : registry->queryRange("plant", "[default]t", 0, 5000 * S))
        read.push_back(std::get<std::int32_t>(r.value));
    EXPECT_EQ(read, range(0, 11)) << "rows the connection has went missing from reads of the buffer";
    plant->reachable = true;
    ASSERT_TRUE(drive());
    EXPECT_EQ(values(*plant), range(0, 11));
    EXPECT_FALSE(registry->sharedBuffer().hasBufferedRows("plant"));
}

// A PostgreSQL host that takes the connection and never answers, at start-up: while its open waits
// for the connect deadline, the other connection takes stores and answers reads and lookups.
TEST(Registry, AServerSilentAtStartHoldsUpNoOtherConnection) {
    ostrel::test::TempDir dir;
    ostrel::test::SilentServer silent;
    ServerConnectionSettings settings;
    settings.host = "127.0.0.1";
    settings.port = silent.port();
    settings.database = "history";
    settings.user = "hist";
    settings.password = "pw";
    settings.tls = TlsMode::Off;
    auto postgres = makePostgreSqlBackend(settings);
    if (!postgres) GTEST_SKIP() << "no PostgreSQL backend in this build";
    auto plant = std::make_shared<FakeState>();
    DatabaseConnectionRegistry registry(std::make_unique<SqliteBackend>(dir / "buffer.db"), 60000);
    ASSERT_TRUE(registry.addConnection("plant", std::make_unique<FakeBackend>(plant)));
    ASSERT_TRUE(registry.addConnection("silent", std::move(postgres)));
    auto started = std::async(std::launch::async, [&] { registry.start(); });
    ASSERT_TRUE(ostrel::test::eventually([&] { return silent.connections() > 0; }))
        << "the open never reached the server";
    auto used = std::async(std::launch::async, [&] {
        EXPECT_EQ(registry.backendTypeOf("plant"), "Fake");
        EXPECT_EQ(registry.backendTypeOf("silent"), "PostgreSQL");
        EXPECT_EQ(registry.connectionStatus().size(), 2u);
        EXPECT_TRUE(registry.store("plant", batch("plant", 0, 5)));
        EXPECT_EQ(registry.queryRange("plant", "[default]t", 0, 5000 * S).size(), 5u);
    });
    ASSERT_EQ(used.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    used.get();
    EXPECT_FALSE(silent.firstGivenUp()) << "the other connection's users waited for the silent one's open";
    started.get();
    EXPECT_FALSE(registry.connectionStatus().at("silent"));
    registry.stop();
}

// A server that refused at start and then takes the connection but never answers: the stop during the
// reconnect waiting on it ends at once, not at the connect deadline, and the next start connects again.
TEST(Registry, TheStopCutsShortAReconnectToAServerThatDoesNotAnswer) {
    // Deadlines far beyond the bound below, so only a cut ends the stop in time.
    const ServerDeadlines deadlines{std::chrono::seconds(120), std::chrono::seconds(120)};
    struct Case {
        const char* name;
        std::function<std::unique_ptr<IHistorianBackend>(const ServerConnectionSettings&)> make;
        const char* cut;
    };
    const Case cases[] = {
        {"PostgreSQL",
         [&](const ServerConnectionSettings& s) { return std::make_unique<PostgreSqlBackend>(s, deadlines); },
         "[PostgreSqlBackend] Connect to 127.0.0.1:"},
        {"MariaDB", [&](const ServerConnectionSettings& s) { return std::make_unique<MariaDbBackend>(s, deadlines); },
         "[MariaDbBackend] Connect to 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ostrel::test::TempDir dir;
        auto silent = std::make_unique<ostrel::test::SilentServer>(false);
        ServerConnectionSettings settings;
        settings.host = "127.0.0.1";
        settings.port = silent->port();
        settings.database = "history";
        settings.user = "hist";
        settings.password = "pw";
        settings.tls = TlsMode::Off;
        DatabaseConnectionRegistry registry(std::make_unique<SqliteBackend>(dir / "buffer.db"), 3600 * 1000);
        ASSERT_TRUE(registry.addConnection("silent", c.make(settings)));
        registry.start();  // refused at once
        ASSERT_FALSE(registry.connectionStatus().at("silent"));
        silent->listen();
        registry.wakeReconnect();
        ASSERT_TRUE(ostrel::test::eventually([&] { return silent->connections() > 0; }))
            << "the reconnect never reached the server";
        auto stopped = std::async(std::launch::async, [&] { registry.stop(); });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the stop waited for the reconnect's deadline";
        stopped.get();
        const std::string cut =
            std::string(c.cut) + std::to_string(settings.port) + " cut short: the gateway is stopping";
        EXPECT_EQ(log.countContaining(cut), 1);
        // The stop holds only for that run: the next start tries the server again (gone now: refused).
        silent.reset();
        registry.start();
        EXPECT_FALSE(registry.connectionStatus().at("silent"));
        EXPECT_EQ(log.countContaining(cut), 1) << "the next start's open was cut by the earlier stop";
        EXPECT_GE(log.countContaining("Failed to connect"), 1);
        registry.stop();
    }
}

// Opens that wait on a server that takes the connection and never answers, outside the reconnect
// thread: at start, on a caller's thread adding a connection to a running registry, and on one
// replacing a connection. The stop ends each at once, not at the connect deadline.
TEST(Registry, TheStopCutsShortOpensAtStartAndOnCallersThreads) {
    const ServerDeadlines deadlines{std::chrono::seconds(120), std::chrono::seconds(120)};
    struct Kind {
        const char* name;
        std::function<std::unique_ptr<IHistorianBackend>(const ServerConnectionSettings&)> make;
        const char* cut;
    };
    const Kind kinds[] = {
        {"PostgreSQL",
         [&](const ServerConnectionSettings& s) { return std::make_unique<PostgreSqlBackend>(s, deadlines); },
         "[PostgreSqlBackend] Connect to 127.0.0.1:"},
        {"MariaDB", [&](const ServerConnectionSettings& s) { return std::make_unique<MariaDbBackend>(s, deadlines); },
         "[MariaDbBackend] Connect to 127.0.0.1:"},
    };
    enum class Where { Start, HotAdd, Replace };
    const std::pair<Where, const char*> wheres[] = {
        {Where::Start, "start"}, {Where::HotAdd, "hot add"}, {Where::Replace, "replace"}};
    for (const auto& kind : kinds) {
        for (const auto& [where, whereName] : wheres) {
            SCOPED_TRACE(std::string(kind.name) + ", " + whereName);
            LogCapture log;
            ostrel::test::TempDir dir;
            ostrel::test::SilentServer silent;
            ServerConnectionSettings settings;
            settings.host = "127.0.0.1";
            settings.port = silent.port();
            settings.database = "history";
            settings.user = "hist";
            settings.password = "pw";
            settings.tls = TlsMode::Off;
            DatabaseConnectionRegistry registry(std::make_unique<SqliteBackend>(dir / "buffer.db"), 3600 * 1000);
            ASSERT_TRUE(registry.addConnection("plant", std::make_unique<SqliteBackend>(dir / "plant.db")));
            if (where == Where::Start) ASSERT_TRUE(registry.addConnection("silent", kind.make(settings)));
            else registry.start();
            std::string replaceError;
            auto opening = std::async(std::launch::async, [&] {
                switch (where) {
                    case Where::Start: registry.start(); return true;
                    case Where::HotAdd: return registry.addConnection("silent", kind.make(settings));
                    case Where::Replace: return registry.replaceConnection("plant", kind.make(settings), &replaceError);
                }
                return false;
            });
            ASSERT_TRUE(ostrel::test::eventually([&] { return silent.connections() > 0; }))
                << "the open never reached the server";
            auto stopped = std::async(std::launch::async, [&] { registry.stop(); });
            ASSERT_EQ(opening.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << "the open waited for its connect deadline";
            ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << "the stop waited for the open";
            stopped.get();
            const bool done = opening.get();
            EXPECT_FALSE(registry.isRunning()) << "a stop during the start left the registry running";
            EXPECT_EQ(log.countContaining(std::string(kind.cut) + std::to_string(settings.port) +
                                          " cut short: the gateway is stopping"),
                      1);
            switch (where) {
                case Where::Start:
                case Where::HotAdd:
                    EXPECT_TRUE(done);
                    EXPECT_FALSE(registry.connectionStatus().at("silent"));
                    break;
                case Where::Replace:
                    EXPECT_FALSE(done);
                    EXPECT_EQ(replaceError, "the new connection could not be opened");
                    EXPECT_EQ(registry.backendTypeOf("plant"), "SQLite");
                    break;
            }
        }
    }
}

// A stop announced ahead (the gateway stops while it starts) cuts short the start's opens, whether it
// comes before the start or while an open waits on a server that does not answer; the start then
// ends without the stop, which still follows. Once that stop has run, a later start opens again.
TEST(Registry, AStopAnnouncedAheadCutsTheStartsOpensUntilTheStop) {
    const ServerDeadlines deadlines{std::chrono::seconds(120), std::chrono::seconds(120)};
    for (const bool beforeStart : {true, false}) {
        SCOPED_TRACE(beforeStart ? "before the start" : "during the start");
        LogCapture log;
        ostrel::test::TempDir dir;
        auto silent = std::make_unique<ostrel::test::SilentServer>();
        ServerConnectionSettings settings;
        settings.host = "127.0.0.1";
        settings.port = silent->port();
        settings.database = "history";
        settings.user = "hist";
        settings.password = "pw";
        settings.tls = TlsMode::Off;
        DatabaseConnectionRegistry registry(std::make_unique<SqliteBackend>(dir / "buffer.db"), 3600 * 1000);
        ASSERT_TRUE(registry.addConnection("plant", std::make_unique<SqliteBackend>(dir / "plant.db")));
        ASSERT_TRUE(registry.addConnection("silent", std::make_unique<PostgreSqlBackend>(settings, deadlines)));
        if (beforeStart) registry.stopAhead();
        auto started = std::async(std::launch::async, [&] { registry.start(); });
        if (!beforeStart) {
            ASSERT_TRUE(ostrel::test::eventually([&] { return silent->connections() > 0; }))
                << "the open never reached the server";
            registry.stopAhead();
        }
        ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the start waited for its connect deadline";
        started.get();
        EXPECT_TRUE(registry.isRunning());
        EXPECT_TRUE(registry.connectionStatus().at("plant"));
        EXPECT_FALSE(registry.connectionStatus().at("silent"));
        EXPECT_EQ(log.countContaining("[PostgreSqlBackend] Connect to 127.0.0.1:" + std::to_string(settings.port) +
                                      " cut short: the gateway is stopping"),
                  1);
        registry.stop();
        silent.reset();  // its port now refuses: the next open fails at once unless cut short
        registry.start();
        EXPECT_EQ(log.countContaining(" cut short: the gateway is stopping"), 1) << "the announced stop outlived its stop";
        EXPECT_GE(log.countContaining("Connection refused"), 1);
        registry.stop();
    }
}
