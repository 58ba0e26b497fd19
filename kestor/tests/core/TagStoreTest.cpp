#include <gtest/gtest.h>

#include <thread>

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
