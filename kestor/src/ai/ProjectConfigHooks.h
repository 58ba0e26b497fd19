#pragma once
// How the assistant's services read and change the gateway's configuration
// document without knowing where it lives: the wiring binds them to the
// project file, tests to whatever they like.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel::ai {

struct ProjectConfigHooks {
    // The whole document; throws when it cannot be read.
    std::function<nlohmann::json()> load;
    // Runs `edit` on the document under the config write lock and saves only
    // when it returns true; false (with `error` set when something failed) otherwise.
    // `savedBy` is the user the change is made for.
    std::function<bool(const std::function<bool(nlohmann::json&)>& edit, const std::string& savedBy,
                       std::string* error)>
        update;
    // Grows with every configuration write.
    std::function<std::uint64_t()> generation;
};

// Told, after the save, of each project an update gave a new revision: its name, the revision and
// the user the update was made for.
using ProjectRevisedNotice =
    std::function<void(const std::string& project, const std::string& revision, const std::string& savedBy)>;

// With `revised`, the designers holding a copy hear of every revision an update makes; without
// a notice their next save would be refused over a change they were never told of.
ProjectConfigHooks projectConfigHooksFor(std::filesystem::path projectFile, ProjectRevisedNotice revised = {});

}  // namespace ostrel::ai
