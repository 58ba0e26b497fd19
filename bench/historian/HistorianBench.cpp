// Recording throughput: samples through Historian::onTagChange into the
// default SQLite connection, timed until stop() returns with every row stored,
// beside a bare SQLiteCpp loop writing the same rows. items_per_second = rows/s.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>

#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "historian/HistorianFactory.h"
#include "historian/HistorySql.h"
#include "historian/SqliteBackend.h"

using namespace ostrel;

namespace {

// The samples go round the tags in turn, so each tag receives 1,000,000 / 1,000 = 1,000 of them.
constexpr int kTags = 1000;
constexpr int kSamples = 1'000'000;

// A directory that lives as long as the object. The process id separates parallel runs and the
// counter separates folders within one, so a pass starts without rows from an earlier one.
struct Folder {
    std::filesystem::path path;
    Folder() {
        static int n = 0;
        path = std::filesystem::temp_directory_path() /
               ("ostrel-bench-historian-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

// Built once before the loops so that string formatting is not timed. The area is the index modulo
// 20, so tag 21 lies in Area1.
std::vector<std::string> tagPaths() {
    std::vector<std::string> paths;
    for (int i = 0; i < kTags; ++i) paths.push_back("[DEFAULT]Plant/Area" + std::to_string(i % 20) + "/Tag" + std::to_string(i));
    return paths;
}

// Opens a connection of its own, so it counts what has been committed to the file and not what a
// writer still holds.
std::int64_t rowCount(const std::filesystem::path& db) {
    SQLite::Database d(db.string());
    return d.execAndGet("SELECT COUNT(*) FROM tag_history").getInt64();
}

void BM_HistorianRecording(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    const auto paths = tagPaths();
    const std::int64_t base = core::nowTicks();
    for (auto _ : state) {
        // Creating the folder, the connections and the recorder is kept off the clock; timing
        // resumes just before the first sample.
        state.PauseTiming();
        Folder folder;
        auto registry = std::make_unique<historian::DatabaseConnectionRegistry>(
            std::make_unique<historian::SqliteBackend>((folder.path / "ostrel_history_buffer.db").string()), 30000);
        // The name must match e.historyConnection below, since that is how a sample says which
        // connection should store it.
        registry->addConnection("default", historian::HistorianFactory::defaultSqliteBackend(folder.path));
        historian::HistorianOptions options;
        options.bufferCapacity = kSamples;  // nothing dropped: every row must arrive
        historian::Historian recorder(std::move(registry), options);
        recorder.start();
        core::TagChange e;
        e.quality = core::TagQuality::Good;
        e.historyConnection = "default";
        state.ResumeTiming();
        for (int i = 0; i < kSamples; ++i) {
            // The one change object is refilled for each sample, so the loop's own cost stays
            // small beside the recording.
            e.fullPath = paths[static_cast<std::size_t>(i % kTags)];
            e.value = static_cast<double>(i) * 0.5;
            // Samples lie 10,000 ticks apart, so a tag's next sample comes 1,000 * 10,000 =
            // 10,000,000 ticks later. That is one whole unit after the division in the bare loop,
            // which keeps a tag's stored timestamps distinct.
            e.timestamp = base + static_cast<std::int64_t>(i) * 10000;
            recorder.onTagChange(e.event());
        }
        // Inside the timed part on purpose: samples still buffered when the loop ends have to be
        // written before the clock stops.
        recorder.stop();
        state.PauseTiming();
        // A fast run that lost rows would be meaningless, so the stored count has to match
        // exactly.
        if (rowCount(folder.path / "ostrel_history.db") != kSamples) state.SkipWithError("rows missing");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_BareSqliteLoop(benchmark::State& state) {
    const auto paths = tagPaths();
    const std::int64_t base = core::nowTicks();
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        {
            // Same file layout as the backend: schema 3 and its PRAGMAs.
            historian::SqliteBackend schema((folder.path / "h.db").string());
            schema.open();
        }
        state.ResumeTiming();
        {
            // OPEN_READWRITE without the create flag fails if the file is absent, so the schema
            // step above has to come first.
            SQLite::Database db((folder.path / "h.db").string(), SQLite::OPEN_READWRITE);
            db.exec("PRAGMA journal_mode=WAL;");
            db.exec("PRAGMA synchronous=NORMAL;");
            db.exec("PRAGMA wal_autocheckpoint=1000;");
            db.exec("PRAGMA journal_size_limit=33554432;");
            // Compiled once and reused for all rows. It is declared after db, so it is finalized
            // before the connection closes.
            SQLite::Statement ins(db,
                                  "INSERT INTO tag_history (tag_path, timestamp, value, quality, connection_name) "
                                  "VALUES (?, ?, ?, ?, ?)");
            // One commit per 1,000 rows, 1,000 commits in all. Without the transaction SQLite
            // would commit each insert separately and the loop would measure that instead.
            for (int start = 0; start < kSamples; start += 1000) {
                SQLite::Transaction tx(db);
                for (int i = start; i < start + 1000; ++i) {
                    // SQLite refuses new bindings on a statement that has been stepped and not
                    // reset.
                    ins.reset();
                    ins.bind(1, paths[static_cast<std::size_t>(i % kTags)]);
                    // Brings ticks down to the coarser unit of the column by integer division,
                    // dropping the fraction.
                    ins.bind(2, (base + static_cast<std::int64_t>(i) * 10000) / 10000000);
                    ins.bind(3, historian::encodeHistoryValue(core::TagValue(static_cast<double>(i) * 0.5)));
                    ins.bind(4, 0);
                    ins.bind(5, "default");
                    ins.exec();
                }
                tx.commit();
            }
        }
        // The block above has ended, so closing the connection is part of the measured time.
        state.PauseTiming();
        if (rowCount(folder.path / "h.db") != kSamples) state.SkipWithError("rows missing");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

}  // namespace

// A pass writes a million rows, so the count is fixed at three instead of letting the library
// search for one.
BENCHMARK(BM_HistorianRecording)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BareSqliteLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
