/*
 * Expressions are registered on an ExpressionEngine, their input tags are written through the tag
 * manager, and the tests then read the value and quality the engine wrote to the target tag. Most
 * results are checked straight after the write; trailing, timed and concurrent ones are polled
 * for. Throttling and periodic evaluation run on a fake clock that advance moves, so no test
 * sleeps through a real period.
 */
#include "core/TagGroupManager.h"
#include "core/TagManagerFixture.h"
#include "expressions/ExpressionEngine.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>

namespace ostrel::core {
namespace {

using namespace std::chrono_literals;
using ostrel::test::eventually;

// Joins an engine to the fixture's manager and event bus. Target tags need addTag before an
// expression can write to them, and most start at a value the expression would not give, so a
// change shows.
struct ExpressionEngineTest : TagManagerFixture {
    // Starts at 1000 s in nanoseconds and moves through advance alone.
    std::atomic<std::int64_t> fakeNs{1'000'000'000'000};
    std::unique_ptr<ExpressionEngine> engine;

    ExpressionEngineTest() {
        engine = std::make_unique<ExpressionEngine>(*manager, *manager->eventBus(), [this] {
            return ExpressionEngine::Clock::time_point(std::chrono::nanoseconds(fakeNs.load()));
        });
    }
    // The engine's clock callback reads fakeNs through this, so the engine has to be gone before
    // the fixture's members are.
    ~ExpressionEngineTest() override { engine.reset(); }

    // The clock moves before the wake-up; in the other order the engine would wake, still see the
    // old time and find nothing due.
    void advance(std::chrono::milliseconds ms) {
        fakeNs += std::chrono::nanoseconds(ms).count();
        engine->wakeTrailing();
    }

