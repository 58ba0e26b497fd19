/*
 * Keeps two published records: the policy with its library roots and module names, and the set of
 * protected paths. Writers build a value outside the lock, then store it and switch an atomic
 * pointer under the mutex; readers load the pointer without locking. Each path, stored or asked
 * about, is brought to one normal form before roots are compared as text. Nothing published is
 * altered or freed, so a reader may go on using a pointer after a newer value replaces it.
 */
#include "scripting/SandboxPolicy.h"
#include "platform/AsciiText.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>

namespace ostrel::scripting {

namespace {

std::mutex g_policyMutex;
std::list<std::unique_ptr<SandboxPolicy>> g_policies;
std::atomic<const SandboxPolicy*> g_current{nullptr};
// Published sets are kept, like policies, for the hook that may still read one.
std::list<std::vector<std::string>> g_protectedSets;
// Points at an element of g_protectedSets. A list leaves its elements in place as it grows, so
// older pointers stay valid; a vector would move them.
std::atomic<const std::vector<std::string>*> g_protected{nullptr};

// The normal form of a path with its links resolved, as far as it exists.
std::string resolvedNormal(std::string_view path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path full = fs::absolute(fs::path(std::string(path)), ec);
    if (ec) return {};
    const fs::path resolved = fs::weakly_canonical(full, ec);
    // When links cannot be resolved, the absolute path is still folded and compared as text.
    return normalizeSandboxPath((ec ? full : resolved).string());
}

bool pathWithin(std::string_view normal, std::string_view root) {
    if (normal == root) return true;
    // The character after the root must be a slash: "/srv/lib/a" lies in "/srv/lib" but
    // "/srv/library" does not. The index is in range because an equal path has already returned.
    return normal.starts_with(root) && (root.ends_with("/") || normal[root.size()] == '/');
}

// Segments after the root of a normal form.
std::size_t segmentCount(std::string_view normal, std::size_t rootLength) {
    std::size_t count = 0;
    bool inSegment = false;
    for (std::size_t i = rootLength; i < normal.size(); ++i) {
        if (normal[i] == '/') inSegment = false;
        else if (!inSegment) {
            inSegment = true;
            ++count;
        }
    }
    return count;
}

std::size_t rootLengthOf(std::string_view normal) {
    if (normal.starts_with("/")) return 1;
    if (normal.size() >= 3 && normal[1] == ':' && normal[2] == '/') return 3;
    return 0;
}

}  // namespace

std::string normalizeSandboxPath(std::string_view input) {
    std::string path(input);
    for (char& c : path)
        if (c == '\\') c = '/';
    std::string root;
    if (path.starts_with("/")) root = "/";
    else if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && path[2] == '/')
        root = path.substr(0, 3);
    else return {};

    std::vector<std::string_view> kept;
    std::string_view rest = std::string_view(path).substr(root.size());
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // A ".." at the root has nothing to remove and is ignored, so "/../etc" becomes
            // "/etc".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }
    // "C:\Lib\.\..\Tmp" keeps only "Tmp" after its root and comes out as "c:/tmp".
    std::string out = root;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    return platform::lowerAscii(std::move(out));
}

bool SandboxPolicy::containsPath(std::string_view path) const {
    std::string normal = normalizeSandboxPath(path);
    if (normal.empty()) return false;
    // Symbolic links inside a library folder must not lead out of it.
    if (char* real = ::realpath(std::string(path).c_str(), nullptr)) {
        normal = normalizeSandboxPath(real);
        std::free(real);
    }
    for (const auto& root : libRoots)
        if (pathWithin(normal, root)) return true;
    return false;
}

const SandboxPolicy* buildSandboxPolicy(const std::vector<std::string>& libRoots, const std::vector<std::string>& top,
                                        const std::vector<std::string>& full) {
    auto policy = std::make_unique<SandboxPolicy>();
    for (const auto& root : libRoots) {
        std::string normal = normalizeSandboxPath(root);
        if (char* real = ::realpath(root.c_str(), nullptr)) {
            normal = normalizeSandboxPath(real);
            std::free(real);
        }
        // A root needs two segments at least. "/usr" and "c:/python" have one and are dropped,
        // because they would open too much; "/usr/lib" stays.
        if (normal.empty() || segmentCount(normal, rootLengthOf(normal)) < 2) continue;
        policy->libRoots.push_back(std::move(normal));
    }
    policy->transitiveTop.insert(top.begin(), top.end());
    policy->transitiveFull.insert(full.begin(), full.end());
    std::lock_guard lock(g_policyMutex);
    g_policies.push_back(std::move(policy));
    // The release store follows the filling of the policy, so a thread that loads the pointer with
    // acquire sees complete sets.
    g_current.store(g_policies.back().get(), std::memory_order_release);
    return g_policies.back().get();
}

const SandboxPolicy* currentSandboxPolicy() { return g_current.load(std::memory_order_acquire); }

void setSandboxProtectedPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> normals;
    for (const auto& path : paths) {
        if (path.empty()) continue;
        std::string normal = resolvedNormal(path);
        if (!normal.empty()) normals.push_back(std::move(normal));
    }
    std::lock_guard lock(g_policyMutex);
    g_protectedSets.push_back(std::move(normals));
    g_protected.store(&g_protectedSets.back(), std::memory_order_release);
}

bool sandboxProtectedPath(std::string_view path) {
    const auto* roots = g_protected.load(std::memory_order_acquire);
    // Without protected paths the answer comes before any file system work.
    if (!roots || roots->empty()) return false;
    const std::string normal = resolvedNormal(path);
    // A path that cannot be resolved is not opened.
    if (normal.empty()) return true;
    for (const auto& root : *roots)
        if (pathWithin(normal, root)) return true;
    return false;
}

}  // namespace ostrel::scripting
