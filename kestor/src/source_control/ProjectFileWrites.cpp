/*
 * Lays a list of file writes over the gateway config and its project tree in memory, checks the
 * merged result, saves it as one document, and reports what the save did with it. The config text
 * comes from the writes if they carry it, otherwise from disk. The tree files are keyed by path,
 * and snapshots from before the writes decide which projects get a new revision and which
 * providers changed. Each refusal is returned as an error text before or at the save. After the
 * save, differences are only reported in the result.
 */
#include "source_control/ProjectFileWrites.h"

#include <set>

#include "config/ConfigDocument.h"
#include "config/MigrationSteps.h"
#include "config/ProjectProviders.h"
#include "config/ProjectTreeReader.h"
#include "config/RestartSections.h"
#include "config/PathRules.h"
#include "config/StagedFiles.h"
#include "platform/BoundedFileRead.h"
#include "platform/BoundedJson.h"
#include "project/ProjectRevision.h"

namespace ostrel::source_control {

namespace fs = std::filesystem;

std::expected<std::string, std::string> readWholeFile(const fs::path& path) {
    return platform::readBoundedRegularFile(path);
}

namespace {

// Relies on the map's sorted keys: the scan starts at the prefix and stops at the first key
// outside it. The closing slash keeps folder "ab" out of a search for "a". With folder "a",
// "projects/a/project.json" comes back as "project.json".
config::TreeFiles folderFiles(const config::TreeFiles& files, const std::string& folder) {
    const std::string prefix = "projects/" + folder + "/";
    config::TreeFiles own;
    for (auto it = files.lower_bound(prefix); it != files.end() && it->first.starts_with(prefix); ++it)
        own[it->first.substr(prefix.size())] = it->second;
    return own;
}

// Gives no value when project.json is missing, does not parse, is not an object, or has no string
// "updatedAt". Two such results compare equal, so the caller then sees an unchanged revision.
std::optional<std::string> revisionOf(const config::TreeFiles& own) {
    const auto file = own.find("project.json");
    if (file == own.end()) return std::nullopt;
    const auto project = nlohmann::json::parse(file->second, nullptr, false);
    const auto revision = project.is_object() ? project.find("updatedAt") : project.end();
    if (!project.is_object() || revision == project.end() || !revision->is_string()) return std::nullopt;
    return revision->get<std::string>();
}

// Folder names are encoded project names, so each name is encoded before it is compared. The
// pointer returned refers into the document and lasts only while its "projects" array is not
// restructured.
nlohmann::json* projectInFolder(nlohmann::json& document, const std::string& folder) {
    const auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return nullptr;
    for (auto& project : *projects) {
        const auto name = project.is_object() ? project.find("name") : project.end();
        if (!project.is_object() || name == project.end() || !name->is_string()) continue;
        if (auto encoded = config::encodeFileName(name->get<std::string>(), false, ""); encoded && *encoded == folder)
            return &project;
    }
    return nullptr;
}

}  // namespace

ProjectFileWriteResult applyProjectFileWrites(const fs::path& configPath, const std::vector<FileWrite>& writes,
                                              const CommittedFolderCheck* committed) {
    const fs::path root = configPath.has_parent_path() ? configPath.parent_path() : fs::path(".");
    const std::string configName = configPath.filename().string();

    std::optional<std::string> text;
    // With several writes to the config file the last one wins, but a deletion anywhere in the
    // list refuses them all.
    for (const auto& w : writes) {
        if (w.path != configName) continue;
        if (!w.content) return std::unexpected("the gateway config file cannot be deleted");
        text = *w.content;
    }
    // The file as the running gateway took it up, for what of it waits for a restart; one that does
    // not read as an object is compared as nothing.
    nlohmann::json gatewayBefore;
    // This must be read before the save, which replaces the file it is compared with.
    if (text)
        if (auto before = readWholeFile(configPath);
            before && !platform::nestsDeeperThan(*before, platform::kMaxStoredJsonDepth))
            gatewayBefore = nlohmann::json::parse(*before, nullptr, false, false);
    if (!text) {
        auto read = readWholeFile(configPath);
        if (!read) return std::unexpected(read.error());
        text = std::move(*read);
    }
    // The file on disk may have been changed outside the gateway; the merge below copies it recursively.
    if (platform::nestsDeeperThan(*text, platform::kMaxStoredJsonDepth))
        return std::unexpected("'" + configName + "' nests arrays and objects deeper than " +
                               std::to_string(platform::kMaxStoredJsonDepth) + " levels");
    nlohmann::json gateway;
    try {
        gateway = nlohmann::json::parse(*text, nullptr, true, false);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected("'" + configName + "' is not valid JSON: " + e.what());
    }
    if (!gateway.is_object()) return std::unexpected("'" + configName + "' is not a JSON object");

    std::error_code ec;
    const bool treeExists = fs::is_directory(root / "projects", ec);
    config::TreeFiles files;
    if (treeExists) {
        auto tree = config::readFileTree(root, "projects");
        if (!tree) return std::unexpected("cannot read the project tree: " + tree.error());
        // The tree reader's paths start below "projects"; the prefix gives them the same form as
        // the write paths.
        for (auto& [path, bytes] : *tree) files["projects/" + path] = std::move(bytes);
    }

    std::set<std::string> folders;
    for (const auto& w : writes) {
        if (!w.path.starts_with("projects/")) continue;
        // 9 is the length of "projects/": "projects/a/x.json" leaves "a/x.json" and so folder "a".
        // A file directly below "projects/" belongs to no folder.
        const std::string rest = w.path.substr(9);
        if (const auto slash = rest.find('/'); slash != std::string::npos) folders.insert(rest.substr(0, slash));
    }
    std::map<std::string, config::TreeFiles> before;
    for (const auto& folder : folders) before[folder] = folderFiles(files, folder);

    const config::TreeFiles filesBefore = files;
    bool treeChanges = false;
    for (const auto& w : writes) {
        if (w.path == configName) continue;
        if (!w.path.starts_with("projects/"))
            return std::unexpected("'" + w.path + "' is not part of the gateway configuration");
        treeChanges = true;
        // Later writes to a path override earlier ones, and deleting a path that is not there
        // changes nothing.
        if (w.content) files[w.path] = *w.content;
        else files.erase(w.path);
    }

    std::map<std::string, config::TreeFiles> after;
    for (const auto& folder : folders) {
        // A folder left without project.json counts as removed here: it is neither checked on its
        // own nor stamped. Whatever files remain in it still go into the check of the whole tree.
        if (!files.contains("projects/" + folder + "/project.json")) continue;
        config::TreeFiles own = folderFiles(files, folder);
        if (auto project = config::projectFromFiles(own); !project)
            return std::unexpected("project '" + folder + "': " + project.error());
        after[folder] = std::move(own);
    }

    if (treeChanges && gateway.contains("projects"))
        return std::unexpected("the gateway config still embeds 'projects'; it has not been split into a tree");

    // With no tree on disk and no writes to one, the config is saved as it stands, including any
    // embedded projects.
    nlohmann::json result = gateway;
    if (treeExists || treeChanges) {
        auto joined = config::checkProjectTree(gateway, files);
        if (!joined) return std::unexpected("the result is not a valid project tree: " + joined.error());
        result = std::move(*joined);
    }
    std::vector<std::pair<std::string, std::string>> stamped;
    for (const auto& [folder, own] : after) {
        // A folder the writes create has an empty snapshot, so it always counts as changed.
        const auto& was = before[folder];
        if (!committed || own == was) continue;
        // Both conditions are needed to skip the stamp. If the content changed but "updatedAt"
        // stayed the same, the project is stamped without asking the check. If it went from one
        // value to another, the folder must also match its commit to keep that value.
        if (revisionOf(own) != revisionOf(was) && (*committed)(folder, own)) continue;
        // The stamp goes into the joined document, so it has to come before the save to be stored.
        if (auto* project = projectInFolder(result, folder))
            stamped.emplace_back(project->value("name", ""), project::stampRevision(*project));
    }
    config::migrateReportShapeOrigin(result, nullptr);
    try {
        config::saveConfigDocument(configPath, result);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("the gateway refused the result: ") + e.what());
    }

