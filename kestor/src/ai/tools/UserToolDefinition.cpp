/*
 * Turns a stored JSON entry into a user tool definition and back, and checks the JSON Schema that
 * describes the tool's arguments. Parsing gathers problems instead of stopping at the first, and a
 * definition with a problem is still returned, but marked invalid and disabled. The schema check
 * works the other way: it walks the tree recursively and returns the first problem with the path
 * to it, which the parser adds to its own list. Nothing here compiles the handler source; only its
 * presence and size are checked.
 */
#include "ai/tools/UserToolDefinition.h"

#include <array>
#include <string_view>

#include "ai/tools/ToolArguments.h"
#include "ai/tools/ToolRegistry.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// The definition's project, valid and problem fields are not keys of an entry, so an entry that
// carries them gets an "unknown key" problem.
constexpr std::array<std::string_view, 8> kUserToolKeys = {"name",           "description", "class",
                                                           "enabled",        "inputSchema", "timeoutMs",
                                                           "maxResultBytes", "source"};
// A closed list: a keyword added here is accepted in every nested schema, and the refusal text
// below tells users that unlisted ones would not be enforced.
constexpr std::array<std::string_view, 15> kSchemaKeywords = {
    "type",    "properties", "required", "additionalProperties", "enum",  "minLength",   "maxLength", "minimum",
    "maximum", "minItems",   "maxItems", "items",                "description", "title", "default"};
constexpr std::array<std::string_view, 6> kSchemaTypes = {"object", "string", "integer", "number", "boolean", "array"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& list, const std::string& text) {
    for (auto item : list)
        if (item == text) return true;
    return false;
}

}  // namespace

bool isValidUserToolName(const std::string& name) {
    // The empty test comes first so that name[0] is read only when there is a character. For
    // example, "tank_2" passes, while "2tank" and "_tank" fail on their first character.
    if (name.empty() || name.size() > 48 || name[0] < 'a' || name[0] > 'z') return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Returns nullopt for an acceptable node. Each recursive call extends path, so a bad type on a
// property "tank" is reported as "inputSchema.properties.tank: 'type' must be one of ...".
std::optional<std::string> checkUserToolSchema(const json& node, const std::string& path, int depth) {
    const auto fail = [&](const std::string& message) -> std::optional<std::string> { return path + ": " + message; };
    // The root has depth 0, so a node at depth 6 is still accepted and one at depth 7 is refused.
    // This also bounds the recursion.
    if (depth > 6) return fail("nested too deeply");
    if (!node.is_object()) return fail("must be a schema object");
    for (const auto& [key, value] : node.items())
        if (!oneOf(kSchemaKeywords, key))
            return fail("the keyword '" + key + "' is not supported (it would not be enforced)");
    // The type must be a single string; the list form, such as ["string", "null"], is refused.
    const auto type = node.find("type");
    if (type == node.end() || !type->is_string() || !oneOf(kSchemaTypes, type->get<std::string>()))
        return fail("'type' must be one of object, string, integer, number, boolean, array");
    const std::string typeName = *type;
    // The JSON library keeps signed and unsigned integers apart, and a non-negative value may be
    // held as either, so both forms are tested. A value of 3 passes, while -1 and 3.0 are refused.
    for (const char* key : {"minLength", "maxLength", "minItems", "maxItems"})
        if (const auto it = node.find(key);
            it != node.end() && !(it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)))
            return fail(std::string("'") + key + "' must be a non-negative integer");
    for (const char* key : {"minimum", "maximum"})
        if (const auto it = node.find(key); it != node.end() && !it->is_number())
            return fail(std::string("'") + key + "' must be a number");
    if (const auto it = node.find("enum"); it != node.end() && (!it->is_array() || it->empty()))
        return fail("'enum' must be a non-empty array");
    if (const auto it = node.find("additionalProperties"); it != node.end() && !it->is_boolean())
        return fail("'additionalProperties' must be a boolean");
    for (const char* key : {"description", "title"})
        if (const auto it = node.find(key); it != node.end() && !it->is_string())
            return fail(std::string("'") + key + "' must be a string");
    if (const auto it = node.find("properties"); it != node.end()) {
        if (typeName != "object" || !it->is_object()) return fail("'properties' belongs on an object schema");
        for (const auto& [name, child] : it->items())
            if (auto problem = checkUserToolSchema(child, path + ".properties." + name, depth + 1)) return problem;
    }
    if (const auto it = node.find("required"); it != node.end()) {
        if (typeName != "object" || !it->is_array()) return fail("'required' must be an array on an object schema");
        for (const auto& name : *it)
            if (!name.is_string()) return fail("'required' holds only property names");
    }
    // One schema applies to all elements. An array of schemas under 'items' is refused by the
    // object test at the start of the recursive call.
    if (const auto it = node.find("items"); it != node.end()) {
        if (typeName != "array") return fail("'items' belongs on an array schema");
        if (auto problem = checkUserToolSchema(*it, path + ".items", depth + 1)) return problem;
    }
    return std::nullopt;
}

std::optional<std::string> checkUserToolInputSchema(const json& schema) {
    if (!schema.is_object()) return "inputSchema must be an object";
    // The size is that of the compact text, so whitespace in the stored entry does not count. An
    // oversized schema is refused before the recursive walk.
    if (compactToolJson(schema).size() > 16384) return "inputSchema is larger than 16 KB";
    const auto type = schema.find("type");
    if (type == schema.end() || !type->is_string() || *type != "object") return "inputSchema.type must be \"object\"";
    return checkUserToolSchema(schema, "inputSchema", 0);
}

