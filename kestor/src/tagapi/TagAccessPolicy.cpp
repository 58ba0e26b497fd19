/*
 * Keeps an in-memory policy, built from the project document, that says which tags need an admin
 * to write and which are open to callers who have not signed in. reloadTagAccessPolicy parses the
 * document into local sets and swaps them in only if they differ from the policy in force, raising
 * a generation counter. The queries turn a path into its normalized key and look it up under a
 * shared lock. A private mark outranks a public one, and the project's default decides for tags
 * with neither. Where both locks are needed, rebuildMutex is taken before policyLock.
 */
#include "tagapi/TagAccessPolicy.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/StringHash.h"
#include "core/TagGroupManager.h"
#include "core/TagPath.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

using tag_query_detail::BrowseEntry;
using tag_query_detail::FlatTag;

// Holds full tag paths such as "[PLANT]Line1/Speed". A tag without a mark is in neither set of a
// pair. Two entries for the same path with opposite marks put it in both, and the lookups then let
// the private one win.
struct PolicySets {
    core::StringSet adminWrite;
    core::StringSet publicWrite;
    core::StringSet privateWrite;
    core::StringSet publicRead;
    core::StringSet privateRead;

    bool operator==(const PolicySets&) const = default;
};

// `built` turns true at the first successful reload. Until then a reload counts as a change even
// if its values equal these defaults, and a failed one closes access.
struct Policy {
    PolicySets sets;
    bool defaultOpen = true;         // reads by callers who have not signed in
    bool defaultWriteOpen = false;   // writes: only an explicit "open" in the project opens them
    bool anonymousRuntime = false;
    bool built = false;
};

// Atomic, so it can be read without policyLock; it is raised while that lock is held exclusively.
std::atomic<std::uint64_t>& policyGeneration() {
    static std::atomic<std::uint64_t> generation{1};
    return generation;
}

// One rebuild at a time, so the comparison with the policy in force and the swap see the same policy.
std::mutex& rebuildMutex() {
    static std::mutex m;
    return m;
}

// Not recursive: code holding it must not call a query that locks it again. Hence
// listedPublicReadLocked takes the policy from its caller.
std::shared_mutex& policyLock() {
    static std::shared_mutex lock;
    return lock;
}

// Callers hold policyLock, shared to read and exclusive to change, for as long as they use the
// reference.
Policy& policy() {
    static Policy p;
    return p;
}

// A value from the project file as one short, escaped log fragment.
std::string forLog(const nlohmann::json& value) {
    // Output is pure ASCII, and invalid UTF-8 is replaced instead of throwing, so the cut below
    // cannot split a multi-byte character. A text of 121 characters becomes 117 plus "...", 120 in
    // all.
    std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (text.size() > 120) text = text.substr(0, 117) + "...";
    return text;
}

struct DefaultAccess {
    bool readOpen = true;
    bool writeOpen = false;
};

// Without the key, reads are open and writes closed. "open" opens both and "restricted" closes
// both. Any other value, null included, closes both and is logged, so a misspelt "Open" does not
// open anything.
DefaultAccess readDefaultAccess(const nlohmann::json& document) {
    if (!document.is_object()) return {};
    const auto it = document.find("defaultTagAccess");
    if (it == document.end()) return {};
    if (it->is_string()) {
        if (it->get_ref<const std::string&>() == "open") return {true, true};
        if (it->get_ref<const std::string&>() == "restricted") return {false, false};
    }
    spdlog::warn("[TagController] defaultTagAccess {} is not \"open\" or \"restricted\"; tag access is restricted.",
                 forLog(*it));
    return {false, false};
}

// A value that is not a boolean, such as the text "true", leaves no mark, and the tag follows the
// default.
void addMark(const nlohmann::json& entry, const char* key, const std::string& fullPath, core::StringSet& whenTrue,
             core::StringSet& whenFalse) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_boolean()) return;
    (it->get<bool>() ? whenTrue : whenFalse).insert(fullPath);
}

