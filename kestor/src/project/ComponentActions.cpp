/*
 * Locates a screen and a component inside project JSON and prepares the texts a component script
 * receives. The find functions return pointers into the caller's documents, or null, so a result
 * stays usable only while that document lives unchanged. Members are mostly read through
 * stringMember, which lets wrongly typed values count as empty text.
 */
#include "project/ComponentActions.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "platform/BoundedJson.h"
#include "project/JsonMembers.h"

namespace ostrel::project {

namespace {

// The first match in array order wins, whether by name or by route.
const nlohmann::json* findIn(const nlohmann::json* screens, std::string_view key) {
    if (!screens || !screens->is_array()) return nullptr;
    for (const auto& s : *screens)
        if (s.is_object() && (stringMember(s, "name") == key || stringMember(s, "route") == key)) return &s;
    return nullptr;
}

}  // namespace

std::optional<std::uint32_t> parseActionIndex(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // At most one sign is taken; a second one leaves no digits and gives nullopt.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t digitsStart = i;
    std::uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the digit run
        // is.
        if (value > 0xFFFFFFFFull) return std::nullopt;
        ++i;
    }
    if (i == digitsStart) return std::nullopt;
    auto result = static_cast<std::uint32_t>(value);
    // "-1" becomes 4294967295. Text after the digits is ignored, so "3abc" gives 3.
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

const nlohmann::json* findScreen(const nlohmann::json* ownScreens, const nlohmann::json* resolved,
                                 std::string_view key) {
    if (auto* own = findIn(ownScreens, key)) return own;
    if (!resolved || !resolved->is_object()) return nullptr;
    auto screens = resolved->find("screens");
    if (screens == resolved->end() || !screens->is_array()) return nullptr;
    // Only screens flagged as inherited count here, so a screen of the project itself is found
    // through ownScreens alone.
    for (const auto& s : *screens)
        if (s.is_object() && s.value("inherited", false) &&
            (stringMember(s, "name") == key || stringMember(s, "route") == key))
            return &s;
    return nullptr;
}

const nlohmann::json* findComponent(const nlohmann::json& root, std::string_view id) {
    // An explicit stack replaces recursion, so a deeply nested tree does not use up the call
    // stack.
    std::vector<const nlohmann::json*> stack{&root};
    while (!stack.empty()) {
        const auto* node = stack.back();
        stack.pop_back();
        if (!node->is_object()) continue;
        if (stringMember(*node, "id") == id) return node;
        auto children = node->find("children");
        if (children == node->end() || !children->is_array()) continue;
        // Pushed in reverse so the first child is popped first: for children a and b, the whole
        // subtree of a is searched before b.
        for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(&*it);
    }
    return nullptr;
}

std::string componentSelfJson(const nlohmann::json& component) {
    nlohmann::json self = {{"id", stringMember(component, "id")}, {"type", stringMember(component, "type")}};
    auto props = component.find("props");
    // A component without props still gets an empty object, so scripts can rely on the member
    // being there.
    self["props"] = props != component.end() ? *props : nlohmann::json::object();
    if (auto name = component.find("name"); name != component.end()) self["name"] = *name;
    // The replace handler swaps invalid UTF-8 for the replacement character, where the default
    // handler would throw.
    return self.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string eventPayloadJson(std::string_view body) {
    auto parsed = platform::parseBoundedJson(body);
    // Malformed text and valid JSON of another kind, such as an array, both end as an empty
    // object.
    if (parsed.is_discarded() || !parsed.is_object()) return "{}";
    return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ostrel::project
