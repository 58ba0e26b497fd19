#pragma once
// How the assistant reads and edits the configuration document without
// opening files itself: three callbacks the REST wiring fills in.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel::ai {

struct ProjectConfigHooks {
    // The whole document; throws when it cannot be read.
    std::function<nlohmann::json()> load;
    // Runs the edit on a fresh copy under the config write lock and saves only
    // when it returns true; false (and the error text) on failure.
    std::function<bool(const std::function<bool(nlohmann::json&)>& edit, std::string* error)> update;
    // Changes after every completed write.
    std::function<std::int64_t()> generation;
};

ProjectConfigHooks projectConfigHooksFor(const std::filesystem::path& projectFile);

}  // namespace ostrel::ai
