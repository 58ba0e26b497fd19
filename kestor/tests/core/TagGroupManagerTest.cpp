/*
 * Drives the scheduler that gives each tag a scan rate from its group, decides when tags are due
 * and marks tags stale that were not read in time. The tests replace the clocks and the tag store
 * with fakes and call the single steps directly, so time moves only where a test moves it. Rates
 * depend on the group's mode, its leases and its driving expression; rate changes go to listeners,
 * and the rate also sets the window for staleness. Scheduling uses steady nanoseconds, while read
 * times and staleness use system ticks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "support/LogCapture.h"
#include "core/DeviceTagRegistry.h"
#include "core/TagGroupManager.h"

using namespace ostrel::core;

namespace {

constexpr std::int64_t kMs = 1'000'000;  // steady ns per ms
// System time counts 10'000 ticks per millisecond, 100 ns each. Steady time counts nanoseconds, so
// the two units must not be mixed in one sum.
constexpr std::int64_t kTicksPerMs = 10'000;

// A tag goes stale after its current rate times the multiplier: 100 ms with the default of 3 gives
// 300 ms. The slow rate matters to leased and driven groups.
TagGroup group(const std::string& name, TagGroupMode mode, int rateMs, int slowRateMs = 60000, int stale = 3) {
    TagGroup g;
    g.name = name;
    g.mode = mode;
    g.rateMs = rateMs;
    g.slowRateMs = slowRateMs;
    g.staleMultiplier = stale;
    return g;
}

// Tags with invented samples and read times; records every quality it is asked to set.
class FakeTags : public IScanTagAccess {
public:
    struct Entry {
        TagSample sample;
        std::optional<std::int64_t> lastRead;
    };
    std::map<std::string, Entry> tags;
    std::vector<std::pair<std::string, TagQuality>> qualitySets;

    // Uses one time for both the sample and the last read, and replaces an existing entry whole,
    // so a second add also resets the quality.
    void add(const std::string& path, std::int64_t lastRead, TagQuality q = TagQuality::Good) {
        tags[path] = Entry{TagSample{TagValue{1.0}, q, lastRead}, lastRead};
    }
    std::optional<TagSample> readTag(const std::string& p) override {
        auto it = tags.find(p);
        if (it == tags.end()) return std::nullopt;
        return it->second.sample;
    }
    // Records the request even for an unknown path, so a test can count calls as well as look at
    // the result.
    void setQuality(const std::string& p, TagQuality q) override {
        qualitySets.emplace_back(p, q);
        if (auto it = tags.find(p); it != tags.end()) it->second.sample.quality = q;
    }
    // Gives nullopt both for an unknown tag and for one that has no read time.
    std::optional<std::int64_t> lastTagReadAt(const std::string& p) override {
        auto it = tags.find(p);
        if (it == tags.end()) return std::nullopt;
        return it->second.lastRead;
    }
    TagQuality quality(const std::string& p) { return tags.at(p).sample.quality; }
};

// The clocks are declared before the manager, whose clock functions read them through this. They
// stand still until a test changes them.
struct Fixture {
    std::atomic<std::int64_t> steady{1'000'000'000'000};
    std::atomic<std::int64_t> system{17'000'000'000'000'000};
    TagGroupManager manager{ScanClock{[this] { return steady.load(); }, [this] { return system.load(); }}};
    std::shared_ptr<FakeTags> tags = std::make_shared<FakeTags>();
    std::vector<std::pair<std::string, long>> rateChanges;

    Fixture() {
        manager.setTagAccess(tags);
        manager.addRateListener([this](const std::string& p, long r) { rateChanges.emplace_back(p, r); });
    }
};

}  // namespace

TEST(TagGroupManager, LooksUpGroupsWithFallbacks) {
    TagGroupManager m;
    EXPECT_EQ(m.groupFor("[DEFAULT]A").name, "default");  // before any load
    LogCapture log;
    // Provider names ignore case but group names do not: "[plc]A" is found as "[PLC]A", while
    // "Fast" is not "fast" and falls back to "default" at 500 ms.
    m.load({{"fast", group("fast", TagGroupMode::Direct, 100)}, {"default", group("default", TagGroupMode::Direct, 500)}},
           {{"[plc]A", "fast"}, {"[PLC]B", "Fast"}});
    EXPECT_TRUE(log.countContaining("[TagGroupManager] Tag '[PLC]B' names unknown group 'Fast' \u2014 falling back to 'default'."));
    EXPECT_TRUE(log.countContaining("[TagGroupManager] Applied 2 group(s) across 2 assigned tag(s)."));
    EXPECT_EQ(m.groupFor("[PLC]A").name, "fast");
    EXPECT_EQ(m.scanRateFor("[plc]B"), 500);
    EXPECT_EQ(m.scanRateFor("[X]Unassigned"), 500);
    // Results come in the order of the paths asked for, so callers can match them by index.
    auto both = m.groupsFor({"[plc]A", "[plc]B"});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].name, "fast");
    EXPECT_EQ(both[1].name, "default");
    EXPECT_TRUE(m.groupsFor({}).empty());

    // A load replaces the earlier groups. With no "default" among the new ones, the built-in
    // default takes over.
    m.load({}, {{"[PLC]A", "fast"}});
    EXPECT_EQ(m.groupFor("[PLC]A").rateMs, TagGroup::builtinDefault().rateMs);
    EXPECT_EQ(m.groupFor("[PLC]A").name, "default");
}

TEST(TagGroupManager, LeasesChangeRatesAndListenersHearOnlyRealChanges) {
    Fixture f;
    // A slow rate of 0 means that a leased tag is not polled until someone holds a lease.
    f.manager.load({{"leased", group("leased", TagGroupMode::Leased, 100, 0)}, {"direct", group("direct", TagGroupMode::Direct, 200)}},
                   {{"[P]L", "leased"}, {"[P]D", "direct"}});
    // The first load reports the starting rate of each assigned tag, including the 0 of the
    // unleased one.
    EXPECT_EQ(f.rateChanges, (std::vector<std::pair<std::string, long>>{{"[P]D", 200}, {"[P]L", 0}}));
    f.rateChanges.clear();

    // The first lease lifts the rate from 0 to 100. The second leaves it there, and a lease on a
    // direct group has no effect on its rate, so listeners hear one change.
    f.manager.acquireLease("[p]L");
    f.manager.acquireLease("[P]L");
    f.manager.acquireLease("[P]D");
    EXPECT_EQ(f.rateChanges, (std::vector<std::pair<std::string, long>>{{"[P]L", 100}}));
    EXPECT_EQ(f.manager.leaseCount("[p]l"), 0);  // paths inside a provider keep their case
    EXPECT_EQ(f.manager.leaseCount("[p]L"), 2);

    f.rateChanges.clear();
    // Loading the same configuration again keeps the two leases, so the rate stays at 100 and
    // nothing is reported.
    f.manager.load({{"leased", group("leased", TagGroupMode::Leased, 100, 0)}, {"direct", group("direct", TagGroupMode::Direct, 200)}},
                   {{"[P]L", "leased"}, {"[P]D", "direct"}});
    EXPECT_TRUE(f.rateChanges.empty());
    EXPECT_EQ(f.manager.scanRateFor("[P]L"), 100);

    LogCapture log;
    // The count goes from 2 to 1 without a change of rate; the release that reaches 0 drops the
    // rate.
    f.manager.releaseLease("[P]L");
    f.manager.releaseLease("[P]L");
    EXPECT_EQ(f.rateChanges, (std::vector<std::pair<std::string, long>>{{"[P]L", 0}}));
    // One release too many is logged and the count stays at 0. If it went to -1, the next acquire
    // would bring it just to 0 and the tag would stay unpolled.
    f.manager.releaseLease("[p]L");
    EXPECT_EQ(log.countContaining("[TagGroupManager] Lease released for '[p]L' with no matching acquire \u2014 clamping at 0. "
                        "This indicates a bug in the caller."), 1);
    EXPECT_EQ(f.manager.leaseCount("[P]L"), 0);
    f.manager.acquireImplicitLease("[P]L");
    EXPECT_EQ(f.manager.leaseCount("[P]L"), 1);
    EXPECT_TRUE(log.countContaining("[TagGroupManager] Implicit lease held on '[P]L' (history/alarm)."));
}

TEST(TagGroupManager, DueTimesStayOnTheirGrid) {
    Fixture f;
    f.manager.load({{"g100", group("g100", TagGroupMode::Direct, 100)}, {"g1000", group("g1000", TagGroupMode::Direct, 1000)}},
                   {{"[P]A", "g100"}, {"[P]B", "g100"}, {"[P]C", "g1000"}});
    // Due times are worked out from the time passed in, so this start need not match the fixture's
    // clock.
    const std::int64_t t0 = 5'000 * kMs;
    std::int64_t next = 0;
    EXPECT_TRUE(f.manager.collectDueTags(t0, next).empty());  // a new rate falls due one period later
    EXPECT_EQ(next, t0 + 100 * kMs);

    auto due = f.manager.collectDueTags(t0 + 100 * kMs, next);
    // Sorted because the order of due tags is not part of what is tested.
    std::sort(due.begin(), due.end());
    EXPECT_EQ(due, (std::vector<std::string>{"[P]A", "[P]B"}));
    EXPECT_EQ(next, t0 + 200 * kMs);

    // 350 ms late: reported once, next due on the next grid point after now.
    due = f.manager.collectDueTags(t0 + 550 * kMs, next);
    EXPECT_EQ(due.size(), 2u);
    EXPECT_EQ(next, t0 + 600 * kMs);

    // Waking early finds nothing due and leaves the next due time where it was.
    EXPECT_TRUE(f.manager.collectDueTags(t0 + 560 * kMs, next).empty());
    EXPECT_EQ(next, t0 + 600 * kMs);

    // Both grids meet at 1000 ms, so the two fast tags and the 1000 ms tag fall due together.
    due = f.manager.collectDueTags(t0 + 1000 * kMs, next);
    EXPECT_EQ(due.size(), 3u);
    EXPECT_EQ(next, t0 + 1100 * kMs);

    // Never sleeps longer than 250 ms.
    f.manager.load({{"slow", group("slow", TagGroupMode::Direct, 10000)}}, {{"[P]S", "slow"}});
    // The tag is due only after 10 s, but the wake-up time is capped at 2000 + 250 ms.
    f.manager.collectDueTags(t0 + 2000 * kMs, next);
    EXPECT_EQ(next, t0 + 2250 * kMs);
}

TEST(TagGroupManager, DrivenGroupsFollowTheirExpression) {
    Fixture f;
    TagGroup driven = group("drv", TagGroupMode::Driven, 100, 5000);
    driven.drivingExpression = "{[P]Run}";
    TagGroup noExpr = group("noexpr", TagGroupMode::Driven, 100, 5000);
    // Fast is 100 ms and slow 5000 ms for both groups; the second group has no expression to
    // evaluate.
    f.manager.load({{"drv", driven}, {"noexpr", noExpr}}, {{"[P]A", "drv"}, {"[P]B", "noexpr"}});
    EXPECT_EQ(f.manager.scanRateFor("[P]A"), 100);  // no state yet counts as fast

    // Three answers are possible: true means fast, false means slow, and empty means the
    // expression could not be evaluated.
    std::optional<bool> answer = false;
    f.manager.setDrivingEvaluator([&](const std::string& e) {
        // Also shows that the group without an expression is not passed to the evaluator.
        EXPECT_EQ(e, "{[P]Run}");
        return answer;
    });
    f.rateChanges.clear();
    LogCapture log;
    f.manager.evaluateDrivenGroups();
    EXPECT_EQ(f.manager.scanRateFor("[P]A"), 5000);
    // A group that cannot be evaluated runs at the fast rate, so a broken expression costs extra
    // polling instead of late values.
    EXPECT_EQ(f.manager.scanRateFor("[P]B"), 100);
    EXPECT_EQ(log.countContaining("[TagGroupManager] Driven group 'noexpr' could not evaluate its expression \u2014 running at "
                        "the fast rate."), 1);
    EXPECT_TRUE(f.rateChanges.empty());  // queued until the next delivery

    f.manager.acquireLease("[P]Other");  // the next delivery carries the queued change first
    // The unassigned tag uses the built-in default group, and its rate of 1000 is reported here
    // for the first time.
    EXPECT_EQ(f.rateChanges, (std::vector<std::pair<std::string, long>>{{"[P]A", 5000}, {"[P]Other", 1000}}));

    // An empty answer after a false one brings the tag back from 5000 to 100 ms.
    answer.reset();
    f.manager.evaluateDrivenGroups();
    EXPECT_EQ(f.manager.scanRateFor("[P]A"), 100);
    // An exception from the evaluator must not escape; it leaves the group at the fast rate.
    f.manager.setDrivingEvaluator([](const std::string&) -> std::optional<bool> { throw std::runtime_error("x"); });
    f.manager.evaluateDrivenGroups();
    EXPECT_EQ(f.manager.scanRateFor("[P]A"), 100);
}

TEST(TagGroupManager, StaleWindowBoundariesAndRestore) {
    Fixture f;
    f.manager.load({{"g", group("g", TagGroupMode::Direct, 100, 0, 3)}}, {{"[P]A", "g"}});
    const std::int64_t last = f.system.load() - 1'000'000;
    f.tags->add("[P]A", last);
    // 3 times 100 ms is 300 ms, or 3'000'000 ticks. An age of exactly that is still good; one more
    // tick makes the tag stale.
    const std::int64_t window = 300 * kTicksPerMs;

    f.manager.runStalenessCheck(last + window, f.steady);
    EXPECT_EQ(f.tags->quality("[P]A"), TagQuality::Good);
    const std::int64_t markAt = last + window + 1;
    // The clock is set 5 ticks behind the check, so the mark takes the check's time, markAt. The
    // restore steps below count from that value.
    f.system = markAt - 5;  // the mark is the later of the check's time and the clock
    f.manager.runStalenessCheck(markAt, f.steady);
    EXPECT_EQ(f.tags->quality("[P]A"), TagQuality::Stale);

    f.tags->tags["[P]A"].lastRead = markAt;  // read at the very tick of the mark
    f.manager.runStalenessCheck(markAt + 10, f.steady);
    EXPECT_EQ(f.tags->quality("[P]A"), TagQuality::Stale);
    // One tick after the mark proves a new read, so the quality is restored.
    f.tags->tags["[P]A"].lastRead = markAt + 1;
    f.manager.runStalenessCheck(markAt + 10, f.steady);
    EXPECT_EQ(f.tags->quality("[P]A"), TagQuality::Good);

    // Stale for another reason (no mark): never restored here.
    f.tags->setQuality("[P]A", TagQuality::Stale);
    f.tags->tags["[P]A"].lastRead = markAt + 100;
    f.manager.runStalenessCheck(markAt + 200, f.steady);
    EXPECT_EQ(f.tags->quality("[P]A"), TagQuality::Stale);
}

TEST(TagGroupManager, StalenessRulesPerGroupAndSource) {
    Fixture f;
    TagGroup off = group("off", TagGroupMode::Direct, 100);
    off.enabled = false;
    f.manager.load({{"off", off},
                    {"nostale", group("nostale", TagGroupMode::Direct, 100, 0, 0)},
                    {"leased", group("leased", TagGroupMode::Leased, 100, 0, 2)},
                    {"g", group("g", TagGroupMode::Direct, 100)}},
                   {{"[P]Off", "off"}, {"[P]NoStale", "nostale"}, {"[P]Leased", "leased"}, {"[P]Memory", "g"},
                    {"[P]Dev", "g"}});
    // 100 seconds old, far beyond every window used here, so a tag that stays good does so by its
    // group's rule and not by its age.
    const std::int64_t old = f.system.load() - 100'000 * kTicksPerMs;
    for (const auto* p : {"[P]Off", "[P]NoStale", "[P]Leased", "[P]Dev"}) f.tags->add(p, old);
    // Starts out stale and is left out of the registry below, which makes it a tag that is not
    // device data.
    f.tags->add("[P]Memory", old, TagQuality::Stale);

    DeviceTagRegistry registry;
    registry.rebind({{"[P]Off", "d", ""}, {"[P]NoStale", "d", ""}, {"[P]Leased", "d", ""}, {"[P]Dev", "d", ""}});
    f.manager.setTagRegistry(&registry);

    LogCapture log;
    f.manager.runStalenessCheck(f.system, f.steady);
    EXPECT_EQ(f.tags->quality("[P]Off"), TagQuality::Stale);
    // A multiplier of 0 switches the staleness check off for the group.
    EXPECT_EQ(f.tags->quality("[P]NoStale"), TagQuality::Good);
    EXPECT_EQ(f.tags->quality("[P]Leased"), TagQuality::Good);  // rate 0 without a lease
    EXPECT_EQ(f.tags->quality("[P]Dev"), TagQuality::Stale);
    EXPECT_EQ(f.tags->quality("[P]Memory"), TagQuality::Good);  // not device data: restored once
    EXPECT_TRUE(log.countContaining("[TagGroupManager] Tag '[P]Memory' is not polled device data \u2014 skipping staleness "
                             "evaluation."));

    // The lease raises the rate from 0 to 100 ms, which gives a window of 200 ms, so the old read
    // now counts.
    f.manager.acquireLease("[P]Leased");
    f.tags->qualitySets.clear();
    f.manager.runStalenessCheck(f.system, f.steady);
    EXPECT_EQ(f.tags->quality("[P]Leased"), TagQuality::Stale);
    // A disabled group's tags are set Stale on every check; the Memory tag is left alone now.
    EXPECT_EQ(std::count(f.tags->qualitySets.begin(), f.tags->qualitySets.end(),
                         std::pair<std::string, TagQuality>{"[P]Off", TagQuality::Stale}),
              1);
    // The restore happens once. A Stale set afterwards belongs to someone else and must survive
    // the check.
    f.tags->setQuality("[P]Memory", TagQuality::Stale);
    f.manager.runStalenessCheck(f.system, f.steady);
    EXPECT_EQ(f.tags->quality("[P]Memory"), TagQuality::Stale);

    // A tag that lost its binding is still device data.
    registry.unbind("[P]Dev");
    // Adding the tag again makes it good with an old read time, so the Stale below must come from
    // this check and not from the earlier one.
    f.tags->add("[P]Dev", f.system.load() - 100'000 * kTicksPerMs);
    f.manager.runStalenessCheck(f.system, f.steady);
    EXPECT_EQ(f.tags->quality("[P]Dev"), TagQuality::Stale);
}

TEST(TagGroupManager, WithoutRegistryEveryTagIsDeviceData) {
    Fixture f;
    f.manager.load({{"g", group("g", TagGroupMode::Direct, 100)}}, {{"[P]A", "g"}});
    f.tags->add("[P]A", f.system.load() - 100'000 * kTicksPerMs);
    LogCapture log;
    f.manager.runStalenessCheck(f.system, f.steady);
    f.manager.runStalenessCheck(f.system, f.steady);
    EXPECT_EQ(f.tags->quality("[P]A"), TagQuality::Stale);
    // Two checks log the missing source information once, so a periodic check does not flood the
    // log.
    EXPECT_EQ(log.countContaining("value source is undeterminable"), 1);
}

TEST(TagGroupManager, LargeConfigurationsCheckAtAnAdaptiveInterval) {
    // 1000 tags are still checked on each call; from 1001 on, calls that come too soon are
    // skipped.
    for (const std::size_t count : {std::size_t{1000}, std::size_t{1001}}) {
        Fixture f;
        TagGroupAssignments assignments;
        for (std::size_t i = 0; i < count; ++i) assignments["[P]T" + std::to_string(i)] = "g";
        f.manager.load({{"g", group("g", TagGroupMode::Direct, 100, 0, 2)}}, assignments);
        // Just one tag has a sample; the others are there to raise the count.
        f.tags->add("[P]T0", f.system.load());
        const std::int64_t s = f.steady.load();
        // This check sees a fresh tag and starts the interval that the next calls are measured
        // against.
        f.manager.runStalenessCheck(f.system, s);
        // Window 200 ms: a quarter is 50 ms between checks above the threshold.
        f.tags->tags["[P]T0"].lastRead = f.system.load() - 100'000 * kTicksPerMs;
        // After 49 ms the larger set skips the check and the tag keeps its good quality; at 50 ms
        // it is checked again. The smaller set finds it stale at once.
        f.manager.runStalenessCheck(f.system, s + 49 * kMs);
        EXPECT_EQ(f.tags->quality("[P]T0"), count == 1000 ? TagQuality::Stale : TagQuality::Good) << count;
        f.manager.runStalenessCheck(f.system, s + 50 * kMs);
        EXPECT_EQ(f.tags->quality("[P]T0"), TagQuality::Stale) << count;
    }
}

TEST(TagGroupManager, PassHandsDueTagsToListenersAndStops) {
    Fixture f;
    f.manager.load({{"g", group("g", TagGroupMode::Direct, 100)}}, {{"[P]A", "g"}});
    std::vector<std::vector<std::string>> dueCalls;
    const auto id = f.manager.addDueListener([&](const std::vector<std::string>& due) { dueCalls.push_back(due); });
    // The first pass sets the due time one period ahead and hands out nothing; the pass 100 ms
    // later delivers the tag.
    EXPECT_TRUE(f.manager.runPass().has_value());
    f.steady += 100 * kMs;
    EXPECT_FALSE(f.manager.runPass().has_value());
    ASSERT_EQ(dueCalls.size(), 1u);
    EXPECT_EQ(dueCalls[0], std::vector<std::string>{"[P]A"});
    f.manager.removeDueListener(id);
    // The tag falls due again, but the removed listener must not hear of it.
    f.steady += 100 * kMs;
    f.manager.runPass();
    EXPECT_EQ(dueCalls.size(), 1u);

    LogCapture log;
    f.manager.start();
    // A second start or stop has no effect, which the single log line for each confirms.
    f.manager.start();
    f.manager.stop();
    f.manager.stop();
    EXPECT_EQ(log.countContaining("[TagGroupManager] Scan scheduler started."), 1);
    EXPECT_EQ(log.countContaining("[TagGroupManager] Scan scheduler stopped."), 1);
}
