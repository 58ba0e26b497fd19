/*
 * Creates, removes, renames and lists tags and folders by routing each request to the provider
 * named in its path. The calls that change something work only on an InternalProvider, while
 * listAllTags and listAllFolders go through whatever registrySnapshot returns. Results leave as
 * full "[KEY]path" text, because providers work with paths local to themselves. Registration and
 * removal share tagCount_, which moves only by what the provider reports as really added or
 * removed. Creating and renaming throw std::invalid_argument when the provider is unknown or not
 * internal; removal then does nothing, and the listings for one path return empty.
 */
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "core/PersistenceStore.h"
#include "core/TagManager.h"
#include "platform/LogText.h"

namespace ostrel::core {
void TagManager::createFolder(const std::string& provider, const std::string& folderPath) {
    std::string key = toUpperAscii(provider);
    // The handle has to stay in scope to the end of the method: internal below is a bare pointer
    // into the provider it holds.
    auto handle = findProvider(key);
    if (!handle) throw std::invalid_argument("createFolder: unknown provider: " + key);
    auto* internal = dynamic_cast<InternalProvider*>(handle.get());
    if (!internal) throw std::invalid_argument("createFolder: provider is not internal: " + key);
    // Ancestors are created from the top down, so a parent is there before its child. For
    // "Area/Line/Pump" this loop creates "Area" and "Area/Line", and the call after it creates the
    // full path. Starting at 1 keeps a leading slash from asking for a folder with an empty name.
    for (std::size_t i = 1; i < folderPath.size(); ++i)
        if (folderPath[i] == '/') internal->createFolder(folderPath.substr(0, i));
    internal->createFolder(folderPath);
    spdlog::info("[TagManager] Created folder '[{}]{}'.", platform::sanitizedForLog(key),
                 platform::sanitizedForLog(folderPath));
}

void TagManager::registerTagInProvider(const std::string& provider, const std::string& path, const TagSample& initial,
                                       bool persistent, const std::string& historyConnection, Reregistration kind) {
    std::string key = toUpperAscii(provider);
    auto handle = findProvider(key);
    // Both refusals are logged as well as thrown, and both come before the provider or tagCount_
    // is touched.
    if (!handle) {
        spdlog::error("[TagManager] Registration failed - Unknown provider: {}", platform::sanitizedForLog(key));
        throw std::invalid_argument("registerTagInProvider: unknown provider: " + key);
    }
    auto* internal = dynamic_cast<InternalProvider*>(handle.get());
    if (!internal) {
        spdlog::error("[TagManager] Registration failed - Provider {} is not Internal.",
                      platform::sanitizedForLog(key));
        throw std::invalid_argument("registerTagInProvider: provider is not an InternalProvider: " + key);
    }
    // The count follows the provider's answer, not the number of calls. When registerTag returns
    // false the call still ends normally, but nothing is added to tagCount_.
    if (internal->registerTag(path, initial, persistent, historyConnection, kind)) ++tagCount_;
}

void TagManager::createTag(const std::string& provider, const std::string& path, const TagSample& initial,
                           bool persistent, const std::string& historyConnection) {
    // An unknown or non-internal provider throws out of this call, so the log line below is
    // written only after registration went through. The upper-casing happens in there too, which
    // is why the log shows the provider as the caller spelled it.
    registerTagInProvider(provider, path, initial, persistent, historyConnection, Reregistration::KeepLive);
    spdlog::info("[TagManager] Created tag '[{}]{}'.", platform::sanitizedForLog(provider),
                 platform::sanitizedForLog(path));
}

void TagManager::removeTag(const std::string& fullPath) {
    auto parsed = parsePath(fullPath);
    auto internal = internalProvider(parsed.provider);
    // A missing tag, or a provider that is not internal, leaves both the count and the log
    // untouched; the caller gets no signal.
    if (internal && internal->removeTag(parsed.path)) {
        --tagCount_;
        spdlog::debug("[TagManager] Removed tag '{}'.", platform::sanitizedForLog(fullPath));
    }
}

void TagManager::removeFolderCascade(const std::string& fullPath) {
    auto parsed = parsePath(fullPath);
    auto internal = internalProvider(parsed.provider);
    if (!internal) return;
    // The path may name a tag as well as a folder, so the tag at the path itself is removed and
    // counted apart from those below it. With one tag there and three beneath, tagCount_ drops by
    // 1 and then by 3, while the debug line reports 3.
    if (internal->removeTag(parsed.path)) --tagCount_;
    internal->removeFolder(parsed.path);
    int n = internal->removeTagsUnder(parsed.path);
    tagCount_ -= n;
    internal->removeFolderTree(parsed.path);
    if (n > 0) spdlog::debug("[TagManager] Cascade-removed {} tags under '{}'.", n,
                             platform::sanitizedForLog(fullPath));
}

namespace {

// The checks both renames make, in order; returns the provider to move within.
std::shared_ptr<InternalProvider> renameProvider(const std::string& what, const char* noun, const ParsedTagPath& from,
                                                 const ParsedTagPath& to,
                                                 const std::function<std::shared_ptr<ITagProvider>()>& lookup) {
    // The checks that need only the two parsed paths come first, so the registry is consulted only
    // for a request that could succeed. The lookup arrives as a callable because this free
    // function has no TagManager of its own.
    if (to.path.empty()) throw std::invalid_argument(what + ": new path is empty");
    if (from.provider != to.provider)
        throw std::invalid_argument(what + ": cannot move a " + noun + " between providers");
    auto handle = lookup();
    if (!handle) throw std::invalid_argument(what + ": unknown provider: " + from.provider);
    // The cast shares ownership, so the returned pointer keeps the provider alive after handle is
    // gone.
    auto internal = std::dynamic_pointer_cast<InternalProvider>(handle);
    if (!internal) throw std::invalid_argument(what + ": provider is not internal: " + from.provider);
    return internal;
}

}  // namespace

int TagManager::renameFolder(const std::string& oldFullPath, const std::string& newFullPath) {
    auto from = parsePath(oldFullPath);
    auto to = parsePath(newFullPath);
    auto internal = renameProvider("renameFolder", "folder", from, to, [&] { return findProvider(from.provider); });
    // A negative result means refusal and changes into an exception; 0 is a success in which no
    // tag moved. tagCount_ stays as it is, since a rename neither adds nor removes tags.
    int n = internal->renameFolder(from.path, to.path);
    if (n < 0)
        throw std::invalid_argument("renameFolder: source folder does not exist or target path is already taken");
    spdlog::info("[TagManager] Renamed folder '{}' -> '{}' ({} tag(s) moved).", platform::sanitizedForLog(oldFullPath),
                 platform::sanitizedForLog(newFullPath), n);
    return n;
}

void TagManager::renameTag(const std::string& oldFullPath, const std::string& newFullPath) {
    auto from = parsePath(oldFullPath);
    auto to = parsePath(newFullPath);
    auto internal = renameProvider("renameTag", "tag", from, to, [&] { return findProvider(from.provider); });
    // The provider answers with a single bool, so the message has to name both possible causes.
    if (!internal->renameTag(from.path, to.path))
        throw std::invalid_argument("renameTag: source tag does not exist or target path is already taken");
    spdlog::info("[TagManager] Renamed tag '{}' -> '{}'.", platform::sanitizedForLog(oldFullPath),
                 platform::sanitizedForLog(newFullPath));
}

std::vector<std::pair<std::string, TagSample>> TagManager::listAllTags() const {
    std::vector<std::pair<std::string, TagSample>> out;
    // Prefixing with the registry key keeps equal local paths apart: "a/b" under the keys P and Q
    // comes out as "[P]a/b" and "[Q]a/b".
    for (const auto& [key, provider] : registrySnapshot())
        for (auto& [path, sample] : provider->listTags()) out.emplace_back(buildTagPath(key, path), std::move(sample));
    return out;
}

std::vector<std::string> TagManager::listAllFolders() const {
    std::vector<std::string> out;
    for (const auto& [key, provider] : registrySnapshot())
        for (const auto& folder : provider->listFolders()) out.push_back(buildTagPath(key, folder));
    return out;
}

std::vector<std::string> TagManager::listTagPathsAt(const std::string& fullPath) const {
    // parseTagPath returns an empty optional for malformed text, so a bad path gives an empty list
    // here, just as an unknown provider does.
    const auto parsed = parseTagPath(fullPath);
    if (!parsed) return {};
    const std::string key = toUpperAscii(parsed->provider);
    const auto internal = internalProvider(key);
    if (!internal) return {};
    auto paths = internal->pathsAt(parsed->path);
    for (auto& path : paths) path = buildTagPath(key, path);
    return paths;
}

std::vector<std::pair<std::string, TagSample>> TagManager::listFolderTags(const std::string& fullFolderPath,
                                                                         std::vector<std::string>& folders) const {
    // Clearing first means that each early return below also leaves the caller's list empty
    // instead of holding entries from a previous call.
    folders.clear();
    const auto parsed = parseTagPath(fullFolderPath);
    if (!parsed) return {};
    const std::string key = toUpperAscii(parsed->provider);
    const auto internal = internalProvider(key);
    if (!internal) return {};
    // The provider fills this with its local folder paths. They are prefixed into the caller's
    // list, while the tag paths are rewritten in place and keep their samples.
    std::vector<std::string> local;
    auto tags = internal->listChildren(parsed->path, local);
    folders.reserve(local.size());
    for (const auto& folder : local) folders.push_back(buildTagPath(key, folder));
    for (auto& [path, sample] : tags) path = buildTagPath(key, path);
    return tags;
}

void TagManager::migrateSharedMemoryRows() {
    // This container holds the providers for the whole method; shared and internal are bare
    // pointers that depend on it.
    auto providers = registrySnapshot();
    InternalProvider* shared = nullptr;
    for (auto& [key, p] : providers)
        if (auto* internal = dynamic_cast<InternalProvider*>(p.get()); internal && internal->name() == "DEFAULT") {
            shared = internal;
            break;
        }
    if (!shared) return;
    // Taken once before the loop, so every other provider is compared with the same set of default
    // paths even as rows move out of the shared store.
    auto defaultPaths = shared->snapshotPersistentPaths();
    for (auto& [key, p] : providers) {
        auto* internal = dynamic_cast<InternalProvider*>(p.get());
        // The shared provider is the source of the rows, so it must not migrate into itself.
        if (!internal || internal == shared) continue;
        auto c = internal->migrateFromSharedStore(shared->persistenceStore(), defaultPaths);
        if (c.migrated > 0 || c.notMigrated > 0)
            spdlog::info(
                "[PersistenceStore] Migrated {} memory rows for '{}' from the shared store ({} ambiguous left in "
                "place, {} not migrated: copy unconfirmed)",
                c.migrated, internal->name(), c.ambiguous, c.notMigrated);
    }
}

}  // namespace ostrel::core
