/*
 * Stores per-user settings in one SQLite table and keeps database exceptions away from callers.
 * The constructor opens the file and creates the table; when that throws, db_ stays null, and get,
 * set and remove then return without touching anything. Those three share the one connection and
 * take mutex_ before they look at db_. Keys are checked on writing and again on reading, so a
 * stored row is returned only while its key is in the known list.
 */
#include "trends/UserPreferenceStore.h"

#include <array>
#include <exception>

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::api {

namespace {

// The array's size is part of its type, so a new key needs the count raised too.
constexpr std::array<std::string_view, 1> kKnownPreferenceKeys = {"theme"};
// Counted in bytes, not characters: a value of 64 bytes passes and one of 65 is refused, and
// non-ASCII UTF-8 text reaches the limit with fewer characters.
constexpr std::size_t kMaxPreferenceBytes = 64;

}  // namespace

UserPreferenceStore::UserPreferenceStore(const std::string& databasePath) {
    try {
        auto db = std::make_unique<SQLite::Database>(databasePath, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("PRAGMA journal_mode=WAL");
        db->exec(
            "CREATE TABLE IF NOT EXISTS user_preferences (username TEXT NOT NULL, pref_key TEXT NOT NULL, "
            "value TEXT NOT NULL, PRIMARY KEY (username, pref_key))");
        // Handed over only after the table exists, so a non-null db_ means that both the opening
        // and the CREATE TABLE went through.
        db_ = std::move(db);
        spdlog::info("[UserPreferenceStore] opened '{}'.", databasePath);
    } catch (const std::exception& e) {
        spdlog::error("[UserPreferenceStore] Failed to open '{}': {}", databasePath,
                      platform::sanitizedForLog(e.what()));
    }
}

UserPreferenceStore::~UserPreferenceStore() = default;

bool UserPreferenceStore::isKnownKey(const std::string& key) {
    for (auto known : kKnownPreferenceKeys)
        if (key == known) return true;
    return false;
}

bool UserPreferenceStore::isValidValue(const std::string& value) {
    return !value.empty() && value.size() <= kMaxPreferenceBytes;
}

std::map<std::string, std::string> UserPreferenceStore::get(const std::string& user) {
    std::map<std::string, std::string> result;
    std::lock_guard lock(mutex_);
    if (!db_) return result;
    try {
        SQLite::Statement query(*db_, "SELECT pref_key, value FROM user_preferences WHERE username = ?");
        query.bind(1, user);
        while (query.executeStep()) {
            std::string key = query.getColumn(0).getString();
            // A row whose key has left the known list stays in the table but is skipped here.
            if (isKnownKey(key)) result[key] = query.getColumn(1).getString();
        }
    } catch (const std::exception& e) {
        spdlog::warn("[UserPreferenceStore] Read failed for user '{}': {}", platform::sanitizedForLog(user),
                     platform::sanitizedForLog(e.what()));
    }
    return result;
}

bool UserPreferenceStore::set(const std::string& user, const std::string& key, const std::string& value) {
    if (!isKnownKey(key) || !isValidValue(value)) return false;
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    try {
        // The primary key over username and pref_key turns a second set of the same pair into an
        // update, so a user has at most one row per key.
        SQLite::Statement write(*db_,
                                "INSERT INTO user_preferences (username, pref_key, value) VALUES (?, ?, ?) "
                                "ON CONFLICT(username, pref_key) DO UPDATE SET value = excluded.value");
        write.bind(1, user);
        write.bind(2, key);
        write.bind(3, value);
        write.exec();
        return true;
    } catch (const std::exception& e) {
        spdlog::warn("[UserPreferenceStore] Write failed for user '{}' key '{}': {}", platform::sanitizedForLog(user),
                     key, platform::sanitizedForLog(e.what()));
        return false;
    }
}

// Takes unknown keys as well, so a leftover row can still be deleted. The key has therefore passed
// no check and is sanitized for the log, which set does not need to do.
void UserPreferenceStore::remove(const std::string& user, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (!db_) return;
    try {
        SQLite::Statement erase(*db_, "DELETE FROM user_preferences WHERE username = ? AND pref_key = ?");
        erase.bind(1, user);
        erase.bind(2, key);
        erase.exec();
    } catch (const std::exception& e) {
        spdlog::warn("[UserPreferenceStore] Delete failed for user '{}' key '{}': {}", platform::sanitizedForLog(user),
                     platform::sanitizedForLog(key), platform::sanitizedForLog(e.what()));
    }
}

}  // namespace ostrel::api
