/*
 * Checks how the startup gate sorts request paths, what it answers while closed and once open,
 * when the first scan counts as done, and what the boot page holds. The gate's functions take no
 * object, so gate and phase are state shared by the whole process: one test needs them untouched
 * when it starts and leaves the gate open behind it. The tracker tests each build their own
 * tracker and pass in the device list, so they need no gateway.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/StartupGate.h"

using namespace ostrel::api;

TEST(StartupGate, PathClasses) {
    // Prefixes end at a slash: /health/startupx is under /health/ and stays Health, while /healthz
    // and the bare /api fall through to Page.
    const std::pair<const char*, GatePathClass> cases[] = {
        {"/health/startup", GatePathClass::StartupStatus}, {"/health", GatePathClass::Health},
        {"/health/ready", GatePathClass::Health},          {"/health/live", GatePathClass::Health},
        {"/health/startupx", GatePathClass::Health},       {"/healthz", GatePathClass::Page},
        {"/api/tags", GatePathClass::Api},                 {"/ws/tags", GatePathClass::Api},
        {"/api", GatePathClass::Page},                     {"/", GatePathClass::Page},
        {"/assets/app.js", GatePathClass::Page},
    };
    for (const auto& [path, cls] : cases) EXPECT_EQ(classifyRequestPath(path), cls) << path;
}

TEST(StartupGate, AnswersWhileClosedThenReadyOnceOpen) {
    // Nothing in this process may have opened the gate or set a phase before this point. The test
    // does not close the gate again, so a second run in the same process stops here.
    ASSERT_FALSE(isStartupGateOpen());
    EXPECT_EQ(startupPhase(), "Starting");
    setStartupPhase("Starting historian");
    // The body is compared as one exact string, so the order of the keys counts as well as their
    // values.
    EXPECT_EQ(startupGateResponse(),
              R"({"error":"GATEWAY_STARTING","message":"Ostrel Kestor is starting up. Retry shortly.","phase":"Starting historian","status":"starting"})");
    const auto closed = nlohmann::json::parse(startupStatusJson());
    EXPECT_EQ(closed["status"], "starting");
    EXPECT_EQ(closed["phase"], "Starting historian");
    // Only the type is checked, because the number depends on how long the process has been
    // running.
    EXPECT_TRUE(closed["elapsedSeconds"].is_number_integer());

    openStartupGateFlag();
    EXPECT_EQ(startupStatusJson(), R"({"firstScan":{"complete":true,"deadlineMs":0,"devicesPending":0},"status":"ready"})");
}

TEST(StartupGate, FirstScanTrackerCountsDownThenLatches) {
    FirstScanTracker tracker;
    EXPECT_TRUE(tracker.evaluate().complete);  // never armed

    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::vector<std::string> pending = {"plc1", "plc2"};
    int calls = 0;
    // Both lambdas capture by reference, so changing pending or now below is what the tracker sees
    // at its next evaluate.
    tracker.arm([&] { ++calls; return pending; }, 10000, [&] { return now; });

    now += std::chrono::seconds(3);
    auto p = tracker.evaluate();
    EXPECT_FALSE(p.complete);
    // deadlineMs is the time left, not an instant: 10000 ms less the 3 s passed gives 7000.
    EXPECT_EQ(p.deadlineMs, 7000);
    EXPECT_EQ(p.devicesPending, 2u);

    now += std::chrono::seconds(7);
    // 3 s + 7 s reaches the 10 s deadline exactly, and that completes the scan with both devices
    // still pending.
    p = tracker.evaluate();
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(p.deadlineMs, 0);
    pending.clear();
    // An empty list would give complete too, so only the unchanged call count proves that the
    // result was latched.
    const int before = calls;
    EXPECT_TRUE(tracker.evaluate().complete);
    EXPECT_EQ(calls, before);  // latched: the provider is not asked again

    tracker.arm([] { return std::vector<std::string>{}; }, 10000, [&] { return now; });
    EXPECT_TRUE(tracker.evaluate().complete);  // nothing pending completes at once
}

// A slow answer about the devices holds no other status request behind it.
TEST(StartupGate, FirstScanTrackerAsksTheDevicesWithoutItsLock) {
    FirstScanTracker tracker;
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    bool bothInside = false;
    tracker.arm(
        [&] {
            // Both asks inside at once: one that waits behind the other's lock never sees two.
            std::unique_lock lock(m);
            if (++inside >= 2) bothInside = true;
            cv.notify_all();
            // Waiting releases m, which lets the second ask in. The predicate reads bothInside,
            // which stays true, because the first to wake lowers inside again before the other
            // looks. A lone ask gives up after 30 s, so the test fails instead of hanging.
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return bothInside; });
            --inside;
            return std::vector<std::string>{"plc1"};
        },
        10000);
    std::thread a([&] { tracker.evaluate(); });
    std::thread b([&] { tracker.evaluate(); });
    a.join();
    b.join();
    // Read without m, which is fine only after both joins.
    EXPECT_TRUE(bothInside);
}

TEST(StartupGate, BootPageIsSelfContained) {
    const std::string& page = renderStartupPage();
    for (const char* text : {"<title>Ostrel Kestor — Starting</title>", "ostrel.theme", "/health/startup",
                             "Waiting for Kestor", "This page refreshes automatically when Kestor is ready.",
                             "logo logo-dark", "logo logo-light", "id=\"phase\"", "id=\"elapsed\"",
                             "prefers-reduced-motion"}) {
        EXPECT_NE(page.find(text), std::string::npos) << text;
    }
    // The placeholder must have been replaced by the logo itself.
    EXPECT_EQ(page.find("<!--ostrel-logo-->"), std::string::npos);
    EXPECT_EQ(page.find("src=\"http"), std::string::npos);
    // With default-src 'none' the page can load no outside script, style or font. Scripts and
    // styles must stay inline and images must be data: URLs; connect-src 'self' leaves room for
    // requests to the gateway itself.
    EXPECT_EQ(startupPageCsp(),
              "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src 'self'; img-src data:");
}