    // The document as it was, for what only a restart takes up; a tree that did not read counts as empty.
    std::vector<std::string> providersChanged;
    if (treeChanges) {
        nlohmann::json was = nlohmann::json::object();
        if (treeExists)
            if (auto joined = config::checkProjectTree(gateway, filesBefore)) was = std::move(*joined);
        // Both sides are built on the new gateway config, so a difference can come only from the
        // project files.
        providersChanged = config::projectsWithChangedProviders(was, result);
    }
    // Compares the config before the tree was joined into it, so projects from the tree do not
    // appear as a changed section.
    std::vector<std::string> restartSections = config::restartSectionsBetween(gatewayBefore, gateway);
    if (!providersChanged.empty()) restartSections.push_back("projects.providers");
    // The result is moved away here, so every comparison that reads it must come earlier.
    AppliedProjectFiles applied{std::move(result), {}, std::move(stamped), std::move(providersChanged),
                                std::move(restartSections)};
    for (const auto& w : writes) {
        const fs::path place = root / w.path;
        if (w.content) {
            // Compares bytes, so a mere change of formatting is listed, as is a file that cannot
            // be read back. If two writes give one path different content, at least one of them is
            // listed.
            auto now = readWholeFile(place);
            if (!now || *now != *w.content) applied.normalised.push_back(w.path);
        } else {
            // The status is taken without following links, so a dangling link left at the path
            // still counts as present.
            std::error_code existsError;
            if (fs::symlink_status(place, existsError).type() != fs::file_type::not_found && !existsError)
                applied.normalised.push_back(w.path);
        }
    }
    return applied;
}

}  // namespace ostrel::source_control
