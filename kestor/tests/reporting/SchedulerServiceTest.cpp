/*
 * Exercises report scheduling at three levels. Some tests pass a JSON document and a chosen minute
 * straight to evaluateMinute; others start the poll loop on a clock they move by hand and let it
 * read a project file; the last calls processReport and checks real output. Outside that last test
 * a runner callback stands in for rendering and notes what fired. In the poll loop tests the
 * clock, the runner and the test body share one mutex and condition variable, so each step waits
 * for the one before. Runners that block on a release flag must be released before the scheduler
 * is stopped or destroyed.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "reporting/ReportDefinition.h"
#include "reporting/ReportRunStore.h"
#include "reporting/SchedulerService.h"
#include "security/AuditLogger.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

namespace ostrel::reporting {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Instants in these tests are whole seconds times this number, so one tick is 100 ns and a minute
// is 600,000,000 ticks.
constexpr std::int64_t kTick = 10'000'000;
constexpr std::int64_t kMin = 60 * kTick;

// The gateway's zone for one test; the previous one comes back after.
class LocalZone {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid once the environment changes. tzset then makes the C library's local
    // time functions pick up the new zone. TZ belongs to the whole process, so two of these must
    // not be alive on different threads.
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone() {
        if (previous_) setenv("TZ", previous_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Empty means TZ was not set at all, which differs from TZ set to an empty string: the
    // destructor removes the variable in the first case and writes it back in the second.
    std::optional<std::string> previous_;
};

// Takes the month as 1 to 12 and the full year, and shifts both to what std::tm expects. timegm
// reads the fields as UTC whatever TZ says, so the result does not move with LocalZone. For
// example, utcTicks(1970, 1, 1, 0, 1) is 60 seconds, or 600,000,000 ticks.
std::int64_t utcTicks(int y, int mo, int d, int h, int mi, int s = 0) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<std::int64_t>(timegm(&t)) * kTick;
}

// A clock the test moves by hand: the poll loop's wait returns once the clock reaches the
// instant it waits for, and the runner notes what it ran under the same lock.
struct HandClock {
    std::mutex mutex;
    // The _any variant is needed because only it has a wait that takes a stop_token.
    std::condition_variable_any changed;
    std::int64_t now;
    // Zero is no minute that a test awaits, so advanceTo cannot succeed before the loop has
    // entered its first wait.
    std::int64_t waitingFor = 0;

    explicit HandClock(std::int64_t start) : now(start) {}

    // Hands the scheduler two callbacks, one to read the time and one to wait for an instant. Both
    // keep a pointer to this clock, so it must outlive the scheduler; the tests get that by
    // declaring the clock first, since locals are destroyed in reverse order.
    void drive(SchedulerService& scheduler) {
        scheduler.setClock({[this] {
                                std::lock_guard lock(mutex);
                                return now;
                            },
                            [this](std::int64_t instant, std::stop_token stop) {
                                std::unique_lock lock(mutex);
                                // Publishing the awaited instant under the lock, then notifying,
                                // is what lets advanceTo see that the loop has finished its last
                                // tick and is idle again.
                                waitingFor = instant;
                                changed.notify_all();
                                // Returns when the clock has reached the instant or when a stop is
                                // requested. Without the token a stopping scheduler would stay
                                // here, since nobody moves the clock any more.
                                changed.wait(lock, stop, [&] { return now >= instant; });
                            }});
    }

    // Moves the clock once the loop waits for the given minute, so no tick is skipped.
    bool advanceTo(std::int64_t awaited, std::int64_t instant) {
        // Returns false after 30 real seconds if the loop never waits for exactly the awaited
        // instant, so a stuck loop fails the test instead of hanging it. The awaited value must be
        // the loop's next minute boundary: started at 08:00:30, the loop waits for 08:01, and a
        // test asking for 08:02 first would time out.
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return waitingFor == awaited; })) return false;
        now = instant;
        changed.notify_all();
        return true;
    }
};

// The fifth case shows the limit: nine boundaries have passed since the last evaluated minute, but
// just the newest five, base + 5 to base + 9 minutes, come back. The result is in time order and
// leaves out the last minute itself, so a minute already evaluated is not returned again.
TEST(SchedulerMinutes, EveryMinuteBoundarySinceTheLastIsEvaluatedAFewBackAtMost) {
    const std::int64_t base = utcTicks(2024, 5, 6, 8, 0);
    const struct {
        std::int64_t last;
        std::int64_t now;
        std::vector<std::int64_t> minutes;
    } cases[] = {
        {base, base + 30 * kTick, {}},                                      // woke early
        {base, base + kMin, {base + kMin}},                                 // on time
        {base, base + kMin + 59 * kTick, {base + kMin}},                    // late within the minute
        {base, base + 3 * kMin + 10 * kTick, {base + kMin, base + 2 * kMin, base + 3 * kMin}},  // a slow run
        {base, base + 9 * kMin, {base + 5 * kMin, base + 6 * kMin, base + 7 * kMin, base + 8 * kMin, base + 9 * kMin}},
        {base + 5 * kMin, base, {}},                                        // the clock went back
    };
    for (const auto& c : cases)
        EXPECT_EQ(minutesToEvaluate(c.last, c.now), c.minutes) << (c.now - c.last) / kTick << " s";
}

// Builds a report with a single schedule, at index 0, which is the index the tests later pass to
// runInProgress. The name is "R-" plus the id, so an empty id gives the name "R-".
json scheduledReport(const std::string& id, const std::string& cron, bool enabled = true) {
    return {{"id", id}, {"name", "R-" + id}, {"schedules", json::array({{{"enabled", enabled}, {"cronExpression", cron}}})}};
}

struct Fired {
    std::string project;
    std::string report;
};

TEST(SchedulerService, FiresEachDueScheduleOncePerProjectAndMinute) {
    LocalZone zone("UTC");
    LogCapture log;
    // The path need not exist, because the tests that use it never start the poll loop and pass
    // the document to evaluateMinute themselves.
    SchedulerService scheduler("/nonexistent/project.json", "", nullptr);
    std::vector<Fired> fired;
    scheduler.setRunner([&](const ReportData& d, const ReportSchedule&, const std::string& project, std::int64_t) {
        fired.push_back({project, d.name});
    });
    // At 08:00 the daily and the eight o'clock report are due. The others must each be passed over
    // without stopping the rest of the list: a minute field of 61 is out of range, one schedule is
    // disabled, and the last entry is an array where a report object belongs.
    const json reports = json::array({scheduledReport("daily", "* * * * *"), scheduledReport("bad", "61 * * * *"),
                                      scheduledReport("off", "* * * * *", false), scheduledReport("eight", "0 8 * * *"),
                                      json::array()});
    // The third project has neither a name nor reports and the fourth entry is a bare number;
    // neither may keep the document's own reports, which come last, from being evaluated.
    const json document = {{"projects", json::array({{{"name", "North"}, {"reporting", {{"reports", reports}}}},
                                                    {{"name", "South"}, {"reporting", {{"reports", reports}}}},
                                                    {{"reporting", {{"reports", json::array()}}}},
                                                    5})},
                           {"reporting", {{"reports", json::array({scheduledReport("daily", "* * * * *")})}}}};

    // Twenty seconds past the minute still counts as 08:00, since cron works on whole minutes and
    // the loop seldom wakes exactly on the boundary.
    const auto tick = SchedulerTick::at(utcTicks(2024, 5, 6, 8, 0, 20));
    scheduler.evaluateMinute(tick, document);
    // Two due reports in each of the two named projects plus one of the document's own make five.
    // The list is read without a lock, so this relies on evaluateMinute having finished its runs
    // when it returns.
    ASSERT_EQ(fired.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"North", "R-daily"}, {"North", "R-eight"}, {"South", "R-daily"}, {"South", "R-eight"}, {"default", "R-daily"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fired[i].project, expected[i].first) << i;
        EXPECT_EQ(fired[i].report, expected[i].second) << i;
    }
    // North and South hold the same list, so the bad cron is reported once for each. The count is
    // taken before the minute is evaluated again, so it covers a single pass.
    EXPECT_EQ(log.count("warning [SchedulerService] Report 'R-bad' schedule 0 has invalid cron '61 * * * *': "
                        "[CronExpression] Range out of bounds in '61' (field range 0-59)"),
              2);
    EXPECT_EQ(log.count("error [SchedulerService] Unexpected error processing report entry: Report JSON must be an object"),
              2);

    // The same minute again (a clock set back): nothing runs twice.
    scheduler.evaluateMinute(SchedulerTick::at(utcTicks(2024, 5, 6, 8, 0, 50)), document);
    EXPECT_EQ(fired.size(), 5u);
    scheduler.evaluateMinute(SchedulerTick::at(utcTicks(2024, 5, 6, 8, 1)), document);
    // At 08:01 the "0 8 * * *" schedule is no longer due, so just the three every-minute reports
    // are added: 5 + 3 = 8.
    EXPECT_EQ(fired.size(), 8u);
}

// Each report's run is its own, however its project's name and its id run together.
TEST(SchedulerService, ReportsWhoseProjectAndIdRunTogetherEachFire) {
    LocalZone zone("UTC");
    SchedulerService scheduler("/nonexistent/project.json", "", nullptr);
    std::vector<Fired> fired;
    scheduler.setRunner([&](const ReportData& d, const ReportSchedule&, const std::string& project, std::int64_t) {
        fired.push_back({project, d.name});
    });
    const auto project = [](const char* name, const char* id) {
        return json{{"name", name}, {"reporting", {{"reports", json::array({scheduledReport(id, "* * * * *")})}}}};
    };
    // Joined with an underscore, the first two pairs both read "plant_a_daily" and the last two
    // both read "plant_a_daily_x". If the scheduler remembered its runs under such a joined key,
    // the second of each pair would look as if it had already run and two runs would be lost.
    const json document = {{"projects", json::array({project("plant", "a_daily"), project("plant_a", "daily"),
                                                    project("plant_a_daily", "x"), project("plant", "a_daily_x")})}};
    scheduler.evaluateMinute(SchedulerTick::at(utcTicks(2024, 5, 6, 8, 0)), document);
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_EQ(fired[1].project, "plant_a");
    EXPECT_EQ(fired[1].report, "R-daily");
    scheduler.evaluateMinute(SchedulerTick::at(utcTicks(2024, 5, 6, 8, 0, 30)), document);
    EXPECT_EQ(fired.size(), 4u) << "a run repeated within its minute";
}

// Reports of one id, or none, are told apart by their place in the list.
TEST(SchedulerService, ReportsWithTheSameOrNoIdEachFire) {
    LocalZone zone("UTC");
    SchedulerService scheduler("/nonexistent/project.json", "", nullptr);
    std::vector<Fired> fired;
    scheduler.setRunner([&](const ReportData& d, const ReportSchedule&, const std::string& project, std::int64_t) {
        fired.push_back({project, d.name});
    });
    json unnamed = scheduledReport("", "* * * * *");
    // Erasing the key makes the id absent, which is a different input from an id that is present
    // but empty.
    unnamed.erase("id");
    json second = unnamed;
    second["name"] = "R-second";
    json twin = scheduledReport("same", "* * * * *");
    twin["name"] = "R-twin";
    const json reports = json::array({unnamed, second, scheduledReport("same", "* * * * *"), twin});
    const json document = {{"projects", json::array({{{"name", "P"}, {"reporting", {{"reports", reports}}}}})}};
    scheduler.evaluateMinute(SchedulerTick::at(utcTicks(2024, 5, 6, 8, 0)), document);
    std::vector<std::string> names;
    for (const auto& f : fired) names.push_back(f.report);
    // The order matters as well as the set: reports fire in the order they stand in the list.
    EXPECT_EQ(names, (std::vector<std::string>{"R-", "R-second", "R-same", "R-twin"}));
    scheduler.evaluateMinute(SchedulerTick::at(utcTicks(2024, 5, 6, 8, 0, 40)), document);
    EXPECT_EQ(fired.size(), 4u) << "a run repeated within its minute";
}

// A minute evaluated again (a clock set back, the repeated hour) after reports of other ids were
// put in or taken out earlier in the list runs nothing twice; reports of one id stay two.
TEST(SchedulerService, EditsEarlierInTheListRepeatNoRunInItsMinute) {
    LocalZone zone("UTC");
    json unnamed = scheduledReport("", "* * * * *");
    unnamed.erase("id");
    json twin = scheduledReport("same", "* * * * *");
    twin["name"] = "R-twin";
    const json same = scheduledReport("same", "* * * * *");
    const json other = scheduledReport("other", "* * * * *");
    const json extra = scheduledReport("extra", "* * * * *");
    // What must stay the same across an edit is a report's id and its rank among reports with that
    // id, not its index in the whole list. In "moved behind", "same" goes from index 1 to 0 and
    // its twin from 2 to 1, yet they remain first and second of their id, so neither runs again.
    const struct {
        const char* edit;
        json before;
        json after;
        std::vector<std::string> again;  // what the second look at the minute runs
    } cases[] = {
        {"one put in before", json::array({other, same}), json::array({extra, other, same}), {"R-extra"}},
        {"one taken out before", json::array({extra, other, same}), json::array({other, same}), {}},
        {"before two of one id", json::array({same, twin}), json::array({extra, same, twin}), {"R-extra"}},
        {"before one without an id", json::array({other, unnamed}), json::array({unnamed}), {}},
        {"moved behind", json::array({other, same, twin}), json::array({same, twin, other}), {}},
    };
    for (const auto& c : cases) {
        // A new scheduler for each case, because the cases share one minute and a kept one would
        // remember the runs of the case before.
        SchedulerService scheduler("/nonexistent/project.json", "", nullptr);
        std::vector<std::string> fired;
        scheduler.setRunner(
            [&](const ReportData& d, const ReportSchedule&, const std::string&, std::int64_t) { fired.push_back(d.name); });
        const auto document = [](const json& reports) {
            return json{{"projects", json::array({{{"name", "P"}, {"reporting", {{"reports", reports}}}}})}};
        };
        scheduler.evaluateMinute(SchedulerTick::at(utcTicks(2024, 10, 27, 2, 30)), document(c.before));
        ASSERT_EQ(fired.size(), c.before.size()) << c.edit;
        // Cleared between the two looks at the minute, so what is compared below is the second
        // look alone.
        fired.clear();
        scheduler.evaluateMinute(SchedulerTick::at(utcTicks(2024, 10, 27, 2, 30, 40)), document(c.after));
        EXPECT_EQ(fired, c.again) << c.edit;
    }
}

// A project named "default" and the document's own reports (run as "default") are two owners:
// a report of each with the same id both run in one minute, side by side.
TEST(SchedulerService, AProjectNamedDefaultAndTheDocumentsOwnReportsRunApart) {
    LocalZone zone("UTC");
    test::TempDir dir;
    json projectReport = scheduledReport("daily", "* * * * *");
    projectReport["name"] = "R-project";
    test::spit(dir / "project.json",
               json{{"reporting", {{"reports", json::array({scheduledReport("daily", "* * * * *")})}}},
                    {"projects", json::array({{{"name", "default"},
                                               {"reporting", {{"reports", json::array({projectReport})}}}}})}}
                   .dump());
    HandClock clock(utcTicks(2024, 5, 6, 8, 0, 30));
    std::vector<std::string> fired;
    bool release = false;
    SchedulerService scheduler(dir / "project.json", "", nullptr);
    scheduler.setRunner([&](const ReportData& d, const ReportSchedule&, const std::string& project, std::int64_t) {
        // The wait further down gives up this mutex while it sleeps; that is what lets the second
        // runner record itself and the test thread look at the list.
        std::unique_lock lock(clock.mutex);
        fired.push_back(project + "/" + d.name);
        clock.changed.notify_all();
        // Both stay running, so each holds its schedule busy while the other starts.
        clock.changed.wait(lock, [&] { return release; });
    });
    clock.drive(scheduler);
    // Declared after the scheduler, so it is destroyed before it: if an ASSERT leaves the test
    // early, the blocked runs are released first and the scheduler can then shut down. Calling f
    // by hand later and again from the destructor is harmless, as it merely sets the flag once
    // more.
    struct Finally {
        std::function<void()> f;
        ~Finally() { f(); }
    } finally{[&] {
        std::lock_guard lock(clock.mutex);
        release = true;
        clock.changed.notify_all();
    }};
    scheduler.start();
    ASSERT_TRUE(clock.advanceTo(utcTicks(2024, 5, 6, 8, 1), utcTicks(2024, 5, 6, 8, 1, 1)));
    {
        std::unique_lock lock(clock.mutex);
        EXPECT_TRUE(clock.changed.wait_for(lock, std::chrono::seconds(30), [&] { return fired.size() == 2; }))
            << "only one of the two reports ran";
        // The two runs overlap and may record themselves in either order, so the list is sorted
        // before it is compared.
        std::sort(fired.begin(), fired.end());
        EXPECT_EQ(fired, (std::vector<std::string>{"default/R-daily", "default/R-project"}));
    }
    // The two queries differ in their last argument: left out, it asks about the report of the
    // project named "default"; true asks about the document's own report. Both must be busy at
    // once, which can be seen only because neither run has been released yet.
    EXPECT_TRUE(scheduler.runInProgress("default", "daily", 0));
    EXPECT_TRUE(scheduler.runInProgress("default", "daily", 0, true));
    finally.f();
    scheduler.stop();
}

// The poll loop on a clock the test drives: a due schedule runs once its minute comes,
// a project file edited between ticks is read at the next one, and stop ends the wait.
TEST(SchedulerService, PollLoopRunsAtEachMinuteOnItsClockAndSeesEdits) {
    LocalZone zone("UTC");
    test::TempDir dir;
    const auto project = [&](const std::string& id) {
        test::spit(dir / "project.json",
                   json{{"reporting", {{"reports", json::array({scheduledReport(id, "* * * * *")})}}}}.dump());
    };
    project("first");
    HandClock clock(utcTicks(2024, 5, 6, 8, 0, 30));
    std::vector<std::string> fired;
    SchedulerService scheduler(dir / "project.json", "", nullptr);
    scheduler.setRunner([&](const ReportData& d, const ReportSchedule&, const std::string&, std::int64_t instant) {
        std::lock_guard lock(clock.mutex);
        // Names a run by whole minutes since 08:00, so the one for 08:02 becomes "R-second@2". The
        // division drops seconds, so the label is the same wherever in the minute the instant
        // lies.
        fired.push_back(d.name + "@" + std::to_string((instant - utcTicks(2024, 5, 6, 8, 0)) / kMin));
        clock.changed.notify_all();
    });
    clock.drive(scheduler);
    const auto waitFired = [&](std::size_t count) {
        std::unique_lock lock(clock.mutex);
        return clock.changed.wait_for(lock, std::chrono::seconds(30), [&] { return fired.size() >= count; });
    };
    scheduler.start();
    ASSERT_TRUE(clock.advanceTo(utcTicks(2024, 5, 6, 8, 1), utcTicks(2024, 5, 6, 8, 1, 2)));
    ASSERT_TRUE(waitFired(1));
    // The edit has to come after the first run has been seen and before the clock moves on. Made
    // earlier, it could already show up at 08:01; made later, the 08:02 tick could still read the
    // old file.
    project("second");
    ASSERT_TRUE(clock.advanceTo(utcTicks(2024, 5, 6, 8, 2), utcTicks(2024, 5, 6, 8, 2, 1)));
    ASSERT_TRUE(waitFired(2));
    scheduler.stop();
    // Read without the lock, which is why it comes after stop, when no run should be adding to the
    // list.
    EXPECT_EQ(fired, (std::vector<std::string>{"R-first@1", "R-second@2"}));
}

// A run that does not end holds up neither the clock nor the other schedules: its own next
// minutes are recorded as missed, and so is what was due while the scheduler stalled.
TEST(SchedulerService, ABusyRunIsMissedWhileTheOthersGoOn) {
    LocalZone zone("UTC");
    test::TempDir dir;
    security::AuditLogger audit(dir / "audit.db");
    ReportRunStore store(dir / "runs.db", dir / "runs", 0);
    test::spit(dir / "project.json",
               json{{"projects", json::array({{{"name", "Plant"},
                                               {"reporting",
                                                {{"reports", json::array({scheduledReport("slow", "* * * * *"),
                                                                          scheduledReport("fast", "* * * * *"),
                                                                          scheduledReport("hourly", "0 * * * *")})}}}}})}}
                   .dump());
    std::mutex mutex;
    std::condition_variable_any changed;
    std::int64_t now = utcTicks(2024, 5, 6, 8, 0, 30);
    std::int64_t waitingFor = 0;
    std::vector<std::string> fired;
    bool release = false;
    // The scheduler receives plain pointers to the audit log and, just below, the run store. Both
    // are declared before it and so outlive it, and the temporary directory holding their files
    // outlives all three.
    SchedulerService scheduler(dir / "project.json", "", &audit);
    scheduler.setRunStore(&store);
    scheduler.setRunner([&](const ReportData& d, const ReportSchedule&, const std::string&, std::int64_t instant) {
        std::unique_lock lock(mutex);
        fired.push_back(d.name + "@" + std::to_string((instant - utcTicks(2024, 5, 6, 8, 0)) / kMin));
        changed.notify_all();
        // Blocks on the release flag alone, with neither a timeout nor a stop token, so nothing
        // but releaseSlow ends this run.
        if (d.name == "R-slow") changed.wait(lock, [&] { return release; });
    });
    scheduler.setClock({[&] {
                            std::lock_guard lock(mutex);
                            return now;
                        },
                        [&](std::int64_t instant, std::stop_token stop) {
                            std::unique_lock lock(mutex);
                            waitingFor = instant;
                            changed.notify_all();
                            changed.wait(lock, stop, [&] { return now >= instant; });
                        }});
    const auto advanceTo = [&](std::int64_t awaited, std::int64_t instant) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return waitingFor == awaited; })) return false;
        now = instant;
        changed.notify_all();
        return true;
    };
    const auto waitFor = [&](const std::string& run) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30),
                                [&] { return std::find(fired.begin(), fired.end(), run) != fired.end(); });
    };
    // A run has ended once the scheduler no longer holds it busy, which is after the runner returns.
    const auto waitEnded = [&](const std::string& reportId) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (scheduler.runInProgress("Plant", reportId, 0)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    };
    // The slow run ends with the test, whatever its outcome, so the scheduler can stop.
    const auto releaseSlow = [&] {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    };
    struct Finally {
        std::function<void()> f;
        ~Finally() { f(); }
    } finally{releaseSlow};
    scheduler.start();
    ASSERT_TRUE(advanceTo(utcTicks(2024, 5, 6, 8, 1), utcTicks(2024, 5, 6, 8, 1, 1)));
    ASSERT_TRUE(waitFor("R-slow@1"));
    ASSERT_TRUE(waitFor("R-fast@1"));
    // Seeing the fast run recorded is not enough. If the clock moved while the scheduler still
    // held it busy, its 08:02 minute would count as missed and "R-fast@2" would never appear.
    ASSERT_TRUE(waitEnded("fast"));
    ASSERT_TRUE(advanceTo(utcTicks(2024, 5, 6, 8, 2), utcTicks(2024, 5, 6, 8, 2, 1)));
    ASSERT_TRUE(waitFor("R-fast@2"));
    ASSERT_TRUE(waitEnded("fast"));
    // An hour asleep: the last five minutes are run, the 58 before them (09:00 among them) are missed.
    ASSERT_TRUE(advanceTo(utcTicks(2024, 5, 6, 8, 3), utcTicks(2024, 5, 6, 9, 5, 1)));
    // The five minutes come at once: the fast report runs at the first, and may miss the next while it does.
    ASSERT_TRUE(waitFor("R-fast@61"));
    // The loop asks for 09:06 only after it has worked through the minutes from 09:01 to 09:05, so
    // this passing while the slow run is still blocked shows that the run does not hold the loop
    // up.
    ASSERT_TRUE(advanceTo(utcTicks(2024, 5, 6, 9, 6), utcTicks(2024, 5, 6, 9, 6, 1)));
    releaseSlow();
    scheduler.stop();

    const auto slow = store.list("Plant", "R-slow", 50);
    ASSERT_GE(slow.size(), 2u);
    EXPECT_EQ(slow.back().status, "missed");
    EXPECT_EQ(slow.back().error, "missed: its previous run was still in progress");
    bool skipped = false;
    // The last evaluated minute was 08:02, so 08:03 to 09:05 were due, 63 in all. The newest five,
    // 09:01 to 09:05, are evaluated, and the 58 left over are recorded as one entry for the whole
    // gap rather than 58 entries. The list is searched for it because the fast report may have
    // other missed entries beside it.
    for (const auto& run : store.list("Plant", "R-fast", 50)) {
        skipped = skipped || run.error ==
                                 "missed: 58 run(s) due from 2024-05-06T08:03:00Z to 2024-05-06T09:00:00Z while the "
                                 "scheduler did not run";
    }
    EXPECT_TRUE(skipped);
    const auto hourly = store.list("Plant", "R-hourly", 50);
    // Exactly one entry: 09:00 falls in the skipped stretch, and "0 * * * *" matches none of the
    // minutes that were evaluated.
    ASSERT_EQ(hourly.size(), 1u);
    EXPECT_EQ(hourly[0].error,
              "missed: 1 run(s) due from 2024-05-06T08:03:00Z to 2024-05-06T09:00:00Z while the scheduler did not run");
    int audited = 0;
    for (const auto& e : audit.query("", "", "scheduler", 100))
        audited += e.action == "REPORT_SCHEDULED_RUN" && e.result == "missed";
    // At least three: the slow report's busy minute, the fast report's gap and the hourly report's
    // gap. It is a lower bound because how many of the five catch-up minutes the fast report
    // misses depends on thread timing.
    EXPECT_GE(audited, 3);
}

// Of two reports of one id (or none), one still running keeps only itself busy: the other runs at
// each minute while the first's own next minute is missed.
TEST(SchedulerService, ABusyReportLeavesAnotherOfItsIdFree) {
    LocalZone zone("UTC");
    for (const char* id : {"same", ""}) {
        test::TempDir dir;
        ReportRunStore store(dir / "runs.db", dir / "runs", 0);
        json slow = scheduledReport(id, "* * * * *");
        slow["name"] = "R-slow";
        json fast = scheduledReport(id, "* * * * *");
        fast["name"] = "R-fast";
        // The second pass tests a missing id rather than an empty one, while the runInProgress
        // calls below still ask for it as the empty string.
        if (*id == '\0') {
            slow.erase("id");
            fast.erase("id");
        }
        // The braces around slow and fast yield a JSON array, because nlohmann::json builds an
        // object only when every element is a pair that begins with a string. Slow therefore has
        // rank 0 and fast rank 1 among reports of their id.
        test::spit(dir / "project.json",
                   json{{"projects", json::array({{{"name", "P"}, {"reporting", {{"reports", {slow, fast}}}}}})}}.dump());
        HandClock clock(utcTicks(2024, 5, 6, 8, 0, 30));
        std::vector<std::string> fired;
        bool release = false;
        SchedulerService scheduler(dir / "project.json", "", nullptr);
        scheduler.setRunStore(&store);
        scheduler.setRunner([&](const ReportData& d, const ReportSchedule&, const std::string&, std::int64_t instant) {
            std::unique_lock lock(clock.mutex);
            fired.push_back(d.name + "@" + std::to_string((instant - utcTicks(2024, 5, 6, 8, 0)) / kMin));
            clock.changed.notify_all();
            if (d.name == "R-slow") clock.changed.wait(lock, [&] { return release; });
        });
        clock.drive(scheduler);
        const auto releaseSlow = [&] {
            std::lock_guard lock(clock.mutex);
            release = true;
            clock.changed.notify_all();
        };
        struct Finally {
            std::function<void()> f;
            ~Finally() { f(); }
        } finally{releaseSlow};
        const auto waitFor = [&](const std::string& run) {
            std::unique_lock lock(clock.mutex);
            return clock.changed.wait_for(lock, std::chrono::seconds(30),
                                          [&] { return std::find(fired.begin(), fired.end(), run) != fired.end(); });
        };
        const auto waitFastEnded = [&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // The last argument is the rank among reports with the same id. The id alone would not
            // tell the two apart, and rank 0, the slow report, stays busy until it is released.
            while (scheduler.runInProgress("P", id, 0, false, 1)) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::yield();
            }
            return true;
        };
        scheduler.start();
        ASSERT_TRUE(clock.advanceTo(utcTicks(2024, 5, 6, 8, 1), utcTicks(2024, 5, 6, 8, 1, 1))) << id;
        ASSERT_TRUE(waitFor("R-slow@1")) << id;
        EXPECT_TRUE(scheduler.runInProgress("P", id, 0, false, 0)) << id;
        ASSERT_TRUE(waitFor("R-fast@1")) << id;
        ASSERT_TRUE(waitFastEnded()) << id;
        ASSERT_TRUE(clock.advanceTo(utcTicks(2024, 5, 6, 8, 2), utcTicks(2024, 5, 6, 8, 2, 1))) << id;
        EXPECT_TRUE(waitFor("R-fast@2")) << id;
        releaseSlow();
        scheduler.stop();
        for (const auto& run : store.list("P", "R-fast", 10)) EXPECT_NE(run.status, "missed") << id << ": " << run.error;
        const auto slowRuns = store.list("P", "R-slow", 10);
        ASSERT_FALSE(slowRuns.empty()) << id;
        EXPECT_EQ(slowRuns.back().error, "missed: its previous run was still in progress") << id;
    }
}

// A run that ends by throwing something other than a standard exception still frees its
// schedule: the next minute runs it again instead of calling it missed.
TEST(SchedulerService, ARunThatThrowsAnythingLeavesItsScheduleFree) {
    LocalZone zone("UTC");
    test::TempDir dir;
    test::spit(dir / "project.json",
               json{{"reporting", {{"reports", json::array({scheduledReport("odd", "* * * * *")})}}}}.dump());
    HandClock clock(utcTicks(2024, 5, 6, 8, 0, 30));
    std::vector<std::string> fired;
    SchedulerService scheduler(dir / "project.json", "", nullptr);
    scheduler.setRunner([&](const ReportData& d, const ReportSchedule&, const std::string&, std::int64_t instant) {
        {
            std::lock_guard lock(clock.mutex);
            fired.push_back(d.name + "@" + std::to_string((instant - utcTicks(2024, 5, 6, 8, 0)) / kMin));
            clock.changed.notify_all();
        }
        // An int is not derived from std::exception, so a handler for that type alone would not
        // catch it. The run is recorded and the lock given up in the inner block before this, so
        // the test sees the run even though it fails.
        throw 42;
    });
    clock.drive(scheduler);
    const auto waitEnded = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The true selects the document's own reports, where this one is defined; without it the
        // query would be about a project named "default".
        while (scheduler.runInProgress("default", "odd", 0, true)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    };
    scheduler.start();
    ASSERT_TRUE(clock.advanceTo(utcTicks(2024, 5, 6, 8, 1), utcTicks(2024, 5, 6, 8, 1, 1)));
    {
        std::unique_lock lock(clock.mutex);
        ASSERT_TRUE(clock.changed.wait_for(lock, std::chrono::seconds(30), [&] { return fired.size() == 1; }));
    }
    EXPECT_TRUE(waitEnded()) << "the schedule stayed busy after its run threw";
    scheduler.stop();
    EXPECT_EQ(fired, (std::vector<std::string>{"R-odd@1"}));
}

TEST(SchedulerService, LocalTimeChangesNeitherRepeatNorInventRuns) {
    LocalZone zone("Europe/Berlin");
    SchedulerService scheduler("/nonexistent/project.json", "", nullptr);
    int runs = 0;
    scheduler.setRunner([&](const ReportData&, const ReportSchedule&, const std::string&, std::int64_t) { ++runs; });
    const json document = {{"reporting", {{"reports", json::array({scheduledReport("night", "30 2 * * *")})}}}};
    // Falling back: 02:30 local comes at 00:30 and again at 01:30 UTC.
    for (std::int64_t t = utcTicks(2024, 10, 27, 0, 0); t <= utcTicks(2024, 10, 27, 2, 0); t += kMin)
        scheduler.evaluateMinute(SchedulerTick::at(t), document);
    // The loop covers both passes through 02:30, first in summer time and then in standard time.
    // The second is a different instant but the same local minute, so it must not run again.
    EXPECT_EQ(runs, 1);
    // Springing forward: 02:00 to 02:59 local never happen.
    runs = 0;
    for (std::int64_t t = utcTicks(2024, 3, 31, 0, 0); t <= utcTicks(2024, 3, 31, 2, 0); t += kMin)
        scheduler.evaluateMinute(SchedulerTick::at(t), document);
    // At 01:00 UTC local time jumps from 01:59 to 03:00, so no minute matches, and the skipped run
    // is not made up for afterwards. The counter is still zero here, which is why the last loop
    // starts without resetting it.
    EXPECT_EQ(runs, 0);
    // An ordinary night fires it.
    for (std::int64_t t = utcTicks(2024, 4, 1, 0, 0); t <= utcTicks(2024, 4, 1, 1, 0); t += kMin)
        scheduler.evaluateMinute(SchedulerTick::at(t), document);
    // Berlin is already two hours ahead of UTC, so 02:30 local is 00:30 UTC, inside the hour the
    // loop covers.
    EXPECT_EQ(runs, 1);
}

TEST(SchedulerService, ScheduledRunsRenderDeliverAndRecord) {
    test::TempDir dir;
    LogCapture log;
    security::AuditLogger audit(dir / "audit.db");
    ReportRunStore store(dir / "runs.db", dir / "runs", 0);
    test::spit(dir / "project.json", "{}");
    SchedulerService scheduler(dir / "project.json", "", &audit);
    scheduler.setRunStore(&store);
    DeliveryContext delivery;
    // Relative distribution paths are resolved below this folder, so "../Escape.pdf" would land in
    // the temporary directory itself, where the test later checks that nothing was written.
    delivery.reportOutputDir = dir / "report-output";
    scheduler.setDeliveryContext(delivery);

    // In the error column an empty string means the stored error must be empty, whereas nullptr
    // leaves the text unchecked. A null file skips the comparison with a delivered copy. Cases
    // without a format expect the extension pdf.
    const struct {
        const char* name;
        json definition;
        const char* status;
        const char* error;
        const char* ext;
        const char* file;  // under report-output, when delivered
    } cases[] = {
        {"Sheet", {{"format", "xlsx"}, {"distribution", {{"filePath", "daily/{name}-{today}.xlsx"}}}}, "success", "",
         "xlsx", "daily/Sheet-2024-05-06.xlsx"},
        {"Table", {{"format", "CSV"}, {"distribution", {{"filePath", "Table.csv"}}}}, "success", "", "csv", "Table.csv"},
        {"Doc", {{"format", "docx"}}, "failure", "Output format 'docx' is not supported \u2014 use pdf, html, csv, or excel",
         "docx", nullptr},
        // The format never becomes part of the run's file name, so the run is kept.
        {"Slashed", {{"format", "pdf/x"}}, "failure",
         "Output format 'pdf/x' is not supported \u2014 use pdf, html, csv, or excel", "bin", nullptr},
        {"Escape", {{"distribution", {{"filePath", "../{name}.pdf"}}}}, "failure", "delivery failed", "pdf", nullptr},
        {"Count", {{"parameters", json::array({{{"name", "n"}, {"type", "integer"}}})},
                   {"schedules", json::array({{{"parameters", {{"n", "abc"}}}}})}},
         "failure", nullptr, "pdf", nullptr},
        {"Window", {{"parameters", json::array({{{"name", "from"}}})},
                    {"schedules", json::array({{{"parameters", {{"from", "soon"}}}}})},
                    {"dataSources", json::array({{{"name", "h"}, {"type", "tagHistory"},
                                                  {"definition", R"({"tags":["[p]A"],"startParam":"from"})"}}})}},
         "success", "", "pdf", nullptr},  // without a historian the source is skipped
        {"Other", {{"dataSources", json::array({{{"name", "q"}, {"type", "query"}, {"connectionName", "plant"},
                                                 {"definition", "SELECT 1"}}})}},
         "failure", "Data source 'q' uses unsupported connection 'plant' \u2014 only 'historian' is supported", "pdf",
         nullptr},
    };
    const std::int64_t instant = utcTicks(2024, 5, 6, 8, 0);
    // Pins the zone so that a date taken in local time does not depend on the machine: 08:00 UTC
    // on 6 May is still 5 May in a place ten hours behind.
    LocalZone zone("UTC");
    for (const auto& c : cases) {
        json definition = c.definition;
        definition["name"] = c.name;
        const ReportData parsed = parseReportDefinition(definition);
        // Most cases define no schedule and get a default one; Count and Window bring their own
        // because its parameter values are what they test.
        const ReportSchedule schedule = parsed.schedules.empty() ? ReportSchedule{} : parsed.schedules[0];
        scheduler.processReport(parsed, schedule, "Plant", instant);
        const auto runs = store.list("Plant", c.name, 5);
        // The store is shared by all cases and looked up by report name, so the names must be
        // unique for exactly one run to be found.
        ASSERT_EQ(runs.size(), 1u) << c.name;
        EXPECT_EQ(runs[0].status, c.status) << c.name;
        if (c.error) EXPECT_EQ(runs[0].error, c.error) << c.name;
        EXPECT_EQ(runs[0].ext, c.ext) << c.name;
        EXPECT_EQ(runs[0].trigger, "scheduled");
        EXPECT_EQ(runs[0].user, "system");
        // Compares whole contents: the delivered file must be identical to the artifact kept with
        // the run.
        if (c.file) EXPECT_EQ(test::slurp(dir / ("report-output/" + std::string(c.file))), test::slurp(runs[0].artifactPath));
    }
    EXPECT_FALSE(fs::exists(dir / "Escape.pdf"));
    // The text "abc" is no integer, so the stored parameters show null for n instead of the
    // rejected text.
    EXPECT_EQ(store.list("Plant", "Count", 1)[0].params, R"({"n":null})");
    const auto events = audit.query("", "", "scheduler", 100);
    int scheduledFailures = 0, renderFailures = 0;
    for (const auto& e : events) {
        if (e.action == "REPORT_SCHEDULED_RUN" && e.result == "failure") {
            ++scheduledFailures;
            EXPECT_EQ(e.target, "Plant/Escape");
            // For this action the event's ip field carries the failure text.
            EXPECT_EQ(e.ip, "delivery failed");
        }
        renderFailures += e.action == "REPORT_RENDER" && e.result == "failure";
    }
    EXPECT_EQ(scheduledFailures, 1);
    // Doc, Slashed, Count and Other fail before there is any output to deliver. Escape renders and
    // fails only at delivery, so it is counted under the other action, as the single scheduled
    // failure above.
    EXPECT_EQ(renderFailures, 4);
    EXPECT_EQ(log.countContaining("[SchedulerService] tagHistory source 'h' skipped for report 'Window'"), 1);
}

}  // namespace
}  // namespace ostrel::reporting
