#pragma once
// The project file tree beside the project file, and its writer.
//
// In memory the configuration is one JSON document; on disk its "projects"
// array lives in "projects/" (one folder per project, one file per resource)
// and everything else in the project file:
//   projects/$order.json                   the project names, in order
//   projects/<P>/project.json              the project without its split parts, plus "$order"
//   projects/<P>/pages.json                the "pages" array
//   projects/<P>/stylesheet.css            the "stylesheet" text
//   projects/<P>/<folder>/<item>.json      one item of a split collection
//   projects/<P>/projectScripts/<item>.py  a project script's "body"
// Names become paths only through encodeFileName. Every .json file has one
// canonical text (jsonFileText), so an unchanged project rewrites nothing.

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/StagedFiles.h"

namespace ostrel::config {

// One collection that is split out of a project into files.
struct ProjectCollection {
    std::string_view orderKey;   // key inside "$order"
    std::string_view parentKey;  // project member holding the array, empty when direct
    std::string_view arrayKey;
    std::string_view nameKey;    // names the item and its file
    std::string_view folder;
    bool allowFolders;           // "/" in a name makes sub-folders
    bool hasScriptBody;          // a string "body" goes to its own .py file
};

inline constexpr std::array<ProjectCollection, 7> kProjectCollections{{
    {"screens", "", "screens", "name", "screens", true, false},
    {"projectScripts", "", "projectScripts", "name", "projectScripts", true, true},
    {"scripts", "", "scripts", "name", "scripts", true, false},
    {"namedQueries", "", "namedQueries", "name", "namedQueries", true, false},
    {"reporting.reports", "reporting", "reports", "name", "reporting", true, false},
    {"alarmPipelines.pipelines", "alarmPipelines", "pipelines", "id", "alarmPipelines", false, false},
    {"componentLibrary", "", "componentLibrary", "id", "componentLibrary", false, false},
}};

// Files of one project, paths relative to its folder; empty when errors.
struct ProjectFileSet {
    std::vector<TreeFile> files;
    std::vector<std::string> errors;
};

// A document split into the gateway part and the tree's files ("projects/..."
// paths, "projects/$order.json" last); files empty when there are errors.
struct ProjectSplit {
    nlohmann::json gateway;
    std::vector<TreeFile> files;
    std::vector<std::string> errors;
    std::vector<std::string> notes;
};

// Writes the project file (path, gateway document); throws on failure.
using ConfigRootWriter = std::function<void(const std::filesystem::path&, const nlohmann::json&)>;

// Told once before anything is written: the gateway part and the files of the
// tree when it will be rewritten (paths below "projects/"), else null.
using BeforeConfigWrite = std::function<void(const nlohmann::json& gateway, const std::vector<TreeFile>* tree)>;

// Saves the document: the tree first (staged, and only when a byte differs),
// then the project file through `writer`. True when the tree was written.
// A project whose files change must keep the member types reads and the start
// take (checkStoredMemberTypes), and the providers the projects declare must be
// ones the start can register (projectProviderProblems); else nothing is written. A migration, which only
// rewrites what is stored, passes `checkMemberTypes` false, so the start goes on as before.
// A string that is not UTF-8 makes the serialiser throw; that is not caught.
std::expected<bool, std::string> writeConfigWithProjectTree(const std::filesystem::path& path,
                                                            const nlohmann::json& document,
                                                            const ConfigRootWriter& writer,
                                                            bool checkMemberTypes = true,
                                                            const BeforeConfigWrite& before = {});

// Whether a failure of writeConfigWithProjectTree is its refusal of the document's
// projects ("the projects cannot be stored: ..."), not a failed write.
bool isUnstorableProjectsError(std::string_view error);
// That refusal's text for these reasons, one per line.
std::string cannotBeStored(const std::vector<std::string>& errors);

ProjectSplit splitProjectsFromDocument(const nlohmann::json& document);
// Why the document's projects cannot be stored as files, as a save would fail with it; empty
// when they can. A fault of the document, not of the gateway: callers answer it as one.
// With `current`, the document as stored now, the member types and the providers of each
// project that differs from its namesake there are checked too, as the save checks those whose
// files change (a provider also when the top-level providers differ).
std::string projectTreeProblems(const nlohmann::json& document, const nlohmann::json* current = nullptr);
ProjectFileSet projectToFiles(const nlohmann::json& project);

// 2-space JSON, keys in byte order, UTF-8 unescaped (invalid UTF-8 throws),
// one line feed at the end.
std::string jsonFileText(const nlohmann::json& value);
// jsonFileText, or none when the file would pass what a load reads of a tree file.
std::optional<std::string> jsonFileTextWithinCap(const nlohmann::json& value);
// Why `what` cannot be stored: its file would pass what a load reads.
std::string tooLargeToReadBack(const std::string& what);

std::string joinRelPath(std::string_view a, std::string_view b);
// The project file's folder, "." when the path has none.
std::filesystem::path configDirectory(const std::filesystem::path& projectFile);
bool hasProjectTree(const std::filesystem::path& dir);

}  // namespace ostrel::config
