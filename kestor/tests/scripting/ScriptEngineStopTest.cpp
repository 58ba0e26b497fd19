// A stop that empties the watchdog's queue while the watchdog holds an entry it
// is about to interrupt: the entry must not come back and keep the stop waiting.
#include "ScriptEngineFixture.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "support/Eventually.h"
#include "support/LogCapture.h"

// The interpreter's own lock, taken here without its headers: every interruption is
// delivered holding it, so holding it parks each one the watchdog hands on.
extern "C" int PyGILState_Ensure(void);
extern "C" void PyGILState_Release(int);

using namespace ostrel::test;

TEST(ScriptEngineStop, AStopWhileTheWatchdogWaitsToInterruptARunThatNeverEndsReturns) {
    engine();  // the shared engine keeps the interpreter; this one reuses it
    LogCapture log;
    auto second = std::make_unique<ostrel::scripting::ScriptEngine>(nullptr, nullptr);
    ostrel::scripting::ScriptDefinition stuck;
    stuck.name = "Swallower";
    stuck.trigger = ostrel::scripting::ScriptTrigger::Startup;
    stuck.timeoutMs = 100;
    // Swallows every interruption; its thread is left to the process, as a gateway's would be.
    stuck.source = "while True:\n    try:\n        while True: pass\n    except BaseException:\n        pass\n";
    second->loadScripts({stuck});
    ASSERT_TRUE(second->start());
    const std::string fired = "[ScriptEngine] WATCHDOG: Script 'Swallower' timeout. Interruption signal sent.";
    ASSERT_TRUE(eventually([&] { return log.countContaining(fired) > 0; }));

    const int gil = PyGILState_Ensure();
    // Shared with the stopper, which a hung stop leaves running.
    struct Stop {
        std::mutex m;
        std::condition_variable changed;
        bool done = false;
    };
    const auto stop = std::make_shared<Stop>();
    std::thread stopper([stop, engine = second.get()] {
        engine->stop();
        std::lock_guard lock(stop->m);
        stop->done = true;
        stop->changed.notify_all();
    });
    const auto stoppedWithin = [&](std::chrono::seconds deadline) {
        std::unique_lock lock(stop->m);
        return stop->changed.wait_for(lock, deadline, [&] { return stop->done; });
    };
    // The lock stays held until the stop returns: through its 10 s wait for the workers every
    // interruption due (one each 250 ms) waits for the lock, and then the stop empties the queue.
    const bool stoppedHolding = stoppedWithin(std::chrono::seconds(120));
    PyGILState_Release(gil);
    EXPECT_TRUE(stoppedHolding) << "the stop hangs on the watchdog";
    if (!stoppedHolding && !stoppedWithin(std::chrono::seconds(30))) {
        ADD_FAILURE() << "the stop hangs on the watchdog after the lock was let go";
        stopper.detach();
        (void)second.release();  // still in use by the hung stop
        return;
    }
    stopper.join();
    EXPECT_EQ(log.countContaining("script thread(s) did not end within 10 s of the stop"), 1);
    second.reset();
    // The shared engine still reaches its project library.
    EXPECT_EQ(evaluateBody("return ostrel.custom.helpers.double(value)", "21").json, "42");
}

TEST(ScriptEngineStop, AnEngineStartedAgainRunsItsScripts) {
    engine();  // keeps the interpreter, so the second engine can start again
    LogCapture log;
    ostrel::scripting::ScriptEngine second(nullptr, nullptr);
    ostrel::scripting::ScriptDefinition greeter;
    greeter.name = "Greeter";
    greeter.trigger = ostrel::scripting::ScriptTrigger::Startup;
    greeter.source = "print('greeter ran')\n";
    second.loadScripts({greeter});
    const auto waitForRuns = [&](int runs) {
        eventually([&] { return log.countContaining("greeter ran") >= runs; });
        return log.countContaining("greeter ran");
    };
    ASSERT_TRUE(second.start());
    ASSERT_EQ(waitForRuns(1), 1);
    ASSERT_TRUE(second.stop());
    ASSERT_TRUE(second.start());
    EXPECT_EQ(waitForRuns(2), 2);
    EXPECT_EQ(log.countContaining("Cannot open script"), 0);
    second.stop();
}
