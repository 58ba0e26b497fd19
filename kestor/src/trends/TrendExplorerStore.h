#pragma once

#include <cstdint>
#include <filesystem>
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
// "<directory>/trend-explorer". Every operation reads the whole file and every
// change rewrites it whole, under one lock. A file that does not parse is
// never written over: the next change moves it aside first, or is refused.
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
    struct Loaded {
        bool ok = false;
        TrendStoreResult failure;
        nlohmann::json document;
    };
    TrendReadOutcome read(const std::filesystem::path& file, nlohmann::json& document, std::string& reason) const;
    Loaded loadForListing(const std::filesystem::path& file) const;
    Loaded loadForChange(const std::filesystem::path& file) const;
    bool write(const std::filesystem::path& file, const nlohmann::json& document) const;
    std::filesystem::path fileOf(const std::string& project) const;

    std::filesystem::path folder_;
    std::mutex mutex_;
};

// UTC "%Y%m%dT%H%M%SZ" of now.
std::string compactUtcStamp();
// Bytes that are not UTF-8 continuation bytes; does not validate.
std::size_t utf8Length(const std::string& text);

}  // namespace ostrel::api