void loadTagAccessPolicy(const nlohmann::json& tag, const std::string& provider, PolicySets& sets) {
    std::string path;
    if (const auto it = tag.find("path"); it != tag.end()) {
        if (!it->is_string()) {
            spdlog::warn("[TagController] Skipping a tag of provider {} in the access policy: path {} is not text.",
                         forLog(provider), forLog(*it));
            return;
        }
        path = it->get<std::string>();
    }
    if (path.empty()) return;
    // Must equal what core::normalizeTagPath gives for the same tag, since the lookups search by
    // that form. Provider "PLANT" with path "Line1/Speed" gives "[PLANT]Line1/Speed".
    const std::string fullPath = "[" + provider + "]" + path;
    std::string writeAccess = "operator";
    if (const auto it = tag.find("writeAccess"); it != tag.end() && !it->is_null()) {
        if (!it->is_string()) {
            spdlog::warn("[TagController] Skipping tag {} in the access policy: writeAccess {} is not text.",
                         forLog(fullPath), forLog(*it));
            return;
        }
        writeAccess = it->get<std::string>();
    }
    // "admin" is the one value recorded here. A tag that is also marked publicWrite lands in both
    // sets, and publicWriteForKey lets the admin mark win.
    if (writeAccess == "admin") sets.adminWrite.insert(fullPath);
    addMark(tag, "publicWrite", fullPath, sets.publicWrite, sets.privateWrite);
    addMark(tag, "publicRead", fullPath, sets.publicRead, sets.privateRead);
}

// Called for the document's own providers and for those of each project, all adding to the same
// sets. Names are upper-cased, so "plant" in one place and "PLANT" in another share their keys; a
// provider without a name counts as "DEFAULT".
void walkProviders(const nlohmann::json& providers, PolicySets& sets) {
    if (!providers.is_array()) return;
    for (const auto& provider : providers) {
        if (!provider.is_object()) continue;
        std::string name = "DEFAULT";
        if (const auto it = provider.find("name"); it != provider.end()) {
            if (!it->is_string()) {
                spdlog::warn("[TagController] Skipping a provider in the access policy: name {} is not text.",
                             forLog(*it));
                continue;
            }
            name = it->get<std::string>();
        }
        name = core::toUpperAscii(name);
        const auto tags = provider.find("tags");
        if (tags == provider.end() || !tags->is_array()) continue;
        for (const auto& tag : *tags)
            if (tag.is_object()) loadTagAccessPolicy(tag, name, sets);
    }
}

bool flagOf(const nlohmann::json& object, const char* where) {
    const auto it = object.find("anonymousRuntime");
    if (it == object.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    spdlog::warn("[TagController] {}.anonymousRuntime {} is not true or false; treated as false.", where, forLog(*it));
    return false;
}

// One true flag, in "kestor" or in any project, turns this on for the whole gateway. The search
// stops there, so a malformed flag further on is not logged.
bool readAnonymousRuntime(const nlohmann::json& document) {
    if (!document.is_object()) return false;
    if (const auto it = document.find("kestor"); it != document.end() && it->is_object() && flagOf(*it, "kestor"))
        return true;
    if (const auto it = document.find("projects"); it != document.end() && it->is_array()) {
        for (const auto& project : *it)
            if (project.is_object() && flagOf(project, "projects[]")) return true;
    }
    return false;
}

bool hasDot(std::string_view path) { return path.find('.') != std::string_view::npos; }

bool needsAdminForKey(const std::string& key) {
    std::shared_lock lock(policyLock());
    return policy().sets.adminWrite.contains(key);
}

// Admin and private marks are tested before the public one, and the default comes last. A tag
// marked publicWrite: true is thus writable even when the default is closed.
bool publicWriteForKey(const std::string& key) {
    std::shared_lock lock(policyLock());
    const Policy& p = policy();
    if (p.sets.adminWrite.contains(key) || p.sets.privateWrite.contains(key)) return false;
    if (p.sets.publicWrite.contains(key)) return true;
    return p.defaultWriteOpen;
}

// The caller holds policyLock. anonymousRuntime plays no part here, unlike in isTagPublicRead.
bool listedPublicReadLocked(const Policy& p, const std::string& key) {
    if (p.sets.privateRead.contains(key)) return false;
    if (p.sets.publicRead.contains(key)) return true;
    return p.defaultOpen;
}

}  // namespace