// A field that is missing or refused mostly keeps its default from UserToolDefinition, and the
// checks go on, so the author of an entry sees its problems together.
UserToolParse parseUserToolDefinition(const json& entry, const ToolRegistry* registry) {
    UserToolParse parse;
    UserToolDefinition& d = parse.definition;
    std::vector<std::string>& problems = parse.problems;
    const auto problem = [&](const std::string& text) { problems.push_back("mcpTool: " + text); };
    if (!entry.is_object()) {
        problem("a definition must be a JSON object");
    } else {
        for (const auto& [key, value] : entry.items())
            if (!oneOf(kUserToolKeys, key)) problem("unknown key '" + key + "'");
        if (const auto it = entry.find("name"); it != entry.end() && it->is_string()) {
            d.name = *it;
            if (!d.name.empty() && !isValidUserToolName(d.name)) {
                problem("name: use 1-48 characters of a-z, 0-9 and '_', starting with a letter");
            } else if (registry && !d.name.empty()) {
                // Only a built-in tool blocks the name; a user-defined tool already registered
                // under it does not. Without a registry this check is skipped.
                if (const auto spec = registry->find(d.name); spec && !spec->userDefined)
                    problem("name: '" + d.name + "' is a built-in tool; choose another name");
            }
        } else {
            problem("name: a string is required");
        }
        if (const auto it = entry.find("description"); it != entry.end()) {
            if (it->is_string()) d.description = *it;
            else problem("description: must be a string");
        }
        // This looks at the parsed field, not the entry, so a description of the wrong type gives
        // two problems: "must be a string" and "required".
        if (d.description.empty()) problem("description: required (the model reads it to decide when to call the tool)");
        if (d.description.size() > 2048) problem("description: longer than 2048 bytes");
        if (const auto it = entry.find("class"); it != entry.end() && it->is_string()) {
            // A refused class leaves toolClass at Read, and the problem it records disables the
            // definition at the end.
            if (*it == "read") d.toolClass = ToolClass::Read;
            else if (*it == "propose") d.toolClass = ToolClass::Propose;
            else if (*it == "act")
                problem("class: \"act\" is not allowed; a user tool may read or propose, never act (D7)");
            else problem("class: must be \"read\" or \"propose\"");
        } else {
            problem("class: \"read\" or \"propose\" is required");
        }
        if (const auto it = entry.find("enabled"); it != entry.end()) {
            if (it->is_boolean()) d.enabled = *it;
            else problem("enabled: must be true or false");
        }
        if (const auto it = entry.find("inputSchema"); it != entry.end()) {
            // Stored before it is checked, so a refused schema stays in the definition. Without
            // this key the default remains, an object schema with no properties.
            d.inputSchema = *it;
            if (auto p = checkUserToolInputSchema(d.inputSchema)) problem(*p);
        }
        if (const auto it = entry.find("timeoutMs"); it != entry.end()) {
            if (!it->is_number_integer()) {
                problem("timeoutMs: must be an integer");
            } else {
                // The range is tested at full width, before the cast to 32 bits. Cast first,
                // 4294967396 would become 100 and pass. Both bounds are inclusive, and a float
                // such as 5000.0 has already been refused.
                const bool inRange = it->is_number_unsigned() ? it->get<std::uint64_t>() >= 100 && it->get<std::uint64_t>() <= 10000
                                                              : it->get<std::int64_t>() >= 100 && it->get<std::int64_t>() <= 10000;
                if (inRange) d.timeoutMs = static_cast<std::int32_t>(it->get<std::int64_t>());
                else problem("timeoutMs: must be 100..10000");
            }
        }
        if (const auto it = entry.find("maxResultBytes"); it != entry.end()) {
            if (!it->is_number_integer()) {
                problem("maxResultBytes: must be an integer");
            } else {
                // Compared in the type the number is stored as, so a negative value is never read
                // as a huge unsigned one. Both 1 and 262144 pass.
                const bool inRange = it->is_number_unsigned() ? it->get<std::uint64_t>() >= 1 && it->get<std::uint64_t>() <= 262144
                                                              : it->get<std::int64_t>() >= 1 && it->get<std::int64_t>() <= 262144;
                if (inRange) d.maxResultBytes = it->get<std::uint64_t>();
                else problem("maxResultBytes: must be 1..262144");
            }
        }
        // The order matters: get_ref throws when the value is not a string, so the type is tested
        // before it.
        if (const auto it = entry.find("source"); it == entry.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
            problem("source: the Python handler (def handle(args, ostrel):) is required");
        } else {
            d.source = *it;
            if (d.source.size() > 65536) problem("source: larger than 64 KB");
        }
    }
    // One problem is enough to disable the tool, even when the entry says "enabled": true. The
    // list is also joined into one text, as in "mcpTool: a; mcpTool: b".
    if (!problems.empty()) {
        d.valid = false;
        d.enabled = false;
        for (std::size_t i = 0; i < problems.size(); ++i) d.problem += (i ? "; " : "") + problems[i];
    }
    return parse;
}

// Writes the same eight keys the parser accepts and leaves out project, valid and problem. For an
// invalid definition it writes the parsed state, so "enabled" comes out false whatever the entry
// said.
json userToolDefinitionToJson(const UserToolDefinition& d) {
    return {{"name", d.name},
            {"description", d.description},
            {"class", toolClassName(d.toolClass)},
            {"enabled", d.enabled},
            {"inputSchema", d.inputSchema},
            {"timeoutMs", d.timeoutMs},
            {"maxResultBytes", d.maxResultBytes},
            {"source", d.source}};
}

}  // namespace ostrel::ai
