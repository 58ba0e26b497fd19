// POST /api/tags, POST /api/tags/rename and DELETE /api/tags/[P]path.
#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>

#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/tags/TagController.h"
#include "server/tags/TagLaneWork.h"
#include "tagapi/TagApiContext.h"
#include "tagapi/TagChanges.h"

namespace ostrel::api {

// Each change loads and saves the project document, which may wait for a save under way:
// on the write lane, off the event loops.

void TagController::createTag(const drogon::HttpRequestPtr& req, Callback&& callback) {
    serveOnLane("createTag", ProjectLane::Writes, req, callback, Capability::DesignerAccess,
                [req](const TagApiContext& ctx, const TagCaller& caller) {
        return api::createTag(ctx, caller, parseJsonBody(req).value_or(nlohmann::json()));
    });
}

void TagController::renameTag(const drogon::HttpRequestPtr& req, Callback&& callback) {
    serveOnLane("renameTag", ProjectLane::Writes, req, callback, Capability::DesignerAccess,
                [req](const TagApiContext& ctx, const TagCaller& caller) {
        return api::renameTag(ctx, caller, parseJsonBody(req).value_or(nlohmann::json()));
    });
}

void TagController::deleteTag(const drogon::HttpRequestPtr& req, Callback&& callback, std::string path) {
    serveOnLane("deleteTag", ProjectLane::Writes, req, callback, Capability::DesignerAccess,
                [path = std::move(path)](const TagApiContext& ctx, const TagCaller& caller) {
        return api::deleteTag(ctx, caller, path);
    });
}

}  // namespace ostrel::api