// Everything that reads the document happens before the first lock is taken, so malformed content
// that throws leaves the policy in force untouched.
bool reloadTagAccessPolicy(const nlohmann::json& document) {
    try {
        PolicySets sets;
        const DefaultAccess access = readDefaultAccess(document);
        if (document.is_object()) {
            if (const auto it = document.find("providers"); it != document.end()) walkProviders(*it, sets);
            if (const auto it = document.find("projects"); it != document.end() && it->is_array()) {
                for (const auto& project : *it) {
                    if (!project.is_object()) continue;
                    if (const auto p = project.find("providers"); p != project.end()) walkProviders(*p, sets);
                }
            }
        }
        const bool anonymousRuntime = readAnonymousRuntime(document);
        // Counted now because `sets` may be moved from before the log line needs the numbers.
        const std::size_t admins = sets.adminWrite.size();
        const std::size_t publicWrites = sets.publicWrite.size();
        const std::size_t privateWrites = sets.privateWrite.size();
        {
            std::lock_guard rebuild(rebuildMutex());
            bool same = false;
            {
                // Compared under the shared lock: readers go on meanwhile.
                std::shared_lock lock(policyLock());
                const Policy& p = policy();
                same = p.built && p.defaultOpen == access.readOpen && p.defaultWriteOpen == access.writeOpen &&
                       p.anonymousRuntime == anonymousRuntime && p.sets == sets;
            }
            // Most reloads (a tag made, renamed or deleted, a project saved) leave the policy as it
            // was; its generation then stays, so what was decided under it need not be decided again.
            if (!same) {
                // A shared lock cannot be upgraded, so it was released and the exclusive one is
                // taken anew. The comparison still holds, as the policy is changed only under
                // rebuildMutex, which is held throughout.
                std::unique_lock lock(policyLock());
                Policy& p = policy();
                p.sets = std::move(sets);
                p.defaultOpen = access.readOpen;
                p.defaultWriteOpen = access.writeOpen;
                p.anonymousRuntime = anonymousRuntime;
                p.built = true;
                // Raised before the exclusive lock is released, so whoever sees the new number and
                // then asks a query gets the new policy.
                ++policyGeneration();
            }
        }
        spdlog::info("[TagController] Write-access policy: {} admin-write tag(s), default {}, {} public-write tag(s), "
                     "{} explicitly private{}",
                     admins, access.readOpen ? "OPEN" : "restricted", publicWrites, privateWrites,
                     access.readOpen && !access.writeOpen
                         ? " (open for reads; defaultTagAccess is not \"open\", so callers who have not signed in "
                           "write only tags marked publicWrite: true)"
                         : "");
        return true;
    } catch (const std::exception& e) {
        bool restricted = false;
        {
            std::lock_guard rebuild(rebuildMutex());
            std::unique_lock lock(policyLock());
            Policy& p = policy();
            // With a policy already built, a failure changes nothing. Before that, the open read
            // default is closed and the generation raised, so answers given under it count as
            // outdated. `built` stays false, so the next successful reload is always swapped in.
            if (!p.built) {
                p.defaultOpen = p.defaultWriteOpen = p.anonymousRuntime = false;
                restricted = true;
                ++policyGeneration();
            }
        }
        spdlog::error("[TagController] The tag access policy could not be rebuilt: {}{}",
                      platform::sanitizedForLog(e.what()),
                      restricted ? " — tag access stays restricted." : " — the previous policy stays in force.");
        return false;
    }
}

// To keep a decision for reuse, read this before asking the queries. If the policy changes in
// between, the decision carries the older number and is made again; read afterwards, an outdated
// decision would carry the new number.
std::uint64_t tagAccessPolicyGeneration() { return policyGeneration().load(); }

bool tagWriteNeedsAdmin(const std::string& path) { return needsAdminForKey(core::normalizeTagPath(path)); }

bool tagWriteNeedsAdmin(const core::ParsedTagPath& path) { return needsAdminForKey(core::normalizedTagPath(path)); }

bool isTagPublicWrite(const std::string& path) { return publicWriteForKey(core::normalizeTagPath(path)); }

bool isTagPublicWrite(const core::ParsedTagPath& path) { return publicWriteForKey(core::normalizedTagPath(path)); }

