/*
 * Answers the tag group requests by turning a parsed body into an edit of the project document and
 * a status with JSON. Both writing requests follow one path: check the body, take the config write
 * mutex, load the document, edit it, save it, then apply it live and record it in the audit log.
 * Holding the mutex from load to save keeps another writer that takes it from being overwritten by
 * a stale copy. Listing reads a shared copy of the document, and resolving asks the live group
 * manager instead of the file.
 */
#include "tagapi/TagGroupRequests.h"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/SharedConfigDocument.h"
#include "core/TagConfigDocument.h"
#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "tagapi/ProjectFile.h"
#include "tagapi/TagGroupDocument.h"
#include "udt/UdtManager.h"

namespace ostrel::api {

namespace {

using nlohmann::json;

// Does nothing when the context has no audit logger, so callers need not check for one.
void recordGroupChange(const TagApiContext& context, const TagCaller& caller, const char* action, const std::string& target,
            const char* result) {
    if (context.auditLogger)
        context.auditLogger->log(caller.claims.username, caller.claims.role, action, target, result, caller.address);
}

// Called once the document is saved. A hook that throws is logged and not passed on, since the
// file already holds the change and the request has to report it as saved.
void applyLive(const TagApiContext& context, const json& document) {
    if (!context.tagPolicyHook) return;
    try {
        context.tagPolicyHook(document);
    } catch (const std::exception& e) {
        spdlog::error("[TagGroupController] Re-applying the tag groups failed: {}",
                      platform::sanitizedForLog(e.what()));
    }
}

const char* modeName(core::TagGroupMode mode) {
    switch (mode) {
    case core::TagGroupMode::Leased: return "leased";
    case core::TagGroupMode::Driven: return "driven";
    // Direct shares this branch with any value not named above, so a mode added to the enum reads
    // "direct" until it gets its own case.
    default: return "direct";
    }
}

}  // namespace

TagApiReply getTagGroups(const TagApiContext& context) {
    try {
        // The readers' copy: no wait on a save under way.
        const auto shared = config::sharedConfigDocument(context.configPath);
        // Refers into the copy that `shared` holds, so `shared` has to stay in scope until the
        // reply is built.
        const auto& document = *shared;
        const auto it = document.find("tagGroups");
        return {200, json{{"groups", it != document.end() ? *it : json::array()}}};
    } catch (const std::exception& e) {
        spdlog::error("[TagGroupController] Reading the tag groups failed: {}", sanitizedForLog(e.what()));
        return TagApiReply::error(500, "Internal error");
    }
}

// Replaces the whole list. Groups missing from the body are dropped, and tags that would lose
// their group either stop the save with 409 or move to "default", as the body asks.
TagApiReply putTagGroups(const TagApiContext& context, const TagCaller& caller, const json& body) {
    if (body.is_discarded()) return TagApiReply::error(400, "Body must be valid JSON");
    // The list may come bare, or as "groups" in an object. Only the object form has room for the
    // reassign flag, so a bare array never reassigns.
    const json& groups = body.is_object() && body.contains("groups") ? body["groups"] : body;
    const auto validation = validateTagGroups(groups);
    if (!validation.ok) {
        auto errors = json::array();
        for (const auto& issue : validation.issues) errors.push_back({{"index", issue.index}, {"message", issue.message}});
        recordGroupChange(context, caller, "TAG_GROUPS_SAVE", "tagGroups", "failure");
        return {400, json{{"error", "Invalid tag group configuration"}, {"errors", std::move(errors)}}};
    }
    std::vector<std::string> names;
    for (const auto& g : groups) names.push_back(g.is_object() && g.contains("name") && g["name"].is_string()
                                                     ? g["name"].get<std::string>()
                                                     : std::string());
    // "default" stays valid even when the new list omits it, so tags in it are never orphans.
    names.push_back("default");
    bool reassign = false;
    if (body.is_object()) {
        const auto it = body.find("reassignOrphansToDefault");
        // Only a literal true turns reassigning on; a missing flag or one of another type, such as
        // the text "true", leaves it off.
        reassign = it != body.end() && it->is_boolean() && it->get<bool>();
    }
    try {
        std::lock_guard lock(core::configWriteMutex());
        json document = config::loadConfigDocument(context.configPath);
        // Taken ahead of the first edit, because the save is handed the old document as well as
        // the new one.
        const json before = document;
        // Only a group this list drops leaves tags orphaned. A tag naming a group the stored list
        // never held already runs in "default"; it neither blocks the save nor is moved by it.
        for (auto& unlisted : unlistedTagGroups(document))
            if (std::find(names.begin(), names.end(), unlisted) == names.end()) names.push_back(std::move(unlisted));
        // Has to run after the unlisted names are added, and those must be read before "tagGroups"
        // is replaced below. Stored groups fast and slow, new list fast, one tag in slow and one
        // in ghost: the valid names become fast, default and ghost, so only the slow tag is an
        // orphan.
        const auto orphans = collectOrphanedTags(document, names);
        std::size_t reassigned = 0;
        if (!orphans.empty()) {
            // Leaves before anything is saved; the edits so far were made to the local copy alone.
            if (!reassign)
                return {409, json{{"error", "Tags still reference a removed tag group"}, {"orphanedTags", orphans}}};
            reassigned = reassignOrphanedTags(document, names);
        }
        document["tagGroups"] = groups;
        saveProjectDocument(context, caller.claims.username, document, before);
        // Follows the save, so a save that throws leaves the live groups as they were.
        applyLive(context, document);
        recordGroupChange(context, caller, "TAG_GROUPS_SAVE", "tagGroups", "success");
        spdlog::info("[TagGroupController] {} tag group(s) saved by '{}' ({} tag(s) reassigned)", groups.size(),
                     platform::sanitizedForLog(caller.claims.username), reassigned);
        return {200, json{{"saved", true}, {"reassigned", reassigned}}};
    } catch (const std::exception& e) {
        spdlog::error("[TagGroupController] Saving the tag groups failed: {}", sanitizedForLog(e.what()));
        return TagApiReply::error(500, "Internal error");
    }
}

// Puts many tags into one group with a single save. Paths that cannot be assigned do not fail the
// request; each gets its own result, in the order of the request.
TagApiReply assignTagGroups(const TagApiContext& context, const TagCaller& caller, const json& body) {
    if (!context.tagManager) return TagApiReply::error(503, "TagManager not set");
    if (body.is_discarded()) return TagApiReply::error(400, "Body must be valid JSON");
    if (!body.is_object() || !body.contains("paths") || !body["paths"].is_array() || !body.contains("group"))
        return TagApiReply::error(400, "Body must include 'paths' (array) and 'group'");
    if (!body["group"].is_string()) return TagApiReply::error(400, "'group' must be text");
    // Checked for the whole array up front, so a bad element is refused before the document is
    // loaded.
    for (const auto& p : body["paths"])
        if (!p.is_string()) return TagApiReply::error(400, "Every element of 'paths' must be text");
    const std::string group = body["group"].get<std::string>();
    try {
        // With no instance change under way: a promotion has saved the folder's tags away before
        // it makes its members, and an entry written in between would stand at a member's path.
        const auto assign = [&]() -> TagApiReply {
            // Taken inside the settled section, the same nesting as the member write uses. Keep
            // that order wherever both are held, as opposite orders could deadlock.
            std::lock_guard lock(core::configWriteMutex());
            json document = config::loadConfigDocument(context.configPath);
            const json before = document;
            // "default" may be assigned without being listed; any other name must be in the stored
            // list, otherwise the request ends with 404 and no save.
            bool exists = group == "default";
            if (auto it = document.find("tagGroups"); !exists && it != document.end() && it->is_array()) {
                for (const auto& g : *it)
                    if (g.is_object() && g.contains("name") && g["name"] == group) exists = true;
            }
            if (!exists) return TagApiReply::error(404, "Unknown tag group '" + group + "'");
            auto results = json::array();
            for (const auto& p : body["paths"]) {
                const std::string path = core::normalizeTagPath(p.get<std::string>());
                // Stands for a tag that cannot be read live, for a UDT member, and for a path
                // whose provider is not in the document.
                std::string result = "notFound";
                // A UDT member is defined by its instance; it never becomes a memory tag of its own.
                // Asked on both sides of the read: an instance rebuilt meanwhile on this thread (a
                // listener of its change) records a new member before its tag and forgets an old
                // one only after its tag, so one of the two asks finds it.
                const auto memberOf = [&] { return context.udtManager && context.udtManager->memberTagOwner(path); };
                const bool memberBefore = memberOf();
                const auto sample = context.tagManager->readTag(path);
                const bool udtMember = memberBefore || memberOf();
                if (sample && !udtMember) {
                    bool created = false;
                    // The live value supplies the data type in case an entry must be added. Edits
                    // pile up in one document, so a path given twice can read "created" first and
                    // "updated" second.
                    if (assignTagGroupInDocument(document, path, group, core::documentTypeName(sample->value), created))
                        result = created ? "created" : "updated";
                }
                results.push_back({{"path", path}, {"result", result}});
            }
            saveProjectDocument(context, caller.claims.username, document, before);
            applyLive(context, document);
            recordGroupChange(context, caller, "TAG_GROUP_ASSIGN", group, "success");
            spdlog::info("[TagGroupController] Assigned {} tag(s) to group '{}' by '{}'", results.size(),
                         sanitizedForLog(group), platform::sanitizedForLog(caller.claims.username));
            return {200, json{{"group", group}, {"results", std::move(results)}}};
        };
        return core::whileMembersSettled(context.udtManager, assign);
    } catch (const std::exception& e) {
        spdlog::error("[TagGroupController] Assigning a tag group failed: {}", sanitizedForLog(e.what()));
        return TagApiReply::error(500, "Internal error");
    }
}

// Reports what the running group manager applies to the tag, including its current lease count,
// without reading the project file.
TagApiReply resolveTagGroup(const TagApiContext& context, const std::string& tag) {
    if (!context.tagGroupManager) return TagApiReply::error(503, "TagGroupManager not set");
    if (tag.empty()) return TagApiReply::error(400, "Query parameter 'tag' is required");
    const auto group = context.tagGroupManager->groupFor(tag);
    return {200, json{{"tag", tag},
                      {"group", group.name},
                      {"mode", modeName(group.mode)},
                      {"enabled", group.enabled},
                      {"effectiveRateMs", context.tagGroupManager->scanRateFor(tag)},
                      {"leaseCount", context.tagGroupManager->leaseCount(tag)}}};
}

}  // namespace ostrel::api
