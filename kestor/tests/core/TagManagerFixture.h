/*
 * Builds a tag manager over a temporary directory and records what it publishes. A change goes
 * from a provider's callback to the manager's bus and from there to the subscriber that appends it
 * to events. Calling build() again gives a new manager over the same database files, which is how
 * a test plays a restart. FakeAlarmManager takes the place of the alarm side and keeps the calls
 * it gets as text.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/IAlarmManager.h"
#include "core/TagManager.h"
#include "support/Process.h"

// The message of the exception f throws, empty when it throws none.
inline std::string messageOf(const std::function<void()>& f) {
    // Only types derived from std::exception become text; others pass through to the test.
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Records what the tag engine asks of the alarm manager.
struct FakeAlarmManager : ostrel::core::IAlarmManager {
    // Held by every override and by take(), so calls from different threads are recorded one at a
    // time.
    std::mutex m;
    std::vector<std::string> limited;  // tags with alarm limits
    std::vector<std::string> calls;

    bool hasAlarmConfig(const std::string& p) override {
        std::lock_guard l(m);
        return std::find(limited.begin(), limited.end(), p) != limited.end();
    }
    void evaluate(const std::string& p, double v) override {
        std::lock_guard l(m);
        // std::to_string writes six decimals, so 5.0 is recorded as "5.000000".
        calls.push_back("evaluate " + p + " " + std::to_string(v));
    }
    bool suspendEvaluation(const std::string& p, bool all) override {
        std::lock_guard l(m);
        calls.push_back("suspend " + p + (all ? " all" : ""));
        return false;
    }
    void raisePlausibility(const std::string& p, ostrel::core::AlarmPriority prio, const std::string& msg) override {
        std::lock_guard l(m);
        calls.push_back("raise " + p + " " + std::to_string(static_cast<int>(prio)) + " " + msg);
    }
    bool clearPlausibility(const std::string& p, const std::string& reason) override {
        std::lock_guard l(m);
        calls.push_back("clear " + p + " (" + reason + ")");
        return true;
    }
    std::vector<std::string> take() {
        std::lock_guard l(m);
        // Empties the list while returning it, so the next take() shows later calls only.
        return std::exchange(calls, {});
    }
};

// A manager as start-up builds it: DEFAULT publishing on the manager's bus.
struct TagManagerFixture : ::testing::Test {
    // Declared before manager and therefore destroyed after it, so the directory outlasts the
    // databases open in it.
    ostrel::test::TempDir dir;
    std::unique_ptr<ostrel::core::TagManager> manager;
    std::vector<ostrel::core::TagChange> events;
    std::mutex eventsLock;

    TagManagerFixture() { build(); }

    void build() {
        using namespace ostrel::core;
        // The old manager has to go before the new one opens the same file. events is not cleared,
        // so entries from before a rebuild remain.
        manager.reset();
        auto bus = std::make_unique<EventBus>();
        auto provider = std::make_unique<InternalProvider>("DEFAULT", dir / "ostrel_memory.db");
        // The raw pointer is taken before bus is moved from. The move passes on the same object,
        // so the pointer stays valid as long as the manager keeps its bus.
        provider->setChangeCallback([b = bus.get()](const TagChangeEvent& e) { b->publish(e); });
        manager = std::make_unique<TagManager>(std::move(provider), std::move(bus));
        manager->subscribeAll([this](const TagChangeEvent& e) {
            std::lock_guard l(eventsLock);
            events.push_back(TagChange::of(e));
        });
    }

    // Each provider gets its own file, ostrel_memory_PLC.db for "PLC", but shares the one bus, so
    // its changes reach events too. The caller becomes a co-owner and can hold the provider past
    // its removal.
    std::shared_ptr<ostrel::core::InternalProvider> addProvider(const std::string& name) {
        auto p = std::make_shared<ostrel::core::InternalProvider>(name, dir / ("ostrel_memory_" + name + ".db"));
        p->setChangeCallback([b = manager->eventBus()](const ostrel::core::TagChangeEvent& e) { b->publish(e); });
        manager->registerProvider(name, p);
        return p;
    }

    // Registers with the fixed timestamp 1, where good() uses the current time.
    void addTag(const std::string& path, ostrel::core::TagValue v = 0.0, bool persistent = false,
                const std::string& provider = "DEFAULT") {
        manager->registerTagInProvider(provider, path, {std::move(v), ostrel::core::TagQuality::Good, 1}, persistent,
                                       "");
    }

    static ostrel::core::TagSample good(ostrel::core::TagValue v) {
        return {std::move(v), ostrel::core::TagQuality::Good, ostrel::core::nowTicks()};
    }
};
