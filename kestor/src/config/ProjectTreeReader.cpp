/*
 * Puts the gateway document back together from a root config and a tree of project files, and
 * refuses a tree that does not add up. Reading goes from the root config to the raw files, then to
 * checkProjectTree, which hands each listed project's files to projectFromFiles. The order lists
 * decide what exists: each name in them needs its files, and each file has to be claimed by a name
 * or a fixed role. reconcileProjectOrder works the other way round and adapts one project's lists
 * to the files that are there.
 */
#include "config/ProjectTreeReader.h"

#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/PathRules.h"
#include "config/ProjectTreeWriter.h"
#include "config/StagedFiles.h"
#include "platform/BoundedJson.h"

namespace ostrel::config {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// With 10 ms of sleep per wait, a pending save gets about half a second before the read gives up.
constexpr int kTreeAttempts = 50;
// Attempts 0, 1 and 2 may fail on a tree with no save pending; attempt 3 is the last, which makes
// four tries. Waits for a save use up the same counter.
constexpr int kUnreadableRetries = 3;

// Empty when every file is claimed; otherwise the first stray path in the map's order, so the same
// tree yields the same message.
std::string firstUnclaimed(const TreeFiles& files, const std::set<std::string>& claimed) {
    for (const auto& [path, content] : files)
        if (!claimed.contains(path)) return path;
    return {};
}

}  // namespace

// Errors come back as text, not as exceptions; the label serves only to name the file in them.
std::expected<json, std::string> parseJsonFile(std::string_view label, std::string_view text) {
    // The depth is checked on the raw text, before the parser builds any value from it.
    if (platform::nestsDeeperThan(text, platform::kMaxStoredJsonDepth))
        return std::unexpected("file " + singleQuoted(label) + " nests arrays and objects deeper than " +
                               std::to_string(platform::kMaxStoredJsonDepth) + " levels");
    try {
        // The arguments mean no callback, exceptions on, comments not accepted. The exceptions are
        // wanted for their text, which the handler below puts into the message.
        return json::parse(text, nullptr, true, false);
    } catch (const json::exception& e) {
        return std::unexpected("file " + singleQuoted(label) + " is not valid JSON: " + e.what());
    }
}

