#pragma once
// The data of the sandbox's audit hook: where sandboxed code may read files and
// which modules it may not load for the first time.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ostrel::scripting {

struct SandboxPolicy {
    std::vector<std::string> libRoots;
    std::unordered_set<std::string> transitiveTop;
    std::unordered_set<std::string> transitiveFull;

    bool containsPath(std::string_view path) const;
};

// Absolute POSIX or drive paths with "." and ".." folded, lower case; "" otherwise.
std::string normalizeSandboxPath(std::string_view path);

// Builds and publishes a policy; published policies live until the process ends.
const SandboxPolicy* buildSandboxPolicy(const std::vector<std::string>& libRoots, const std::vector<std::string>& top,
                                        const std::vector<std::string>& full);
// The latest published policy, or null before the first.
const SandboxPolicy* currentSandboxPolicy();

// Files and folders that no sandboxed script may open or list, whatever the
// library folders: the gateway's data directory with its secrets, accounts,
// keys and databases. Replaces the earlier set; any thread.
void setSandboxProtectedPaths(const std::vector<std::string>& paths);
// Whether `path` (absolute or relative to the working directory, links
// followed) lies in a protected file or folder.
bool sandboxProtectedPath(std::string_view path);

}  // namespace ostrel::scripting
