#pragma once
// The template file: one JSON object per template, named by the template's id, with an
// optional PNG thumbnail. Pure functions; nothing here touches the disk.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::templates {

struct TemplateSummary {
    std::string id;
    std::string name;
    std::string description;
    std::size_t screenCount = 0;
    std::size_t tagCount = 0;
    std::string source = "ostrel";
    std::string kind = "project";
    std::string category;
    std::vector<std::string> layouts;
    std::vector<std::string> placeholders;
    bool hasThumbnail = false;
    nlohmann::json screens = nlohmann::json::array();
    nlohmann::json tags = nlohmann::json::array();
    nlohmann::json pageConfigs = nlohmann::json::array();
    nlohmann::json sharedPageSettings = nlohmann::json::object();
    nlohmann::json styleClasses = nlohmann::json::object();
    std::string designLanguage;
};

// 0 when the document is a template; the summary is written only then.
int parseTemplate(const std::string& id, const nlohmann::json& document, TemplateSummary& summary);
bool parseTemplateMeta(const nlohmann::json& document, TemplateSummary& summary);
std::string templateParseErrorText(int code);

bool isValidTemplateId(std::string_view id);
bool isReservedTemplateStem(std::string_view id);
std::string deriveTemplateId(std::string_view name);
bool isValidLayoutName(std::string_view name);
bool isValidPlaceholderName(std::string_view name);
// The placeholder a string value uses ("{{name}}" or "{{name}}/rest"), or empty.
std::string placeholderOfString(std::string_view text);
std::vector<std::string> collectPlaceholders(const nlohmann::json& value);

inline constexpr std::size_t kMaxThumbnailBytes = 524288;
// The most a listing reads of a template file: eight times the 8 MB a save takes, for the
// indented text it is stored as.
inline constexpr std::uintmax_t kMaxTemplateFileBytes = 64ull * 1024 * 1024;
// Empty when the bytes may be stored (also when there are none), else the refusal.
std::string validateThumbnail(std::string_view bytes);
bool isPng(std::string_view bytes);

}  // namespace ostrel::templates
