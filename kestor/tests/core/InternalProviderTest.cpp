/*
 * Runs the in-memory tag provider against a real SQLite store in a temporary directory. The
 * fixture tests drive it from the test thread and compare what comes out: change events, history
 * routing notices, the live value and the stored row. The InternalProviderOrder tests build their
 * own provider and use several threads, or subscribers that change tags themselves, to check that
 * announcing, storing and removing a tag keep their order. Those that hold a callback open do so
 * with a condition variable, so the overlap they need is forced and not left to chance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "support/LogCapture.h"
#include "TagValuePrinter.h"
#include "core/InternalProvider.h"
#include "core/PersistenceStore.h"
#include "support/Process.h"

using namespace ostrel::core;
using ostrel::test::TempDir;

namespace {

// Member order matters: dir is built first because make() needs it in the next initializer, and it
// is destroyed last, after the provider has let go of its database file. make() runs before events
// and routes exist, so it may install the callbacks but must not cause a change itself.
struct ProviderFixture : ::testing::Test {
    TempDir dir;
    std::unique_ptr<InternalProvider> provider = make();
    std::vector<TagChange> events;
    std::vector<HistoryRoutingChange> routes;

    // Every provider made here reports into the same two vectors, so a test with a second provider
    // sees both mixed. The same name gives the same file, which restart() relies on; names that
    // agree in their first 64 characters would share one too.
    std::unique_ptr<InternalProvider> make(const std::string& name = "DEFAULT") {
        // A file name holds at most 255 bytes; provider names may be longer.
        auto p = std::make_unique<InternalProvider>(name, dir / ("m_" + name.substr(0, 64) + ".db"));
        // Pushed without a lock, which holds as long as fixture tests change tags from the test
        // thread only. The event is there when writeTag returns, so tests check it without
        // waiting.
        p->setChangeCallback([this](const TagChangeEvent& e) { events.push_back(TagChange::of(e)); });
        p->setHistoryRoutingCallback([this](const HistoryRoutingChange& c) { routes.push_back(c); });
        return p;
    }
    // The old provider has to be gone before the new one opens the same file; assigning make()
    // directly would have both alive at once. The vectors are cleared last, so nothing reported
    // while closing or opening counts in the test.
    void restart() {
        provider.reset();
        provider = make();
        events.clear();
        routes.clear();
    }
    // The default time is two whole seconds, at 10,000,000 ticks each, so the store, which keeps
    // whole seconds only, does not change it.
    static TagSample good(TagValue v, Ticks t = 20'000'000) { return {std::move(v), TagQuality::Good, t}; }
};

// Lets folder lists be compared without relying on the order in which listFolders returns them.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::ranges::sort(v);
    return v;
}

}  // namespace

TEST_F(ProviderFixture, WritesQualityCommandsAndEvents) {
    provider->registerTag("m", good(1.0), true, "");
    EXPECT_TRUE(events.empty());  // registration announces nothing
    provider->writeTag("m", good(2.0));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fullPath, "[DEFAULT]m");
    EXPECT_EQ(events[0].provider, "DEFAULT");
    EXPECT_FALSE(events[0].qualityOnly || events[0].commanded);
    // The row can be read back as soon as writeTag returns; no wait for a commit is needed here.
    EXPECT_EQ(provider->persistenceStore().readTag("m")->value, TagValue(2.0));

    provider->writeTagQuality("m", TagQuality::Good);  // same quality: nothing
    EXPECT_EQ(events.size(), 1u);
    // Taken before the call because a quality change is stamped with the current time, not with
    // the time of the last sample, which was 20'000'000.
    Ticks before = nowTicks();
    provider->writeTagQuality("m", TagQuality::Uncertain);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[1].qualityOnly);
    EXPECT_EQ(events[1].value, TagValue(2.0));
    EXPECT_GE(provider->readTag("m")->timestamp, before);

    // A command announces the wanted value but leaves the live one alone: the event carries 9.0
    // while readTag still gives 2.0.
    provider->commandWriteTag("m", good(9.0));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[2].commanded);
    EXPECT_EQ(events[2].value, TagValue(9.0));
    EXPECT_EQ(provider->readTag("m")->value, TagValue(2.0));

    provider->stop();  // marks Bad, persists nothing
    EXPECT_EQ(provider->readTag("m")->quality, TagQuality::Bad);
    // The row is still the one from the write of 2.0. Neither the Uncertain set above, nor the
    // commanded 9.0, nor the Bad set by stop has reached it, so quality-only changes live in
    // memory alone.
    auto row = provider->persistenceStore().readTag("m");
    EXPECT_EQ(row->quality, TagQuality::Good);
    EXPECT_EQ(row->value, TagValue(2.0));

    LogCapture logs;
    provider->writeTag("ghost", good(1.0));
    provider->commandWriteTag("ghost", good(1.0));
    provider->writeTagQuality("ghost", TagQuality::Bad);
    // Three events from the steps above plus the one from stop make four, so the three calls on
    // "ghost" add nothing.
    EXPECT_EQ(events.size(), 4u);  // only the one invalidation event of stop
    EXPECT_TRUE(logs.has("debug [InternalProvider] commandWriteTag on unknown tag 'ghost' — ignored."));
    EXPECT_TRUE(logs.has("debug [InternalProvider] writeTagQuality on unknown tag 'ghost' — ignored."));
}

// A provider made where a gone one lived (possibly at its address) names its own changes.
TEST_F(ProviderFixture, ChangesNameTheirProviderAfterAnotherWent) {
    // Short and long names alternate, so text left over from the previous provider would show as a
    // wrong prefix. Each provider dies at the end of its round, before the next one is made.
    const std::string names[] = {"A", "LONGER", "B", "LONGER", std::string(300, 'N')};
    for (const std::string& name : names) {
        auto p = make(name);
        p->registerTag("t", good(0.0), false, "");
        p->writeTag("t", good(1.0));
        // The vector is not cleared between rounds, so back() is the event of this round.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().fullPath, "[" + name + "]t");
        EXPECT_EQ(events.back().provider, name);
    }
}

TEST_F(ProviderFixture, HistoryEnabledBlanksConnectionOnlyForBoolFalse) {
    provider->registerTag("h", good(1.0), false, "hist");
    // Only the boolean false switches history off. The text "false" is just another property
    // value, so the next write still carries "hist".
    provider->setTagProperty("h", "HistoryEnabled", std::string("false"));
    provider->writeTag("h", good(2.0));
    provider->setTagProperty("h", "HistoryEnabled", false);
    provider->writeTag("h", good(3.0));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].historyConnection, "hist");
    EXPECT_EQ(events[1].historyConnection, "");
    EXPECT_EQ(provider->historySnapshot("h")->connection, "");
}

// Every change of a tag's routing is in force for the next write: the connection its events
// carry and whether its value is persisted.
TEST_F(ProviderFixture, WritesFollowRoutingChanges) {
    provider->registerTag("r", good(0.0), true, "");
    struct Step { std::function<void()> change; const char* connection; bool persisted; };
    // The steps build on each other and must keep this order. Switching HistoryEnabled off only
    // hides the connection: "h2", set by the second step, returns once the property is removed,
    // whether by removeTagProperty or by passing nullopt to setTagProperties.
    const Step steps[] = {
        {[&] { provider->setHistoryConnection("r", "h1"); }, "h1", true},
        {[&] { provider->registerTag("r", good(0.0), false, "h2"); }, "h2", true},  // stays persistent
        {[&] { provider->setTagProperty("r", "HistoryEnabled", false); }, "", true},
        {[&] { provider->removeTagProperty("r", "HistoryEnabled"); }, "h2", true},
        {[&] { provider->setTagProperties("r", {{"HistoryEnabled", TagValue(false)}}); }, "", true},
        {[&] { provider->setTagProperties("r", {{"HistoryEnabled", std::nullopt}}); }, "h2", true},
        {[&] { provider->setHistoryConnection("r", ""); }, "", true},
    };
    double v = 1;
    for (const auto& step : steps) {
        step.change();
        // Cleared after the change and before the write, so the single event expected below can
        // only come from the write.
        events.clear();
        provider->writeTag("r", good(v));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].historyConnection, step.connection) << v;
        // Waits for the commit of this very write before the row is read. Every step writes a new
        // number, 1 to 7, so a row left from an earlier step cannot pass for the current one.
        std::promise<void> committed;
        provider->whenPersisted("r", [&committed](bool) { committed.set_value(); });
        committed.get_future().wait();
        EXPECT_EQ(provider->persistenceStore().readTag("r")->value, TagValue(v)) << v;
        v += 1;
    }
    // A rename carries the routing and the lack of persistence along: the next write under the new
    // path still names "h3" and still leaves no row.
    provider->registerTag("plain", good(0.0), false, "h3");
    ASSERT_TRUE(provider->renameTag("plain", "moved"));
    events.clear();
    provider->writeTag("moved", good(9.0));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].historyConnection, "h3");
    EXPECT_FALSE(provider->persistenceStore().readTag("moved"));
}

TEST_F(ProviderFixture, Reregistration) {
    LogCapture logs;
    // registerTag returns true for a new path and false when the path is already live, as each
    // case below expects.
    ASSERT_TRUE(provider->registerTag("r", good(1.0, 5), true, ""));
    provider->writeTag("r", good(7.0, 6));
    struct Case { TagValue initial; Reregistration kind; TagValue after; const char* log; };
    // The cases run in sequence on one tag, each starting from what the last one left. The first
    // keeps the written 7.0 and ignores the configured 2.0; the next two take over 3.0 and 4.0.
    // The last also asks for KeepLive, but the live value is a double and the new one an int32, so
    // the type change wins and the value becomes 1.
    const Case cases[] = {
        {2.0, Reregistration::KeepLive, 7.0,
         "info [InternalProvider] 'r' re-registered while already live — value/quality left untouched, metadata "
         "refreshed"},
        {3.0, Reregistration::ConfiguredValueChanged, 3.0,
         "info [InternalProvider] 'r' re-registered with a changed configured value — applied live"},
        {4.0, Reregistration::BindingChanged, 4.0,
         "info [InternalProvider] 'r' re-registered with a changed device/address binding — reset to placeholder "
         "pending the first read from the new source"},
        {std::int32_t{1}, Reregistration::KeepLive, std::int32_t{1},
         "warning [InternalProvider] 'r' re-registered with a changed data type — value reset instead of keeping the "
         "old-typed value live"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(provider->registerTag("r", good(c.initial), false, "", c.kind));
        EXPECT_EQ(provider->readTag("r")->value, c.after);
        EXPECT_TRUE(logs.has(c.log)) << c.log;
    }
    EXPECT_TRUE(provider->snapshotPersistentPaths().contains("r"));  // false never removes it
}

TEST_F(ProviderFixture, PersistenceRoundTripAcrossRestart) {
    provider->registerTag("keep", good(0.0), true, "");
    provider->registerTag("dev", good(0.0), true, "");
    provider->registerTag("gone", good(0.0), true, "");
    provider->createFolder("Plant");
    provider->createFolder("Plant/Line1");
    // 1e-7 would turn into 0.000000 with six fixed decimals, and Uncertain differs from the usual
    // Good, so a row that lost either would be noticed after the restart.
    provider->writeTag("keep", {1e-7, TagQuality::Uncertain, 30'000'000});
    provider->writeTag("dev", good(55.0));
    provider->writeTag("gone", good(1.0));

    restart();
    // After the restart, "dev" is a device tag (not persistent) and "gone" is not configured.
    provider->registerTag("keep", good(0.0), true, "");
    // The same path comes back as non-persistent. Its old row holds 55.0 at Good quality, which
    // must not replace the Bad placeholder, and the row has to be gone afterwards.
    provider->registerTag("dev", {0.0, TagQuality::Bad, 1}, false, "");
    // A restored tag counts as read at the moment of restoring, not at the saved time of
    // 30'000'000, so the clock is taken just before start().
    Ticks before = nowTicks();
    // start() brings saved values back into the tags, so they are registered first. Restoring is
    // not announced: events is still empty at the end.
    provider->start();
    auto keep = provider->readTag("keep");
    EXPECT_EQ(keep->value, TagValue(1e-7));
    EXPECT_EQ(keep->quality, TagQuality::Uncertain);
    EXPECT_GE(provider->lastTagReadAt("keep").value_or(0), before);
    auto dev = provider->readTag("dev");
    EXPECT_EQ(dev->quality, TagQuality::Bad);  // no stale value at Good quality
    EXPECT_FALSE(provider->persistenceStore().readTag("dev"));
    EXPECT_TRUE(provider->persistenceStore().readTag("gone"));  // other paths stay
    EXPECT_EQ(sorted(provider->listFolders()), (std::vector<std::string>{"Plant", "Plant/Line1"}));
    EXPECT_TRUE(events.empty());
}

TEST_F(ProviderFixture, FoldersAndRemoval) {
    for (const char* f : {"A", "A/B", "AB"}) provider->createFolder(f);
    // "A" is a folder and a tag at once, and "AB" shares its first letter without lying under it.
    // removeTagsUnder("A") therefore counts A, A/x and A/x/y, which makes 3; a plain prefix match
    // would also take AB/x and give 4.
    for (const char* t : {"A", "A/x", "A/x/y", "AB/x"}) provider->registerTag(t, good(1.0), true, "");
    provider->writeTag("A/x", good(2.0));
    EXPECT_FALSE(provider->removeFolder("nope"));
    EXPECT_EQ(provider->removeTagsUnder("A"), 3);
    EXPECT_FALSE(provider->persistenceStore().readTag("A/x"));
    provider->removeFolderTree("A");
    EXPECT_EQ(provider->listFolders(), std::vector<std::string>{"AB"});
    // The removal must have reached the store as well, or start() would bring A and A/B back from
    // their saved rows.
    restart();
    provider->start();
    EXPECT_EQ(provider->listFolders(), std::vector<std::string>{"AB"});
}

TEST_F(ProviderFixture, RenameTagMovesEverything) {
    provider->registerTag("old", good(1.5), true, "hist");
    provider->setHistoryMaxInterval("old", 30);
    provider->setTagProperty("old", "EngUnit", std::string("bar"));
    provider->writeTag("old", good(2.5));
    provider->registerTag("taken", good(0.0), false, "");
    // Drops the notices caused by the setup, so front() and back() below belong to the rename.
    routes.clear();
    // A path in use, the tag's own path and an empty path are all refused, and the tag stays where
    // it is for the real rename that follows.
    EXPECT_FALSE(provider->renameTag("old", "taken"));
    EXPECT_FALSE(provider->renameTag("old", "old"));
    EXPECT_FALSE(provider->renameTag("old", ""));
    // Starts as false so that only renameTag can turn it true; it is reported separately from the
    // return value.
    bool ok = false;
    ASSERT_TRUE(provider->renameTag("old", "new", &ok));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(provider->readTag("old"));
    EXPECT_EQ(provider->readTag("new")->value, TagValue(2.5));
    EXPECT_EQ(provider->getTagProperty("new", "EngUnit"), std::optional<TagValue>(std::string("bar")));
    EXPECT_TRUE(provider->snapshotPersistentPaths().contains("new"));
    EXPECT_TRUE(provider->persistenceStore().readTag("new"));
    EXPECT_FALSE(provider->persistenceStore().readTag("old"));
    // The new path is announced as historized before the old one is given up, and the notice for
    // the old path carries no sample. The interval of 30 must travel along, or the new path would
    // lose its setting.
    ASSERT_FALSE(routes.empty());
    EXPECT_EQ(routes.front().fullPath, "[DEFAULT]new");
    EXPECT_TRUE(routes.front().becameHistorized);
    EXPECT_EQ(routes.back().fullPath, "[DEFAULT]old");
    EXPECT_FALSE(routes.back().sample);
    EXPECT_TRUE(std::ranges::any_of(routes, [](auto& r) { return r.maxIntervalSec == 30; }));
    EXPECT_TRUE(events.size() == 1u);  // the one write; renames announce no change
}

TEST_F(ProviderFixture, RenameFolderRules) {
    provider->createFolder("A");
    provider->createFolder("A/Sub");
    provider->registerTag("A/t1", good(1.0), false, "");
    provider->registerTag("A/Sub/t2", good(1.0), false, "");
    // -1 stands for a refusal, here a move of a folder into itself and then one of an unknown
    // folder. Any other result is the number of tags moved, so 0 is a success.
    EXPECT_EQ(provider->renameFolder("A", "A/B"), -1);
    EXPECT_EQ(provider->renameFolder("Nope", "Z"), -1);
    // Only "B/C" is created, yet "B" counts as taken because something lies under it. Otherwise
    // the rename would merge two folders.
    provider->createFolder("B/C");
    EXPECT_EQ(provider->renameFolder("A", "B"), -1);
    // A tag blocks the target just as a folder does, since both share one set of paths.
    provider->registerTag("Clash", good(1.0), false, "");
    EXPECT_EQ(provider->renameFolder("A", "Clash"), -1);
    // Two tags move, A/t1 and A/Sub/t2, and the subfolder goes with them. The refused attempts
    // before must have left A whole for this count to be 2.
    EXPECT_EQ(provider->renameFolder("A", "Z"), 2);
    EXPECT_EQ(sorted(provider->listFolders()), (std::vector<std::string>{"B/C", "Z", "Z/Sub"}));
    EXPECT_TRUE(provider->readTag("Z/Sub/t2"));
    // A folder without tags can be renamed; its 0 means nothing had to move, not that the call
    // failed.
    provider->createFolder("Empty");
    EXPECT_EQ(provider->renameFolder("Empty", "Full"), 0);
}

TEST_F(ProviderFixture, HistorySettings) {
    provider->registerTag("h", good(1.0), false, "");
    routes.clear();
    // The result tells whether the tag exists, not whether something changed: "ghost" gives false,
    // while setting the connection "h" already has gives true and sends no notice.
    EXPECT_FALSE(provider->setHistoryConnection("ghost", "db"));
    EXPECT_TRUE(provider->setHistoryConnection("h", ""));
    EXPECT_TRUE(routes.empty());
    provider->setHistoryConnection("h", "db");
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_TRUE(routes[0].becameHistorized);
    EXPECT_EQ(routes[0].connection, "db");
    EXPECT_TRUE(routes[0].sample);
    provider->setHistoryMaxInterval("h", 10);
    // A negative interval is taken as 0. Going from 10 to 0 sends a notice, the second -5 finds 0
    // already in force and sends none, so with the connection and the 10 there are three in all.
    EXPECT_TRUE(provider->setHistoryMaxInterval("h", -5));  // counts as 0: erased
    EXPECT_TRUE(provider->setHistoryMaxInterval("h", -5));  // nothing left to change
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[2].maxIntervalSec, 0);
    routes.clear();
    // Republishing reports a tag already historized as if it had just become so, which lets a
    // listener rebuild its state from the notices alone.
    provider->republishHistoryRouting();
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_TRUE(routes[0].becameHistorized);
    provider->setHistoryConnection("h", "");
    EXPECT_FALSE(routes.back().becameHistorized);

    // A null callback turns notices off; both republishing and a real change of connection must
    // then work without one.
    provider->setHistoryRoutingCallback(nullptr);
    routes.clear();
    provider->republishHistoryRouting();
    provider->setHistoryConnection("h", "x");
    EXPECT_TRUE(routes.empty());
}

// Everything else keys tags by "[NAME]" in capitals; a provider configured as "Plant" must name
// its changes and history routes the same way, or subscribers comparing full paths miss them.
TEST_F(ProviderFixture, AProviderNamedInMixedCaseNamesItsTagsInCapitals) {
    // The fixture's own provider has no tags in this test, so everything in events and routes
    // comes from this one.
    auto plant = make("Plant");
    EXPECT_EQ(plant->name(), "PLANT");
    plant->registerTag("Level", good(1.0), false, "db");
    plant->writeTag("Level", good(2.0));
    ASSERT_TRUE(plant->renameTag("Level", "Depth"));
    plant->writeTag("Depth", good(3.0));
    plant->invalidateAll();
    std::vector<std::string> paths;
    for (const auto& e : events) {
        paths.push_back(e.fullPath);
        EXPECT_EQ(e.provider, "PLANT");
    }
    // One entry per write and one from invalidateAll for the only tag left; the rename announces
    // no change of its own.
    EXPECT_EQ(paths, (std::vector<std::string>{"[PLANT]Level", "[PLANT]Depth", "[PLANT]Depth"}));
    ASSERT_FALSE(routes.empty());
    for (const auto& r : routes) EXPECT_TRUE(r.fullPath == "[PLANT]Level" || r.fullPath == "[PLANT]Depth") << r.fullPath;
}

TEST_F(ProviderFixture, MigrationFromSharedStore) {
    LogCapture logs;
    // "shared" belongs to the default provider alone, "both" is declared by the two of them, and
    // "mine" and "own" by PLC only. Ownership is judged by these declarations, so the tags are
    // registered before the migration runs.
    provider->registerTag("shared", good(0.0), true, "");
    provider->registerTag("both", good(0.0), true, "");
    auto plc = make("PLC");
    plc->registerTag("mine", good(0.0), true, "");
    plc->registerTag("both", good(0.0), true, "");
    plc->registerTag("own", good(0.0), true, "");
    auto& shared = provider->persistenceStore();
    // Rows are put straight into the stores, past the providers. "own" gets one in each, 6.0 in
    // the shared store and 7.0 in PLC's, to show which one wins.
    shared.persistTag("mine", good(4.0));
    shared.persistTag("both", good(5.0));
    shared.persistTag("own", good(6.0));
    plc->persistenceStore().persistTag("own", good(7.0));

    // "mine" moves and leaves the shared store; "both" is counted as ambiguous and stays. "own"
    // appears in no count: PLC already has a row for it, so 7.0 is kept and the shared 6.0 is left
    // in place.
    auto counts = plc->migrateFromSharedStore(shared, provider->snapshotPersistentPaths());
    EXPECT_EQ(counts.migrated, 1);
    EXPECT_EQ(counts.ambiguous, 1);
    EXPECT_EQ(counts.notMigrated, 0);
    EXPECT_EQ(plc->persistenceStore().readTag("mine")->value, TagValue(4.0));
    EXPECT_FALSE(shared.readTag("mine"));
    EXPECT_TRUE(shared.readTag("both"));
    EXPECT_TRUE(shared.readTag("own"));
    EXPECT_EQ(plc->persistenceStore().readTag("own")->value, TagValue(7.0));
    EXPECT_TRUE(logs.has(
        "warning [PersistenceStore] Ambiguous ownership for 'both' — both [DEFAULT] and '[PLC]' declare it a "
        "persistent memory tag; leaving the shared row for [DEFAULT]."));
}

TEST_F(ProviderFixture, ConditionReadingForUnknownPathIsNeutral) {
    // The sample is checked again after the call, since an unknown path must leave it as it was,
    // value and type.
    TagSample r = good(std::int32_t{50});
    auto c = provider->conditionReading("ghost", r);
    EXPECT_EQ(r.value, TagValue(std::int32_t{50}));
    EXPECT_EQ(c.scaleMode, ScaleMode::Off);
    EXPECT_EQ(c.rawSpan, 1.0);
    EXPECT_FALSE(provider->toDeviceValue("ghost", 1.0));
}

// Two writers of one persistent tag at once: the store, the last change subscribers saw and the
// persisted row must end on the same value.
TEST(InternalProviderOrder, ConcurrentWritersOfOneTagEndOnOneValueEverywhere) {
    TempDir dir;
    InternalProvider provider("DEFAULT", dir / "m.db");
    std::mutex seenMutex;
    TagValue lastSeen{0.0};
    provider.setChangeCallback([&](const TagChangeEvent& e) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));  // a subscriber with work to do
        std::lock_guard lock(seenMutex);
        lastSeen = e.value;
    });
    provider.registerTag("m", {0.0, TagQuality::Good, 1}, true, "");
    constexpr int kRounds = 300;
    // Three parties: the two writers and the test thread, which takes part so that it can read
    // between rounds.
    std::barrier sync(3);
    auto writer = [&](double offset) {
        for (int round = 1; round <= kRounds; ++round) {
            sync.arrive_and_wait();
            // Each write has its own value, in round 3 for example 31 and 32, so a mix-up cannot
            // go unnoticed. Both writers use the same timestamp, so time cannot decide which one
            // is the last.
            provider.writeTag("m", {round * 10.0 + offset, TagQuality::Good, round});
            sync.arrive_and_wait();
        }
    };
    std::thread a(writer, 1.0), b(writer, 2.0);
    int mismatches = 0;
    for (int round = 1; round <= kRounds; ++round) {
        // The first arrival lets both writers go, the second returns once both calls of writeTag
        // are done. Until the next round the writers wait at the barrier, so the reads below see a
        // tag at rest.
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        const TagValue stored = provider.readTag("m")->value;
        TagValue seen;
        {
            std::lock_guard lock(seenMutex);
            seen = lastSeen;
        }
        const auto persisted = provider.persistenceStore().readTag("m");
        // Counted instead of asserted, so the loop runs to its end and both writers get all their
        // barrier partners and can be joined.
        if (!(seen == stored) || !persisted || !(persisted->value == stored)) ++mismatches;
    }
    a.join();
    b.join();
    EXPECT_EQ(mismatches, 0);
}

// A writer whose sample waits for another thread's turn on the tag hears its write is stored
// only once its own row is committed, not at the commit of the rows queued before it.
TEST(InternalProviderOrder, WaiterBehindAnotherAnnouncerHearsOfItsOwnRow) {
    TempDir dir;
    InternalProvider provider("DEFAULT", dir / "m.db");
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, released = false, told = false;
    std::string storedWhenTold;
    provider.setChangeCallback([&](const TagChangeEvent& e) {
        // Only the first value is held up; the event for 2.0 passes straight through, or the turn
        // could not finish.
        if (!(e.value == TagValue(1.0))) return;
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        // Waiting gives up the mutex, so the test thread can go on while the first writer is stuck
        // inside its announcement. The time limit turns a missed signal into a failure and not a
        // hang.
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    });
    provider.registerTag("m", {0.0, TagQuality::Good, 1}, true, "");
    std::thread first([&] { provider.writeTag("m", {1.0, TagQuality::Good, 2}); });
    {
        // The first writer must already be announcing. If the test thread wrote earlier, it could
        // take the turn itself and nothing would be left waiting.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
    }
    provider.writeTag("m", {2.0, TagQuality::Good, 3});  // left to the first writer's turn
    provider.whenPersisted("m", [&](bool) {
        // Reads through a connection of its own, which sees committed rows only; asking the store
        // would not prove that the row is on disk.
        SQLite::Database raw(dir / "m.db", SQLite::OPEN_READONLY);
        const std::string stored = raw.execAndGet("SELECT value FROM memory_tags WHERE path='m'").getString();
        std::lock_guard lock(mutex);
        storedWhenTold = stored;
        told = true;
        cv.notify_all();
    });
    // Everything queued so far is committed; the second row is not queued yet.
    std::promise<void> drained;
    // This commit covers the first writer's row. A waiter tied to it, and not to the row of 2.0,
    // would show up as told in the check below.
    provider.persistenceStore().whenCommitted([&drained](bool) { drained.set_value(); });
    EXPECT_EQ(drained.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    {
        std::unique_lock lock(mutex);
        EXPECT_FALSE(told) << "told while its row was not yet queued";
        released = true;
        cv.notify_all();
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return told; }));
        // "d:2" is the double 2 as the store writes it; "d:1" would mean the waiter was told at
        // the commit of the first row.
        EXPECT_EQ(storedWhenTold, "d:2");
    }
    first.join();
}

// A tag removed while one of its changes is announced goes once that announcement is over: the
// announcer finishes with it, a sample queued behind is dropped with the tag, and the caller
// waiting behind the turn is told.
TEST(InternalProviderOrder, TagRemovedDuringItsAnnouncement) {
    TempDir dir;
    InternalProvider provider("DEFAULT", dir / "m.db");
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, released = false;
    std::vector<double> announced;
    provider.setChangeCallback([&](const TagChangeEvent& e) {
        std::unique_lock lock(mutex);
        announced.push_back(std::get<double>(e.value));
        if (!(e.value == TagValue(1.0))) return;
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        // By now the test thread has removed the tag, so the texts in the event must not depend on
        // its record still being listed.
        EXPECT_EQ(e.path, "m");  // the event is still whole
        EXPECT_EQ(e.fullPath, "[DEFAULT]m");
    });
    provider.registerTag("m", {0.0, TagQuality::Good, 1}, true, "");
    std::thread first([&] { provider.writeTag("m", {1.0, TagQuality::Good, 2}); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
    }
    provider.writeTag("m", {2.0, TagQuality::Good, 3});  // queued behind the first writer's turn
    std::promise<bool> told;
    provider.whenPersisted("m", [&told](bool stored) { told.set_value(stored); });
    // Returns while the announcement is still held open, since released is set only further down.
    // The tag is already gone for readers at this point, although the announcer has not finished
    // with it.
    EXPECT_TRUE(provider.removeTag("m"));
    EXPECT_FALSE(provider.readTag("m"));
    {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
    first.join();
    auto answer = told.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The waiter hears true even though 2.0 was dropped along with the tag, so the answer is no
    // proof that this value was stored.
    EXPECT_TRUE(answer.get());
    provider.writeTag("m", {3.0, TagQuality::Good, 4});  // gone: neither stored nor announced
    std::lock_guard lock(mutex);
    EXPECT_EQ(announced, (std::vector<double>{1.0}));
}

// A subscriber may remove the very tag it hears of; the writer's turn ends with the record.
TEST(InternalProviderOrder, SubscriberRemovesTheTagItHearsOf) {
    TempDir dir;
    InternalProvider provider("DEFAULT", dir / "m.db");
    int calls = 0;
    provider.setChangeCallback([&](const TagChangeEvent& e) {
        ++calls;
        EXPECT_TRUE(provider.removeTag(std::string(e.path)));
        // The event's path is used after its tag was removed, so it must stay readable until the
        // callback ends. The write itself finds no tag and is not announced, which is why calls
        // stays at 1.
        provider.writeTag(e.path, {5.0, TagQuality::Good, 9});  // nested, into a removed tag
        EXPECT_EQ(e.fullPath, "[DEFAULT]m");
    });
    provider.registerTag("m", {0.0, TagQuality::Good, 1}, false, "");
    provider.writeTag("m", {1.0, TagQuality::Good, 2});
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(provider.readTag("m"));
    // The same path is registered anew. If the first turn had been left open, this write would
    // wait behind it and calls would not reach 2.
    provider.registerTag("m", {0.0, TagQuality::Good, 1}, false, "");
    provider.writeTag("m", {1.0, TagQuality::Good, 2});
    EXPECT_EQ(calls, 2);
}

// Each level of changes made by subscribers of others keeps its own event whole while the ones it
// makes are announced, also past the levels a thread keeps room for, with a provider name too long
// for a record to keep.
TEST(InternalProviderOrder, NestedChangesKeepEachLevelsEventWhole) {
    constexpr int kDepth = 24;
    for (const std::string name : {std::string("DEFAULT"), std::string(300, 'N')}) {
        TempDir dir;
        InternalProvider provider(name, dir / "m.db");
        std::vector<std::string> heard;
        provider.setChangeCallback([&](const TagChangeEvent& e) {
            const int level = std::stoi(std::string(e.path.substr(1)));
            // The next level is written before this one is recorded, so the events nest 24 deep
            // and the deepest is heard first. Each level then reads its own event after all the
            // inner ones have come and gone.
            if (level + 1 < kDepth) provider.writeTag("t" + std::to_string(level + 1), {1.0, TagQuality::Good, 2});
            heard.push_back(std::string(e.fullPath) + " " + std::string(e.historyConnection));
        });
        std::vector<std::string> expected;
        for (int i = 0; i < kDepth; ++i) {
            provider.registerTag("t" + std::to_string(i), {0.0, TagQuality::Good, 1}, false, "H" + std::to_string(i));
            // Inserted at the front to match that order: t23 comes first and t0 last. Each tag has
            // its own connection, H0 to H23, so an event overwritten by an inner one shows in
            // either part of the text.
            expected.insert(expected.begin(), "[" + name + "]t" + std::to_string(i) + " H" + std::to_string(i));
        }
        provider.writeTag("t0", {1.0, TagQuality::Good, 2});
        EXPECT_EQ(heard, expected) << name.size();
    }
}
