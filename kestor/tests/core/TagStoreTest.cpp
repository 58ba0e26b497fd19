#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "TagValuePrinter.h"
#include "core/Tag.h"
#include "core/TagStore.h"

using namespace ostrel::core;

TEST(Tag, FreshRecordAndProperties) {
    Ticks before = nowTicks();
    Tag t("a/b", "");
    EXPECT_EQ(t.value(), TagValue(false));
    EXPECT_EQ(t.quality(), TagQuality::Bad);
    EXPECT_GE(t.timestamp(), before);
    EXPECT_TRUE(t.listProperties().empty());
    EXPECT_EQ(t.rawType(), kNoRawType);

    t.setQuality(TagQuality::Stale);
    t.setValue(3.0);
    EXPECT_EQ(t.quality(), TagQuality::Good);

    EXPECT_FALSE(t.removeProperty("Nope"));
    t.setProperties({{"ScaleMode", TagValue(std::string("Linear"))}, {"Doc", TagValue(std::string("x"))}});
    EXPECT_EQ(t.conditioning().scaleMode, ScaleMode::Linear);
    t.setProperties({{"ScaleMode", std::nullopt}});
    EXPECT_FALSE(t.getProperty("ScaleMode"));
    EXPECT_EQ(t.conditioning().scaleMode, ScaleMode::Off);
    EXPECT_TRUE(t.removeProperty("Doc"));
}

TEST(Tag, FilterRestartsOnlyWhenScalingChanges) {
    Tag t("f", "");
    t.setProperties({{"ScaleMode", TagValue(std::string("ExponentialFilter"))}, {"ScaleFactor", TagValue(0.5)}});
    auto feed = [&](double x) {
        TagValue v = x;
        t.conditionReading(v, TagQuality::Good);
        return std::get<double>(v);
    };
    EXPECT_EQ(feed(10), 10);
    EXPECT_EQ(feed(20), 15);
    t.setProperty("Deadband", 1.0);  // deadband only: filter state kept
    EXPECT_EQ(feed(20), 17.5);
    t.setProperty("RawHigh", 50.0);  // scaling part changed: filter restarts
    EXPECT_EQ(feed(40), 40);
}

TEST(Tag, RawTypeDecidesDeviceType) {
    Tag t("s", "");
    t.setProperties({{"ScaleMode", TagValue(std::string("SquareRoot"))}});
    EXPECT_EQ(t.toDeviceValue(5.0).value, TagValue(25.0));  // no reading yet: own alternative
    TagValue r = std::int32_t{25};
    t.conditionReading(r, TagQuality::Good);
    EXPECT_EQ(r, TagValue(5.0));
    EXPECT_EQ(t.rawType(), 1);
    EXPECT_EQ(t.toDeviceValue(5.0).value, TagValue(std::int32_t{25}));
}

// The record keeps a number in place and a text beside it: every kind comes back as it went in,
// also when one kind follows another.
TEST(Tag, KeepsEachKindOfValueAcrossChangesOfKind) {
    const std::vector<TagValue> values{TagValue(true),
                                       TagValue(std::int32_t{-7}),
                                       TagValue(std::int64_t{1} << 40),
                                       TagValue(1.5f),
                                       TagValue(std::numeric_limits<double>::quiet_NaN()),
                                       TagValue(2.25),
                                       TagValue(std::string("short")),
                                       TagValue(std::string(300, 'x')),
                                       TagValue(std::string()),
                                       TagValue(false),
                                       TagValue(std::string("back")),
                                       TagValue(-0.0)};
    Tag t("v", "");
    Ticks at = 100;
    for (const TagValue& v : values) {
        t.setSample({v, TagQuality(static_cast<int>(at)), at});
        const TagSample s = t.sample();
        EXPECT_EQ(s.value.index(), v.index());
        EXPECT_EQ(s.value, v) << "kind " << v.index();
        EXPECT_EQ(t.value(), v);
        EXPECT_EQ(s.quality, TagQuality(static_cast<int>(at)));
        EXPECT_EQ(s.timestamp, at);
        ++at;
    }
    for (const TagValue& v : values) {  // through the write's own store
        AnnounceRouting routing;
        ASSERT_EQ(t.setSampleInTurn({v, TagQuality::Good, 7}, ChangeOrigin::Write, routing), AnnounceTurn::Announce);
        EXPECT_EQ(t.value(), v);
        EXPECT_TRUE(t.endTurnIfAlone());
    }
    t.setValue(std::string("set"));
    EXPECT_EQ(t.sample().value, TagValue(std::string("set")));
    EXPECT_EQ(t.quality(), TagQuality::Good);
}

