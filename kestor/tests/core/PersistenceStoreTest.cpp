/*
 * Tests the SQLite store below the providers: the text form of values, rows and folders across a
 * reopen, and the queue of pending rows. Values are saved as a type prefix, a colon and the text,
 * and decoding must give back the same type. Several tests close the store and open the same file
 * again, or read and write it through a second connection, to check what is really on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>

#include <SQLiteCpp/SQLiteCpp.h>

#include "support/LogCapture.h"
#include "TagValuePrinter.h"
#include "core/PersistenceStore.h"
#include "support/Process.h"

using namespace ostrel::core;
using ostrel::test::TempDir;

TEST(PersistenceStore, ValueEncoding) {
    struct Case { TagValue v; const char* text; };
    // The text is split at the first colon only, so "s:a:b" gives back "a:b", and an empty string
    // keeps its prefix.
    const Case cases[] = {
        {true, "b:1"},           {false, "b:0"},        {std::int32_t{-5}, "i32:-5"}, {std::int64_t{0}, "i64:0"},
        {1.5f, "f:1.5"},         {0.1, "d:0.1"},        {1e-7, "d:1e-07"},            {std::string(""), "s:"},
        {std::string("a:b"), "s:a:b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeValue(c.v), c.text);
        EXPECT_EQ(decodeValue(c.text), std::optional<TagValue>(c.v)) << c.text;
    }
    // Shortest text still reads back exactly, including non-finite values.
    for (double d : {1.23456789, 1e-7, -3.0e300, 1.0 / 3.0, std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(decodeValue(encodeValue(d)), std::optional<TagValue>(d)) << d;
    // Floats get their own round trip because their shortest text is shorter than that of the same
    // number as a double.
    for (float f : {0.1f, 1.0f / 3.0f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(decodeValue(encodeValue(f)), std::optional<TagValue>(f)) << f;
}

TEST(PersistenceStore, DecodingEdges) {
    LogCapture logs;
    struct Case { const char* text; std::optional<TagValue> v; };
    // Numbers are read leniently: a leading space is skipped and "12abc" gives 12. No digits at
    // all or a number out of range gives nothing. For a bool, the word "true" does not count as 1
    // and reads as false.
    const Case cases[] = {
        {"b:true", TagValue(false)}, {"x:1", std::nullopt},  {"nocolon", std::nullopt}, {"", std::nullopt},
        {"i64: 42", TagValue(std::int64_t{42})}, {"i32:12abc", TagValue(std::int32_t{12})},
        {"i32:99999999999", std::nullopt},       {"d:abc", std::nullopt}, {"f:1e60", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeValue(c.text), c.v) << c.text;
    EXPECT_TRUE(std::ranges::any_of(logs.lines(), [](const std::string& l) {
        return l.starts_with("error [PersistenceStore] Deserialization error for data 'i32:99999999999': ");
    }));
}

TEST(PersistenceStore, RowsFoldersAndRestart) {
    TempDir dir;
    LogCapture logs;
    {
        // Lives in its own block so that it is closed before the file is opened again below.
        PersistenceStore store(dir / "m.db");
        EXPECT_TRUE(store.persistTag("a", {1e-7, TagQuality::Good, 15'000'000}));
        EXPECT_TRUE(store.persistTag("s", {std::string("x"), TagQuality::Uncertain, 0}));
        // Removing a row that does not exist counts as success.
        EXPECT_TRUE(store.removeTag("never-there"));
        // Removing "A" takes A, A/B and A/B/C but neither "AB" nor "a/x": whole path parts are
        // compared, and case counts. "A" is saved twice and must still go completely.
        for (const char* f : {"A", "A/B", "A/B/C", "AB", "a/x", "P_1/x", "PX1/x", "A"}) store.persistFolder(f);
        store.removeFoldersUnder("A");
        // An underscore matches any character in an SQL LIKE pattern, so a pattern built from this
        // name unescaped would also delete PX1/x.
        store.removeFoldersUnder("P_1");
    }
    PersistenceStore store(dir / "m.db");
    auto a = store.readTag("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->value, TagValue(1e-7));
    EXPECT_EQ(a->quality, TagQuality::Good);
    EXPECT_EQ(a->timestamp, 10'000'000);  // whole seconds only
    EXPECT_EQ(store.restoreTags().size(), 2u);
    EXPECT_TRUE(logs.has("info [PersistenceStore] Restored 2 memory tags from database."));
    auto folders = store.restoreFolders();
    std::ranges::sort(folders);
    EXPECT_EQ(folders, (std::vector<std::string>{"AB", "PX1/x", "a/x"}));

    // A malformed row is skipped, the scan goes on.
    {
        // Written through a second connection, because the store itself would never write the
        // unknown prefix "zz".
        SQLite::Database raw(dir / "m.db", SQLite::OPEN_READWRITE);
        raw.exec("INSERT INTO memory_tags VALUES ('bad', 'zz:1', 0, 0)");
    }
    EXPECT_EQ(store.restoreTags().size(), 2u);
    EXPECT_FALSE(store.readTag("bad"));
    EXPECT_TRUE(logs.has("warning [PersistenceStore] Skipping malformed tag data for path: bad"));
}

// Queued rows keep their order with every other operation, a commit waiter hears of
// them once they are stored, and what is still queued at the end is not lost.
TEST(PersistenceStore, QueuedRowsKeepOrderAndReachTheDisk) {
    TempDir dir;
    {
        PersistenceStore store(dir / "m.db");
        // The removal must not overtake the queued row. If it did, the row would be written
        // afterwards and "gone" would turn up in the reopened store.
        store.persistTagQueued("gone", {1.0, TagQuality::Good, 0});
        EXPECT_TRUE(store.removeTag("gone"));
        store.persistTagQueued("kept", {2.0, TagQuality::Good, 0});
        store.persistTagQueued("kept", {3.0, TagQuality::Good, 0});
        // A read reflects what is queued before it, so the later of the two values, 3.0, is found
        // without waiting for a commit.
        ASSERT_TRUE(store.readTag("kept"));
        EXPECT_EQ(store.readTag("kept")->value, TagValue(3.0));

        std::promise<void> committed;
        store.persistTagQueued("waited", {4.0, TagQuality::Good, 0});
        store.whenCommitted([&committed](bool) { committed.set_value(); });
        auto future = committed.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // Another connection sees the row as soon as the waiter is told.
        SQLite::Database raw(dir / "m.db", SQLite::OPEN_READONLY);
        EXPECT_EQ(raw.execAndGet("SELECT value FROM memory_tags WHERE path='waited'").getString(), "d:4");

        // Nothing waits for these rows; closing the store has to write them out. Finding 99 after
        // reopening shows that the last row was neither lost nor overtaken by an earlier one.
        for (int i = 0; i < 100; ++i) store.persistTagQueued("last", {static_cast<double>(i), TagQuality::Good, 0});
    }
    PersistenceStore store(dir / "m.db");
    EXPECT_FALSE(store.readTag("gone"));
    ASSERT_TRUE(store.readTag("last"));
    EXPECT_EQ(store.readTag("last")->value, TagValue(99.0));
}
