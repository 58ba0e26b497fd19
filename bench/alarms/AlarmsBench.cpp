// The alarm manager's cost on the tag write path and its journal throughput,
// each beside its baseline in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "alarms/AlarmManager.h"
#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/TagManager.h"

using namespace ostrel::core;
using nlohmann::json;

namespace {

// Compares tag writes with and without an attached alarm manager, then alarm cycles through the
// manager with similar SQL run directly. The first pair shares writeTags, so only its flag
// separates the two setups. The second pair creates and removes its database in each iteration
// with the timer paused, so a pass starts from an empty journal. Directories are named by process
// id and purpose, emptied before use, and removed only once the objects using them are gone. An
// item is one write in the first pair, but a raise and a clear together in the second.
std::filesystem::path freshDir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("ostrel-bench-alarms-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

constexpr int kTags = 10'000;

// Serves both the registration and the alarm definitions, so the two agree on a path: 25 gives
// Plant/Area5/Tag25. The index at the end keeps paths unique though areas repeat every 20 tags.
std::string tagPath(int i) { return "Plant/Area" + std::to_string(i % 20) + "/Tag" + std::to_string(i); }

// (a) writeTag of memory tags, with or without four enabled limits that never trip.
void writeTags(benchmark::State& state, bool withAlarms) {
    // The level is global to spdlog and stays set after this benchmark. Dropping messages below
    // warn keeps routine logging out of the times.
    spdlog::set_level(spdlog::level::warn);
    const auto dir = freshDir(withAlarms ? "limits" : "plain");
    {
        auto bus = std::make_unique<EventBus>();
        auto provider = std::make_unique<InternalProvider>("DEFAULT", dir / "ostrel_memory.db");
        // The pointer is captured before the bus moves into the tag manager, which then has to
        // outlive any event the provider raises.
        provider->setChangeCallback([b = bus.get()](const TagChangeEvent& e) { b->publish(e); });
        TagManager tags(std::move(provider), std::move(bus));
        // An empty subscriber gives the published events a receiver in both variants, so delivery
        // is part of the baseline too.
        tags.subscribeAll([](const TagChangeEvent&) {});
        std::vector<std::string> paths;
        json defs = json::array();
        // The written value starts at 0 and rises by 1 per 10,000 writes, so it would take 10^15
        // writes to reach the nearest setpoint, 1e11.
        const json limits = {{"hiHi", {{"enabled", true}, {"setpoint", 1e12}}},
                             {"hi", {{"enabled", true}, {"setpoint", 1e11}}},
                             {"lo", {{"enabled", true}, {"setpoint", -1e11}}},
                             {"loLo", {{"enabled", true}, {"setpoint", -1e12}}}};
        for (int i = 0; i < kTags; ++i) {
            tags.registerTagInProvider("DEFAULT", tagPath(i), {0.0, TagQuality::Good, 0}, false, "");
            // Full paths are prepared here to keep string building out of the timed loop. They
            // carry the provider prefix, while the definitions below use the bare path because
            // their provider is named around them.
            paths.push_back("[DEFAULT]" + tagPath(i));
            defs.push_back({{"path", tagPath(i)}, {"alarms", limits}});
        }
        // Declared after the tag manager, so it is destroyed first. It stays null in the plain
        // variant.
        std::unique_ptr<AlarmManager> alarms;
        if (withAlarms) {
            alarms = std::make_unique<AlarmManager>((dir / "ostrel_alarms.db").string());
            alarms->applyConfig(json{{"providers", json::array({{{"name", "DEFAULT"}, {"tags", defs}}})}});
            tags.setAlarmManager(alarms.get());
        }
        std::size_t i = 0;
        double v = 0;
        for (auto _ : state) {
            tags.writeTag(paths[i], {v, TagQuality::Good, 1});
            // Writes go round all the tags before the value changes, so from the second pass on
            // each write brings its tag a new value.
            if (++i == paths.size()) {
                i = 0;
                v += 1;
            }
        }
        state.SetItemsProcessed(state.iterations());
        // Detaches the alarm manager before the block ends, since it is destroyed while the tag
        // manager still exists and would leave it a dangling pointer.
        tags.setAlarmManager(nullptr);
    }
    // Runs after the block has closed, when the managers and the provider are gone and no longer
    // use files in the directory.
    std::filesystem::remove_all(dir);
}

void BM_WriteTag_NoAlarmManager(benchmark::State& state) { writeTags(state, false); }
void BM_WriteTag_FourQuietLimits(benchmark::State& state) { writeTags(state, true); }
BENCHMARK(BM_WriteTag_NoAlarmManager);
BENCHMARK(BM_WriteTag_FourQuietLimits);

// Shared by both journal benchmarks, so their item counts stay comparable.
constexpr int kAlarms = 100'000;

// (b) 100,000 alarms raised and cleared through evaluate, until every row is in the file.
void BM_RaiseAndClearThroughEvaluate(benchmark::State& state) {
    spdlog::set_level(spdlog::level::err);
    json defs = json::array();
    std::vector<std::string> paths;
    for (int i = 0; i < kAlarms; ++i) {
        // One hi limit at setpoint 1 for each tag: the value 2 in the loop below is over it and
        // raises the alarm, and 0 is under it and clears it.
        defs.push_back({{"path", "A" + std::to_string(i)}, {"alarms", {{"hi", {{"enabled", true}, {"setpoint", 1}}}}}});
        paths.push_back("[DEFAULT]A" + std::to_string(i));
    }
    const json doc = {{"providers", json::array({{{"name", "DEFAULT"}, {"tags", defs}}})}};
    for (auto _ : state) {
        state.PauseTiming();
        const auto dir = freshDir("journal");
        auto manager = std::make_unique<AlarmManager>((dir / "ostrel_alarms.db").string());
        manager->applyConfig(doc);
        state.ResumeTiming();
        for (const auto& p : paths) {
            manager->evaluate(p, 2);
            manager->evaluate(p, 0);
        }
        // Belongs to the timed part. Without it the clock could stop while rows were still waiting
        // to be written, and the comparison with the bare loop, which commits as it goes, would
        // not hold.
        manager->flushJournal();
        state.PauseTiming();
        // The manager is destroyed before its directory is removed, and both happen off the clock.
        manager.reset();
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAlarms);
}
BENCHMARK(BM_RaiseAndClearThroughEvaluate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same INSERT and UPDATE per alarm in a bare SQLiteCpp loop, WAL, autocommit.
void BM_RaiseAndClearBareSqlite(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto dir = freshDir("bare");
        {
            SQLite::Database db((dir / "bare.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("PRAGMA journal_mode=WAL;");
            // In WAL mode this setting leaves out the sync at each commit and syncs at
            // checkpoints, which weighs heavily here with two commits per alarm.
            db.exec("PRAGMA synchronous=NORMAL;");
            db.exec("CREATE TABLE alarm_journal (id TEXT PRIMARY KEY, tag_path TEXT NOT NULL, limit_key TEXT NOT NULL, "
                    "message TEXT NOT NULL, priority TEXT NOT NULL, state TEXT NOT NULL, active INTEGER NOT NULL "
                    "DEFAULT 1, active_time INTEGER NOT NULL, ack_time INTEGER NOT NULL DEFAULT 0, acked_by TEXT NOT "
                    "NULL DEFAULT '');"
                    "CREATE INDEX idx_alarm_active ON alarm_journal(active);"
                    "CREATE INDEX idx_alarm_time ON alarm_journal(active_time DESC);");
            // Both statements are prepared once and reused, so SQL parsing stays out of the loop.
            // They are declared after the database and so are finalized before it closes.
            SQLite::Statement insert(db,
                                     "INSERT INTO alarm_journal (id,tag_path,limit_key,message,priority,state,active,"
                                     "active_time,ack_time,acked_by) VALUES (?,?,?,?,?,?,?,?,?,?)");
            SQLite::Statement update(
                db, "UPDATE alarm_journal SET state=?,active=?,ack_time=?,acked_by=?,message=?,priority=? WHERE id=?");
            state.ResumeTiming();
            for (int i = 0; i < kAlarms; ++i) {
                // The id is the primary key and the update finds its row by it, so the counter in
                // front has to make it unique.
                const std::string id = std::to_string(i) + "-0000-0000-0000-000000000000";
                const std::string path = "[DEFAULT]A" + std::to_string(i);
                // SQLite refuses new bindings on a statement that has run until it is reset. The
                // old bindings would survive the reset, but all ten are set again.
                insert.reset();
                insert.bind(1, id);
                insert.bind(2, path);
                insert.bind(3, "hi");
                insert.bind(4, path + " hi alarm");
                insert.bind(5, "low");
                insert.bind(6, "unacknowledged");
                insert.bind(7, 1);
                insert.bind(8, static_cast<std::int64_t>(1'700'000'000'000 + i));
                insert.bind(9, static_cast<std::int64_t>(0));
                insert.bind(10, "");
                // No transaction is open, so this insert commits by itself, as does the update:
                // 200,000 commits per iteration.
                insert.exec();
                update.reset();
                update.bind(1, "unacknowledged");
                // Only active changes to 0. The state stays unacknowledged, as for an alarm that
                // has cleared without anyone confirming it.
                update.bind(2, 0);
                update.bind(3, static_cast<std::int64_t>(0));
                update.bind(4, "");
                update.bind(5, path + " hi alarm");
                update.bind(6, "low");
                update.bind(7, id);
                update.exec();
            }
            // Pauses before the block ends, so closing the database is not timed. The timer
            // resumes after the cleanup, which keeps pause and resume paired for the next
            // iteration.
            state.PauseTiming();
        }
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAlarms);
}
BENCHMARK(BM_RaiseAndClearBareSqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