    TagSample read(const std::string& path) { return manager->readTag(path).value(); }
    // Fits tags that hold a double; std::get throws on any other type.
    double number(const std::string& path) { return std::get<double>(read(path).value); }
    void write(const std::string& path, TagValue v, TagQuality q = TagQuality::Good) {
        manager->writeTag(path, {std::move(v), q, nowTicks()});
    }
};

TEST_F(ExpressionEngineTest, RecomputesWhenAnInputChanges) {
    addTag("A", 2.0);
    addTag("B", 3.0);
    addTag("Sum", 0.0);
    engine->registerExpression("[DEFAULT]Sum", "{[DEFAULT]A} + tag('[DEFAULT]B') * 10");
    engine->evaluateAllInitial();
    EXPECT_EQ(number("[DEFAULT]Sum"), 32);
    EXPECT_EQ(read("[DEFAULT]Sum").quality, TagQuality::Good);
    // 5 + 3 * 10 = 35, with B read again although it did not change.
    write("[DEFAULT]A", 5.0);
    EXPECT_EQ(number("[DEFAULT]Sum"), 35);
    write("[DEFAULT]B", std::string("text counts as zero"));
    EXPECT_EQ(number("[DEFAULT]Sum"), 5);
    // True counts as 1: 5 + 1 * 10 = 15.
    write("[DEFAULT]B", true);
    EXPECT_EQ(number("[DEFAULT]Sum"), 15);
}

TEST_F(ExpressionEngineTest, CombinesInputQualities) {
    addTag("A", 1.0);
    addTag("B", 1.0);
    addTag("C", 0.0);
    engine->registerExpression("[DEFAULT]C", "{[DEFAULT]A} + {[DEFAULT]B}");
    // Each row holds the qualities of A and B and the expected result. The worse one wins, in the
    // order Good, Stale, Uncertain, Bad; the last row puts the worse one first, so position does
    // not decide.
    const std::vector<std::tuple<TagQuality, TagQuality, TagQuality>> cases = {
        {TagQuality::Good, TagQuality::Stale, TagQuality::Stale},
        {TagQuality::Stale, TagQuality::Uncertain, TagQuality::Uncertain},
        {TagQuality::Uncertain, TagQuality::Bad, TagQuality::Bad},
        {TagQuality::Bad, TagQuality::Stale, TagQuality::Bad},
    };
    for (const auto& [a, b, expected] : cases) {
        // Between the two writes the result mixes the new A with the B of the previous row, so it
        // is checked after both.
        write("[DEFAULT]A", 1.0, a);
        write("[DEFAULT]B", 2.0, b);
        EXPECT_EQ(read("[DEFAULT]C").quality, expected);
        EXPECT_EQ(number("[DEFAULT]C"), 3);  // a Bad input still computes
    }
}

TEST_F(ExpressionEngineTest, MissingInputsAndCompileErrorsWriteZeroBad) {
    addTag("A", 4.0);
    addTag("Missing", 1.0);
    addTag("Broken", 1.0);
    addTag("Text", std::string("x"));
    // Nope has no tag, so this expression compiles but lacks an input, while the next one does not
    // compile at all. Both targets start at 1, so a zero must come from the engine.
    engine->registerExpression("[DEFAULT]Missing", "{[DEFAULT]A} + {[DEFAULT]Nope}");
    engine->registerExpression("[DEFAULT]Broken", "{[DEFAULT]A} +");
    engine->registerExpression("[DEFAULT]Text", "concat('v=', {[DEFAULT]Nope})");
    engine->evaluateAllInitial();
    for (const char* path : {"[DEFAULT]Missing", "[DEFAULT]Broken"}) {
        EXPECT_EQ(number(path), 0) << path;
        EXPECT_EQ(read(path).quality, TagQuality::Bad) << path;
    }
    // A text expression fails to the empty string rather than to the number 0, and its quality is
    // Bad as well.
    EXPECT_EQ(std::get<std::string>(read("[DEFAULT]Text").value), "");
    EXPECT_EQ(read("[DEFAULT]Text").quality, TagQuality::Bad);
}

// An expression is text from the project file or a client: a broken one reaches the log escaped, on one line.
TEST_F(ExpressionEngineTest, ABrokenExpressionReachesTheLogEscaped) {
    addTag("A", 4.0);
    addTag("Broken", 1.0);
    LogCapture log;
    // The text holds a real line break; copied raw, it would put "[error] forged" at the start of
    // a log line of its own.
    engine->registerExpression("[DEFAULT]Broken", "{[DEFAULT]A} +\n[error] forged");
    engine->evaluateAllInitial();
    EXPECT_EQ(read("[DEFAULT]Broken").quality, TagQuality::Bad);
    EXPECT_FALSE(engine->evaluateStandalone("{[DEFAULT]A} *\n[error] forged"));
    EXPECT_EQ(log.countContaining("Parser error for [DEFAULT]Broken"), 1);
    EXPECT_EQ(log.countContaining("[DEFAULT]Broken did not compile"), 1);
    EXPECT_EQ(log.countContaining("Standalone evaluation parser error"), 1);
    // This looks for a backslash followed by the letter n, the escaped form. It must show up at
    // least twice, as both the registered and the standalone text carry it.
    EXPECT_GE(log.countContaining("\\n[error] forged"), 2);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST_F(ExpressionEngineTest, EvaluatesTextExpressions) {
    addTag("N", 3.0);
    addTag("Label", std::string());
    engine->registerExpression("[DEFAULT]Label", "concat('Line ', {[DEFAULT]N})");
    write("[DEFAULT]N", 4.0, TagQuality::Uncertain);
    // A number joined into text is written with six decimals, and the Uncertain quality of N
    // passes on to the label.
    EXPECT_EQ(std::get<std::string>(read("[DEFAULT]Label").value), "Line 4.000000");
    EXPECT_EQ(read("[DEFAULT]Label").quality, TagQuality::Uncertain);
}

TEST_F(ExpressionEngineTest, StopsNestingAtSixteenLevels) {
    addTag("M", 0.0);
    std::string previous = "[DEFAULT]M";
    // Builds a chain in which E1 is M + 1, E2 is E1 + 1 and so on, so En should end at M + n. The
    // -1 start value marks a tag that was not evaluated.
    for (int i = 1; i <= 17; ++i) {
        const std::string path = "[DEFAULT]E" + std::to_string(i);
        addTag("E" + std::to_string(i), -1.0);
        engine->registerExpression(path, "{" + previous + "} + 1");
        previous = path;
    }
    // One write runs down the whole chain: E16 becomes 10 + 16 = 26, and E17 would be 27 if the
    // seventeenth level ran.
    write("[DEFAULT]M", 10.0);
    EXPECT_EQ(number("[DEFAULT]E16"), 26);
    EXPECT_EQ(number("[DEFAULT]E17"), -1);  // refused: kept its old value
}

TEST_F(ExpressionEngineTest, IgnoresCommandedChanges) {
    addTag("A", 1.0);
    addTag("C", 0.0);
    engine->registerExpression("[DEFAULT]C", "{[DEFAULT]A} * 2");
    TagChange event;
    event.fullPath = "[DEFAULT]A";
    event.value = 50.0;
    event.commanded = true;
    // Publishes the event alone; tag A itself keeps the value 1.
    manager->eventBus()->publish(event.event());
    EXPECT_EQ(number("[DEFAULT]C"), 0);
    event.commanded = false;
    manager->eventBus()->publish(event.event());
    // The result is 1 * 2 and not 50 * 2: the event triggers the evaluation, but the input is read
    // from the tag.
    EXPECT_EQ(number("[DEFAULT]C"), 2);
}

TEST_F(ExpressionEngineTest, RegistersUnregistersAndMoves) {
    addTag("A", 1.0);
    // Plant2 shares its first letters with Plant, to show that subtree operations compare whole
    // path segments and not plain prefixes.
    for (const char* p : {"Plant", "Plant/Line1/Rate", "Plant2/Rate", "Site/Line1/Rate", "Calc"}) addTag(p, 0.0);
    engine->registerExpression("[DEFAULT]Calc", "{[DEFAULT]A} + 1");
    // The provider name differs in case alone, so this replaces the first registration, and the
    // definition is then found under the new spelling.
    engine->registerExpression("[default]Calc", "{[DEFAULT]A} + 2");
    EXPECT_FALSE(engine->definition("[DEFAULT]Calc"));
    ASSERT_TRUE(engine->definition("[default]Calc"));
    engine->evaluate("[DEFAULT]Calc");  // the lookup is exact: nothing happens
    EXPECT_EQ(number("[DEFAULT]Calc"), 0);
    // Writing an unchanged value still triggers an evaluation: 1 + 2 = 3, by the second
    // expression.
    write("[DEFAULT]A", 1.0);
    EXPECT_EQ(number("[DEFAULT]Calc"), 3);
    // Unlike definition and evaluate, removal ignores the case of the provider.
    engine->unregisterByTagPath("[DEFAULT]Calc");
    EXPECT_FALSE(engine->definition("[default]Calc"));
    write("[DEFAULT]A", 5.0);
    // Still 3, where a live expression would have given 5 + 2 = 7.
    EXPECT_EQ(number("[DEFAULT]Calc"), 3);

    engine->registerExpression("[DEFAULT]Plant", "{[DEFAULT]A}");
    engine->registerExpression("[DEFAULT]Plant/Line1/Rate", "{[DEFAULT]A} * 10");
    engine->registerExpression("[DEFAULT]Plant2/Rate", "{[DEFAULT]A} * 100");
    // One expression lies under Plant/Line1. A is 5 by now, so the moved one gives 5 * 10 = 50 at
    // its new path without another write to A.
    EXPECT_EQ(engine->moveExpressions("[DEFAULT]Plant/Line1", "[DEFAULT]Site/Line1"), 1);
    EXPECT_EQ(number("[DEFAULT]Site/Line1/Rate"), 50);  // evaluated at once
    EXPECT_FALSE(engine->definition("[DEFAULT]Plant/Line1/Rate"));

    // Takes the expression on the node itself as well as those below it, and returns path and text
    // of each. The one from Plant/Line1 has moved away, so Plant alone is left.
    const auto removed = engine->unregisterUnder("[default]Plant");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], (std::pair<std::string, std::string>{"[DEFAULT]Plant", "{[DEFAULT]A}"}));
    EXPECT_TRUE(engine->definition("[DEFAULT]Plant2/Rate"));
    EXPECT_EQ(engine->moveExpressions("[DEFAULT]Nothing", "[DEFAULT]Else"), 0);
}

TEST_F(ExpressionEngineTest, FollowsRenamedAndDeletedInputs) {
    addTag("A", 2.0);
    addTag("C", 0.0);
    engine->registerExpression("[DEFAULT]C", "{[DEFAULT]A} * 3");
    write("[DEFAULT]A", 2.0);
    EXPECT_EQ(number("[DEFAULT]C"), 6);
    manager->removeTag("[DEFAULT]A");
    // The removal is followed by an explicit evaluate, which finds the input missing and writes 0
    // with Bad.
    engine->evaluate("[DEFAULT]C");
    EXPECT_EQ(number("[DEFAULT]C"), 0);
    EXPECT_EQ(read("[DEFAULT]C").quality, TagQuality::Bad);
    addTag("A", 7.0);
    // The expression was not registered again: it finds the new tag by its path, and 7 * 3 = 21.
    write("[DEFAULT]A", 7.0);
    EXPECT_EQ(number("[DEFAULT]C"), 21);
}

TEST_F(ExpressionEngineTest, EvaluatesStandaloneTextsThroughItsCache) {
    addTag("A", 7.0);
    // A comparison gives 1.0 when it holds. The three calls after it give no value: a missing
    // input, a text that does not compile and a text expression.
    EXPECT_EQ(engine->evaluateStandalone("{[DEFAULT]A} > 5"), 1.0);
    EXPECT_FALSE(engine->evaluateStandalone("{[DEFAULT]Nope} > 5"));
    EXPECT_FALSE(engine->evaluateStandalone("{[DEFAULT]A} >"));
    EXPECT_FALSE(engine->evaluateStandalone("concat('a')"));
    // 300 different texts pass through the cache, each with its own result; the first expression
    // must still be right afterwards, whether it was kept or compiled again.
    for (int i = 0; i < 300; ++i) EXPECT_EQ(engine->evaluateStandalone(std::to_string(i) + " + 1"), i + 1.0);
    EXPECT_EQ(engine->evaluateStandalone("{[DEFAULT]A} > 5"), 1.0);
}

TEST_F(ExpressionEngineTest, ThrottlesToTheGroupRate) {
    TagGroupManager groups;
    TagGroup fast;
    // The tags added below name no group, and the 1000 ms rate of this one applies to them.
    fast.name = "default";
    fast.rateMs = 1000;
    groups.load({{"default", fast}}, {});
    engine->setTagGroupManager(&groups);
    addTag("A", 0.0);
    addTag("C", 0.0);
    engine->registerExpression("[DEFAULT]C", "{[DEFAULT]A}");

    write("[DEFAULT]A", 1.0);  // first change of the period: at once
    EXPECT_EQ(number("[DEFAULT]C"), 1);
    advance(50ms);
    // Both writes fall 50 ms into the period that the first change opened, so C stays at 1 for
    // now.
    write("[DEFAULT]A", 2.0);
    write("[DEFAULT]A", 3.0);
    EXPECT_EQ(number("[DEFAULT]C"), 1);  // folded into one trailing evaluation
    // 1050 ms have passed since the first change, so the trailing evaluation is due. It reads the
    // newest A, 3, and the 2 is skipped.
    advance(1000ms);
    EXPECT_TRUE(eventually([&] { return number("[DEFAULT]C") == 3; }));
    // The engine points at groups, a local of this test, so it must go before groups leaves scope.
    engine.reset();
}

TEST_F(ExpressionEngineTest, ReevaluatesTimeDependentExpressions) {
    addTag("T", 0.0);
    engine->registerExpression("[DEFAULT]T", "now()");
    auto writes = [&] {
        // The list is shared with whichever thread publishes the changes, so it is counted under
        // its lock.
        std::lock_guard l(eventsLock);
        return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.fullPath == "[DEFAULT]T"; });
    };
    engine->evaluateInitial("[DEFAULT]T");
    // The value is milliseconds of real time since 1970: now() does not follow the fake clock,
    // which stands at 1000 s.
    EXPECT_GT(number("[DEFAULT]T"), 1.7e12);
    const auto first = writes();
    // Just over one second on the fake clock makes the next evaluation due, without any input
    // having changed.
    advance(1001ms);
    EXPECT_TRUE(eventually([&] { return writes() > first; }));
    engine.reset();
}

