/*
 * Registers five read-only tools that let the assistant look up what really exists on the gateway
 * and check a draft before proposing it. Each tool is built the same way: assistSpec fills in the
 * fields they share, a handler lambda is attached, and the spec is moved into the registry. The
 * handlers keep no state; they ask the Validator, or a service it exposes, on each call and answer
 * with a paged list, a single item or an error result. They hold the Validator by reference, so it
 * must outlive the registered tools.
 */
#include "ai/validation/AssistTools.h"

#include <algorithm>
#include <cctype>

#include "ai/tools/ReadTools.h"
#include "ai/tools/ToolRegistry.h"
#include "ai/validation/Validator.h"
#include "platform/BoundedJson.h"
#include "udt/UdtManager.h"

namespace ostrel::ai {

using nlohmann::json;

namespace {

// Shared by the tools that page their output, so that they take the same cursor and limit
// arguments.
json assistPagingProperties() {
    return {{"cursor", {{"type", "string"}, {"maxLength", 24}, {"description", "nextCursor from the previous page."}}},
            {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 500}, {"description", "Page size."}}}};
}

// Closes the object to unknown arguments, and leaves "required" out altogether when nothing is
// mandatory.
json assistSchema(json properties, const std::vector<std::string>& required = {}) {
    json schema = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    if (!required.empty()) schema["required"] = required;
    return schema;
}

// A missing argument and one of another type both give an empty string. The contains test must
// come first, because operator[] on a const json needs the key to exist.
std::string assistText(const json& args, const char* name) {
    return args.contains(name) && args[name].is_string() ? args[name].get<std::string>() : std::string();
}

// Leaves empty fields out to keep the reply short. The default is dropped just when it is null, so
// a default of 0, false or "" is still reported.
json udtMemberJson(const core::UdtMemberDef& m) {
    json j = {{"name", m.name}, {"type", m.type}};
    if (!m.udtRef.empty()) j["udtRef"] = m.udtRef;
    if (!m.expression.empty()) j["expression"] = m.expression;
    if (!m.units.empty()) j["units"] = m.units;
    if (!m.defaultValue.is_null()) j["default"] = m.defaultValue;
    return j;
}

// Changes the bytes A to Z and nothing else, so it does not depend on the locale and leaves UTF-8
// characters of several bytes intact.
std::string loweredAscii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Every tool here is of class Read and needs DesignerAccess; a tool that changes something must
// not be built with this helper. cap limits the response size in bytes, and the timeout is 10
// seconds unless the caller passes another.
ToolSpec assistSpec(const char* name, const char* title, const char* description, json schema, std::size_t cap,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    ToolSpec spec;
    spec.name = name;
    spec.title = title;
    spec.description = description;
    spec.inputSchema = std::move(schema);
    spec.toolClass = ToolClass::Read;
    spec.capabilities = {Capability::DesignerAccess};
    spec.maxResponseBytes = cap;
    spec.timeout = timeout;
    return spec;
}

}  // namespace

