// A stop that empties the watchdog's queue while the watchdog holds an entry it
// is about to interrupt: the entry must not come back and keep the stop waiting.
#include "ScriptEngineFixture.h"

#include <atomic>
#include <thread>

#include "support/LogCapture.h"

// The interpreter's own lock, taken here without its headers: the watchdog sends
// every interruption holding it, so holding it parks the watchdog at that point.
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
    for (int i = 0; i < 500 && log.countContaining(fired) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(log.countContaining(fired), 0);

    const int gil = PyGILState_Ensure();
    // The next interruption is due within 250 ms: the watchdog now waits for the lock with its entry in hand.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        second->stop();
        stopped = true;
    });
    // The stop waits 10 s for the workers, then empties the queue and joins the watchdog.
    std::this_thread::sleep_for(std::chrono::seconds(11));
    PyGILState_Release(gil);
    for (int i = 0; i < 500 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(stopped.load()) << "the stop hangs on the watchdog";
    if (!stopped) {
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
        for (int i = 0; i < 1000 && log.countContaining("greeter ran") < runs; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