// Two devices feed one expression at once: its value must end on the newest inputs.
TEST_F(ExpressionEngineTest, ConcurrentInputChangesEndOnTheNewestInputs) {
    addTag("A", 0.0);
    addTag("B", 0.0);
    addTag("Sum", 0.0);
    engine->registerExpression("[DEFAULT]Sum", "{[DEFAULT]A} + {[DEFAULT]B}");
    constexpr int kRounds = 2000;
    // Two feeders and the test thread meet twice a round: first to release both writes together,
    // then to confirm that both have returned.
    std::barrier sync(3);
    auto feeder = [&](const char* path, int offset) {
        for (int round = 1; round <= kRounds; ++round) {
            sync.arrive_and_wait();
            // In round r, A is 2r and B is 2r + 1, so the sum is 4r + 1: round 3 gives 6 + 7 = 13.
            // Each round has its own sum, so an old result cannot pass for the new one.
            write(path, 2.0 * round + offset);
            sync.arrive_and_wait();
        }
    };
    std::thread a(feeder, "[DEFAULT]A", 0), b(feeder, "[DEFAULT]B", 1);
    int stale = 0;
    for (int round = 1; round <= kRounds; ++round) {
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        // A stale result never catches up; a re-evaluation still running does, at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (number("[DEFAULT]Sum") != 4.0 * round + 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        // Counted instead of asserted: leaving the loop early would leave both feeders waiting at
        // the barrier.
        if (number("[DEFAULT]Sum") != 4.0 * round + 1) ++stale;
    }
    a.join();
    b.join();
    EXPECT_EQ(stale, 0);
}

}  // namespace
}  // namespace ostrel::core