// The names, descriptions and schemas below are what the model reads to choose a tool and fill in
// its arguments, so a change in a handler's behaviour has to be reflected in them.
void registerAssistTools(ToolRegistry& registry, Validator& validator) {
    auto scriptApi = assistSpec(
        "get_script_api", "Get the ostrel scripting API",
        "The real `ostrel.*` Python scripting surface of THIS gateway (modules, functions, signatures, docs), read "
        "from the running scripting engine, so a script you write calls only things that exist. 'prefix' filters by "
        "name, e.g. \"ostrel.db\". `ostrel.custom.<name>` is the project's own scripts and is not listed here. "
        "Paginated.",
        assistSchema(mergeSchemaProperties({{"prefix", {{"type", "string"}, {"maxLength", 128}}}},
                                           assistPagingProperties())),
        131072);
    scriptApi.handler = [&validator](const json& args, ToolContext& context) {
        // Asked for on each call, because the engine may start or stop after the tools are
        // registered. An answer without an entries array is treated like no engine at all.
        const auto api = validator.scriptApi();
        if (!api || !api->is_object() || !api->contains("entries") || !(*api)["entries"].is_array())
            return ToolResult::error("UNAVAILABLE",
                                     "The scripting engine is not running, so the scripting API cannot be read.");
        const std::string prefix = assistText(args, "prefix");
        std::vector<json> kept;
        for (const auto& e : (*api)["entries"]) {
            // An entry without a usable name counts as "", so it appears in the unfiltered list
            // and drops out once a prefix is given.
            const std::string name = e.is_object() && e.contains("name") && e["name"].is_string() ? e["name"].get<std::string>() : "";
            // A plain text prefix that knows nothing of module borders: "ostrel.d" keeps
            // ostrel.db.query and would keep ostrel.date.now as well.
            if (prefix.empty() || name.starts_with(prefix)) kept.push_back(e);
        }
        // Sent beside the entries on the page, with "ostrel" standing in when the engine does not
        // name the module.
        const std::string module =
            api->contains("module") && (*api)["module"].is_string() ? (*api)["module"].get<std::string>() : "ostrel";
        return pageToolResult(kept, args, 100, 500, context, "entries", {{"module", module}});
    };
    registry.add(std::move(scriptApi));

    auto catalog = assistSpec(
        "get_component_catalog", "Get the screen component catalog",
        "The component types a screen may contain (generated from the designer's own component schema): label, "
        "default size and props. Without 'type' it lists every type (summary); with 'type' it returns that one in "
        "full (every prop with its kind, default and options). A screen file is {name, root}; root is a 'coordinate' "
        "component whose 'children' hold the others; every component needs a unique string id, a known type, and "
        "numeric x, y, width, height.",
        assistSchema(mergeSchemaProperties({{"type", {{"type", "string"}, {"maxLength", 64}}}}, assistPagingProperties())),
        131072);
    catalog.handler = [&validator](const json& args, ToolContext& context) {
        const json all = validator.catalog();
        // An empty catalog is reported as unavailable and not as an empty list, so the model does
        // not conclude that screens have no component types.
        if (!all.is_object() || !all.contains("types") || !all["types"].is_object() || all["types"].empty())
            return ToolResult::error("UNAVAILABLE", "No component catalog is loaded.");
        // The catalog's screen section goes with both forms of the answer; an empty object
        // replaces it if it is missing.
        const json screen = all.contains("screen") && all["screen"].is_object() ? all["screen"] : json::object();
        const json& types = all["types"];
        // The presence of the argument decides, not its content: an empty type is looked up like
        // any other and normally ends in NOT_FOUND.
        if (args.contains("type")) {
            const std::string type = assistText(args, "type");
            if (!types.contains(type))
                return ToolResult::error("NOT_FOUND",
                                         "No component type '" + type + "'. Call without 'type' to list them.");
            // Copied because the type name is the key in the catalog and not necessarily part of
            // the entry; it is added so that the component can be read on its own.
            json component = types[type];
            if (component.is_object()) component["type"] = type;
            return ToolResult::success({{"component", component}, {"screen", screen}});
        }
        std::vector<json> summaries;
        for (const auto& [key, entry] : types.items()) {
            // The summary carries just the prop keys, and the full props come with the single-type
            // form. A malformed prop becomes "", so the array keeps the length and order of the
            // catalog's.
            json props = json::array();
            if (entry.is_object() && entry.contains("props") && entry["props"].is_array())
                for (const auto& p : entry["props"])
                    props.push_back(p.is_object() && p.contains("key") && p["key"].is_string() ? p["key"] : json(""));
            // Gives 0 for a missing or non-numeric size. A fractional number is cut to an integer,
            // so 120.5 becomes 120.
            const auto number = [&entry](const char* name) -> std::int64_t {
                return entry.is_object() && entry.contains(name) && entry[name].is_number() ? entry[name].get<std::int64_t>() : 0;
            };
            // A type counts as a container when its entry has containerDefaults, whatever that
            // holds.
            summaries.push_back({{"type", key},
                                 {"label", entry.is_object() ? entry.value("label", "") : ""},
                                 {"defaultWidth", number("defaultWidth")},
                                 {"defaultHeight", number("defaultHeight")},
                                 {"isContainer", entry.is_object() && entry.contains("containerDefaults")},
                                 {"props", props}});
        }
        return pageToolResult(summaries, args, 100, 200, context, "components", {{"screen", screen}});
    };
    registry.add(std::move(catalog));

    auto udts = assistSpec(
        "get_udt_definition", "Get UDT definitions",
        "UDT (user-defined type) definitions on this gateway. With 'name': that definition in full (members, types, "
        "defaults, expressions). Without: every UDT's name and member count. Paginated.",
        assistSchema(mergeSchemaProperties({{"name", {{"type", "string"}, {"maxLength", 256}}}}, assistPagingProperties())),
        262144);
    udts.handler = [&validator](const json& args, ToolContext& context) {
        // Fetched and tested on each call, so the tool can be registered while no UDT manager is
        // present.
        auto* manager = validator.services().udtManager;
        if (!manager) return ToolResult::error("UNAVAILABLE", "The UDT manager is not available on this gateway.");
        if (args.contains("name")) {
            // With a name the whole definition comes back in one reply, and the paging arguments
            // are ignored.
            const std::string name = assistText(args, "name");
            const auto definition = manager->getDefinition(name);
            if (!definition) return ToolResult::error("NOT_FOUND", "No UDT named '" + name + "'.");
            json members = json::array();
            for (const auto& m : definition->members) members.push_back(udtMemberJson(m));
            return ToolResult::success(
                {{"definition", {{"name", definition->name}, {"description", definition->description}, {"members", members}}}});
        }
        // The list is built anew for every page, so the order has to be repeatable for a cursor to
        // carry on where the last page ended. Sorting without regard to case puts "pump" before
        // "Valve", and the stable sort keeps names that differ just in case in the manager's
        // order.
        auto all = manager->listDefinitions();
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            return loweredAscii(a.name) < loweredAscii(b.name);
        });
        std::vector<json> summaries;
        for (const auto& d : all)
            summaries.push_back({{"name", d.name}, {"description", d.description}, {"memberCount", d.members.size()}});
        return pageToolResult(summaries, args, 200, 500, context, "definitions");
    };
    registry.add(std::move(udts));

    auto schema = assistSpec(
        "get_named_query_schema", "Get the named-query format and its database schema",
        "What a named query file is ({name, sql, database, queryType, parameters[]}) and the real tables and columns "
        "of the database it runs against ('database' omitted = the historian database), so SQL you write uses names "
        "that exist. Only read-only SELECT/WITH queries are proposed. Paginated by table.",
        assistSchema(mergeSchemaProperties({{"database", {{"type", "string"}, {"maxLength", 128}}}},
                                           assistPagingProperties())),
        131072);
    schema.handler = [&validator](const json& args, ToolContext& context) {
        // The probe is a callable supplied with the validator's services; an empty one means that
        // no database can be described.
        const auto probe = validator.services().schema;
        if (!probe) return ToolResult::error("UNAVAILABLE", "No database can be described on this gateway.");
        const std::string database = assistText(args, "database");
        // An omitted database reaches the probe as an empty string, which the error text below
        // shows as "default".
        const auto described = probe(database);
        if (!described)
            return ToolResult::error("UNAVAILABLE", "The schema of database '" + (database.empty() ? "default" : database) +
                                                        "' cannot be read (only the historian database can be described).");
        std::vector<json> tables;
        // A description without a tables array still succeeds, with an empty page and the file
        // format.
        if (described->contains("tables") && (*described)["tables"].is_array())
            for (const auto& t : (*described)["tables"]) tables.push_back(t);
        // Fixed text on how a named query file is laid out. It is sent with every page, so the
        // model has it whichever page it reads.
        const json format = {
            {"file", "projects/<project>/namedQueries/<name>.json"},
            {"fields",
             {{"name", "string, equals the file name"},
              {"description", "string, optional"},
              {"database", "string, \"default\" = the historian database"},
              {"queryType", "\"select\" (Ondira only proposes select)"},
              {"sql", "string; named parameters are written :name"},
              {"parameters", "[{name, type (string|integer|float|boolean|date|dateTime), defaultValue}]"}}}};
        // The name reported by the probe is preferred to the argument, since the argument may have
        // been empty.
        const std::string name = described->contains("database") && (*described)["database"].is_string()
                                     ? (*described)["database"].get<std::string>()
                                     : "default";
        return pageToolResult(tables, args, 40, 200, context, "tables", {{"database", name}, {"format", format}});
    };
    registry.add(std::move(schema));

    auto draft = assistSpec(
        "validate_draft", "Validate a draft without filing it",
        "Runs the same validation a proposal gets, on a draft you have written, so you can fix it BEFORE proposing. "
        "kind: script (Python, compiled never run; 'shape' body = the body of a transform function), expression, sql "
        "(read-only, checked against the database), screen (JSON text), udt (JSON text). Returns {ok, "
        "errors[{line,col,message}], warnings[]}. Nothing is run, saved or filed.",
        assistSchema({{"kind", {{"type", "string"}, {"enum", {"script", "expression", "sql", "screen", "udt"}}}},
                      {"content", {{"type", "string"}, {"minLength", 1}, {"maxLength", 262144}}},
                      {"shape", {{"type", "string"}, {"enum", {"module", "body"}}}},
                      {"database", {{"type", "string"}, {"maxLength", 128}}}},
                     {"kind", "content"}),
        32768, std::chrono::milliseconds(15000));
    // The schema makes kind and content mandatory. Script, expression and sql are checked as text,
    // while the remaining kinds, screen and udt, are parsed as JSON first.
    draft.handler = [&validator](const json& args, ToolContext&) {
        const std::string kind = assistText(args, "kind");
        const std::string content = assistText(args, "content");
        ValidationResult result;
        // Any shape but "body", including none, validates the script as a whole module.
        if (kind == "script")
            result = validator.validateScript(content, assistText(args, "shape") == "body" ? ScriptShape::Body
                                                                                           : ScriptShape::Module);
        else if (kind == "expression")
            result = validator.validateExpression(content);
        else if (kind == "sql")
            result = validator.validateSql(content, assistText(args, "database"), std::nullopt);
        else {
            // Nesting is measured before parsing, and text that is too deep is given the same
            // discarded value that the parser returns for bad JSON when its exceptions are off.
            // Both cases then end in the one error below.
            const json value = platform::nestsDeeperThan(content, platform::kMaxStoredJsonDepth)
                                   ? json(json::value_t::discarded)
                                   : json::parse(content, nullptr, false);
            if (value.is_discarded()) result.addError("The " + kind + " is not valid JSON.");
            else if (kind == "screen") result = validator.validateScreen(value);
            else result = validator.validateUdt(value);
        }
        // A draft with errors is still a successful tool call: its verdict is in the ok field of
        // the result, so the model gets the list of problems and not a tool failure.
        return ToolResult::success(result.toJson());
    };
    registry.add(std::move(draft));
}

}  // namespace ostrel::ai
