#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/ConfigDocument.h"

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
    using Stamp = config::ConfigStamp;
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