bool isTagListedPublicRead(const std::string& path) {
    const std::string key = core::normalizeTagPath(path);
    std::shared_lock lock(policyLock());
    return listedPublicReadLocked(policy(), key);
}

// A dot anywhere in the path gives false, so member paths are never reported as readable here.
bool isTagPathPublicRead(const std::string& path) {
    if (hasDot(path)) return false;
    return isTagListedPublicRead(path);
}

namespace {

// A member path ("[P]Tag.value") belongs to its tag: one kept from anonymous readers keeps its members too.
bool memberOfPrivateTag(const Policy& p, const std::string& key) {
    if (p.sets.privateRead.empty()) return false;
    // Starts at the "]" so that dots in the provider's name are passed over, then tests the part
    // before each dot: "[P]A.b.c" checks "[P]A" and "[P]A.b". The full key is left to the caller.
    const auto close = key.find(']');
    for (auto dot = key.find('.', close == std::string::npos ? 0 : close); dot != std::string::npos;
         dot = key.find('.', dot + 1))
        if (p.sets.privateRead.contains(std::string_view(key).substr(0, dot))) return true;
    return false;
}

}  // namespace

// Private marks are tested first, so anonymousRuntime cannot open a private tag or its members.
// With it on, every other path is readable; with it off, "[P]Tag.value" is refused for its dot,
// and a plain tag follows its mark or the default.
bool isTagPublicRead(const std::string& path) {
    const std::string key = core::normalizeTagPath(path);
    std::shared_lock lock(policyLock());
    const Policy& p = policy();
    if (p.sets.privateRead.contains(key) || memberOfPrivateTag(p, key)) return false;
    if (p.anonymousRuntime) return true;
    if (hasDot(key)) return false;
    if (p.sets.publicRead.contains(key)) return true;
    return p.defaultOpen;
}

bool anonymousRuntimeEnabled() {
    std::shared_lock lock(policyLock());
    return policy().anonymousRuntime;
}

bool tagAccessDefaultOpen() {
    std::shared_lock lock(policyLock());
    return policy().defaultOpen;
}

// Without a group manager no write counts as commanded; otherwise the tag's group decides.
bool usesCommandedWrite(const core::TagGroupManager* groups, const std::string& path) {
    if (!groups) return false;
    return !groups->groupFor(path).optimisticWrites;
}

bool usesCommandedWrite(const core::TagGroupManager* groups, const core::ParsedTagPath& path) {
    if (!groups) return false;
    return !groups->groupFor(path).optimisticWrites;
}

std::vector<BrowseEntry> dropPrivateTags(std::vector<BrowseEntry> entries, const std::vector<FlatTag>& flat,
                                         std::string_view prefix) {
    {
        // The lock ends with this block because isTagPathPublicRead, called below, takes it again
        // for each tag.
        std::shared_lock lock(policyLock());
        if (policy().sets.privateRead.empty()) return entries;
    }
    // Only tags are judged by their own path. Providers stay, and folders and UDT instances are
    // decided below by what they contain.
    std::erase_if(entries, [](const BrowseEntry& e) { return e.kind == "tag" && !isTagPathPublicRead(e.path); });
    const bool anyFolder = std::any_of(entries.begin(), entries.end(), [](const BrowseEntry& e) {
        return e.kind == "folder" || e.kind == "udtInstance";
    });
    if (!anyFolder) return entries;
    std::unordered_set<std::string> visible;
    for (const auto& tag : flat) {
        if (!tag.path.starts_with(prefix) || !isTagPathPublicRead(tag.path)) continue;
        // Marks every ancestor of a readable tag: "[P]A/B/T" adds "[P]A" and "[P]A/B". A folder
        // therefore stays if a readable tag lies at any depth below it, and goes if it has none,
        // even when it is simply empty.
        for (auto slash = tag.path.find('/'); slash != std::string::npos; slash = tag.path.find('/', slash + 1))
            visible.insert(tag.path.substr(0, slash));
    }
    std::erase_if(entries, [&](const BrowseEntry& e) {
        return (e.kind == "folder" || e.kind == "udtInstance") && !visible.contains(e.path);
    });
    return entries;
}

}  // namespace ostrel::api
