#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::api {

struct TrendChart {
    std::string name;
    nlohmann::json config;
    std::string owner;
    std::string author;
    std::int64_t updated = 0;
};

struct TrendNote {
    std::string id;
    std::int64_t ts = 0;
    std::string text;
    std::string author;
    std::int64_t created = 0;
    std::vector<std::string> tagPaths;
};

enum class TrendStoreCode { Ok = 0, InvalidProject = 1, InvalidInput = 2, NotFound = 3, Forbidden = 4, LimitReached = 5, StorageError = 6 };

struct TrendStoreResult {
    TrendStoreCode code = TrendStoreCode::Ok;
    std::string message;
    bool ok() const { return code == TrendStoreCode::Ok; }
};

enum class TrendReadOutcome { Ok = 0, Corrupt = 1, Unreadable = 2 };

// Saved trend charts and time-stamped notes, one JSON file per project in
// "<directory>/trend-explorer". Every change rewrites the file whole, under one
// lock. The parsed documents of the last few files are kept while the file's
// identity (device, inode, size, change times) stays the same, so a file that
// another writer replaced or changed is read again. A file that does not parse
// is never written over: the next change moves it aside first, or is refused.
class TrendExplorerStore {
public:
    inline static constexpr std::size_t kMaxCharts = 200;
    inline static constexpr std::size_t kMaxNotes = 2000;

    explicit TrendExplorerStore(const std::filesystem::path& directory);

    TrendStoreResult listCharts(const std::string& project, std::vector<TrendChart>& charts);
    TrendStoreResult saveChart(const std::string& project, const std::string& name, const nlohmann::json& config,
                               const std::string& author, bool developer, std::int64_t updated, TrendChart& chart);
    TrendStoreResult deleteChart(const std::string& project, const std::string& name, const std::string& caller,
                                 bool developer);
    TrendStoreResult listNotes(const std::string& project, std::optional<std::int64_t> from,
                               std::optional<std::int64_t> to, std::vector<TrendNote>& notes);
    TrendStoreResult addNote(const std::string& project, double ts, const std::string& text,
                             const std::vector<std::string>& tagPaths, const std::string& author,
                             std::int64_t created, TrendNote& note);
    TrendStoreResult deleteNote(const std::string& project, const std::string& id, const std::string& caller,
                                bool developer);

    static bool isSafeProjectName(const std::string& name);
    static nlohmann::json noteToJson(const TrendNote& note);

    const std::filesystem::path& folder() const { return folder_; }

private:
    struct FileIdentity {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedNs = 0, changedNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    struct Loaded {
        bool ok = false;
        TrendStoreResult failure;
        nlohmann::json document;
        // Set while `document` is exactly what the file with this identity holds.
        std::optional<FileIdentity> identity;
        // Compact text of each chart as last written, so a save does not
        // serialise the unchanged ones again. Dropped for a chart that changes.
        std::map<std::string, std::string, std::less<>> chartTexts;
    };
    struct Cached {
        FileIdentity identity;
        nlohmann::json document;
        std::map<std::string, std::string, std::less<>> chartTexts;
        std::uint64_t lastUse = 0;
    };
    class KeepLoaded;

    TrendReadOutcome read(const std::filesystem::path& file, Loaded& loaded, std::string& reason);
    Loaded loadForListing(const std::filesystem::path& file);
    Loaded loadForChange(const std::filesystem::path& file);
    bool write(const std::filesystem::path& file, Loaded& loaded) const;
    void remember(const std::filesystem::path& file, Loaded& loaded) noexcept;
    std::filesystem::path fileOf(const std::string& project) const;

    std::filesystem::path folder_;
    std::mutex mutex_;
    std::map<std::filesystem::path, Cached> cache_;
    std::uint64_t useCounter_ = 0;
};

// UTC "%Y%m%dT%H%M%SZ" of now.
std::string compactUtcStamp();
// Bytes that are not UTF-8 continuation bytes; does not validate.
std::size_t utf8Length(const std::string& text);

}  // namespace ostrel::api
