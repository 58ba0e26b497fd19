/*
 * Splits a configuration document into a gateway part and a set of files for its projects, and
 * saves both. splitProjectsFromDocument names each project's folder and has projectToFiles break
 * the project into files. Both gather errors instead of stopping at the first, and both drop their
 * files when there is an error, so callers must test the errors before using the result.
 * writeConfigWithProjectTree checks the split, compares it with the tree on disk, commits the tree
 * if it differs and only then hands the gateway part to the writer. projectTreeProblems runs
 * similar checks without writing, comparing documents instead of files.
 */
#include "config/ProjectTreeWriter.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "config/PathRules.h"
#include "config/ProjectMemberTypes.h"
#include "config/ProjectProviders.h"
#include "platform/BoundedFileRead.h"
#include "platform/BoundedJson.h"

namespace ostrel::config {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string jsonFileText(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::strict) + "\n";
}

// A file past the cap would make every later load fail.
std::optional<std::string> jsonFileTextWithinCap(const json& value) {
    // The limit is one below the cap because the line feed comes after: with a cap of 100 bytes
    // the dump may take 99, and the finished file is exactly 100, which addTreeFile still accepts.
    // Indent and error handling must match jsonFileText, so that both give the same text for the
    // same value.
    auto text = platform::dumpWithin(value, 2, static_cast<std::size_t>(platform::kMaxProjectFileReadBytes) - 1,
                                     json::error_handler_t::strict);
    if (text) *text += '\n';
    return text;
}

std::string tooLargeToReadBack(const std::string& what) {
    return what + " would be stored as a file of more than " + std::to_string(platform::kMaxProjectFileReadBytes) +
           " bytes, which the gateway cannot read back";
}

namespace {

// Adds the file, or the error of one the gateway could not read back.
void addTreeFile(ProjectFileSet& set, std::string path, std::optional<std::string> content, const std::string& what) {
    // JSON content arrives here already empty when it was too large, but script bodies and the
    // stylesheet come in as raw text that nothing has measured yet, hence the size test as well.
    if (!content || content->size() > platform::kMaxProjectFileReadBytes) {
        set.errors.push_back(tooLargeToReadBack(what));
        return;
    }
    set.files.push_back({std::move(path), std::move(*content)});
}

}  // namespace

// Uses "/" on every platform, since the results are compared and sorted as plain strings. An empty
// first part is not special: "" and "x" give "/x".
std::string joinRelPath(std::string_view a, std::string_view b) {
    std::string out(a);
    out.push_back('/');
    out += b;
    return out;
}

