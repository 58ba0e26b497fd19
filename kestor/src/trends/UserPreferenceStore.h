#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace SQLite {
class Database;
}

namespace ostrel::api {

// Each user's small HMI settings, one row per user and key in an SQLite
// table. A store whose database could not be opened still exists: it reads
// nothing and stores nothing until the gateway restarts.
class UserPreferenceStore {
public:
    explicit UserPreferenceStore(const std::string& databasePath);
    ~UserPreferenceStore();
    UserPreferenceStore(const UserPreferenceStore&) = delete;
    UserPreferenceStore& operator=(const UserPreferenceStore&) = delete;

    // The user's stored preferences of known keys, ordered by key.
    std::map<std::string, std::string> get(const std::string& user);
    // False when the key or value is refused, no database is open, or the write failed.
    bool set(const std::string& user, const std::string& key, const std::string& value);
    // Deletes one row, whatever its key; failures are only logged.
    void remove(const std::string& user, const std::string& key);

    static bool isKnownKey(const std::string& key);
    static bool isValidValue(const std::string& value);

private:
    std::mutex mutex_;
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace ostrel::api
