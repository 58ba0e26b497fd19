/*
 * Checks the teardown list, the retention worker with the setting it reads from the project file,
 * and the web asset warm-up, largely through what they log. A test that reads log text builds a
 * FrameLogCapture before running the code under test, because the capture swaps the process-wide
 * default logger and sees only what is written after that. The worker test shares an atomic
 * counter with the worker's thread and polls it. The file-based tests write their input into a
 * temporary directory first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "app/RetentionWorker.h"
#include "app/TeardownList.h"
#include "app/WebAssetWarmup.h"
#include "support/AnswerInChild.h"
#include "support/Eventually.h"
#include "support/Process.h"

using namespace ostrel::app;
using ostrel::test::eventually;
using ostrel::test::TempDir;

namespace {

// Captures what the default logger writes while it lives.
class FrameLogCapture {
public:
    FrameLogCapture() : previous_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        // Level and message only, with no time, so a captured line can be matched as "error
        // [Kestor] ...".
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    // The body runs before the members are destroyed, so the default logger stops pointing at the
    // sink while out_, which the sink writes to, still exists.
    ~FrameLogCapture() { spdlog::set_default_logger(previous_); }
    std::string text() const { return out_.str(); }

private:
    std::shared_ptr<spdlog::logger> previous_;
    std::ostringstream out_;
};


}  // namespace

TEST(TeardownList, RunsNewestFirstAndIsolatesEachStep) {
    FrameLogCapture log;
    std::vector<int> order;
    TeardownList list;
    // Each step records its place in the list. The empty step is number 2 and records nothing, so
    // a newest-first run gives 4, 3, 1.
    list.add([&] { order.push_back(1); });
    list.add(TeardownStep{});  // holds no callable
    list.add([&] {
        order.push_back(3);
        throw std::runtime_error("disk gone");
    });
    list.add([&] {
        order.push_back(4);
        // An int is not a std::exception, so it has no text to log and needs a catch-all handler.
        throw 42;
    });
    list.runAll();
    EXPECT_EQ(order, (std::vector<int>{4, 3, 1}));
    EXPECT_TRUE(list.empty());
    const std::string text = log.text();
    EXPECT_NE(text.find("error [Kestor] Teardown step threw unknown exception."), std::string::npos) << text;
    EXPECT_NE(text.find("error [Kestor] Teardown step threw: disk gone"), std::string::npos);
    // Calling the empty step throws std::bad_function_call, which is logged like any other
    // failure; the step added before it still runs.
    EXPECT_NE(text.find("error [Kestor] Teardown step threw: bad_function_call"), std::string::npos);

    list.runAll();  // a second run finds nothing
    EXPECT_EQ(order.size(), 3u);
}

TEST(RetentionWorker, RepeatsWhileBusyAndStopsPromptlyWhenIdle) {
    FrameLogCapture log;
    std::atomic<int> calls{0};
    // Run 1 returns true, so the 1 ms busy interval leads to run 2, which throws. The count then
    // stays at 2 for the idle interval.
    RetentionWorker worker(
        "AuditLogger",
        [&] {
            const int n = ++calls;
            if (n == 2) throw std::runtime_error("locked");
            return n < 4;  // busy until the fourth run
        },
        /*idle*/ 600000, /*busy*/ 1, /*initial*/ 0);
    worker.start();
    worker.start();  // already running
    // The failed second run counts as idle: the worker now waits ten minutes.
    ASSERT_TRUE(eventually([&] { return calls.load() == 2; }));
    worker.stop();  // must not wait out the interval
    EXPECT_EQ(calls.load(), 2);
    EXPECT_NE(log.text().find("warning [AuditLogger] Retention step failed: locked"), std::string::npos);

    // A restart runs a new thread; busy runs follow each other.
    RetentionWorker busy("AlarmManager", [&] { return ++calls < 6; }, 600000, 1, 0);
    // The counter goes on from 2: runs 3, 4 and 5 return true, and run 6 returns false, which
    // starts the long idle wait and holds the count at 6.
    busy.start();
    ASSERT_TRUE(eventually([&] { return calls.load() == 6; }));
    busy.stop();
    // Stopping a worker that has already stopped must do no harm.
    busy.stop();
}

