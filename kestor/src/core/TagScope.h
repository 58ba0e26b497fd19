#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::core {

// "" every tag; "Area" that folder or tag in every provider; "[P]" every tag
// of provider P; "[P]Area" that folder or tag of P.
struct TagScope {
    bool anyProvider = true;
    std::string provider;  // upper case; empty when anyProvider
    std::string path;      // without trailing "/"; empty = everything
};

std::optional<TagScope> parseTagScope(std::string_view text);
std::string tagScopeKey(const TagScope& scope);
std::vector<std::string> tagScopesOf(std::string_view fullPath);
bool isInTagScope(std::string_view fullPath, const TagScope& scope);

// True when path is the folder (or tag) itself or lies under it: "Line1"
// contains "Line1/Speed" but not "Line10/Speed".
bool isPathWithin(std::string_view path, std::string_view folder);

}  // namespace ostrel::core
