#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"

namespace ostrel::core {

struct NamedQueryLookup {
    bool projectFound = false;
    bool requireAuth = false;
    std::optional<nlohmann::json> query;
};

// Each project's named queries and "requireAuth", reloaded only when the
// project file, its "projects" folder or a gateway save changed.
class NamedQueryIndex {
public:
    static std::shared_ptr<NamedQueryIndex> forConfigFile(const std::filesystem::path& path);
    explicit NamedQueryIndex(std::filesystem::path path) : configPath_(std::move(path)) {}

    // Both throw the project file's load error.
    NamedQueryLookup find(const std::string& project, const std::string& query);
    std::optional<nlohmann::json> findByName(const std::string& query);

private:
    using Stamp = config::ConfigStamp;
    struct ProjectQueries {
        std::string name;
        bool requireAuth = false;
        std::vector<nlohmann::json> namedQueries;
    };
    Stamp readStamp() const;
    void refresh();

    const std::filesystem::path configPath_;
    std::mutex mutex_;
    Stamp stamp_;
    bool stampValid_ = false;
    std::vector<ProjectQueries> projects_;
};

// The same lookup on a document the caller holds; throws the JSON type error
// of a malformed element.
std::optional<nlohmann::json> findProjectNamedQuery(const nlohmann::json& document, const std::string& project,
                                                    const std::string& query, bool* projectFound = nullptr);

}  // namespace ostrel::core
