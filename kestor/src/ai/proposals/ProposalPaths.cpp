/*
 * Holds the text and path rules that filing, deciding and recovery share. Paths are checked as
 * text first, and only the check for new files goes on to look at the disk. Segments are split
 * with empty ones kept, so doubled or trailing slashes are caught instead of being folded away.
 * The path checks return an empty optional when the path is acceptable.
 */
#include <filesystem>
#include <system_error>

#include "ai/proposals/ProposalService.h"
#include "ai/proposals/ProposalValues.h"
#include "config/PathRules.h"

namespace ostrel::ai {

namespace {

// "a//b" gives "a", "" and "b", and "a/" gives "a" and "". Even empty text gives one empty part,
// so the result is never empty.
std::vector<std::string> splitKeepingEmpty(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto slash = text.find('/', start);
        if (slash == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

}  // namespace

// Steps back from byte n while it is a continuation byte (10xxxxxx), so no character is split. For
// "aéb", bytes 61 C3 A9 62, and n = 2, the cut starts on A9, moves to C3 and stops, which leaves
// "a". The result can be shorter than n but not longer.
std::string clipUtf8(std::string_view text, std::size_t n) {
    if (text.size() <= n) return std::string(text);
    std::size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

// Each control byte becomes one space, so a line break in a reason cannot start a new line in the
// audit text. Bytes from 0x80 up are kept, which leaves UTF-8 characters whole for the clipping.
std::string auditText(std::string_view text, std::size_t n) {
    std::string clean(text);
    for (auto& c : clean) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return clipUtf8(clean, n);
}

// A bare file name has no parent, and "." stands in for it so that joined paths stay relative to
// the working directory.
std::string projectRootOf(const std::string& configPath) {
    const auto parent = std::filesystem::path(configPath).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// "projects/plant/screens/a.json" gives "projects/plant/project.json". The first segment is not
// tested here, and a path without a slash gives an empty string.
std::string manifestPathOf(const std::string& path) {
    const auto parts = splitKeepingEmpty(path);
    if (parts.size() < 2) return {};
    return "projects/" + parts[1] + "/project.json";
}

std::optional<std::string> checkProposalPath(const std::string& path) {
    if (path.empty() || path.size() > 512) return "The path must be 1-512 characters.";
    if (!path.starts_with("projects/")) return "Only files under projects/ can be proposed.";
    // The length 3 is needed because the set holds a NUL, at which a plain C string would end.
    if (path.find_first_of(std::string("\\:\0", 3)) != std::string::npos)
        return "The path must use '/' separators and no drive letters.";
    // Refusing ".." keeps the joined path from climbing out of projects/. A bare "projects/" fails
    // here too, for its empty last segment.
    for (const auto& part : splitKeepingEmpty(path))
        if (part.empty() || part == "." || part == "..") return "The path has an empty, '.' or '..' segment.";
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> checkNewFilePath(const std::string& path, const std::string& root) {
    using Refusal = std::pair<std::string, std::string>;
    if (auto bad = checkProposalPath(path)) return Refusal{"BAD_ARGUMENT", *bad};
    const auto parts = splitKeepingEmpty(path);
    // The parts are projects, the project, the folder and at least one name; the indexing below
    // relies on this.
    if (parts.size() < 4)
        return Refusal{"BAD_ARGUMENT",
                       "A new file's path looks like projects/<project>/screens/<name>.json, "
                       "projects/<project>/projectScripts/<name>.py or projects/<project>/namedQueries/<name>.json."};
    const std::string& project = parts[1];
    const std::string& folder = parts[2];
    std::string ending;
    if (folder == "screens" || folder == "namedQueries") ending = ".json";
    else if (folder == "projectScripts") ending = ".py";
    else
        return Refusal{"BAD_ARGUMENT",
                       "New files can only be created in a project's screens/, projectScripts/ or namedQueries/ "
                       "directory."};
    if (!path.ends_with(ending))
        return Refusal{"BAD_ARGUMENT", "A new file in " + folder + "/ must end in " + ending + "."};
    // Rebuilds the path below the folder: "projects/p/screens/area/a.json" gives "area/a.json".
    std::string stored;
    for (std::size_t i = 3; i < parts.size(); ++i) stored += (i > 3 ? "/" : "") + parts[i];
    const auto decoded = config::validateStoredPath(stored, true, ending);
    if (!decoded)
        return Refusal{"BAD_ARGUMENT", "'" + stored + "' is not a valid resource file name: " + decoded.error()};
    // The dot test uses the decoded name, so it sees the name the stored form stands for. Both the
    // start of the whole path and its last segment are tested.
    const auto lastSlash = decoded->rfind('/');
    const std::string leaf = lastSlash == std::string::npos ? *decoded : decoded->substr(lastSlash + 1);
    if (decoded->starts_with('.') || leaf.starts_with('.'))
        return Refusal{"BAD_ARGUMENT", "A new file's name must not start with '.'."};
    if (stored.size() > 200) return Refusal{"BAD_ARGUMENT", "The file name is too long."};
    const std::string projectDir = "projects/" + project;
    if (!readProjectFile(root, projectDir + "/project.json").exists)
        return Refusal{"NOT_FOUND", "There is no project '" + project + "' on this gateway."};
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path rootPath(root.empty() ? "." : root);
    // symlink_status does not follow links, so a dangling link still counts as existing. A status
    // that cannot be read is not not_found either, so doubt leads to refusal.
    if (pathHasLink(root, path) || fs::symlink_status(rootPath / path, ec).type() != fs::file_type::not_found)
        return Refusal{"ALREADY_EXISTS", "'" + path +
                                             "' already exists. A new-file proposal never replaces a file; propose a "
                                             "change to the existing one instead."};
    // The list starts with the new name and gains the regular files directly in the folder. With
    // no folder yet it stays at one name, which has nothing to collide with.
    std::vector<std::string> names{stored};
    const fs::path folderPath = rootPath / projectDir / folder;
    if (!pathHasLink(root, projectDir + "/" + folder) && fs::is_directory(fs::symlink_status(folderPath, ec))) {
        for (fs::directory_iterator it(folderPath, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) names.push_back(it->path().filename().string());
    }
    // Names such as Pump.json and pump.json would be one file on a file system that ignores case,
    // so the second is refused wherever the gateway runs.
    if (!config::checkCaseCollisions(names).empty())
        return Refusal{"ALREADY_EXISTS",
                       "A file whose name differs from '" + stored + "' only by letter case already exists."};
    return std::nullopt;
}

}  // namespace ostrel::ai
