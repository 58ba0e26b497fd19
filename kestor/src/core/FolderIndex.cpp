/*
 * Indexes slash-separated paths by folder, so that one folder's direct children can be listed
 * without scanning the rest. Each node is keyed by its folder's path, with "" for the root, and
 * holds the names directly in it plus a count per subfolder. add raises the counts along the path
 * and remove lowers them, so each add needs one matching remove.
 */
#include "core/FolderIndex.h"

namespace ostrel::core {

namespace {

std::string joined(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    if (!folder.empty()) out.append(folder).push_back('/');
    out.append(name);
    return out;
}

}  // namespace

void FolderIndex::add(std::string_view path) {
    std::size_t start = 0;
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
        // The key leaves out the slash before start. For "a/b/c" this counts "a" under "" and "b"
        // under "a"; the name "c" then goes under "a/b".
        auto& node = nodes_[std::string(path.substr(0, start == 0 ? 0 : start - 1))];
        ++node.folders[std::string(path.substr(start, slash - start))];
        start = slash + 1;
    }
    nodes_[std::string(path.substr(0, start == 0 ? 0 : start - 1))].names.insert(std::string(path.substr(start)));
}

void FolderIndex::remove(std::string_view path) {
    const auto last = path.rfind('/');
    const std::string_view parent = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
    const std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
    if (auto it = nodes_.find(parent); it != nodes_.end()) {
        it->second.names.erase(std::string(name));
        // Nodes left with neither names nor subfolders are dropped, so lookups find no emptied
        // folders.
        if (it->second.names.empty() && it->second.folders.empty()) nodes_.erase(it);
    }
    std::size_t start = 0;
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
        const auto folder = path.substr(0, start == 0 ? 0 : start - 1);
        if (auto it = nodes_.find(folder); it != nodes_.end()) {
            auto child = it->second.folders.find(path.substr(start, slash - start));
            // The subfolder goes when the last path below it does: with "a/b" and "a/c" added,
            // removing one lowers "a" from 2 to 1 and keeps it.
            if (child != it->second.folders.end() && --child->second == 0) it->second.folders.erase(child);
            if (it->second.names.empty() && it->second.folders.empty()) nodes_.erase(it);
        }
        start = slash + 1;
    }
}

FolderIndex::Children FolderIndex::childrenOf(std::string_view folder) const {
    Children out;
    const auto it = nodes_.find(folder);
    // An unknown folder gives two empty lists.
    if (it == nodes_.end()) return out;
    out.paths.reserve(it->second.names.size());
    for (const auto& name : it->second.names) out.paths.push_back(joined(folder, name));
    out.folders.reserve(it->second.folders.size());
    for (const auto& [name, count] : it->second.folders) out.folders.push_back(joined(folder, name));
    return out;
}

}  // namespace ostrel::core
