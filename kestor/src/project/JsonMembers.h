#pragma once
// Reading members of project objects that may hold anything.

#include <string>

#include <nlohmann/json.hpp>

namespace ostrel::project {

// The member's text; empty when the value is no object or the member is missing or not a string.
inline std::string stringMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return (it != object.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace ostrel::project
