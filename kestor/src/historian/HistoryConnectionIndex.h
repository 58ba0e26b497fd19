#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel::core {

struct HistoryConnectionLookup {
    std::string providerDefaultConnection;
    std::optional<bool> tagHistoryEnabled;
    std::string tagHistoryConnection;
    std::vector<std::string> configuredConnections;
};

// What the project file says about where each tag's history goes; reloaded
// only when the file, its "projects" folder or a gateway save changed.
class HistoryConnectionIndex {
public:
    static std::shared_ptr<HistoryConnectionIndex> forFile(const std::filesystem::path& projectFile);

    // Throws the project file's load error.
    HistoryConnectionLookup resolve(const std::string& provider, const std::string& tagPath);

    explicit HistoryConnectionIndex(std::filesystem::path path) : path_(std::move(path)) {}

private:
    struct Stamp {
        std::uint64_t generation = 0;
        std::int64_t fileSize = -1;
        std::filesystem::file_time_type fileTime{};
        std::filesystem::file_time_type dirTime{};
        bool dirPresent = false;
        bool operator==(const Stamp&) const = default;
    };
    struct TagEntry {
        std::optional<bool> historyEnabled;
        std::string historyConnection;
    };
    struct ProviderEntry {
        std::string name;
        std::string defaultHistoryConnection;
        std::unordered_map<std::string, TagEntry> tags;
    };

    Stamp readStamp() const;
    void refresh();

    const std::filesystem::path path_;
    std::mutex mutex_;
    Stamp stamp_;
    bool loaded_ = false;
    std::vector<ProviderEntry> providers_;
    std::vector<std::string> configuredConnections_;
};

}  // namespace ostrel::core
