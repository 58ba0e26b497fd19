/*
 * Feeds made-up series with made-up times to the growth detectors and checks when their verdict
 * changes between learning, ok and growing. No real time passes: Timeline advances its own clock,
 * adds a sample and records the detector's state at every tenth minute. ResourceTrend is tested
 * directly against its thresholds, MemoryGrowthDetector mostly through Timeline.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "app/ResourceGrowth.h"

using namespace ostrel::app;

namespace {

// Sample times are in nanoseconds, hence the 64-bit type.
constexpr int64_t kSecond = 1'000'000'000LL;
constexpr int64_t kMinute = 60 * kSecond;

// Feeds one sample every 5 s, as the publisher does, and keeps the state seen
// right after each ten-minute evaluation point.
struct Timeline {
    MemoryGrowthDetector detector;
    std::map<int, GrowthState> atDecade;
    int64_t t = 0;

    // The end is exclusive and t is kept between calls, so a later run continues where the last
    // one stopped. run(171, ...) ends with the sample at 170 min 55 s and thus includes the
    // evaluation at minute 170.
    void run(int untilMinute, const std::function<double(double)>& mbAtMinute,
             const std::function<int32_t(double)>& tags = [](double) { return 1000; }) {
        for (; t < untilMinute * kMinute; t += 5 * kSecond) {
            const double minute = static_cast<double>(t) / kMinute;
            detector.addSample(t, mbAtMinute(minute), tags(minute));
            // The sample goes in first, so the state recorded already takes it into account.
            if (t % (10 * kMinute) == 0) atDecade[static_cast<int>(t / kMinute)] = detector.report().state;
        }
    }
    // The map is sorted by minute, so the first hit is the earliest. -1 means growth was never
    // reported.
    int firstGrowing() const {
        for (auto [m, s] : atDecade)
            if (s == GrowthState::Growing) return m;
        return -1;
    }
};

// The tests below show two of these limits: 11 samples are one short of the 12, and 1799 seconds
// one short of the 1800.
ResourceTrend threads() { return ResourceTrend(2000, 12, 1800, 2.0, 8.0, 0.6); }
ResourceTrend handles() { return ResourceTrend(2000, 12, 1800, 8.0, 32.0, 0.6); }

}  // namespace

TEST(ResourceTrend, VerdictsFollowTheThresholds) {
    // One per minute, sampled every 5 s over exactly 30 min.
    auto rising = [](ResourceTrend tr) {
        // The integer division makes a staircase from 100 to 130, not a straight line, which is
        // why the slope is compared with a tolerance. The inclusive end gives a span of exactly
        // 1800 s.
        for (int64_t t = 0; t <= 30 * kMinute; t += 5 * kSecond) tr.add(t, 100.0 + static_cast<double>(t / kMinute));
        return tr;
    };
    auto th = rising(threads());
    EXPECT_EQ(th.state(), GrowthState::Growing);
    EXPECT_NEAR(*th.slopePerHour(), 60.0, 1.5);
    EXPECT_EQ(th.windowSeconds(), 1800);
    EXPECT_EQ(rising(handles()).state(), GrowthState::Ok);  // a rise of 30 is below 32

    ResourceTrend few = threads();
    // These span 3000 s, long enough, so only the count holds the verdict back.
    for (int i = 0; i < 11; ++i) few.add(i * 300 * kSecond, i * 100.0);
    EXPECT_EQ(few.state(), GrowthState::Learning);

    ResourceTrend shortSpan = threads();
    // The last sample falls at 99 * 18 + 17 = 1799 s. The count is ample, so only the span is
    // lacking.
    for (int i = 0; i < 100; ++i) shortSpan.add(i * 18 * kSecond + (i == 99 ? 17 * kSecond : 0), i * 10.0);
    EXPECT_EQ(shortSpan.windowSeconds(), 1799);
    EXPECT_EQ(shortSpan.state(), GrowthState::Learning);

    ResourceTrend flat = threads();
    for (int i = 0; i <= 40; ++i) flat.add(i * kMinute, 7.0);
    // A constant series has no variance to explain, yet the fit must be a definite 1.0 and not the
    // result of 0 / 0.
    EXPECT_EQ(*flat.fitR2(), 1.0);
    EXPECT_EQ(*flat.slopePerHour(), 0.0);
    EXPECT_EQ(flat.state(), GrowthState::Ok);

    // A sample back in time changes nothing.
    flat.add(5 * kMinute, 1000.0);
    EXPECT_EQ(flat.state(), GrowthState::Ok);
    // Without samples there is no fit, so the result is an empty optional.
    EXPECT_FALSE(ResourceTrend(1, 0, 0, 0, 0, 0).fitR2().has_value());
}

TEST(MemoryGrowthDetector, FirstSampleStartsTheCountdown) {
    MemoryGrowthDetector d;
    d.addSample(0, 500.0, 1000);
    auto r = d.report();
    EXPECT_EQ(r.state, GrowthState::Learning);
    EXPECT_EQ(r.minutesUntilVerdict, 60);
    EXPECT_EQ(r.note, "warm-up / settling: no verdict for 60 more min");
    EXPECT_EQ(r.current, 500.0);
    EXPECT_EQ(growthStateName(GrowthState::Growing), "growing");
    EXPECT_EQ(growthStateName(static_cast<GrowthState>(7)), "ok");
}

TEST(MemoryGrowthDetector, FlatAndSawtoothTimelines) {
    Timeline flat;
    flat.run(65, [](double) { return 500.0; });
    EXPECT_EQ(flat.detector.report().state, GrowthState::Learning);
    EXPECT_EQ(flat.detector.report().note, "collecting evidence");
    flat.run(71, [](double) { return 500.0; });
    EXPECT_EQ(flat.detector.report().state, GrowthState::Ok);
    EXPECT_EQ(flat.detector.report().note, "collecting evidence");
    // Minute 150 is the 60 minutes without a verdict plus a full window of 90. Until then the
    // state may be ok while the note still says that evidence is being collected.
    flat.run(151, [](double) { return 500.0; });
    EXPECT_EQ(flat.detector.report().note, "");
    EXPECT_EQ(flat.detector.report().windowMinutes, 90);

    // High peaks that always return to the same floor are not growth.
    Timeline saw;
    // Every 7 minutes the value falls back to 500, while the peaks keep rising: about 510 at
    // minute 6 and 1182 at minute 398.
    saw.run(400, [](double m) { return 500.0 + 200.0 * std::fmod(m, 7.0) / 7.0 * (m / 100.0); });
    EXPECT_EQ(saw.firstGrowing(), -1);
}

TEST(MemoryGrowthDetector, SteadyRiseConfirmsThenPlateauClears) {
    Timeline fast;
    // 20 MB per hour. The window is full at minute 150, but growing is reported only two
    // evaluations later, at 170.
    fast.run(171, [](double m) { return 500.0 + 20.0 * m / 60.0; });
    EXPECT_EQ(fast.atDecade[150], GrowthState::Ok);
    EXPECT_EQ(fast.atDecade[160], GrowthState::Ok);
    EXPECT_EQ(fast.firstGrowing(), 170);
    auto r = fast.detector.report();
    EXPECT_EQ(r.note, "");
    EXPECT_EQ(r.windowMinutes, 90);
    EXPECT_NEAR(r.slope, 20.0, 0.5);

    // The floor stops rising: ok again on the second plateaued check.
    const double top = 500.0 + 20.0 * 170 / 60.0;
    // Resumes at minute 171, so all new samples equal top, about 556.7.
    fast.run(300, [&](double m) { return m < 170 ? 0.0 : top; });
    int cleared = -1;
    for (auto [m, s] : fast.atDecade)
        if (m > 170 && s == GrowthState::Ok && cleared < 0) cleared = m;
    EXPECT_GT(cleared, 170);
    EXPECT_LE(cleared, 250);
    EXPECT_EQ(fast.detector.report().note, "collecting evidence");
}

TEST(MemoryGrowthDetector, SlowRiseNeedsTheLongWindow) {
    // At half that rate the 90-minute window does not report growth. The long one is full at 60 +
    // 360 = 420, and again the verdict comes two evaluations later.
    Timeline slow;
    slow.run(441, [](double m) { return 500.0 + 10.0 * m / 60.0; });
    EXPECT_EQ(slow.atDecade[430], GrowthState::Ok);
    EXPECT_EQ(slow.firstGrowing(), 440);
    EXPECT_EQ(slow.detector.report().windowMinutes, 360);
}

TEST(MemoryGrowthDetector, TagCountJumps) {
    struct Case {
        int32_t from, to;
        bool jump;
    };
    // Neither measure is enough alone: 10 to 55 is a large ratio but only 45 tags, and 2000 to
    // 2150 is 150 tags but only 7.5 percent. 1000 to 1100 counts as a jump, 1000 to 1049 does not.
    for (auto c : {Case{1000, 1100, true}, Case{1000, 1049, false}, Case{10, 55, false}, Case{2000, 2150, false}}) {
        SCOPED_TRACE(c.to);
        Timeline tl;
        tl.run(200, [](double) { return 500.0; }, [&](double) { return c.from; });
        ASSERT_EQ(tl.detector.report().state, GrowthState::Ok);
        tl.run(201, [](double) { return 500.0; }, [&](double) { return c.to; });
        auto r = tl.detector.report();
        EXPECT_EQ(r.state, c.jump ? GrowthState::Learning : GrowthState::Ok);
        // A jump costs 30 minutes without a verdict, half of what a first start does.
        if (c.jump) EXPECT_EQ(r.minutesUntilVerdict, 30);
    }
    // Samples back in time are dropped whole.
    MemoryGrowthDetector d;
    d.addSample(10 * kMinute, 500.0, 1000);
    d.addSample(5 * kMinute, 1.0, 5000);
    EXPECT_EQ(d.report().current, 500.0);
}