// Paths are relative to the project's own folder. Each file that is used is recorded as claimed,
// so that anything left over can be refused at the end.
std::expected<json, std::string> projectFromFiles(const TreeFiles& files) {
    std::set<std::string> claimed;
    auto projectIt = files.find("project.json");
    if (projectIt == files.end()) return std::unexpected("missing 'project.json'");
    claimed.insert("project.json");
    auto parsed = parseJsonFile("project.json", projectIt->second);
    if (!parsed) return std::unexpected(parsed.error());
    json project = std::move(*parsed);
    if (!project.is_object()) return std::unexpected("'project.json' is not a JSON object");

    json order = json::object();
    bool hasOrder = false;
    // "$order" exists only in the file form. It is taken out here so that it does not end up as a
    // member of the project.
    if (auto it = project.find("$order"); it != project.end()) {
        if (!it->is_object()) return std::unexpected("'$order' is not an object");
        order = std::move(*it);
        project.erase("$order");
        hasOrder = true;
    }

    for (const auto& row : kProjectCollections) {
        // Without "$order" no collection is read, so any collection file present is refused as
        // stray below. The same holds for a single collection whose list is missing.
        if (!hasOrder) break;
        auto listIt = order.find(row.orderKey);
        if (listIt == order.end()) continue;
        const std::string orderKey(row.orderKey);
        if (!listIt->is_array()) return std::unexpected("order for " + singleQuoted(orderKey) + " is not an array");
        json items = json::array();
        std::set<std::string> seen;
        for (const auto& element : *listIt) {
            if (!element.is_string())
                return std::unexpected("order for " + singleQuoted(orderKey) + " holds a non-string");
            const std::string name = element.get<std::string>();
            // A repeated name would load the same file as two items.
            if (!seen.insert(name).second)
                return std::unexpected(orderKey + " lists " + singleQuoted(name) + " twice");
            json item = json::object();
            bool foundBody = false;
            // A script may have its text in a ".py" file and its other members in a ".json" file.
            // Either one alone is enough; only a name with neither is an error.
            if (row.hasScriptBody) {
                auto encoded = encodeFileName(name, row.allowFolders, ".py");
                if (!encoded) return std::unexpected(encoded.error());
                const std::string path = joinRelPath(row.folder, *encoded);
                if (auto f = files.find(path); f != files.end()) {
                    claimed.insert(path);
                    item["body"] = f->second;
                    foundBody = true;
                }
            }
            auto encoded = encodeFileName(name, row.allowFolders, ".json");
            if (!encoded) return std::unexpected(encoded.error());
            const std::string path = joinRelPath(row.folder, *encoded);
            if (auto f = files.find(path); f != files.end()) {
                claimed.insert(path);
                auto content = parseJsonFile(path, f->second);
                if (!content) return std::unexpected(content.error());
                if (!content->is_object()) return std::unexpected("file " + singleQuoted(path) + " is not a JSON object");
                for (auto& [member, value] : content->items()) {
                    // Only "body" can be there already, taken from the ".py" file. A second "body"
                    // in the JSON file is refused, because nothing says which of the two should
                    // count.
                    if (item.contains(member))
                        return std::unexpected("file " + singleQuoted(path) + " repeats " + singleQuoted(member));
                    item[member] = value;
                }
            } else if (!foundBody) {
                return std::unexpected(orderKey + " lists " + singleQuoted(name) + " but no file holds it");
            }
            // Set last, so the name from the order list wins over one written in the item's own
            // file.
            item[std::string(row.nameKey)] = name;
            items.push_back(std::move(item));
        }
        // Some collections live inside another object of the project. That object must already be
        // in project.json, even when the list is empty, since it is not created here.
        if (!row.parentKey.empty()) {
            auto parent = project.find(row.parentKey);
            if (parent == project.end() || !parent->is_object())
                return std::unexpected(singleQuoted(row.parentKey) + " in project.json is not an object");
            (*parent)[std::string(row.arrayKey)] = std::move(items);
        } else {
            project[std::string(row.arrayKey)] = std::move(items);
        }
    }

    if (auto f = files.find("stylesheet.css"); f != files.end()) {
        claimed.insert(f->first);
        project["stylesheet"] = f->second;
    }
    if (auto f = files.find("pages.json"); f != files.end()) {
        claimed.insert(f->first);
        auto pages = parseJsonFile("pages.json", f->second);
        if (!pages) return std::unexpected(pages.error());
        project["pages"] = std::move(*pages);
    }
    // A file that no list mentions is an error instead of being ignored, so content on disk cannot
    // silently go missing from the loaded project.
    if (auto stray = firstUnclaimed(files, claimed); !stray.empty())
        return std::unexpected("file " + singleQuoted(stray) + " is not part of the project");
    return project;
}

