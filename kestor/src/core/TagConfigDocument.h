#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::core {

// Edits of the tag definitions inside a project document held in memory.
// Loading, saving and holding configWriteMutex() around both is the caller's work.

// Splits "[provider]path"; true only when the path part is not empty.
bool splitTagPath(std::string_view fullPath, std::string& provider, std::string& path);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// The "tags" array of the first provider whose name matches; a non-array "tags" is replaced
// by an empty array.
nlohmann::json* providerTagsConfig(nlohmann::json& document, std::string_view provider);
nlohmann::json* findTagConfig(nlohmann::json& document, std::string_view fullPath);
bool upsertTagConfig(nlohmann::json& document, std::string_view fullPath, const nlohmann::json& patch,
                     bool* created = nullptr);
bool eraseTagConfig(nlohmann::json& document, std::string_view fullPath);
std::size_t eraseTagFolderConfig(nlohmann::json& document, std::string_view fullFolderPath);
bool renameTagConfig(nlohmann::json& document, std::string_view oldFullPath, std::string_view newFullPath);
std::size_t renameTagFolderConfig(nlohmann::json& document, std::string_view oldFullFolder,
                                  std::string_view newFullFolder);
// Shallow merge: null removes the key, anything else replaces the member whole.
void mergeConfigPatch(const nlohmann::json& patch, nlohmann::json& target);

struct TagValue;
// The "dataType" a tag of this value is stored with: "bool", "int", "float", "double" or "string".
const char* documentTypeName(const TagValue& value);

// Nothing when the path part of a tag path may be stored, else the first message that applies.
std::optional<std::string> validateTagPath(std::string_view path);

// The one lock of every writer of the project file and of every read-modify-write cycle of
// it. Re-entrant: a caller holds it from its load to its save, and the save takes it again.
std::recursive_mutex& configWriteMutex();

}  // namespace ostrel::core
