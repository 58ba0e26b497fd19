#pragma once
// Whether a folder may become the service's data directory.

#include <string>
#include <vector>

namespace ostrel::app {

struct DataDirectoryCheck {
    bool ok = false;
    std::string path;    // normalised; set only when ok
    std::string reason;  // set only when not ok
};

// Pure: absolute path, no climbing above "/", not the root, not a protected
// system folder or anything inside one.
DataDirectoryCheck validateDataDirectory(const std::string& dataDir,
                                         const std::vector<std::string>& protectedDirs);

// Appends the components of a path tail; ".." removes the last one. False when
// ".." climbs above the start.
bool splitPathComponents(const std::string& tail, std::vector<std::string>& components);

// The system folders a data directory must stay out of.
std::vector<std::string> protectedDirectories();

std::string defaultServiceDataDirectory();

}  // namespace ostrel::app