fs::path configDirectory(const fs::path& projectFile) {
    fs::path dir = projectFile.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

bool hasProjectTree(const fs::path& dir) {
    // With the error code overload, a missing or unreadable folder answers false instead of
    // throwing.
    std::error_code ec;
    return fs::is_directory(dir / "projects", ec);
}

ProjectFileSet projectToFiles(const json& project) {
    ProjectFileSet set;
    if (!project.is_object()) {
        set.errors.push_back("project is not a JSON object");
        return set;
    }
    // The key is added to project.json further down, so a member already using it would be
    // overwritten and lost.
    if (project.contains("$order")) {
        set.errors.push_back("project already has a key named '$order', which the file tree reserves");
        return set;
    }
    // Everything that gets a file of its own is erased from this copy, and what is left becomes
    // project.json. A member of an unexpected shape is therefore kept there, not dropped. The name
    // goes too, as the folder and projects/$order.json carry it.
    json copy = project;
    copy.erase("name");
    json order = json::object();

    for (const auto& row : kProjectCollections) {
        json* holder = &copy;
        if (!row.parentKey.empty()) {
            auto parent = copy.find(row.parentKey);
            // Without a parent object there is nothing to split. No order entry is made, and
            // whatever the member holds stays in project.json.
            if (parent == copy.end() || !parent->is_object()) continue;
            holder = &*parent;
        }
        auto arrayIt = holder->find(row.arrayKey);
        if (arrayIt == holder->end() || !arrayIt->is_array()) continue;

        json names = json::array();
        std::size_t index = 0;
        for (const auto& item : *arrayIt) {
            // The index advances before any check, so a label gives the item's position in the
            // source array even after faulty items: if screens[0] is bad, the next one is still
            // screens[1].
            const std::string label = std::string(row.orderKey) + "[" + std::to_string(index++) + "]";
            if (!item.is_object()) {
                set.errors.push_back(label + " is not a JSON object");
                continue;
            }
            auto nameIt = item.find(row.nameKey);
            if (nameIt == item.end() || !nameIt->is_string() || nameIt->get_ref<const std::string&>().empty()) {
                set.errors.push_back(label + " has no string '" + std::string(row.nameKey) + "'");
                continue;
            }
            const std::string name = nameIt->get<std::string>();
            // The order list holds the name as written in the document, while the file path holds
            // its encoded form.
            names.push_back(name);
            json itemCopy = item;
            itemCopy.erase(std::string(row.nameKey));

            if (row.hasScriptBody) {
                auto body = itemCopy.find("body");
                // A body that is not a string stays in the item and is stored in its .json file.
                if (body != itemCopy.end() && body->is_string()) {
                    auto encoded = encodeFileName(name, row.allowFolders, ".py");
                    if (!encoded) {
                        set.errors.push_back(label + ": " + encoded.error());
                        continue;
                    }
                    addTreeFile(set, joinRelPath(row.folder, *encoded), body->get<std::string>(), label);
                    itemCopy.erase("body");
                    // A script with only a name and a body is complete as its .py file. One that
                    // also has, say, "enabled" gets a .json file beside it, made from the same
                    // name, for the remaining members.
                    if (itemCopy.empty()) continue;
                }
            }
            auto encoded = encodeFileName(name, row.allowFolders, ".json");
            if (!encoded) {
                set.errors.push_back(label + ": " + encoded.error());
                continue;
            }
            addTreeFile(set, joinRelPath(row.folder, *encoded), jsonFileTextWithinCap(itemCopy), label);
        }
        // An empty array still gets an entry, []. This keeps it apart from a collection that the
        // project does not have, which gets none.
        order[std::string(row.orderKey)] = std::move(names);
        holder->erase(std::string(row.arrayKey));
    }

    if (auto it = copy.find("stylesheet"); it != copy.end() && it->is_string()) {
        addTreeFile(set, "stylesheet.css", it->get<std::string>(), "the stylesheet");
        copy.erase("stylesheet");
    }
    if (auto it = copy.find("pages"); it != copy.end() && it->is_array()) {
        addTreeFile(set, "pages.json", jsonFileTextWithinCap(*it), "pages");
        copy.erase("pages");
    }
    if (!order.empty()) copy["$order"] = std::move(order);
    // Must come after all the splitting above, because it stores whatever is left in the copy.
    addTreeFile(set, "project.json", jsonFileTextWithinCap(copy), "the project's own members");

    std::vector<std::string> paths;
    for (const auto& f : set.files) paths.push_back(f.path);
    // Runs over the complete list of paths, since names that are distinct in the document can
    // still meet as file names, for example on a file system that ignores case.
    for (const auto& c : checkCaseCollisions(paths)) set.errors.push_back("name collision: " + c.message);
    if (!set.errors.empty()) set.files.clear();
    return set;
}

ProjectSplit splitProjectsFromDocument(const json& document) {
    ProjectSplit split;
    if (!document.is_object()) {
        split.errors.push_back("config document is not a JSON object");
        return split;
    }
    split.gateway = document;
    auto projectsIt = document.find("projects");
    if (projectsIt == document.end()) {
        if (document.contains("screens"))
            split.notes.push_back(
                "legacy single-project document (screens at the root, no projects[]): left in ostrel_project.json "
                "unchanged, where the runtime already reads it");
        return split;
    }
    if (!projectsIt->is_array()) {
        split.errors.push_back("'projects' is not an array");
        return split;
    }
    // Only the copy loses its projects. projectsIt points into the document itself, so it stays
    // valid for the loop below.
    split.gateway.erase("projects");

    // A project whose name could be encoded. The pointer refers into the caller's document, which
    // must stay unchanged until the files are built.
    struct Kept {
        std::string name;
        std::string folder;
        const json* project;
    };
    json names = json::array();
    std::vector<Kept> kept;
    // The order file shares the folder with the project folders, so its path takes part in the
    // collision check too.
    std::vector<std::string> paths{"projects/$order.json"};
    // Kept apart so that the final list runs from faulty elements through name collisions to
    // faults inside projects, whatever order they were found in.
    std::vector<std::string> elementErrors, collisionErrors, projectErrors;
    std::size_t index = 0;
    for (const auto& project : *projectsIt) {
        const std::string label = "projects[" + std::to_string(index++) + "]";
        if (!project.is_object() || !project.contains("name") || !project["name"].is_string()) {
            elementErrors.push_back(label + " has no string 'name'");
            continue;
        }
        const std::string name = project["name"].get<std::string>();
        auto encoded = encodeFileName(name, false, "");
        if (!encoded) {
            elementErrors.push_back(label + ": " + encoded.error());
            continue;
        }
        names.push_back(name);
        const std::string folder = "projects/" + *encoded;
        kept.push_back({name, folder, &project});
        // One path stands for the whole folder here; projectToFiles compares the paths within a
        // project.
        paths.push_back(folder + "/project.json");
    }
    for (const auto& c : checkCaseCollisions(paths)) collisionErrors.push_back("project name collision: " + c.message);
    for (const auto& k : kept) {
        ProjectFileSet set = projectToFiles(*k.project);
        for (const auto& e : set.errors) projectErrors.push_back("project " + singleQuoted(k.name) + ": " + e);
        for (auto& f : set.files) split.files.push_back({joinRelPath(k.folder, f.path), std::move(f.content)});
    }
    split.files.push_back({"projects/$order.json", jsonFileText(names)});

    for (auto* list : {&elementErrors, &collisionErrors, &projectErrors})
        split.errors.insert(split.errors.end(), list->begin(), list->end());
    if (!split.errors.empty()) split.files.clear();
    return split;
}

namespace {

constexpr std::string_view kCannotBeStored = "the projects cannot be stored:";


// The member types of every project `changed` picks, as "project '<name>': <why>". Projects
// left as they are stored are not checked, so one stored before the check does not stop
// every other write; it is refused when it is written anew.
std::vector<std::string> memberTypeErrors(const json& document,
                                          const std::function<bool(const std::string& name, const json&)>& changed) {
    std::vector<std::string> errors;
    const auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return errors;
    for (const auto& project : *projects) {
        // Malformed entries are passed over without a message because both callers run
        // splitProjectsFromDocument first, which already refuses them.
        if (!project.is_object()) continue;
        const auto name = project.find("name");
        if (name == project.end() || !name->is_string()) continue;
        const auto& text = name->get_ref<const std::string&>();
        if (!changed(text, project)) continue;
        if (auto why = checkStoredMemberTypes(project); !why.empty())
            errors.push_back("project " + singleQuoted(text) + ": " + why);
    }
    return errors;
}

// The problems of the projects' providers that involve a project `changed` picks (or the
// top level, when it changed): one stored before the check does not stop every other write.
std::vector<std::string> providerErrors(const json& document, const std::function<bool(const std::string&)>& changed,
                                        bool topLevelChanged) {
    std::vector<std::string> errors;
    for (auto& problem : projectProviderProblems(document))
        if ((problem.topLevel && topLevelChanged) || std::ranges::any_of(problem.projects, changed))
            errors.push_back(std::move(problem.text));
    return errors;
}

// Whether both trees hold the same files, byte for byte, under `folder`.
bool sameFolderFiles(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b,
                     const std::string& folder) {
    // The closing slash keeps "Plant" from also matching the files of "Plant2". As the maps are
    // sorted, all paths with this prefix lie next to each other, starting at lower_bound.
    const std::string prefix = folder + "/";
    auto ia = a.lower_bound(prefix);
    auto ib = b.lower_bound(prefix);
    for (;; ++ia, ++ib) {
        const bool endA = ia == a.end() || !ia->first.starts_with(prefix);
        const bool endB = ib == b.end() || !ib->first.starts_with(prefix);
        // The folders match only if both run out together. If one side has A/project.json and the
        // other also A/pages.json, one ends first and the answer is false. Two folders without
        // files count as equal.
        if (endA || endB) return endA && endB;
        if (*ia != *ib) return false;
    }
}

}  // namespace

std::string cannotBeStored(const std::vector<std::string>& errors) {
    // The message must begin with this text, because isUnstorableProjectsError recognises a
    // refusal by its start alone. Putting words in front of it would turn the refusal into an
    // ordinary failure for callers.
    std::string message(kCannotBeStored);
    for (const auto& e : errors) message += "\n  - " + e;
    return message;
}

bool isUnstorableProjectsError(std::string_view error) { return error.starts_with(kCannotBeStored); }

std::string projectTreeProblems(const json& document, const json* current) {
    if (!document.is_object() || !document.contains("projects")) return {};
    const ProjectSplit split = splitProjectsFromDocument(document);
    if (!split.errors.empty()) return cannotBeStored(split.errors);
    if (!current) return {};
    const auto stored = [current](const std::string& name) -> const json* {
        const auto list = current->is_object() ? current->find("projects") : current->end();
        if (list == current->end() || !list->is_array()) return nullptr;
        for (const auto& p : *list)
            if (p.is_object() && p.value("name", json()) == name) return &p;
        return nullptr;
    };
    // Finds the project by name since provider problems carry only names. A project with no stored
    // namesake counts as changed, and so does a name the document does not list.
    const auto differs = [&](const std::string& name) {
        const json* namesake = stored(name);
        if (!namesake) return true;
        for (const auto& p : document["projects"])
            if (p.is_object() && p.value("name", json()) == name) return p != *namesake;
        return true;
    };
    // A missing member reads as null, so leaving "providers" out and setting it to null compare as
    // equal.
    const auto member = [](const json& d, const char* key) { return d.is_object() && d.contains(key) ? d[key] : json(); };
    auto errors = providerErrors(document, differs, member(document, "providers") != member(*current, "providers"));
    if (!errors.empty()) return cannotBeStored(errors);
    errors = memberTypeErrors(document, [&](const std::string& name, const json& project) {
        const json* namesake = stored(name);
        return !namesake || *namesake != project;
    });
    return errors.empty() ? std::string() : cannotBeStored(errors);
}

std::expected<bool, std::string> writeConfigWithProjectTree(const fs::path& path, const json& document,
                                                            const ConfigRootWriter& writer, bool checkMemberTypes,
                                                            const BeforeConfigWrite& before) {
    if (!document.is_object()) return std::unexpected("config document is not a JSON object");
    const fs::path dir = configDirectory(path);
    json gatewayPart;
    // Points at the document itself unless it has projects. Without that key the tree on disk is
    // neither read nor touched, and the document is written as it is.
    const json* gateway = &document;
    bool treeWritten = false;

    if (document.contains("projects")) {
        ProjectSplit split = splitProjectsFromDocument(document);
        if (!split.errors.empty()) return std::unexpected(cannotBeStored(split.errors));
        gatewayPart = std::move(split.gateway);
        gateway = &gatewayPart;

        std::vector<TreeFile> files;
        std::map<std::string, std::string> wanted;
        for (auto& f : split.files) {
            // Paths below "projects/" are needed for the comparison and the commit:
            // "projects/$order.json" becomes "$order.json".
            TreeFile file{f.path.substr(std::string_view("projects/").size()), std::move(f.content)};
            wanted[file.path] = file.content;
            files.push_back(std::move(file));
        }
        std::map<std::string, std::string> current;
        if (hasProjectTree(dir)) {
            // A tree that cannot be read leaves this map empty. Every project then counts as
            // changed, and the tree is written again, as the wanted files include at least
            // $order.json.
            if (auto tree = readFileTree(dir, "projects")) current = std::move(*tree);
        }
        // Every writer (saves, restores, source control, the assistant) comes through here.
        const auto filesChange = [&](const std::string& name) {
            // Answering false for each name switches off both the member type and the provider
            // checks below.
            if (!checkMemberTypes) return false;
            const auto folder = encodeFileName(name, false, "");
            return !folder || !sameFolderFiles(wanted, current, *folder);
        };
        const auto typeErrors =
            memberTypeErrors(document, [&](const std::string& name, const json&) { return filesChange(name); });
        if (!typeErrors.empty()) return std::unexpected(cannotBeStored(typeErrors));
        // A provider the start could not register would keep the gateway from starting.
        const auto providers = providerErrors(document, filesChange, false);
        if (!providers.empty()) return std::unexpected(cannotBeStored(providers));
        if (current != wanted || !hasProjectTree(dir)) {
            if (before) before(*gateway, &files);
            // A failed commit returns here, before the writer runs, so the project file keeps its
            // old content.
            if (auto committed = commitStagedFiles(dir, "projects", files); !committed)
                return std::unexpected("cannot write the project tree: " + committed.error());
            treeWritten = true;
        }
    }

    try {
        // Reached when the tree is unchanged or the document has no projects. After a tree commit
        // the callback has already been told, and it must hear of a save only once.
        if (before && !treeWritten) before(*gateway, nullptr);
        writer(path, *gateway);
    } catch (const std::exception& e) {
        // A refusal of what the document holds stays one, written or not.
        if (isUnstorableProjectsError(e.what())) return std::unexpected(std::string(e.what()));
        return std::unexpected(std::string("cannot write the gateway config: ") + e.what());
    }
    return treeWritten;
}

}  // namespace ostrel::config