// The turn's word keeps its holder beside its bits: the holder's own stores nest, another
// thread's wait behind it, in order, and the turn ends once they are taken.
TEST(Tag, TurnKnowsItsHolderWhileOthersQueue) {
    Tag t("turn", "");
    AnnounceRouting routing;
    ASSERT_EQ(t.setSampleInTurn({1.0, TagQuality::Good, 1}, ChangeOrigin::Write, routing), AnnounceTurn::Announce);
    EXPECT_EQ(t.setSampleInTurn({2.0, TagQuality::Good, 2}, ChangeOrigin::Write, routing), AnnounceTurn::Nested);
    std::function<void(bool)> unused = [](bool) {};
    EXPECT_FALSE(t.waitBehindTurn(unused));  // the holder never waits behind itself
    std::vector<AnnounceTurn> others;
    bool toldBehind = false;
    std::thread([&] {
        AnnounceRouting theirs;
        others.push_back(t.setSampleInTurn({3.0, TagQuality::Good, 3}, ChangeOrigin::Write, theirs));
        others.push_back(t.setSampleInTurn({4.0, TagQuality::Uncertain, 4}, ChangeOrigin::Source, theirs));
        std::function<void(bool)> done = [&](bool) { toldBehind = true; };
        others.push_back(t.waitBehindTurn(done) ? AnnounceTurn::Queued : AnnounceTurn::Missing);
    }).join();
    EXPECT_EQ(others, std::vector<AnnounceTurn>(3, AnnounceTurn::Queued));
    EXPECT_FALSE(t.endTurnIfAlone());
    PendingAnnouncement next;
    ASSERT_EQ(t.nextInTurn(next, routing), TurnStep::Next);
    EXPECT_EQ(next.sample.value, TagValue(3.0));
    ASSERT_EQ(t.nextInTurn(next, routing), TurnStep::Next);
    EXPECT_EQ(next.sample.value, TagValue(4.0));
    EXPECT_EQ(next.origin, ChangeOrigin::Source);
    ASSERT_EQ(t.nextInTurn(next, routing), TurnStep::Next);
    ASSERT_TRUE(next.behind);
    next.behind(true);
    EXPECT_TRUE(toldBehind);
    EXPECT_EQ(t.nextInTurn(next, routing), TurnStep::Ended);
    // Ended: the next store, from any thread, takes the turn afresh.
    AnnounceTurn after = AnnounceTurn::Missing;
    std::thread([&] {
        AnnounceRouting theirs;
        after = t.setSampleInTurn({5.0, TagQuality::Good, 5}, ChangeOrigin::Write, theirs);
        t.endTurnIfAlone();
    }).join();
    EXPECT_EQ(after, AnnounceTurn::Announce);
    EXPECT_EQ(t.value(), TagValue(5.0));
}

TEST(TagStore, AddRemoveUpdateAndLiveReads) {
    LogCapture logs;
    TagStore store;
    ASSERT_TRUE(store.addTag(std::make_unique<Tag>("a", "")));
    store.updateValue("a", {5.0, TagQuality::Good, 15});
    store.setProperty("a", "P", 1.0);
    EXPECT_FALSE(store.addTag(std::make_unique<Tag>("a", "")));
    EXPECT_EQ(logs.count("error [TagStore] Failed to add tag: a already exists."), 1);
    auto s = store.readSample("a");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->value, TagValue(5.0));
    EXPECT_EQ(s->timestamp, 15);
    EXPECT_TRUE(store.getProperty("a", "P"));

    // The live read is the time of the update, not the sample's timestamp.
    Ticks before = nowTicks();
    store.updateValue("a", {6.0, TagQuality::Good, 15});
    EXPECT_GE(store.lastLiveReadAt("a").value_or(0), before);

    EXPECT_FALSE(store.updateValue("ghost", {}));
    EXPECT_TRUE(logs.has("warning [TagStore] Attempted to write to non-existent tag: ghost"));
    EXPECT_FALSE(store.readSample("ghost"));
    EXPECT_FALSE(store.lastLiveReadAt("ghost"));
    EXPECT_FALSE(store.setProperty("ghost", "P", 1.0));
    EXPECT_TRUE(store.listProperties("ghost").empty());
    store.noteLiveRead("ghost", 1);

    EXPECT_TRUE(store.removeTag("a"));
    EXPECT_FALSE(store.removeTag("a"));
    EXPECT_TRUE(logs.has("warning [TagStore] Failed to remove tag: a not found."));
    ASSERT_TRUE(store.addTag(std::make_unique<Tag>("a", "")));
    EXPECT_FALSE(store.lastLiveReadAt("a"));
    store.noteLiveRead("a", 77);
    EXPECT_EQ(store.lastLiveReadAt("a"), 77);
    EXPECT_EQ(store.listSamples().size(), 1u);
}