// The document must come without "projects", and the file paths must start with "projects/". The
// result is a copy of the document with the projects added in the order the list gives.
std::expected<json, std::string> checkProjectTree(const json& document, const TreeFiles& files) {
    if (!document.is_object()) return std::unexpected("gateway document is not a JSON object");
    if (document.contains("projects")) return std::unexpected("gateway document still carries 'projects'");
    const std::string orderPath = "projects/$order.json";
    auto orderIt = files.find(orderPath);
    if (orderIt == files.end()) {
        // No files at all means no tree: the document comes back without a "projects" member. An
        // order file holding [] gives an empty "projects" array instead.
        if (files.empty()) return document;
        return std::unexpected("files under 'projects/' but no 'projects/$order.json'");
    }
    auto order = parseJsonFile(orderPath, orderIt->second);
    if (!order) return std::unexpected(order.error());
    if (!order->is_array()) return std::unexpected("'projects/$order.json' is not an array");

    std::set<std::string> claimed{orderPath};
    std::set<std::string> seen;
    json projects = json::array();
    for (const auto& element : *order) {
        if (!element.is_string()) return std::unexpected("'projects/$order.json' holds a non-string");
        const std::string name = element.get<std::string>();
        if (!seen.insert(name).second)
            return std::unexpected("'projects/$order.json' lists " + singleQuoted(name) + " twice");
        auto encoded = encodeFileName(name, false, "");
        if (!encoded) return std::unexpected(encoded.error());
        // The closing slash keeps project "a" from picking up the files of "ab". In the sorted map
        // all paths with this prefix stand next to each other, so the loop can stop at the first
        // that lacks it.
        const std::string prefix = "projects/" + *encoded + "/";
        TreeFiles own;
        for (auto it = files.lower_bound(prefix); it != files.end() && it->first.starts_with(prefix); ++it) {
            claimed.insert(it->first);
            own.emplace(it->first.substr(prefix.size()), it->second);
        }
        // A listed project without any files fails here with "missing 'project.json'", with the
        // project's name put in front.
        auto project = projectFromFiles(own);
        if (!project) return std::unexpected("project " + singleQuoted(name) + ": " + project.error());
        (*project)["name"] = name;
        projects.push_back(std::move(*project));
    }
    if (auto stray = firstUnclaimed(files, claimed); !stray.empty())
        return std::unexpected("file " + singleQuoted(stray) + " belongs to no listed project");
    json result = document;
    result["projects"] = std::move(projects);
    return result;
}

