/*
 * Tests the life of tags, folders and providers: creating, listing, renaming and removing them,
 * and what the SQLite files carry over a restart. Provider names match in any case and are listed
 * in upper case. The persistence tests depend on order: a tag is registered as persistent first,
 * startInternalProviders then loads the stored rows into it, and writes follow.
 */
#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "support/LogCapture.h"
#include "TagManagerFixture.h"
#include "TagValuePrinter.h"
#include "core/PersistenceStore.h"

using namespace ostrel::core;


TEST_F(TagManagerFixture, FoldersTagsAndCounts) {
    LogCapture logs;
    // Missing parents are created along the way, but only the deepest folder is logged.
    manager->createFolder("default", "Plant/Line1/Motors");
    auto folders = manager->listAllFolders();
    // Sorted because the order of the listing is not part of what is tested.
    std::ranges::sort(folders);
    EXPECT_EQ(folders, (std::vector<std::string>{"[DEFAULT]Plant", "[DEFAULT]Plant/Line1", "[DEFAULT]Plant/Line1/Motors"}));
    EXPECT_EQ(logs.count("info [TagManager] Created folder '[DEFAULT]Plant/Line1/Motors'."), 1);

    manager->createTag("default", "T", {}, false, "");
    // The same provider in another case, so this finds the existing tag and adds none. The log
    // keeps the spelling the first caller used.
    manager->createTag("DEFAULT", "T", {}, false, "");
    EXPECT_EQ(manager->tagCount(), 1);
    EXPECT_TRUE(logs.has("info [TagManager] Created tag '[default]T'."));
    manager->removeTag("[DEFAULT]T");
    // Removing a tag that is gone, or one of an unknown provider, does nothing. Only a path that
    // cannot be parsed throws.
    manager->removeTag("[DEFAULT]T");
    manager->removeTag("[NOPE]T");
    EXPECT_EQ(manager->tagCount(), 0);
    EXPECT_THROW(manager->removeTag("bad"), std::invalid_argument);

    for (const char* p : {"F", "F/a", "F/b", "F/c/d", "FX/e"}) addTag(p);
    manager->removeFolderCascade("[DEFAULT]F");
    EXPECT_EQ(manager->tagCount(), 1);
    EXPECT_TRUE(logs.has("debug [TagManager] Cascade-removed 3 tags under '[DEFAULT]F'."));
    manager->removeFolderCascade("[NOPE]F");

    struct Case { std::function<void()> op; const char* message; };
    // '[NOPE]a' to '[nope]b' passes the test for the same provider, since case is ignored, and so
    // gets as far as the unknown provider. '[DEFAULT]' is a well-formed path with nothing after
    // the provider.
    const Case errors[] = {
        {[&] { manager->createFolder("nope", "x"); }, "createFolder: unknown provider: NOPE"},
        {[&] { addTag("x", 0.0, false, "nope"); }, "registerTagInProvider: unknown provider: NOPE"},
        {[&] { manager->renameTag("[DEFAULT]a", "[OTHER]b"); }, "renameTag: cannot move a tag between providers"},
        {[&] { manager->renameTag("[DEFAULT]a", "[DEFAULT]"); }, "renameTag: new path is empty"},
        {[&] { manager->renameTag("[NOPE]a", "[nope]b"); }, "renameTag: unknown provider: NOPE"},
        {[&] { manager->renameTag("[DEFAULT]ghost", "[DEFAULT]b"); },
         "renameTag: source tag does not exist or target path is already taken"},
        {[&] { manager->renameFolder("[DEFAULT]a", "[X]b"); }, "renameFolder: cannot move a folder between providers"},
        {[&] { manager->renameFolder("[DEFAULT]a", "[DEFAULT]"); }, "renameFolder: new path is empty"},
        {[&] { manager->renameFolder("[DEFAULT]ghost", "[DEFAULT]b"); },
         "renameFolder: source folder does not exist or target path is already taken"},
    };
    // messageOf returns an empty string when nothing is thrown, so an operation that goes through
    // fails here as well.
    for (const auto& e : errors) EXPECT_EQ(messageOf(e.op), e.message);
    EXPECT_TRUE(logs.has("error [TagManager] Registration failed - Unknown provider: NOPE"));
}

TEST_F(TagManagerFixture, RenamesAndListingsAcrossProviders) {
    LogCapture logs;
    auto plant = addProvider("Plant");
    addTag("Area/Pump", 3.0, false, "plant");
    manager->createFolder("PLANT", "Empty");
    auto tags = manager->listAllTags();
    EXPECT_TRUE(std::ranges::any_of(tags, [](auto& t) { return t.first == "[PLANT]Area/Pump"; }));

    // The return value counts the tags moved, not the folders. The empty folder below returns 0
    // and is still renamed, so 0 does not mean failure.
    EXPECT_EQ(manager->renameFolder("[plant]Area", "[PLANT]Zone"), 1);
    EXPECT_TRUE(logs.has("info [TagManager] Renamed folder '[plant]Area' -> '[PLANT]Zone' (1 tag(s) moved)."));
    EXPECT_EQ(manager->renameFolder("[PLANT]Empty", "[PLANT]Full"), 0);
    EXPECT_TRUE(logs.has("info [TagManager] Renamed folder '[PLANT]Empty' -> '[PLANT]Full' (0 tag(s) moved)."));
    manager->renameTag("[PLANT]Zone/Pump", "[PLANT]Zone/Pump2");
    EXPECT_EQ(manager->readTag("[PLANT]Zone/Pump2")->value, TagValue(3.0));
    EXPECT_EQ(manager->tagCount(), 1);
}

