#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::core {

enum class TagPropertyCategory : std::int32_t { Basic, MetaData, Value, Numeric, Security, History, Source };
enum class TagPropertyType : std::int32_t { String, Number, Bool, TagValue, Quality, Timestamp };
enum class TagPropertyEditLevel : std::int32_t { ReadOnly, DesignerAccess, KestorConfig, TagWritePolicy };

// One member that the gateway itself knows on every tag.
struct TagPropertyInfo {
    std::string_view name;
    TagPropertyCategory category;
    TagPropertyType type;
    TagPropertyEditLevel editLevel;
    std::string_view configKey;  // key in a tag's object of the project file; empty when not stored there
    bool live;                   // shows the current sample rather than a stored property
    bool enforced;
};

struct ResolvedMember {
    std::string tagPath;
    std::string member;  // empty for the tag itself
    bool resolved = false;
    bool custom = false;
};

const std::vector<TagPropertyInfo>& tagPropertyCatalogue();
const TagPropertyInfo* findTagProperty(std::string_view name);  // letter case ignored
bool isCatalogueProperty(std::string_view name);
std::string_view tagPropertyCategoryName(TagPropertyCategory c);
std::string_view tagPropertyTypeName(TagPropertyType t);
std::string_view tagPropertyEditLevelName(TagPropertyEditLevel e);
std::optional<std::vector<std::string_view>> propertyChoices(std::string_view name);

// "{members: [...], count: n}" as served to clients.
nlohmann::json tagPropertyCatalogueJson();

using TagExistsFn = std::function<bool(const std::string& path)>;
using CustomPropertyExistsFn = std::function<bool(const std::string& path, const std::string& name)>;

// Splits "tagPath.Member" at the last "." when the whole text is not a tag.
ResolvedMember resolvePropertyMember(const std::string& text, const TagExistsFn& tagExists,
                                     const CustomPropertyExistsFn& customExists);

}  // namespace ostrel::core
