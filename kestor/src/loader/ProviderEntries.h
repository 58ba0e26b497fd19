#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::loader {

// One provider entry of the project file as the visitor hands it on.
struct ConfiguredProvider {
    const nlohmann::json& config;
    std::string name;            // "DEFAULT" when the entry has none
    std::string normalizedName;  // upper-cased
    std::string defaultHistoryConnection;
};

// Visits the top-level "providers" and then each project's, in order; returns
// the number of entries visited. A non-string "name" or
// "defaultHistoryConnection" throws the JSON library's type error.
uint64_t forEachProvider(const nlohmann::json& document,
                         const std::function<void(const ConfiguredProvider&)>& callback);

// The memory-tag store of an internal provider, beside the project file.
// Throws for a name that memory-tag persistence cannot use.
std::string memoryStorePath(const std::string& projectFile, const std::string& providerName);

// The three starter tag groups written into new and older project files.
nlohmann::json seedStarterTagGroups();

// The project file written when none exists.
nlohmann::json defaultConfigDocument();

}  // namespace ostrel::loader