// Both callbacks may be empty: onWait is called before each wait for a save, and sleep replaces
// the real pause. Failures, including exceptions from the reader, come back as text.
std::expected<json, std::string> readConfigWithProjectTree(const fs::path& path, const ConfigRootReader& reader,
                                                           const std::function<void()>& onWait,
                                                           const std::function<void(std::chrono::milliseconds)>& sleep) {
    json gateway;
    try {
        gateway = reader(path);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot read the gateway config: ") + e.what());
    }
    if (!gateway.is_object()) return std::unexpected("the gateway config is not a JSON object");
    const fs::path dir = configDirectory(path);

    std::expected<TreeFiles, std::string> tree = std::unexpected(std::string());
    bool sawTree = false;
    bool done = false;
    for (int attempt = 0; attempt < kTreeAttempts && !done; ++attempt) {
        sawTree = hasProjectTree(dir);
        if (sawTree) {
            // One successful read ends the loop, even if a staged save is waiting.
            tree = readFileTree(dir, "projects");
            if (tree) break;
        }
        // A committed save that is still being moved explains a missing or unreadable tree, so it
        // is waited out before the tree is judged.
        if (hasCommittedStagedSave(dir)) {
            if (onWait) onWait();
            if (sleep) sleep(std::chrono::milliseconds(10));
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // A save may finish between the first look at the tree and the look at the staging area.
        // Then no save is pending but the tree has just appeared, and without this second look the
        // projects would be reported as absent.
        if (hasProjectTree(dir) != sawTree) continue;
        // With neither a tree nor a pending save, the root config is the whole document, including
        // any projects embedded in it.
        if (!sawTree) return gateway;
        if (attempt < kUnreadableRetries) continue;
        done = true;
    }
    if (!sawTree) {
        // Only a save still being moved into place keeps the loop going this
        // long. Its projects are not in "projects/" yet; answering "no
        // projects" would let the next save destroy them.
        return std::unexpected(
            "cannot read the project tree: a committed save of 'projects' is still waiting in '.ostrel-staging' "
            "and the tree is not in place; restart the gateway to finish it");
    }

    // This is checked only once a tree has been seen; an embedded "projects" without a tree was
    // already returned from the loop.
    if (gateway.contains("projects"))
        return std::unexpected(
            "the gateway config embeds 'projects' AND a 'projects/' tree exists beside it; refusing to choose "
            "between them");
    if (!tree) return std::unexpected("cannot read the project tree: " + tree.error());
    TreeFiles prefixed;
    // The tree's paths are relative to "projects", while checkProjectTree expects them with that
    // folder in front.
    for (auto& [rel, content] : *tree) prefixed.emplace("projects/" + rel, std::move(content));
    auto joined = checkProjectTree(gateway, prefixed);
    if (!joined) return std::unexpected("the project tree is not consistent: " + joined.error());
    return joined;
}

// Meant for one project's files, with paths relative to its folder. Only project.json is
// rewritten, and on an error the files stay as they were.
std::expected<void, std::string> reconcileProjectOrder(TreeFiles& files) {
    auto projectIt = files.find("project.json");
    if (projectIt == files.end()) return std::unexpected("missing 'project.json'");
    auto parsed = parseJsonFile("project.json", projectIt->second);
    if (!parsed) return std::unexpected(parsed.error());
    json project = std::move(*parsed);
    if (!project.is_object()) return std::unexpected("'project.json' is not a JSON object");
    if (!project.contains("$order")) project["$order"] = json::object();
    // A reference into the project, so the lists changed below are part of what is written back at
    // the end.
    json& order = project["$order"];
    if (!order.is_object()) return std::unexpected("'$order' is not an object");

    bool changed = false;
    for (const auto& row : kProjectCollections) {
        const std::string prefix = std::string(row.folder) + "/";
        std::vector<std::string> collected;
        std::set<std::string> collectedSet;
        for (auto it = files.lower_bound(prefix); it != files.end() && it->first.starts_with(prefix); ++it) {
            const std::string rest = it->first.substr(prefix.size());
            // Starts as an error, so a file with another ending is skipped just like one whose
            // name does not decode. A script's ".json" and ".py" files decode to the same name,
            // which is collected once.
            std::expected<std::string, std::string> name = std::unexpected(std::string());
            if (rest.ends_with(".json")) name = validateStoredPath(rest, row.allowFolders, ".json");
            else if (row.hasScriptBody && rest.ends_with(".py")) name = validateStoredPath(rest, row.allowFolders, ".py");
            if (name && collectedSet.insert(*name).second) collected.push_back(*name);
        }
        const std::string orderKey(row.orderKey);
        const bool hadMember = order.contains(orderKey);
        // A collection with neither a list nor files gets no empty list, which would change
        // project.json for nothing.
        if (!hadMember && collected.empty()) continue;
        const json oldList = hadMember && order[orderKey].is_array() ? order[orderKey] : json::array();
        json newList = json::array();
        std::set<std::string> kept;
        // Names keep their old order, while repeats and names without a file drop out. The list b,
        // gone, b, a with files for a, b and c becomes b, a, and the loop after this one appends
        // c. Elements that are not strings stay, so that reading the project still reports them.
        for (const auto& element : oldList) {
            if (!element.is_string()) {
                newList.push_back(element);
                continue;
            }
            const std::string name = element.get<std::string>();
            if (collectedSet.contains(name) && kept.insert(name).second) newList.push_back(name);
        }
        for (const auto& name : collected)
            if (kept.insert(name).second) newList.push_back(name);
        if (newList != oldList || !hadMember) {
            order[orderKey] = std::move(newList);
            changed = true;
        }
    }
    // When the lists already match, the text of project.json keeps its exact bytes, including any
    // formatting done by hand.
    if (!changed) return {};
    // Indenting a deeply nested hand-edited file can multiply its size past what a load reads.
    auto text = jsonFileTextWithinCap(project);
    if (!text) return std::unexpected(tooLargeToReadBack("'project.json'"));
    // Replaced only after the new text has passed the size check, so a refusal leaves the old text
    // in the map.
    projectIt->second = std::move(*text);
    return {};
}

}  // namespace ostrel::config
