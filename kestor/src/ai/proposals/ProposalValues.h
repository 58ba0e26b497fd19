#pragma once
// Tag values, tag state and file reads as proposals see them.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/TagValue.h"

namespace ostrel::core {
class TagManager;
}

namespace ostrel::ai {

// Boolean, string, integer (int32 when it fits, else int64) or finite double; else nothing.
std::optional<core::TagValue> tagValueFromJson(const nlohmann::json& value);
// Non-finite floating point becomes null.
nlohmann::json tagValueToJson(const core::TagValue& value);
std::string qualityName(core::TagQuality quality);
// {"exists": false}, or the value, its text, quality and type name.
nlohmann::json tagStateJson(core::TagManager& tags, const std::string& path);
// Lower-case hex SHA-256 of the bytes.
std::string hashText(std::string_view text);

// A file under `root` read only when no component of `relative` is a link.
struct ProjectFileRead {
    bool exists = false;  // a regular file reached without any link
    bool read = false;
    std::string bytes;
};
ProjectFileRead readProjectFile(const std::string& root, const std::string& relative);
// True when some component of `relative` under `root` exists as a symbolic link.
bool pathHasLink(const std::string& root, const std::string& relative);

}  // namespace ostrel::ai
