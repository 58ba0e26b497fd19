/*
 * Checks what other threads see of a UdtManager change while its save is held back, and what
 * remains when that save fails. A SaveGate stops the change at its save, a second thread reads the
 * manager meanwhile, and after the release the state is read again. A further test runs two
 * overrides updates at once over many rounds and compares memory, project file and tag value. The
 * gate has to exist before the change starts, and it has to be released before anything waits for
 * the change to finish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <csignal>

#include <sys/resource.h>

#include "UdtFixture.h"
#include "config/ConfigDocument.h"
#include "core/TagConfigDocument.h"
#include "support/HeldSaves.h"

using namespace ostrel::core;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 30s;

using ostrel::test::SaveGate;

// Drive has the instance Line1/D1, so updates, overrides and member lookups have something to act
// on. Unused has none, because a definition that still has instances cannot be deleted.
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
    // Gathers its answers through separate manager calls, so they are not one atomic snapshot.
    // Overrides come from the first instance, which is enough while there is only one; with no
    // instance they stay null.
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
    // Takes the overrides from the project document instead of the manager's memory. No instance,
    // or an instance without the key, gives null.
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
        // An ASSERT in these callbacks leaves only the callback, so the loop still goes on to
        // release the gate.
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
        // Created before the change starts, or the save could pass before there is a gate to stop
        // it.
        auto gate = std::make_unique<SaveGate>();
        auto changed = std::async(std::launch::async, [&] {
            std::string why;
            // An empty string stands for success, so a refusal shows its reason in the comparison
            // further down.
            return c.change(*udts, why) ? std::string() : "refused: " + why;
        });
        const bool held = gate->waitHeld();
        EXPECT_TRUE(held) << "the change never reached its save";
        if (held) {
            // Reads on its own thread, so a reader blocked by the save shows up as a timed-out
            // wait instead of blocking the test's own thread here.
            auto reader = std::async(std::launch::async, [&] { return read(); });
            const bool through = reader.wait_for(kDeadline) == std::future_status::ready;
            EXPECT_TRUE(through) << "a reader waited for the save of a change";
            if (through) {
                const Seen seen = reader.get();
                EXPECT_TRUE(seen.member);
                c.whileSaving(seen);
            }
            // Must come before reader goes out of scope: the destructor of a future from
            // std::async waits for its thread, which may itself be waiting for the held save.
            gate->release();
        }
        // Covers the path where the gate was not seen held; a save arriving late would otherwise
        // stay stuck and the wait below would time out.
        gate->release();
        ASSERT_EQ(changed.wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(changed.get(), "");
        gate.reset();
        const Seen after = read();
        EXPECT_TRUE(after.member);
        c.afterwards(after);
    }
}

// Either update may win, but the winner has to be the same everywhere: if memory ends with speed
// 2, the file and the tag must show 2 as well, not 1.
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
    // Ends the busy loop on every way out, a failed ASSERT included. It is declared after busy and
    // so destroyed first; the other way round, busy's destructor would wait for a loop nobody has
    // told to stop.
    struct Stop {
        std::atomic<bool>& stop;
        ~Stop() { stop = true; }
    } stopping{stop};
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        std::mutex m;
        std::condition_variable cv;
        bool go = false;
        // Both threads wait for go so that they set out together. The predicate lets a thread
        // through that arrives after the notify, and after the deadline the update runs anyway.
        const auto update = [&](int speed) {
            {
                std::unique_lock l(m);
                cv.wait_for(l, kDeadline, [&] { return go; });
            }
            std::string error;
            return udts->updateOverrides("Line1/D1", json{{"Speed", {{"default", speed}}}}, error);
        };
        // Speeds do not repeat between rounds: round 0 uses 1 and 2, round 1 uses 3 and 4. A value
        // left over from an earlier round therefore cannot match by chance.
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

namespace {

// Writes of more than a byte fail while it stands (file modes would not stop root).
struct TinyFileLimit {
    rlimit before{};
    void (*signal)(int) = nullptr;
    TinyFileLimit() {
        ::getrlimit(RLIMIT_FSIZE, &before);
        // A write past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write fails with an error that the save can report.
        signal = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit drops; the hard limit is kept, since an unprivileged process could
        // not raise it again.
        const rlimit tiny{1, before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &tiny);
    }
    // Lifts the limit before restoring the handler, so the signal cannot strike while the tiny
    // limit still holds.
    ~TinyFileLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, signal);
    }
};

}  // namespace

// A refused change must leave nothing behind, so the three cases share one starting state, and it
// is recorded once ahead of the loop.
TEST_F(UdtConcurrentChanges, AnInstanceChangeIsSeenOnlyOnceSavedSoARefusedSaveShowsNothing) {
    struct Case {
        const char* name;
        std::function<bool(UdtManager&, std::string&)> change;
    };
    const std::vector<Case> cases = {
        {"create", [](UdtManager& u, std::string& e) { return u.createInstance("Line2/D2", "Drive", e); }},
        {"delete", [](UdtManager& u, std::string& e) { return u.deleteInstance("Line1/D1", e); }},
        {"rename", [](UdtManager& u, std::string& e) { return u.renameInstance("Line1/D1", "Line2/D1", e); }},
    };
    // What the tag reads, browse and the subscriptions are told of: instances, members, tags.
    const auto seen = [&] {
        // Flattens the state to strings so that one comparison covers it. A live member reads
        // 'Line1/D1/Speed member tag', an absent one just its path; the two Line2 paths are those
        // the create and the rename would bring.
        std::vector<std::string> out;
        for (const auto& i : udts->listInstances()) out.push_back(i.path + " " + i.udtType);
        for (const std::string path : {"Line1/D1/Speed", "Line2/D2/Speed", "Line2/D1/Speed"})
            out.push_back(path + (udts->memberTagOwner(path) ? " member" : "") +
                          (manager->hasTag("[DEFAULT]" + path) ? " tag" : ""));
        return out;
    };
    const auto before = seen();
    const std::string fileBefore = projectText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives outside the block, so the result is read after the limit is lifted and the gate is
        // gone.
        std::future<std::string> changed;
        {
            SaveGate gate;
            changed = std::async(std::launch::async, [&] {
                std::string why;
                return c.change(*udts, why) ? std::string("saved") : why;
            });
            ASSERT_TRUE(gate.waitHeld()) << "the change never reached its save";
            auto reader = std::async(std::launch::async, seen);
            ASSERT_EQ(reader.wait_for(kDeadline), std::future_status::ready) << "a reader waited for the save";
            EXPECT_EQ(reader.get(), before) << "seen before it was saved";
            // Set while the change is held at its save and kept until it has finished, so the
            // write after the release is the one that fails. The limit counts for the whole
            // process, not just for the saving thread.
            TinyFileLimit refusing;
            gate.release();
            ASSERT_EQ(changed.wait_for(kDeadline), std::future_status::ready);
        }
        const std::string result = changed.get();
        // rfind with position 0 tests for a prefix; the reason after the parenthesis is left open.
        EXPECT_EQ(result.rfind("The project file could not be saved (", 0), 0u) << result;
        EXPECT_EQ(seen(), before);
        EXPECT_EQ(projectText(), fileBefore);
    }
}
