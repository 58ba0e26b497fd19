#include "udt/UdtFileEntries.h"

#include <initializer_list>

#include <nlohmann/json.hpp>

#include "udt/UdtManager.h"

namespace ostrel::core {

using nlohmann::json;

namespace {

// It is no object, or a field it has is not text. `it` names the entry in the reason ("it", "its member 2").
std::optional<std::string> unreadableEntry(const json& entry, std::initializer_list<const char*> textFields,
                                           const std::string& it = "it") {
    if (!entry.is_object()) return it + " is not an object";
    for (const char* field : textFields)
        if (const auto value = entry.find(field); value != entry.end() && !value->is_string())
            return it + (it == "it" ? "s" : "'s") + " '" + field + "' is not text";
    return std::nullopt;
}

}  // namespace

// With a member left out its instances would be built short of it.
std::optional<std::string> unreadableUdtDefinition(const json& entry) {
    if (auto problem = unreadableEntry(entry, {"name", "description"})) return problem;
    const auto members = entry.find("members");
    if (members == entry.end()) return std::nullopt;
    if (!members->is_array()) return "its 'members' is not an array";
    for (std::size_t i = 0; i < members->size(); ++i)
        if (auto problem = unreadableEntry((*members)[i], {"name", "type", "udtRef", "expression", "units"},
                                           "its member " + std::to_string(i)))
            return problem;
    return std::nullopt;
}

std::optional<std::string> unreadableUdtInstance(const json& entry) {
    return unreadableEntry(entry, {"path", "udtType"});
}

bool isUdtDefinitionEntry(const json& entry, const std::string& name) {
    return !unreadableUdtDefinition(entry) && entry.value("name", std::string()) == name;
}

bool isUdtInstanceEntryAt(const json& entry, const std::string& path) {
    if (unreadableUdtInstance(entry)) return false;
    const auto at = entry.find("path");
    return at != entry.end() && UdtManager::tagPathOf(at->get<std::string>()) == UdtManager::tagPathOf(path);
}

}  // namespace ostrel::core
