// GET /api/tags/[P]path and GET /api/tags: live values, one tag or all.
#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <json/json.h>

#include "core/TagManager.h"
#include "core/TagPath.h"
#include "core/TagPropertyCatalogue.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/tags/TagController.h"
#include "server/tags/TagReplies.h"
#include "tagapi/TagAccessPolicy.h"
#include "tagapi/TagApiContext.h"
#include "tagapi/TagTree.h"
#include "udt/UdtManager.h"
#include "websocket/TagMetaProperties.h"
#include "websocket/WsMessages.h"

namespace ostrel::api {

namespace {

// Common part of the single-tag and the all-tags replies, so both show value, quality and time
// alike.
Json::Value tagSampleJson(const std::string& path, const core::TagSample& sample) {
    Json::Value out(Json::objectValue);
    out["path"] = path;
    out["value"] = tagValueToJson(sample.value);
    out["quality"] = std::string(qualityName(static_cast<std::int32_t>(sample.quality)));
    // Integer division drops the remainder: 25000 becomes 2.
    out["timestamp"] = Json::Int64(sample.timestamp / 10000);
    return out;
}

}  // namespace

// Answers one tag with its members, or one member of a tag when the path names it. A path that
// resolves to neither ends in a 404 whose text tells an unknown member from an unknown tag.
void TagController::getTag(const drogon::HttpRequestPtr& req, Callback&& callback, std::string rawPath) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded("getTag", callback, [&] {
        const auto ctx = context();
        // Normalized before the access decision, so the path that is judged is also the path that
        // is looked up.
        const std::string path = core::normalizeTagPath(rawPath);
        bool anonymous = false;
        // The anonymous way needs both no authorization header and a publicly readable path. A
        // header that fails the check is refused even on a public path.
        if (!req->getHeader("authorization").empty() || !isTagPathPublicRead(path)) {
            if (auto refused = requireCapability(ctx->authManager, req, Capability::RuntimeAccess))
                return callback(*refused);
        } else {
            anonymous = true;
        }
        core::TagManager* tags = ctx->tagManager;
        if (!tags) return callback(jsonError(503, "TagManager not set"));

        // A dot may belong to a tag's own name or introduce a member, so the tag manager is asked
        // through these two callbacks. An empty member in the result means the path names the tag
        // itself.
        const auto resolved = core::resolvePropertyMember(
            path, [tags](const std::string& p) { return tags->hasTag(p); },
            [tags](const std::string& p, const std::string& name) { return tags->hasTagProperty(p, name); });
        if (resolved.resolved && !resolved.member.empty()) {
            Json::Value out(Json::objectValue);
            out["path"] = resolved.tagPath;
            out["member"] = resolved.member;
            // A member that resolved but yields no value is still a 200, with a null value and no
            // `custom` field.
            if (auto value = tags->getTagProperty(resolved.tagPath, resolved.member)) {
                out["value"] = tagValueToJson(*value);
                out["custom"] = resolved.custom;
            } else {
                out["value"] = Json::Value(Json::nullValue);
            }
            return callback(jsonReply(200, out));
        }
        if (resolved.resolved) {
            // Existence was tested in an earlier call, so the tag may be gone by now; that case
            // ends in 404.
            const auto sample = tags->readTag(resolved.tagPath);
            if (!sample) return callback(jsonError(404, "Tag not found: " + path));
            Json::Value out = tagSampleJson(resolved.tagPath, *sample);
            Json::Value members(Json::objectValue);
            for (const auto& [name, value] : tags->listTagProperties(resolved.tagPath)) {
                // Anonymous readers get a filtered member list; hidden properties are skipped
                // without any mark in the reply.
                if (anonymous && !isPropertyVisibleToAnonymous(name)) continue;
                members[name] = tagValueToJson(value);
            }
            out["members"] = std::move(members);
            return callback(jsonReply(200, out));
        }
        // Splits at the last dot to give a better message. For "[P]Pump.Foo" the dot is at 7, so
        // `before` is "[P]Pump" and the member "Foo"; if that tag exists, the reply says it has no
        // such member. A dot at position 0 would leave no tag name and is passed over.
        if (const auto dot = path.rfind('.'); dot != std::string::npos && dot != 0) {
            const std::string before = path.substr(0, dot);
            if (tags->hasTag(before))
                return callback(jsonError(404, "Tag '" + before + "' has no member '" + path.substr(dot + 1) + "'"));
        }
        callback(jsonError(404, "Tag not found: " + path));
    });
}

// Lists every tag and then every folder in one flat array. There is no anonymous way in here,
// whatever the paths.
void TagController::getTags(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded("getTags", callback, [&] {
        const auto ctx = context();
        if (auto refused = requireCapability(ctx->authManager, req, Capability::RuntimeAccess)) return callback(*refused);
        if (!ctx->tagManager) return callback(jsonError(503, "TagManager not set"));
        Json::Value list(Json::arrayValue);
        for (const auto& [path, sample] : ctx->tagManager->listAllTags()) {
            Json::Value entry = tagSampleJson(path, sample);
            entry["name"] = core::tagNameOf(path);
            // Derived from the kind of value the sample holds now, not from a separate type field.
            entry["type"] = tagDataTypeDisplayName(sample.value.index());
            // Tags outside any UDT instance, or all tags when no UDT manager is wired, lack these
            // two keys; folders below carry them as empty strings.
            if (ctx->udtManager) {
                if (auto owner = ctx->udtManager->memberTagOwner(path)) {
                    entry["udtInstance"] = owner->instancePath;
                    entry["udtType"] = owner->udtType;
                }
            }
            list.append(std::move(entry));
        }
        for (const auto& folder : ctx->tagManager->listAllFolders()) {
            Json::Value entry(Json::objectValue);
            entry["path"] = folder;
            entry["name"] = core::tagNameOf(folder);
            entry["type"] = "Folder";
            entry["value"] = Json::Value(Json::nullValue);
            entry["quality"] = "Good";
            entry["timestamp"] = 0;
            entry["udtInstance"] = "";
            entry["udtType"] = "";
            list.append(std::move(entry));
        }
        Json::Value out(Json::objectValue);
        // Taken before the list is moved away on the next line, which would leave nothing to
        // count. Folders are included: 3 tags and 2 folders give 5.
        out["count"] = list.size();
        out["tags"] = std::move(list);
        callback(jsonReply(200, out));
    });
}

}  // namespace ostrel::api