TEST(TagStore, ConcurrentWritersNeverTearSamples) {
    TagStore store;
    store.addTag(std::make_unique<Tag>("t", ""));
    std::atomic<bool> stop{false};
    std::vector<std::jthread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 5000; ++i) store.updateValue("t", {double(i), TagQuality(w % 2), Ticks(i)});
        });
    std::jthread reader([&] {
        while (!stop) {
            auto s = store.readSample("t");
            if (std::holds_alternative<double>(s->value)) EXPECT_EQ(std::get<double>(s->value), double(s->timestamp));
        }
    });
    writers.clear();
    stop = true;
}

// Writes read the table without the store's lock: tags added and removed meanwhile (the table
// growing and shrinking under them) neither lose a write to a tag that stays nor break one to a
// tag that goes.
TEST(TagStore, WritesInTurnLandWhileTagsAreAddedAndRemoved) {
    LogCapture quiet;  // the misses of removed tags
    TagStore store;
    constexpr int kWriters = 3, kWrites = 20'000, kPassing = 64;
    for (int w = 0; w < kWriters; ++w) store.addTag(std::make_unique<Tag>("keep" + std::to_string(w), ""));
    std::atomic<int> writing{kWriters};
    std::vector<std::jthread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            const std::string keep = "keep" + std::to_string(w);
            std::string connection;
            for (int i = 0; i < kWrites; ++i) {
                AnnounceRouting routing{false, &connection, {}};
                {
                    HeldTurn turn;
                    ASSERT_EQ(store.updateValueInTurn(keep, {double(i), TagQuality::Good, i}, ChangeOrigin::Write,
                                                      routing, turn),
                              AnnounceTurn::Announce);
                    EXPECT_TRUE(turn.endIfAlone());
                }
                ASSERT_EQ(store.readSample(keep)->value, TagValue(double(i)));
                HeldTurn passing;  // ends its turn, or destroys a record removed during it
                const auto result = store.updateValueInTurn("p" + std::to_string(i % kPassing),
                                                            {1.0, TagQuality::Good, i}, ChangeOrigin::Write, routing,
                                                            passing);
                EXPECT_NE(result, AnnounceTurn::Nested);  // another writer's turn queues it, a removal misses it
            }
            --writing;
        });
    while (writing > 0) {
        for (int p = 0; p < kPassing; ++p) store.addTag(std::make_unique<Tag>("p" + std::to_string(p), ""));
        for (int p = 0; p < kPassing; ++p) store.removeTag("p" + std::to_string(p));
    }
    threads.clear();
    EXPECT_EQ(store.size(), std::size_t(kWriters));
}