TEST_F(TagManagerFixture, SharedRowsMoveToTheirProvider) {
    LogCapture logs;
    manager->createTag("DEFAULT", "d", {}, true, "");
    auto plc = addProvider("PLC");
    manager->createTag("PLC", "p", {}, true, "");
    {
        // Writes a row for 'p' straight into the file that DEFAULT uses, under the bare path
        // without a provider. The block closes this extra connection before the migration runs.
        PersistenceStore shared(dir / "ostrel_memory.db");
        shared.persistTag("p", {4.0, TagQuality::Good, 0});
    }
    // Has to come before the start: it moves the row to the store of PLC, from which the start
    // then loads 4.0 into the tag.
    manager->migrateSharedMemoryRows();
    manager->startInternalProviders();
    EXPECT_EQ(manager->readTag("[PLC]p")->value, TagValue(4.0));
    EXPECT_TRUE(logs.has(
        "info [PersistenceStore] Migrated 1 memory rows for 'PLC' from the shared store (0 ambiguous left in place, 0 "
        "not migrated: copy unconfirmed)"));
}

TEST_F(TagManagerFixture, PersistentMemoryTagsSurviveRestart) {
    manager->createTag("DEFAULT", "m", {}, true, "");
    manager->createFolder("DEFAULT", "Saved");
    manager->startInternalProviders();
    // None of these equals what a new tag would have, so value, quality and timestamp must each
    // come from the store. 1e-7 would turn into 0 if it were kept as text with six decimals.
    manager->writeTag("[DEFAULT]m", {1e-7, TagQuality::Uncertain, 50'000'000});
    build();
    // The tag has to be registered again before the start so that its row finds it. The folder is
    // not created again and still returns, because folders are stored themselves.
    manager->createTag("DEFAULT", "m", {}, true, "");
    manager->startInternalProviders();
    auto s = manager->readTag("[DEFAULT]m");
    EXPECT_EQ(s->value, TagValue(1e-7));
    EXPECT_EQ(s->quality, TagQuality::Uncertain);
    EXPECT_EQ(s->timestamp, 50'000'000);
    EXPECT_EQ(manager->listAllFolders(), std::vector<std::string>{"[DEFAULT]Saved"});
}

// A removed provider leaves nothing behind, not even in its store: made again under the same
// name it starts empty.
TEST_F(TagManagerFixture, ARemovedProviderGoesWithItsTagsFoldersAndRows) {
    // Kept beyond the removal, so that the store can be examined while something still holds it.
    auto old = addProvider("LINE");
    manager->createTag("LINE", "Kept/m", good(0.0), true, "");
    addTag("Kept/n", 1.0, false, "LINE");
    manager->createFolder("LINE", "Empty/Deep");
    manager->startInternalProviders();
    manager->writeTag("[LINE]Kept/m", good(5.0));
    addTag("d", 2.0);
    ASSERT_EQ(manager->tagCount(), 3);
    // Shows that the log file exists while the store is open; without this, its absence later
    // would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(dir / "ostrel_memory_LINE.db-wal"));

    auto gone = manager->removeProvider("line");
    std::ranges::sort(gone);
    EXPECT_EQ(gone, (std::vector<std::string>{"[LINE]Kept/m", "[LINE]Kept/n"}));
    EXPECT_EQ(manager->providerNames(), std::vector<std::string>{"DEFAULT"});
    EXPECT_EQ(manager->tagCount(), 1);
    EXPECT_FALSE(manager->readTag("[LINE]Kept/n"));
    EXPECT_EQ(manager->listAllFolders(), std::vector<std::string>{});
    // Removing a provider that is already gone returns an empty list and does not throw, while
    // DEFAULT is refused in any case.
    EXPECT_TRUE(manager->removeProvider("LINE").empty());
    EXPECT_EQ(messageOf([&] { manager->removeProvider("default"); }), "The DEFAULT provider cannot be removed");
    EXPECT_TRUE(manager->readTag("[DEFAULT]d"));

    // Its store is closed although copies of the registry still hold it: SQLite drops the
    // write-ahead log when the last connection goes, and a holder's writes store nothing.
    EXPECT_FALSE(std::filesystem::exists(dir / "ostrel_memory_LINE.db-wal"));
    auto& store = old->persistenceStore();
    EXPECT_FALSE(store.persistTag("late", good(1.0)));
    store.persistTagQueued("queued", good(2.0));
    // Starts empty so that a callback that never ran can be told from one that reported false.
    std::optional<bool> told;
    store.whenCommitted([&](bool stored) { told = stored; }, "queued");
    EXPECT_EQ(told, std::optional<bool>(false)) << "told at once, on this thread";
    EXPECT_TRUE(store.restoreTags().empty());
    old.reset();

    // The name leads to the same database file, so a row left over from the first LINE would bring
    // back 5.0. The 0.0 read below is the value given at registration.
    auto again = addProvider("LINE");
    manager->createTag("LINE", "Kept/m", good(0.0), true, "");
    again->start();
    EXPECT_EQ(manager->readTag("[LINE]Kept/m")->value, TagValue(0.0)) << "the old row is gone";
    EXPECT_EQ(manager->listAllFolders(), std::vector<std::string>{});
}
