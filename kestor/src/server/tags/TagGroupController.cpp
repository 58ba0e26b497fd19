/*
 * Serves the tag group routes by handing each request to the tag API on a project lane. The
 * handlers pick a lane and a capability and pass a small work function to serve, which forwards to
 * serveOnLane and sets the error shape. The two routes that only look things up use the read lane,
 * and the two that change something use the write lane. The context comes from the tag controller,
 * so wire has nothing to store.
 */
#include "server/tags/TagGroupController.h"

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>

#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/tags/TagLaneWork.h"
#include "server/tags/TagReplies.h"
#include "tagapi/TagApiContext.h"
#include "tagapi/TagGroupRequests.h"

namespace ostrel::api {

namespace {

using Request = drogon::HttpRequestPtr;

// The document is read and written on the project lanes, off the event loops; a refusal of the
// document's own is answered in the tag groups' error shape.
void serve(const char* where, ProjectLane lane, const Request& req, TagGroupController::Callback& callback,
           Capability capability, TagLaneWork work) {
    serveOnLane(where, lane, req, callback, capability, std::move(work),
                {.unavailable = {},
                 .shape = [](const TagApiReply& reply) {
                    // Only a bare refusal is reshaped: status 404 with {"error": "x"} goes through
                    // errorJsonResponse, while a body with a second field keeps it by going
                    // through replyOf. The lone error must be a string, or get throws.
                    if (reply.status != 200 && reply.body.size() == 1 && reply.body.contains("error"))
                        return errorJsonResponse(reply.status, reply.body["error"].get<std::string>());
                    return replyOf(reply);
                }});
}

// The discarded value marks a body that did not parse, so the tag API can tell it from a valid
// JSON null.
nlohmann::json rawBody(const Request& req) {
    return parseJsonBody(req).value_or(nlohmann::json(nlohmann::json::value_t::discarded));
}

}  // namespace

std::shared_ptr<drogon::HttpResponse> errorJsonResponse(int status, const std::string& message) {
    return nlohmannReply(status, nlohmann::json{{"error", message}});
}

// The collaborators come from the tag controller's wiring.
void TagGroupController::wire(const core::KestorServices&, const ControllerConfig&) {}

void TagGroupController::getTagGroups(const Request& req, Callback&& cb) {
    serve("getTagGroups", ProjectLane::Reads, req, cb, Capability::DesignerAccess,
          [](const auto& c, const auto&) { return api::getTagGroups(c); });
}

// Replacing the list needs KestorConfig, whereas the other three routes ask for DesignerAccess.
// The request is captured by value because the work runs on the lane and needs it there.
void TagGroupController::putTagGroups(const Request& req, Callback&& cb) {
    serve("putTagGroups", ProjectLane::Writes, req, cb, Capability::KestorConfig,
          [req](const auto& c, const auto& who) { return api::putTagGroups(c, who, rawBody(req)); });
}

// A missing `tag` parameter reaches the tag API as an empty string.
void TagGroupController::resolveTagGroup(const Request& req, Callback&& cb) {
    serve("resolveTagGroup", ProjectLane::Reads, req, cb, Capability::DesignerAccess,
          [req](const auto& c, const auto&) { return api::resolveTagGroup(c, req->getParameter("tag")); });
}

void TagGroupController::assignTagGroups(const Request& req, Callback&& cb) {
    serve("assignTagGroups", ProjectLane::Writes, req, cb, Capability::DesignerAccess,
          [req](const auto& c, const auto& who) { return api::assignTagGroups(c, who, rawBody(req)); });
}

}  // namespace ostrel::api
