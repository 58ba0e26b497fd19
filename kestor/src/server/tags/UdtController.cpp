/*
 * Serves the REST calls on user-defined types by passing each one through serveUdt to serveOnLane.
 * Calls that only read use the Reads lane and need RuntimeAccess; calls that change something use
 * the Writes lane and need DesignerAccess. The lambdas hold the work and hand it to the udt
 * functions: the reading ones get just the UDT manager, the writing ones the whole context and the
 * caller, too. A new handler has to choose its lane and capability as a pair.
 */
#include "server/tags/UdtController.h"

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>

#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/tags/TagLaneWork.h"
#include "server/tags/TagReplies.h"
#include "tagapi/TagApiContext.h"
#include "tagapi/UdtRequests.h"

namespace ostrel::api {

namespace {

using Request = drogon::HttpRequestPtr;

// The capability, the UDT manager, then the work; see serveOnLane.
void serveUdt(const char* where, ProjectLane lane, const Request& req, UdtController::Callback& callback,
              Capability capability, TagLaneWork work) {
    // The work lambdas dereference `udtManager` without a test of their own and rely on this
    // check. Returning nullopt means the manager is there and the work may go on.
    serveOnLane(where, lane, req, callback, capability, std::move(work),
                {.unavailable = [](const TagApiContext& ctx) -> std::optional<ResponsePtr> {
                    if (!ctx.udtManager) return jsonError(503, "UdtManager not set");
                    return std::nullopt;
                },
                 .shape = {}});
}

// A missing body and a malformed one both become JSON null, so the function that receives it has
// to give the answer for that case.
nlohmann::json bodyOf(const Request& req) { return parseJsonBody(req).value_or(nlohmann::json()); }

}  // namespace

// The UDT manager and its neighbours come from the tag controller's wiring.
void UdtController::wire(const core::KestorServices&, const ControllerConfig&) {}

void UdtController::getDefinitions(const Request& req, Callback&& cb) {
    serveUdt("getDefinitions", ProjectLane::Reads, req, cb, Capability::RuntimeAccess,
           [](const auto& c, const auto&) { return udtListDefinitions(*c.udtManager); });
}
void UdtController::getDefinition(const Request& req, Callback&& cb, std::string name) {
    // `name` is captured by copy because the work can run on the lane after this method has
    // returned.
    serveUdt("getDefinition", ProjectLane::Reads, req, cb, Capability::RuntimeAccess,
           [name](const auto& c, const auto&) { return udtGetDefinition(*c.udtManager, name); });
}
void UdtController::getInstancesByType(const Request& req, Callback&& cb, std::string name) {
    serveUdt("getInstancesByType", ProjectLane::Reads, req, cb, Capability::RuntimeAccess,
           [name](const auto& c, const auto&) { return udtInstancesOfType(*c.udtManager, name); });
}
void UdtController::getInstances(const Request& req, Callback&& cb) {
    serveUdt("getInstances", ProjectLane::Reads, req, cb, Capability::RuntimeAccess,
           [](const auto& c, const auto&) { return udtListInstances(*c.udtManager); });
}
void UdtController::previewPromotion(const Request& req, Callback&& cb) {
    serveUdt("previewPromotion", ProjectLane::Reads, req, cb, Capability::RuntimeAccess,
             [req](const auto& c, const auto&) {
        // Read when the work runs, from the request kept alive by the capture. A missing
        // `folderPath` arrives as an empty string.
        return udtPreviewPromotion(*c.udtManager, req->getParameter("folderPath"));
    });
}
void UdtController::createDefinition(const Request& req, Callback&& cb) {
    // The body is parsed inside the work, so the parsing also happens on the lane and not in this
    // method.
    serveUdt("createDefinition", ProjectLane::Writes, req, cb, Capability::DesignerAccess,
           [req](const auto& c, const auto& who) { return udtCreateDefinition(c, who, bodyOf(req)); });
}
void UdtController::updateDefinition(const Request& req, Callback&& cb, std::string name) {
    // The name in the URL says which definition to change; the body is passed beside it as sent.
    serveUdt("updateDefinition", ProjectLane::Writes, req, cb, Capability::DesignerAccess,
           [req, name](const auto& c, const auto& who) { return udtUpdateDefinition(c, who, name, bodyOf(req)); });
}
void UdtController::deleteDefinition(const Request& req, Callback&& cb, std::string name) {
    serveUdt("deleteDefinition", ProjectLane::Writes, req, cb, Capability::DesignerAccess,
           [name](const auto& c, const auto& who) { return udtDeleteDefinition(c, who, name); });
}
void UdtController::createInstance(const Request& req, Callback&& cb) {
    serveUdt("createInstance", ProjectLane::Writes, req, cb, Capability::DesignerAccess,
           [req](const auto& c, const auto& who) { return udtCreateInstance(c, who, bodyOf(req)); });
}
void UdtController::deleteInstance(const Request& req, Callback&& cb) {
    // The instance is named by the query, not by the URL or a body. A missing `path` is passed on
    // as an empty string, unlike in updateOverrides.
    serveUdt("deleteInstance", ProjectLane::Writes, req, cb, Capability::DesignerAccess,
           [req](const auto& c, const auto& who) { return udtDeleteInstance(c, who, req->getParameter("path")); });
}
void UdtController::renameInstance(const Request& req, Callback&& cb) {
    // Everything the rename needs comes from the body; no query parameter is read.
    serveUdt("renameInstance", ProjectLane::Writes, req, cb, Capability::DesignerAccess,
           [req](const auto& c, const auto& who) { return udtRenameInstance(c, who, bodyOf(req)); });
}
void UdtController::updateOverrides(const Request& req, Callback&& cb) {
    serveUdt("updateOverrides", ProjectLane::Writes, req, cb, Capability::DesignerAccess,
             [req](const auto& c, const auto& who) {
        const std::string path = req->getParameter("path");
        // Checked before the body, so a request that lacks both is told about the path first.
        if (path.empty()) return TagApiReply::error(400, "Query parameter 'path' is required");
        const auto body = parseJsonBody(req);
        // bodyOf is not used here because it would hide a parse failure behind null. The literal
        // body `null` does parse and is passed on. The returns in this lambda must keep one type,
        // since its result type is deduced.
        if (!body) return TagApiReply::error(400, "Invalid or missing JSON body");
        return udtUpdateOverrides(c, who, path, *body);
    });
}
void UdtController::promoteFolder(const Request& req, Callback&& cb) {
    // Takes its input from the body, whereas previewPromotion reads the folder from the query.
    serveUdt("promoteFolder", ProjectLane::Writes, req, cb, Capability::DesignerAccess,
           [req](const auto& c, const auto& who) { return udtPromoteFolder(c, who, bodyOf(req)); });
}

}  // namespace ostrel::api
