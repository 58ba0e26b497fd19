#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/TagValue.h"

namespace SQLite {
class Database;
}

namespace ostrel::core {

// Text form of a value in the memory-tag database ("b:1", "i32:-5", "d:0.1", "s:text").
std::string encodeValue(const TagValue& value);
std::optional<TagValue> decodeValue(std::string_view text);

// Last values of persistent memory tags and the folders of one provider, in
// one SQLite database. Knows nothing of providers or tags.
class PersistenceStore {
public:
    explicit PersistenceStore(const std::filesystem::path& file);
    ~PersistenceStore();
    PersistenceStore(const PersistenceStore&) = delete;
    PersistenceStore& operator=(const PersistenceStore&) = delete;

    bool persistTag(const std::string& path, const TagSample& sample);
    std::optional<TagSample> readTag(const std::string& path);
    std::vector<std::pair<std::string, TagSample>> restoreTags();
    bool removeTag(const std::string& path);
    void persistFolder(const std::string& path);
    void removeFolder(const std::string& path);
    void removeFoldersUnder(const std::string& path);
    std::vector<std::string> restoreFolders();

private:
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace ostrel::core
