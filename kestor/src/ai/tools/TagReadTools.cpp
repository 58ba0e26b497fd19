// list_tags, search_tags and read_tags: the tag tree one level at a time, path
// search with a word search behind it, and current values with near matches
// for paths that do not exist.
#include <algorithm>
#include <cctype>
#include <exception>

#include "ai/tools/AlarmJson.h"
#include "ai/tools/ReadTools.h"
#include "ai/tools/TagWordSearch.h"
#include "alarms/AlarmManager.h"
#include "core/TagManager.h"
#include "tagapi/TagTree.h"
#include "udt/UdtManager.h"

namespace ostrel::ai {

using nlohmann::json;
using api::tag_query_detail::BrowseEntry;
using api::tag_query_detail::FlatTag;

namespace {

// Takes the type name from each tag's current value. The listing is a local copy, so its paths can
// be moved out. It covers every tag, which is why listTags reads one folder instead of calling
// this.
std::vector<FlatTag> typedTags(core::TagManager& tags) {
    std::vector<FlatTag> out;
    auto all = tags.listAllTags();
    out.reserve(all.size());
    for (auto& [path, sample] : all) out.push_back({std::move(path), tagDataTypeName(sample.value)});
    return out;
}

// The kind decides the optional field: a tag gets dataType, a UDT instance udtType, a folder
// neither. searchEntryToJson writes the same fields, so keep the two in step or matches will
// change shape between the path search and the word search.
json tagNodeToJson(const BrowseEntry& e) {
    json j = {{"name", e.name}, {"path", e.path}, {"kind", e.kind}};
    if (e.kind == "tag") j["dataType"] = e.dataType;
    if (e.kind == "udtInstance") j["udtType"] = e.udtType;
    return j;
}

// Joins the three sources into one list for TagWordIndex. Nothing is merged: a path present in two
// sources gives two entries. The kind set here later steers the ranking and the optional JSON
// field.
std::vector<SearchEntry> collectSearchEntries(const std::vector<FlatTag>& flat, const std::vector<std::string>& folders,
                                              const api::UdtInstancePairs& instances) {
    std::vector<SearchEntry> out;
    out.reserve(flat.size() + folders.size() + instances.size());
    for (const auto& t : flat) out.push_back({t.path, "tag", t.dataType, {}});
    for (const auto& f : folders) out.push_back({f, "folder", {}, {}});
    for (const auto& [path, type] : instances) out.push_back({path, "udtInstance", {}, type});
    return out;
}

// Builds one level of the tree and pages it. With no path, flat and folders stay empty, so
// buildTagTree works from the provider names and the UDT instances alone. The instance list is
// passed unfiltered in either case.
ToolResult listTags(const ReadToolServices& s, const json& args, ToolContext& ctx) {
    if (!s.tagManager) return toolUnavailable("The tag engine");
    const auto instances = api::listUdtInstanceTypes(s.udtManager);
    // An absent path and an empty one both mean the root. The contains test must come first, since
    // operator[] on a const json is undefined for a missing key.
    const std::string path = args.contains("path") ? args["path"].get<std::string>() : std::string();
    // Only the folder asked for is read, not every tag.
    std::vector<std::string> folders;
    std::vector<FlatTag> flat;
    if (!path.empty())
        for (auto& [tagPath, sample] : s.tagManager->listFolderTags(path, folders))
            flat.push_back({std::move(tagPath), tagDataTypeName(sample.value)});
    // Must follow the loop above, because listFolderTags takes folders along with the path and
    // supplies the subfolders used here.
    const auto nodes = api::buildTagTree(path, s.tagManager->providerNames(), flat, folders, instances);
    std::vector<json> items;
    items.reserve(nodes.size());
    for (const auto& n : nodes) items.push_back(tagNodeToJson(n));
    return pageToolResult(std::move(items), args, 200, 1000, ctx, "children");
}

// Tries the substring search first and the word search only when that finds nothing. No state is
// kept between calls, so a request for the next page runs the whole search again.
ToolResult searchTags(const ReadToolServices& s, const json& args, ToolContext& ctx) {
    if (!s.tagManager) return toolUnavailable("The tag engine");
    const auto instances = api::listUdtInstanceTypes(s.udtManager);
    const auto folders = s.tagManager->listAllFolders();
    const auto flat = typedTags(*s.tagManager);
    // Read without a check because the schema lists query as required; the handler must only run
    // on arguments that have passed it.
    const std::string query = args["query"].get<std::string>();
    bool truncated = false;
    const auto nodes = api::searchTagTree(query, flat, folders, instances, truncated, 500);
    std::vector<json> items;
    // Any substring match ends the search here, so the 'fuzzy' member appears only in answers from
    // the word search.
    if (!nodes.empty()) {
        for (const auto& n : nodes) items.push_back(tagNodeToJson(n));
        return pageToolResult(items, args, 100, 500, ctx, "matches", {{"truncated", truncated}});
    }
    // The matches found below are pointers into this index, so it has to stay a named local that
    // lives until they are turned into JSON.
    const TagWordIndex index(collectSearchEntries(flat, folders, instances));
    const auto found = index.match(query, 25);
    for (const SearchEntry* e : found) items.push_back(searchEntryToJson(*e));
    const char* note = found.empty() ? "Nothing matched, even by words. Try one distinctive word, or browse with list_tags."
                                     : "No path contains that text exactly; these paths contain all of its words. Use "
                                       "the full path.";
    return pageToolResult(items, args, 100, 500, ctx, "matches",
                          {{"truncated", false}, {"fuzzy", true}, {"note", note}});
}

// Builds the answer for one existing tag. Units, range and alarm limits are optional: a member
// that is not configured is left out rather than written as null.
json tagValueObject(const ReadToolServices& s, const std::string& path, const core::TagSample& sample) {
    json v = {{"path", path},
              {"value", toolTagValueJson(sample.value)},
              {"dataType", tagDataTypeName(sample.value)},
              {"quality", toolQualityName(static_cast<std::int32_t>(sample.quality))},
              {"timestamp", formatToolTime(sample.timestamp)}};
    const std::pair<const char*, const char*> properties[] = {
        {"EngUnit", "engUnit"}, {"EngLow", "engLow"}, {"EngHigh", "engHigh"}};
    for (const auto& [property, member] : properties)
        if (auto value = s.tagManager->getTagProperty(path, property)) v[member] = toolTagValueJson(*value);
    // A missing alarm manager only costs the alarmLimits member, while a missing tag manager fails
    // the whole tool.
    if (s.alarmManager) {
        if (auto config = s.alarmManager->getAlarmConfig(path)) {
            json limits = alarmLimitsToJson(*config);
            // An empty set of limits is dropped too, so a reader cannot tell a tag without an
            // alarm configuration from one whose configuration yields no limits.
            if (!limits.empty()) v["alarmLimits"] = std::move(limits);
        }
    }
    return v;
}

// Puts each requested path in values or in unknownPaths, keeping the request's order within each
// list. A path asked for twice is answered twice.
ToolResult readTags(const ReadToolServices& s, const json& args, ToolContext& ctx) {
    if (!s.tagManager) return toolUnavailable("The tag engine");
    json values = json::array();
    std::vector<std::string> unknown;
    for (const auto& item : args["paths"]) {
        const std::string path = item.get<std::string>();
        // The try block sits inside the loop so that one path that throws does not lose the values
        // of the others. The value object is complete before push_back runs, so a throw while
        // building it leaves no partial entry behind.
        try {
            // The full path is tried as a tag before it is split, so a tag whose own name contains
            // a dot wins over a member reading of the same text.
            if (auto sample = s.tagManager->readTag(path)) {
                values.push_back(tagValueObject(s, path, *sample));
                continue;
            }
            // Splits at the last dot: "[DEFAULT]Tank1/Level.EngUnit" becomes the tag
            // "[DEFAULT]Tank1/Level" and the member "EngUnit". A member answer has no quality or
            // timestamp and is marked with member = true.
            if (const auto dot = path.rfind('.'); dot != std::string::npos) {
                if (auto member = s.tagManager->getTagProperty(path.substr(0, dot), path.substr(dot + 1))) {
                    values.push_back({{"path", path},
                                      {"value", toolTagValueJson(*member)},
                                      {"dataType", tagDataTypeName(*member)},
                                      {"member", true}});
                    continue;
                }
            }
            unknown.push_back(path);
        } catch (const std::exception&) {
            unknown.push_back(path);
        }
    }
    json result = {{"values", std::move(values)}, {"unknownPaths", unknown}};
    if (!unknown.empty()) {
        // Built only when a path is unknown, because it reads every tag, folder and instance. One
        // index then serves all the unknown paths of the call.
        const TagWordIndex index(collectSearchEntries(typedTags(*s.tagManager), s.tagManager->listAllFolders(),
                                                      api::listUdtInstanceTypes(s.udtManager)));
        json suggestions = json::object();
        for (const auto& path : unknown) {
            // Running out of time only ends the suggestions; the values already read are still
            // returned.
            if (ctx.expired()) break;
            json near = json::array();
            // The cut to five comes before folders are dropped, so fewer than five suggestions may
            // remain, or none.
            for (const SearchEntry* e : index.match(path, 5))
                if (e->kind != "folder") near.push_back(e->path);
            if (!near.empty()) suggestions[path] = std::move(near);
        }
        if (!suggestions.empty()) result["didYouMean"] = std::move(suggestions);
    }
    return ToolResult::success(std::move(result));
}

}  // namespace

// Adds the tools in catalogue order: list, search, read. Each handler captures its own copy of
// services, but that copy holds raw pointers, so the components must outlive the handlers.
void registerTagReadTools(ToolRegistry& registry, const ReadToolServices& services) {
    ToolSpec listSpec;
    listSpec.name = "list_tags";
    listSpec.title = "Browse the tag tree";
    listSpec.description = "Lists the immediate children of a tag folder: providers at the root, then folders, UDT "
                           "instances and tags. Omit 'path' for the root. Paginated.";
    listSpec.inputSchema = objectSchema(mergeSchemaProperties(
        {{"path",
          {{"type", "string"}, {"maxLength", 512}, {"description", "Folder path such as \"[DEFAULT]Tanks\". Omit for the root."}}}},
        pagingSchemaProperties()));
    listSpec.capabilities = {Capability::RuntimeAccess};
    listSpec.handler = [services](const json& args, ToolContext& ctx) { return listTags(services, args, ctx); };
    registry.add(std::move(listSpec));

    ToolSpec searchSpec;
    searchSpec.name = "search_tags";
    searchSpec.title = "Search tag paths";
    searchSpec.description =
        "Finds tags, folders and UDT instances by name. Case-insensitive substring search over the full paths (at least 2 "
        "characters); when nothing matches, the words of the query are matched against the words of every path in any "
        "order (\"EQ transfer pump\" finds \"[DEFAULT]Riverbend/EQTank/TransferPump\"), so a path with a missing folder, "
        "odd spacing or different case still finds the real one (the result says 'fuzzy'). ALWAYS search with the "
        "distinctive words before you tell anyone a tag does not exist, and use the full path from the result in other "
        "tools. At most 500 matches are collected; 'truncated' says when more existed.";
    // The two-character minimum counts any characters. A query such as "--" passes it and then
    // yields nothing from the word search, which needs two letters or digits.
    searchSpec.inputSchema = objectSchema(
        mergeSchemaProperties({{"query", {{"type", "string"}, {"minLength", 2}, {"maxLength", 128}}}}, pagingSchemaProperties()),
        {"query"});
    searchSpec.capabilities = {Capability::RuntimeAccess};
    searchSpec.handler = [services](const json& args, ToolContext& ctx) { return searchTags(services, args, ctx); };
    registry.add(std::move(searchSpec));

    ToolSpec readSpec;
    readSpec.name = "read_tags";
    readSpec.title = "Read tag values";
    readSpec.description =
        "Current value, quality, data type and timestamp for up to 100 tag paths, plus the tag's engineering unit/range "
        "and its enabled alarm limits (setpoint, deadband, mode, priority) when configured. A path may address a member "
        "(\"[DEFAULT]Tank1/Level.EngUnit\"). Unknown paths are reported, not an error, with 'didYouMean' real paths when "
        "a near match exists: use search_tags before concluding a tag does not exist.";
    // Both required and minItems matter to readTags, which walks args["paths"] without testing
    // that it is there.
    readSpec.inputSchema = objectSchema(
        {{"paths",
          {{"type", "array"},
           {"minItems", 1},
           {"maxItems", 100},
           {"items", {{"type", "string"}, {"minLength", 1}, {"maxLength", 512}}}}}},
        {"paths"});
    readSpec.capabilities = {Capability::RuntimeAccess};
    // This tool has no cursor, so its answer is bounded by the 100-path maximum and by this cap of
    // 128 KiB.
    readSpec.maxResponseBytes = 131072;
    readSpec.handler = [services](const json& args, ToolContext& ctx) { return readTags(services, args, ctx); };
    registry.add(std::move(readSpec));
}

}  // namespace ostrel::ai
