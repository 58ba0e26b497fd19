/*
 * Holds the fixed table of tag properties and answers questions about it: lookup by name, export
 * as JSON, and resolving text such as "tag.property" to a tag and one of its members. Lookup,
 * export and resolution all read the same table, so a new row shows up in each of them. Enum
 * values are turned into text through name arrays that must keep the order of their enums. Whether
 * a tag or a custom property exists is asked through callables supplied by the caller.
 */
#include "core/TagPropertyCatalogue.h"

#include <nlohmann/json.hpp>

#include "core/TagPath.h"
#include "core/ValueConditioning.h"

namespace ostrel::core {
namespace {

using C = TagPropertyCategory;
using T = TagPropertyType;
using E = TagPropertyEditLevel;

}  // namespace

const std::vector<TagPropertyInfo>& tagPropertyCatalogue() {
    // Built once on first use and never changed afterwards, so pointers to its rows stay valid
    // until static objects are destroyed. Name, value, Quality and Timestamp have an empty config
    // key. Names must differ by more than case, because lookup ignores case and stops at the first
    // match.
    static const std::vector<TagPropertyInfo> rows{
        {"Name", C::Basic, T::String, E::ReadOnly, "", false, true},
        {"Enabled", C::Basic, T::Bool, E::KestorConfig, "enabled", false, true},
        {"ValueSource", C::Basic, T::String, E::ReadOnly, "type", false, true},
        {"TagGroup", C::Basic, T::String, E::DesignerAccess, "tagGroup", false, true},
        {"Documentation", C::MetaData, T::String, E::DesignerAccess, "documentation", false, true},
        {"Tooltip", C::MetaData, T::String, E::DesignerAccess, "tooltip", false, true},
        {"value", C::Value, T::TagValue, E::TagWritePolicy, "", true, true},
        {"Quality", C::Value, T::Quality, E::ReadOnly, "", true, true},
        {"Timestamp", C::Value, T::Timestamp, E::ReadOnly, "", true, true},
        {"Deadband", C::Numeric, T::Number, E::DesignerAccess, "deadband", false, true},
        {"DeadbandMode", C::Numeric, T::String, E::DesignerAccess, "deadbandMode", false, true},
        {"EngLow", C::Numeric, T::Number, E::DesignerAccess, "engLow", false, true},
        {"EngHigh", C::Numeric, T::Number, E::DesignerAccess, "engHigh", false, true},
        {"EngUnit", C::Numeric, T::String, E::DesignerAccess, "engUnit", false, true},
        {"FormatString", C::Numeric, T::String, E::DesignerAccess, "formatString", false, false},
        {"ScaleMode", C::Numeric, T::String, E::DesignerAccess, "scaleMode", false, true},
        {"RawLow", C::Numeric, T::Number, E::DesignerAccess, "rawLow", false, true},
        {"RawHigh", C::Numeric, T::Number, E::DesignerAccess, "rawHigh", false, true},
        {"ScaledLow", C::Numeric, T::Number, E::DesignerAccess, "scaledLow", false, true},
        {"ScaledHigh", C::Numeric, T::Number, E::DesignerAccess, "scaledHigh", false, true},
        {"ClampMode", C::Numeric, T::String, E::DesignerAccess, "clampMode", false, true},
        {"ScaleFactor", C::Numeric, T::Number, E::DesignerAccess, "scaleFactor", false, true},
        {"CanRead", C::Security, T::Bool, E::KestorConfig, "canRead", false, false},
        {"CanWrite", C::Security, T::Bool, E::KestorConfig, "canWrite", false, true},
        {"ReadOnly", C::Security, T::Bool, E::KestorConfig, "readOnly", false, true},
        {"AlarmEvalEnabled", C::Security, T::Bool, E::KestorConfig, "alarmEvalEnabled", false, true},
        {"RequiresSignature", C::Security, T::Bool, E::KestorConfig, "requiresSignature", false, true},
        {"RequireWitness", C::Security, T::Bool, E::KestorConfig, "requireWitness", false, true},
        {"HistoryEnabled", C::History, T::Bool, E::DesignerAccess, "historyEnabled", false, true},
        {"Device", C::Source, T::String, E::ReadOnly, "device", false, true},
        {"Address", C::Source, T::String, E::ReadOnly, "address", false, true},
    };
    return rows;
}

const TagPropertyInfo* findTagProperty(std::string_view name) {
    // The returned row carries the catalogue's own spelling, so "engunit" finds the row named
    // "EngUnit". Callers use this to normalize what a user typed.
    for (const auto& row : tagPropertyCatalogue())
        if (equalsIgnoringCaseAscii(row.name, name)) return &row;
    return nullptr;
}

bool isCatalogueProperty(std::string_view name) { return findTagProperty(name) != nullptr; }

std::string_view tagPropertyCategoryName(TagPropertyCategory c) {
    static constexpr std::string_view names[] = {"Basic", "MetaData", "Value", "Numeric", "Security", "History",
                                                 "Source"};
    // The number indexes the array directly. A new enum value needs both a name at the matching
    // position and a higher bound here; a value outside the range gives an empty view.
    auto i = static_cast<std::int32_t>(c);
    return i >= 0 && i < 7 ? names[i] : std::string_view{};
}

std::string_view tagPropertyTypeName(TagPropertyType t) {
    static constexpr std::string_view names[] = {"String", "Number", "Bool", "TagValue", "Quality", "Timestamp"};
    // The same positional rule holds here, with six names.
    auto i = static_cast<std::int32_t>(t);
    return i >= 0 && i < 6 ? names[i] : std::string_view{};
}

std::string_view tagPropertyEditLevelName(TagPropertyEditLevel e) {
    static constexpr std::string_view names[] = {"ReadOnly", "DesignerAccess", "KestorConfig", "TagWritePolicy"};
    // These texts become the "write" member of the JSON export, so renaming one changes what its
    // readers see.
    auto i = static_cast<std::int32_t>(e);
    return i >= 0 && i < 4 ? names[i] : std::string_view{};
}

std::optional<std::vector<std::string_view>> propertyChoices(std::string_view name) {
    // The comparison is exact, unlike findTagProperty: "scalemode" gets no choices. A caller
    // holding user text should pass the name from the row it found.
    if (name == "ScaleMode") return scaleModeNames();
    if (name == "ClampMode") return clampModeNames();
    if (name == "DeadbandMode") return deadbandModeNames();
    return std::nullopt;
}

nlohmann::json tagPropertyCatalogueJson() {
    auto members = nlohmann::json::array();
    for (const auto& row : tagPropertyCatalogue()) {
        nlohmann::json m{{"name", row.name},
                         {"category", tagPropertyCategoryName(row.category)},
                         {"type", tagPropertyTypeName(row.type)},
                         {"write", tagPropertyEditLevelName(row.editLevel)},
                         {"configKey", row.configKey},
                         {"live", row.live},
                         {"enforced", row.enforced}};
        // The member is present only for properties with a fixed list of values, so a reader of
        // the JSON must allow for its absence.
        if (auto choices = propertyChoices(row.name)) m["choices"] = *choices;
        members.push_back(std::move(m));
    }
    // Taken before the return statement, because there members is moved from before the count
    // entry is built.
    auto count = members.size();
    return {{"members", std::move(members)}, {"count", count}};
}

ResolvedMember resolvePropertyMember(const std::string& text, const TagExistsFn& tagExists,
                                     const CustomPropertyExistsFn& customExists) {
    ResolvedMember out;
    // Without a way to check tags nothing can be resolved, and the result stays in its default,
    // unresolved state.
    if (text.empty() || !tagExists) return out;
    // The whole text is tried as a tag first, so a tag whose own name contains a dot wins over a
    // property reading of the same text. The member name then stays empty.
    if (tagExists(text)) {
        out.resolved = true;
        out.tagPath = text;
        return out;
    }
    // Splitting at the last dot leaves earlier dots in the tag: "[P]Pump.v2.engunit" gives
    // "[P]Pump.v2" and "engunit", reported as "EngUnit". A dot at the start or end leaves one side
    // empty and is refused.
    auto dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return out;
    std::string tagPart = text.substr(0, dot);
    std::string name = text.substr(dot + 1);
    if (!tagExists(tagPart)) return out;
    // The catalogue comes before custom properties, so a custom property sharing a built-in name,
    // in any case, cannot be reached this way. The last flag is true only for a custom match,
    // whose name keeps the caller's spelling.
    if (const auto* row = findTagProperty(name)) {
        out = {tagPart, std::string(row->name), true, false};
    } else if (customExists && customExists(tagPart, name)) {
        out = {tagPart, name, true, true};
    }
    return out;
}

}  // namespace ostrel::core
