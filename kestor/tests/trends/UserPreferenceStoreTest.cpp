/*
 * Runs a UserPreferenceStore on an SQLite file in a new temporary directory per test and pins
 * which pairs it stores, that a user holds one row per key, and how it behaves when its database
 * cannot be opened. Where the store's own calls cannot show a row, a second connection to the same
 * file writes or counts it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>

#include "support/Process.h"
#include "trends/UserPreferenceStore.h"

namespace ostrel::api {
namespace {

std::string prefsDb(const test::TempDir& dir) { return (std::filesystem::path(dir.path()) / "ostrel_user_prefs.db").string(); }

TEST(UserPreferenceStore, SetAcceptsOnlyKnownKeysAndShortValues) {
    test::TempDir dir;
    UserPreferenceStore store(prefsDb(dir));
    struct Case {
        std::string key, value;
        bool stored;
    };
    const Case cases[] = {
        {"theme", std::string(64, 'x'), true},
        {"theme", std::string(65, 'x'), false},
        {"theme", "", false},
        {"Theme", "dark", false},
        {"language", "de", false},
    };
    for (const auto& c : cases) {
        // Clears what an earlier row stored, so the size below reflects this row alone.
        store.remove("o", "theme");
        EXPECT_EQ(store.set("o", c.key, c.value), c.stored) << c.key << " / " << c.value.size();
        EXPECT_EQ(store.get("o").size(), c.stored ? 1u : 0u) << c.key;
    }
}

TEST(UserPreferenceStore, KeepsOneRowPerUserAndKeyAndHidesUnknownKeys) {
    test::TempDir dir;
    UserPreferenceStore store(prefsDb(dir));
    ASSERT_TRUE(store.set("o", "theme", "light"));
    ASSERT_TRUE(store.set("o", "theme", "dark"));
    ASSERT_TRUE(store.set("p", "theme", "light"));
    {
        // Inserting past the store's key check leaves 2 rows for 'o', of which get returns only
        // theme.
        SQLite::Database db(prefsDb(dir), SQLite::OPEN_READWRITE);
        db.exec("INSERT INTO user_preferences VALUES ('o', 'language', 'de')");
        EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM user_preferences WHERE username = 'o'").getInt(), 2);
    }
    EXPECT_EQ(store.get("o"), (std::map<std::string, std::string>{{"theme", "dark"}}));
    EXPECT_EQ(store.get("p"), (std::map<std::string, std::string>{{"theme", "light"}}));
    // remove also deletes a key that get hides: the count drops from 2 to 1.
    store.remove("o", "language");
    SQLite::Database db(prefsDb(dir), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM user_preferences WHERE username = 'o'").getInt(), 1);
}

TEST(UserPreferenceStore, WithoutDatabaseReadsNothingAndStoresNothing) {
    test::TempDir dir;
    // SQLite creates a missing file but not a missing directory, so this path cannot be opened.
    UserPreferenceStore store((std::filesystem::path(dir.path()) / "missing" / "prefs.db").string());
    EXPECT_TRUE(store.get("o").empty());
    EXPECT_FALSE(store.set("o", "theme", "dark"));
    store.remove("o", "theme");
}

}  // namespace
}  // namespace ostrel::api