TEST(RetentionWorker, ReadsRetentionDaysFromTheProjectFile) {
    TempDir dir;
    const std::string file = dir / "p.json";
    struct Case {
        std::string json;
        std::optional<int> days;
    };
    // Numbers are clamped to 0..36500, so -5 gives 0 and 40000 gives 36500. A missing or
    // non-integer value gives the fallback 365, while text that does not parse gives nullopt.
    const std::vector<Case> cases = {
        {R"({"alarms":{"journalRetentionDays":0}})", 0},
        {R"({"alarms":{"journalRetentionDays":-5}})", 0},
        {R"({"alarms":{"journalRetentionDays":40000}})", 36500},
        {R"({"alarms":{"journalRetentionDays":30}})", 30},
        {R"({"alarms":{"journalRetentionDays":30.5}})", 365},
        {R"({"alarms":{"journalRetentionDays":"30"}})", 365},
        {R"({"alarms":{}})", 365},
        {R"({"alarms":[]})", 365},
        {R"([1,2])", 365},
        {R"({"alarms":)", std::nullopt},
    };
    for (const auto& c : cases) {
        // The temporary stream is closed at the end of the statement, so the whole text is on disk
        // before the read.
        std::ofstream(file, std::ios::trunc) << c.json;
        EXPECT_EQ(readRetentionDays(file, "alarms", "journalRetentionDays", 365), c.days) << c.json;
    }
    EXPECT_EQ(readRetentionDays(dir / "missing.json", "alarms", "journalRetentionDays", 365), std::nullopt);
    // Something else in the project file's place is read as a file that cannot be opened.
    using ostrel::test::InPlaceOfAFile;
    for (const auto what : {InPlaceOfAFile::Pipe, InPlaceOfAFile::PastTheCap}) {
        std::filesystem::remove(file);
        ostrel::test::putInPlaceOfAFile(what, file, R"({"alarms":{"journalRetentionDays":30}})");
        // The JSON offered holds 30, so an answer of "30" would show that the content was read
        // after all.
        EXPECT_EQ(ostrel::test::answerInChild([&] {
                      const auto days = readRetentionDays(file, "alarms", "journalRetentionDays", 365);
                      return days ? std::to_string(*days) : std::string("none");
                  }),
                  "none")
            << static_cast<int>(what);
    }
}

TEST(WebAssetWarmup, ReadsTheBundleOnceAndStopsAtTheCap) {
    FrameLogCapture log;
    warmWebAssets("");
    warmWebAssets("/nonexistent/web/dist");
    EXPECT_EQ(log.text(), "");

    TempDir dir;
    std::filesystem::create_directories(dir / "assets");
    std::ofstream(dir / "index.html") << std::string(4096, 'x');
    std::ofstream(dir / "assets/app.js") << std::string(2048, 'y');
    warmWebAssets(dir.path());
    // 4096 + 2048 bytes are 6144, or 6 KB; the second file also shows that subfolders are read.
    EXPECT_NE(log.text().find("info [Kestor] Warmed 2 web asset files (6 KB) in "), std::string::npos) << log.text();

    // Nested inside the first capture: it is destroyed first and puts that capture's logger back.
    FrameLogCapture capped;
    std::ofstream(dir / "assets/big.bin") << std::string(3 * 1048576, 'z');
    warmWebAssets(dir.path(), 2 * 1048576);
    EXPECT_NE(capped.text().find("warning [Kestor] Web-asset warmup stopped at "), std::string::npos) << capped.text();
    EXPECT_NE(capped.text().find("is --web-dist pointing at the right directory?"), std::string::npos);
}

// A stop asked while the bundle is read ends the warm-up between two reads, even inside a big file,
// so a web root on a slow disk does not hold the stop.
TEST(WebAssetWarmup, AStopEndsTheReadsBetweenTwoChunks) {
    TempDir dir;
    std::ofstream(dir / "index.html") << std::string(4096, 'x');
    std::ofstream(dir / "big.bin") << std::string(8 * 1048576, 'z');
    struct Case {
        const char* name;
        int readsBeforeStop;
    };
    for (const Case c : {Case{"before the first read", 0}, Case{"inside the files", 4}}) {
        SCOPED_TRACE(c.name);
        FrameLogCapture log;
        int asked = 0;
        // The old value is compared, so with 4 the calls see 0 to 3 and go on, and the fifth sees
        // 4 and stops, leaving asked at 5.
        warmWebAssets(dir.path(), 268435456, [&] { return asked++ >= c.readsBeforeStop; });
        const std::string text = log.text();
        EXPECT_NE(text.find("info [Kestor] Web-asset warmup cut short: the gateway is stopping."), std::string::npos)
            << text;
        EXPECT_EQ(asked, c.readsBeforeStop + 1) << "asked again after the stop";
        // Never the whole 8 MB bundle: at most the chunks read before the stop.
        const auto at = text.find("[Kestor] Warmed ");
        ASSERT_NE(at, std::string::npos) << text;
        // Parsing starts just after the bracket and ends at the first non-digit, giving the KB
        // figure.
        const auto kb = std::stoull(text.substr(text.find('(', at) + 1));
        // At 64 KB a chunk, 4 reads allow 256 KB, and a stop before the first read allows 0.
        EXPECT_LE(kb, static_cast<unsigned long long>(c.readsBeforeStop) * 64) << text;
    }
}
