#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/StringHash.h"

namespace ostrel::core {

// The direct children of each folder of a set of slash-separated paths ("" is the root): the
// paths that sit in it and the folders below it, each folder counted by the paths beneath it,
// so that listing one folder reads that folder's entry instead of every path. Not locked: its
// owner's lock covers it.
class FolderIndex {
public:
    // A path already added, or one not there, must not be added or removed again.
    void add(std::string_view path);
    void remove(std::string_view path);

    struct Children {
        std::vector<std::string> paths;    // full paths directly in the folder
        std::vector<std::string> folders;  // full paths of the folders below it that hold any path
    };
    Children childrenOf(std::string_view folder) const;

private:
    struct Node {
        StringSet names;                // last segments of the paths in this folder
        StringMap<std::size_t> folders;  // child folder name -> paths beneath it
    };
    StringMap<Node> nodes_;
};

}  // namespace ostrel::core