// Growth, removal with its shifts of the probe runs, and shrinking keep every tag reachable.
TEST(TagStore, FindsEveryTagWhileItsTableGrowsAndShrinks) {
    LogCapture quiet;
    TagStore store;
    constexpr int kTags = 3'000;
    auto name = [](int i) { return "Area" + std::to_string(i % 7) + "/Tag" + std::to_string(i); };
    for (int i = 0; i < kTags; ++i) {
        ASSERT_TRUE(store.addTag(std::make_unique<Tag>(name(i), "")));
        ASSERT_TRUE(store.updateValue(name(i), {double(i), TagQuality::Good, i}));
    }
    for (int i = 0; i < kTags; ++i)
        if (i % 10 != 0) ASSERT_TRUE(store.removeTag(name(i)));
    EXPECT_EQ(store.size(), std::size_t(kTags / 10));
    for (int i = 0; i < kTags; ++i) {
        ASSERT_EQ(store.contains(name(i)), i % 10 == 0) << name(i);
        if (i % 10 == 0) EXPECT_EQ(store.readSample(name(i))->value, TagValue(double(i)));
    }
    for (int i = 0; i < kTags; ++i)
        if (i % 10 != 0) ASSERT_TRUE(store.addTag(std::make_unique<Tag>(name(i), "")));
    for (int i = 0; i < kTags; ++i) ASSERT_TRUE(store.contains(name(i))) << name(i);
    EXPECT_FALSE(store.contains("Area0/Tag" + std::to_string(kTags)));
}

// Paths short enough to be compared in the record's first line and longer ones, with and without
// the provider's "[NAME]" before them, are found and named alike.
TEST(TagStore, FindsAndNamesShortAndLongPaths) {
    LogCapture quiet;
    const std::string longName(300, 'N');
    struct Case {
        std::string path;
        std::string start;
    };
    std::vector<Case> cases;
    const std::vector<std::string> starts{std::string(), std::string("[DEFAULT]"), std::string(30, 'S'), longName};
    for (const std::size_t size : {std::size_t{2}, Tag::kShortPath - 1, Tag::kShortPath, Tag::kShortPath + 1,
                                   std::size_t{40}, std::size_t{200}})
        for (std::size_t k = 0; k < starts.size(); ++k)  // each path ends in 'z', so no path is another's start
            cases.push_back({std::string(size - 1, static_cast<char>('a' + k)) + 'z', starts[k]});
    for (const Case& c : cases) {
        Tag t(c.path, "", c.start);
        EXPECT_EQ(t.path(), c.path);
        const bool kept = !c.start.empty() && c.start.size() <= 255;
        EXPECT_EQ(t.fullPath(), kept ? c.start + c.path : std::string()) << c.path.size() << " " << c.start.size();
        AnnounceRouting routing;
        t.setSampleInTurn({1.0, TagQuality::Good, 1}, ChangeOrigin::Write, routing);
        EXPECT_EQ(routing.fullPath, t.fullPath());
        EXPECT_TRUE(t.endTurnIfAlone());
    }

    TagStore store;
    for (const Case& c : cases) ASSERT_TRUE(store.addTag(std::make_unique<Tag>(c.path, "", c.start)));
    double v = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(store.updateValue(c.path, {v, TagQuality::Good, 1})) << c.path;
        EXPECT_EQ(store.readSample(c.path)->value, TagValue(v));
        // One byte more or less, or a last byte changed, is another path.
        EXPECT_FALSE(store.contains(c.path.substr(0, c.path.size() - 1)));
        EXPECT_FALSE(store.contains(c.path + "q"));
        EXPECT_FALSE(store.contains(c.path.substr(0, c.path.size() - 1) + "#"));
        v += 1;
    }
}

// The leak checker reads a live record only at pointer-aligned words: the heap text of a long
// path must be named by one of them, else it is reported lost while the tag lives.
TEST(Tag, LongPathTextIsNamedByAnAlignedWordOfTheRecord) {
    const struct {
        std::string path;
        std::string start;
    } cases[] = {{std::string(60, 'p'), ""}, {std::string(200, 'q'), "[DEFAULT]"}, {"short", std::string(50, 'S')}};
    for (const auto& c : cases) {
        const Tag t(c.path, "", c.start);
        const char* text = c.start.empty() ? t.path().data() : t.fullPath().data();
        ASSERT_EQ(std::string_view(text, c.start.size() + c.path.size()), c.start + c.path);
        const auto* words = reinterpret_cast<const unsigned char*>(&t);
        bool named = false;
        for (std::size_t at = 0; at + sizeof(const char*) <= sizeof(Tag); at += alignof(const char*)) {
            const char* word;
            std::memcpy(&word, words + at, sizeof word);
            named = named || word == text;
        }
        EXPECT_TRUE(named) << c.start.size() + c.path.size() << " bytes";
    }
}
