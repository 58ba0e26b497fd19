// POST /api/tags, POST /api/tags/rename and DELETE /api/tags/[P]path.
#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>

#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/tags/TagController.h"
#include "server/tags/TagReplies.h"
#include "tagapi/TagApiContext.h"
#include "tagapi/TagChanges.h"

namespace ostrel::api {

namespace {

// Admits a designer; false when a refusal was sent.
bool admitDesigner(const drogon::HttpRequestPtr& req, const TagApiContext& ctx, TagController::Callback& callback,
                   TagCaller& caller) {
    if (auto refused = requireCapability(ctx.authManager, req, Capability::DesignerAccess, &caller.claims)) {
        callback(*refused);
        return false;
    }
    caller.address = clientAddress(req);
    return true;
}

}  // namespace

void TagController::createTag(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded("createTag", callback, [&] {
        const auto ctx = context();
        TagCaller caller;
        if (!admitDesigner(req, *ctx, callback, caller)) return;
        callback(replyOf(api::createTag(*ctx, caller, parseJsonBody(req).value_or(nlohmann::json()))));
    });
}

void TagController::renameTag(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded("renameTag", callback, [&] {
        const auto ctx = context();
        TagCaller caller;
        if (!admitDesigner(req, *ctx, callback, caller)) return;
        callback(replyOf(api::renameTag(*ctx, caller, parseJsonBody(req).value_or(nlohmann::json()))));
    });
}

void TagController::deleteTag(const drogon::HttpRequestPtr& req, Callback&& callback, std::string path) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded("deleteTag", callback, [&] {
        const auto ctx = context();
        TagCaller caller;
        if (!admitDesigner(req, *ctx, callback, caller)) return;
        callback(replyOf(api::deleteTag(*ctx, caller, path)));
    });
}

}  // namespace ostrel::api
