#pragma once
// An alarm manager on its own journal in a temporary folder, on clocks the
// test moves, with every event recorded.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alarms/AlarmManager.h"
#include "support/Process.h"

namespace ostrel::test {

struct FakeAlarmClocks {
    std::atomic<std::int64_t> ticks{1'700'000'000'000LL * 10'000};  // system clock, 100-ns ticks
    std::atomic<std::int64_t> ns{1'000'000'000};                     // monotonic clock

    core::AlarmClocks clocks() {
        return {[this] { return ticks.load(); }, [this] { return ns.load(); }};
    }
    void advanceMs(std::int64_t ms) {
        ticks += ms * 10'000;
        ns += ms * 1'000'000;
    }
    std::int64_t nowMs() const { return ticks.load() / 10'000; }
};

struct AlarmFixture : ::testing::Test {
    TempDir dir;
    FakeAlarmClocks clock;
    std::unique_ptr<core::AlarmManager> manager;
    std::mutex eventsLock;
    std::vector<core::AlarmRecord> events;

    AlarmFixture() { open(); }

    std::string dbPath() const { return dir / "ostrel_alarms.db"; }

    // (Re)opens the manager, as a gateway start does.
    void open() {
        manager.reset();
        manager = std::make_unique<core::AlarmManager>(dbPath(), core::AlarmManager::Options{clock.clocks(), false});
        manager->setEventCallback([this](const core::AlarmRecord& r) {
            std::lock_guard l(eventsLock);
            events.push_back(r);
        });
    }

    std::vector<core::AlarmRecord> takeEvents() {
        std::lock_guard l(eventsLock);
        return std::exchange(events, {});
    }

    // A document with one provider "default" holding the tags.
    static nlohmann::json document(const nlohmann::json& tags) {
        return {{"providers", nlohmann::json::array({{{"name", "default"}, {"tags", tags}}})}};
    }
    // Tank/Level with the given alarms block.
    void configure(const nlohmann::json& alarms, const std::string& path = "Tank/Level") {
        manager->applyConfig(document(nlohmann::json::array({{{"path", path}, {"alarms", alarms}}})));
    }

    std::vector<core::AlarmRecord> live() { return manager->getActiveAlarms(true); }

    // The journal as the sqlite3 CLI reads it, once every queued write is done.
    std::string sql(const std::string& query) {
        manager->flushJournal();
        auto r = runProcess({"/usr/bin/sqlite3", dbPath(), query});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
};

inline const std::string kLevel = "[DEFAULT]Tank/Level";

}  // namespace ostrel::test
