// GET /api/tags/browse and /api/tags/search.
#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>

#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "core/TagPath.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/tags/TagController.h"
#include "server/tags/TagReplies.h"
#include "tagapi/TagAccessPolicy.h"
#include "tagapi/TagApiContext.h"
#include "tagapi/TagTree.h"

namespace ostrel::api {

namespace {

using tag_query_detail::BrowseEntry;

// Limit handed to searchTagTree for a single search request.
constexpr std::size_t kSearchCap = 500;

// Any authorization header, even one that later fails, rules out the anonymous way in, so a bad
// token is refused and not quietly downgraded.
bool anonymousBrowseAllowed(const drogon::HttpRequestPtr& req) {
    return req->getHeader("authorization").empty() && tagAccessDefaultOpen();
}

// A kind other than tag or udtInstance gets just name, path and kind.
nlohmann::json browseEntryToJson(const BrowseEntry& e) {
    nlohmann::json out = {{"name", e.name}, {"path", e.path}, {"kind", e.kind}};
    if (e.kind == "tag") out["dataType"] = e.dataType;
    if (e.kind == "udtInstance") out["udtType"] = e.udtType;
    return out;
}

// Converts the entries in order and looks up all tag groups in one batch. For a folder followed by
// tags A and B, tagIndexes is {1, 2}, so the second group found lands on out[2]. With a null
// groups pointer no entry gets a tagGroup.
nlohmann::json browseEntriesToJson(const std::vector<BrowseEntry>& entries, const core::TagGroupManager* groups) {
    auto out = nlohmann::json::array();
    std::vector<std::string> tagPaths;
    std::vector<std::size_t> tagIndexes;
    for (const auto& e : entries) {
        if (e.kind == "tag") {
            tagPaths.push_back(e.path);
            // Taken before the push_back below, so it is the position this entry is about to fill.
            tagIndexes.push_back(out.size());
        }
        out.push_back(browseEntryToJson(e));
    }
    // Pairs results with tags by position, so it relies on groupsFor keeping the order of
    // tagPaths. The double bound keeps a result of another length inside both lists.
    if (groups && !tagPaths.empty()) {
        const auto found = groups->groupsFor(tagPaths);
        for (std::size_t i = 0; i < found.size() && i < tagIndexes.size(); ++i) out[tagIndexes[i]]["tagGroup"] = found[i].name;
    }
    return out;
}

// Admits the caller; false when a refusal was sent. `anonymous` tells which way in.
bool admit(const drogon::HttpRequestPtr& req, const TagApiContext& ctx, TagController::Callback& callback,
           bool& anonymous) {
    // Set before any return, because the handlers use it afterwards to decide what to hold back.
    // On false the callback has already been used, so the caller must return without answering
    // again.
    anonymous = anonymousBrowseAllowed(req);
    if (anonymous) return true;
    if (auto refused = requireCapability(ctx.authManager, req, Capability::RuntimeAccess)) {
        callback(*refused);
        return false;
    }
    return true;
}

}  // namespace

// Answers one level of the tree below `path`, built from provider names, the folder's own tags and
// subfolders, and the UDT instances.
void TagController::browseTags(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded("browseTags", callback, [&] {
        const auto ctx = context();
        bool anonymous = false;
        if (!admit(req, *ctx, callback, anonymous)) return;
        if (!ctx->tagManager) return callback(jsonError(503, "TagManager not set"));
        const std::string path = core::normalizeTagPath(req->getParameter("path"));
        const auto instances = listUdtInstanceTypes(ctx->udtManager);
        // Only the folder asked for is read, not every tag.
        std::vector<std::string> folders;
        std::vector<tag_query_detail::FlatTag> level;
        // With an empty path no folder is read, and level and folders go into the tree empty.
        if (!path.empty())
            for (auto& [tagPath, sample] : ctx->tagManager->listFolderTags(path, folders))
                level.push_back({std::move(tagPath), tagDataTypeDisplayName(sample.value.index())});
        auto entries = buildTagTree(path, ctx->tagManager->providerNames(), level, folders, instances);
        if (anonymous) {
            // Whether a folder shows depends on the tags beneath it.
            const std::string prefix = path.empty() ? std::string() : path.back() == ']' ? path : path + "/";
            // The prefix ends where a child's name begins: "[P]" stays as it is, while "[P]Line"
            // becomes "[P]Line/". Only anonymous callers pay for reading the whole tag list here.
            entries = dropPrivateTags(std::move(entries), flattenTags(*ctx->tagManager), prefix);
        }
        // Passing null for the groups leaves group names out of an anonymous reply.
        callback(nlohmannReply(
            200, nlohmann::json{{"children", browseEntriesToJson(entries, anonymous ? nullptr : ctx->tagGroupManager)}}));
    });
}

// Unlike browsing, a search reads all tags and folders for every request, which is why very short
// queries are turned away first.
void TagController::searchTags(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded("searchTags", callback, [&] {
        const auto ctx = context();
        bool anonymous = false;
        if (!admit(req, *ctx, callback, anonymous)) return;
        if (!ctx->tagManager) return callback(jsonError(503, "TagManager not set"));
        const std::string query = req->getParameter("q");
        // The size is in bytes: a missing q or "a" gets 400, while a single two-byte UTF-8 letter
        // passes.
        if (query.size() < 2) return callback(jsonError(400, "q must be at least 2 characters"));
        const auto flat = flattenTags(*ctx->tagManager);
        const auto instances = listUdtInstanceTypes(ctx->udtManager);
        const auto folders = ctx->tagManager->listAllFolders();
        bool truncated = false;
        auto entries = searchTagTree(query, flat, folders, instances, truncated, kSearchCap);
        // Matches may come from anywhere in the namespace, so the prefix is empty; the flat list
        // read for the search is used again.
        if (anonymous) entries = dropPrivateTags(std::move(entries), flat, "");
        callback(nlohmannReply(
            200, nlohmann::json{{"matches", browseEntriesToJson(entries, anonymous ? nullptr : ctx->tagGroupManager)},
                                {"truncated", truncated}}));
    });
}

}  // namespace ostrel::api
