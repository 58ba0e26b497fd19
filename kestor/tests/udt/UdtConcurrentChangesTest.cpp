#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "UdtFixture.h"
#include "config/ConfigDocument.h"
#include "core/TagConfigDocument.h"

using namespace ostrel::core;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 30s;

// Holds every config save before its first byte until let go.
struct SaveGate {
    std::mutex m;
    std::condition_variable cv;
    bool holding = true;
    int held = 0;

    SaveGate() {
        ostrel::config::setConfigSaveIntentObserver([this](auto&&...) {
            std::unique_lock l(m);
            ++held;
            cv.notify_all();
            cv.wait_for(l, 2 * kDeadline, [&] { return !holding; });
        });
    }
    ~SaveGate() {
        release();
        ostrel::config::setConfigSaveIntentObserver({});
    }
    bool waitHeld() {
        std::unique_lock l(m);
        return cv.wait_for(l, kDeadline, [&] { return held > 0; });
    }
    void release() {
        std::lock_guard l(m);
        holding = false;
        cv.notify_all();
    }
};

struct UdtConcurrentChanges : UdtFixture {
    UdtConcurrentChanges() {
        define(R"({"name":"Drive","members":[{"name":"Speed","type":"int32","default":10}]})");
        define(R"({"name":"Unused","members":[{"name":"X","type":"bool"}]})");
        instantiate("Line1/D1", "Drive");
    }

    // What the tag reads ask of the manager.
    struct Seen {
        bool member = false;
        json overrides;
        std::optional<UdtDefinition> drive, valve, unused;
    };
    Seen read() const {
        Seen seen;
        seen.member = udts->memberTagOwner("Line1/D1/Speed").has_value();
        const auto instances = udts->listInstances();
        if (!instances.empty()) seen.overrides = instances.front().overrides;
        seen.drive = udts->getDefinition("Drive");
        seen.valve = udts->getDefinition("Valve");
        seen.unused = udts->getDefinition("Unused");
        return seen;
    }
    json savedOverrides() {
        const auto instances = project()["udtInstances"];
        return instances.empty() ? json() : instances[0].value("overrides", json());
    }
};

}  // namespace

TEST_F(UdtConcurrentChanges, ReadersGetThroughWhileAChangeIsBeingSavedAndSeeItOnlyOnceSaved) {
    struct Case {
        const char* name;
        std::function<bool(UdtManager&, std::string&)> change;
        std::function<void(const Seen&)> whileSaving;
        std::function<void(const Seen&)> afterwards;
    };
    const std::vector<Case> cases = {
        {"create",
         [](UdtManager& u, std::string& e) {
             return u.createDefinition(definitionOf(R"({"name":"Valve","members":[{"name":"Open","type":"bool"}]})"),
                                       e);
         },
         [](const Seen& s) { EXPECT_FALSE(s.valve); },
         [](const Seen& s) { EXPECT_TRUE(s.valve); }},
        {"update",
         [](UdtManager& u, std::string& e) {
             return u.updateDefinition("Drive", definitionOf(R"({"name":"Drive","members":[
                 {"name":"Speed","type":"int32","default":20},{"name":"Amps","type":"double"}]})"), e);
         },
         [](const Seen& s) { ASSERT_TRUE(s.drive); EXPECT_EQ(s.drive->members.size(), 1u); },
         [](const Seen& s) { ASSERT_TRUE(s.drive); EXPECT_EQ(s.drive->members.size(), 2u); }},
        {"delete", [](UdtManager& u, std::string& e) { return u.deleteDefinition("Unused", e); },
         [](const Seen& s) { EXPECT_TRUE(s.unused); }, [](const Seen& s) { EXPECT_FALSE(s.unused); }},
        {"overrides",
         [](UdtManager& u, std::string& e) {
             return u.updateOverrides("Line1/D1", json{{"Speed", {{"default", 30}}}}, e);
         },
         [](const Seen& s) { EXPECT_EQ(s.overrides, json::object()); },
         [](const Seen& s) { EXPECT_EQ(s.overrides, (json{{"Speed", {{"default", 30}}}})); }},
    };
    // Each case changes what the others leave alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_unique<SaveGate>();
        auto changed = std::async(std::launch::async, [&] {
            std::string why;
            return c.change(*udts, why) ? std::string() : "refused: " + why;
        });
        const bool held = gate->waitHeld();
        EXPECT_TRUE(held) << "the change never reached its save";
        if (held) {
            auto reader = std::async(std::launch::async, [&] { return read(); });
            const bool through = reader.wait_for(kDeadline) == std::future_status::ready;
            EXPECT_TRUE(through) << "a reader waited for the save of a change";
            if (through) {
                const Seen seen = reader.get();
                EXPECT_TRUE(seen.member);
                c.whileSaving(seen);
            }
            gate->release();
        }
        gate->release();
        ASSERT_EQ(changed.wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(changed.get(), "");
        gate.reset();
        const Seen after = read();
        EXPECT_TRUE(after.member);
        c.afterwards(after);
    }
}

TEST_F(UdtConcurrentChanges, TwoOverridesUpdatesOfOneInstanceLeaveMemoryFileAndMembersAlike) {
    // Another writer keeps the config write lock busy, so the two updates queue for it and get
    // it in either order.
    std::atomic<bool> stop{false};
    auto busy = std::async(std::launch::async, [&] {
        while (!stop) {
            std::lock_guard l(configWriteMutex());
            (void)ostrel::config::loadConfigDocument(projectFile);
        }
    });
    struct Stop {
        std::atomic<bool>& stop;
        ~Stop() { stop = true; }
    } stopping{stop};
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        std::mutex m;
        std::condition_variable cv;
        bool go = false;
        const auto update = [&](int speed) {
            {
                std::unique_lock l(m);
                cv.wait_for(l, kDeadline, [&] { return go; });
            }
            std::string error;
            return udts->updateOverrides("Line1/D1", json{{"Speed", {{"default", speed}}}}, error);
        };
        auto first = std::async(std::launch::async, update, 2 * round + 1);
        auto second = std::async(std::launch::async, update, 2 * round + 2);
        {
            std::lock_guard l(m);
            go = true;
        }
        cv.notify_all();
        ASSERT_EQ(first.wait_for(kDeadline), std::future_status::ready);
        ASSERT_EQ(second.wait_for(kDeadline), std::future_status::ready);
        ASSERT_TRUE(first.get());
        ASSERT_TRUE(second.get());

        const json inMemory = udts->listInstances().front().overrides;
        ASSERT_EQ(savedOverrides(), inMemory);
        ASSERT_EQ(valueOf("[DEFAULT]Line1/D1/Speed"), TagValue{inMemory["Speed"]["default"].get<int>()});
    }
}
