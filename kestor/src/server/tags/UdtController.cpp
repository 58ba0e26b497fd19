#include "server/tags/UdtController.h"

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>

#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/tags/TagController.h"
#include "server/tags/TagReplies.h"
#include "tagapi/TagApiContext.h"
#include "tagapi/UdtRequests.h"

namespace ostrel::api {

namespace {

using Request = drogon::HttpRequestPtr;
using Work = std::function<TagApiReply(const TagApiContext&, const TagCaller&)>;

// OPTIONS, the capability, the UDT manager, then the work; nothing it throws goes unanswered.
void serveUdt(const char* where, const Request& req, UdtController::Callback& callback, Capability capability,
           const Work& work) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded(where, callback, [&] {
        const auto ctx = TagController::context();
        TagCaller caller;
        if (auto refused = requireCapability(ctx->authManager, req, capability, &caller.claims))
            return callback(*refused);
        if (!ctx->udtManager) return callback(jsonError(503, "UdtManager not set"));
        caller.address = clientAddress(req);
        callback(replyOf(work(*ctx, caller)));
    });
}

nlohmann::json bodyOf(const Request& req) { return parseJsonBody(req).value_or(nlohmann::json()); }

}  // namespace

// The UDT manager and its neighbours come from the tag controller's wiring.
void UdtController::wire(const core::KestorServices&, const ControllerConfig&) {}

void UdtController::getDefinitions(const Request& req, Callback&& cb) {
    serveUdt("getDefinitions", req, cb, Capability::RuntimeAccess,
          [](const auto& c, const auto&) { return udtListDefinitions(*c.udtManager); });
}
void UdtController::getDefinition(const Request& req, Callback&& cb, std::string name) {
    serveUdt("getDefinition", req, cb, Capability::RuntimeAccess,
          [&](const auto& c, const auto&) { return udtGetDefinition(*c.udtManager, name); });
}
void UdtController::getInstancesByType(const Request& req, Callback&& cb, std::string name) {
    serveUdt("getInstancesByType", req, cb, Capability::RuntimeAccess,
          [&](const auto& c, const auto&) { return udtInstancesOfType(*c.udtManager, name); });
}
void UdtController::getInstances(const Request& req, Callback&& cb) {
    serveUdt("getInstances", req, cb, Capability::RuntimeAccess,
          [](const auto& c, const auto&) { return udtListInstances(*c.udtManager); });
}
void UdtController::previewPromotion(const Request& req, Callback&& cb) {
    serveUdt("previewPromotion", req, cb, Capability::RuntimeAccess, [&](const auto& c, const auto&) {
        return udtPreviewPromotion(*c.udtManager, req->getParameter("folderPath"));
    });
}
void UdtController::createDefinition(const Request& req, Callback&& cb) {
    serveUdt("createDefinition", req, cb, Capability::DesignerAccess,
          [&](const auto& c, const auto& who) { return udtCreateDefinition(c, who, bodyOf(req)); });
}
void UdtController::updateDefinition(const Request& req, Callback&& cb, std::string name) {
    serveUdt("updateDefinition", req, cb, Capability::DesignerAccess,
          [&](const auto& c, const auto& who) { return udtUpdateDefinition(c, who, name, bodyOf(req)); });
}
void UdtController::deleteDefinition(const Request& req, Callback&& cb, std::string name) {
    serveUdt("deleteDefinition", req, cb, Capability::DesignerAccess,
          [&](const auto& c, const auto& who) { return udtDeleteDefinition(c, who, name); });
}
void UdtController::createInstance(const Request& req, Callback&& cb) {
    serveUdt("createInstance", req, cb, Capability::DesignerAccess,
          [&](const auto& c, const auto& who) { return udtCreateInstance(c, who, bodyOf(req)); });
}
void UdtController::deleteInstance(const Request& req, Callback&& cb) {
    serveUdt("deleteInstance", req, cb, Capability::DesignerAccess,
          [&](const auto& c, const auto& who) { return udtDeleteInstance(c, who, req->getParameter("path")); });
}
void UdtController::renameInstance(const Request& req, Callback&& cb) {
    serveUdt("renameInstance", req, cb, Capability::DesignerAccess,
          [&](const auto& c, const auto& who) { return udtRenameInstance(c, who, bodyOf(req)); });
}
void UdtController::updateOverrides(const Request& req, Callback&& cb) {
    serveUdt("updateOverrides", req, cb, Capability::DesignerAccess, [&](const auto& c, const auto& who) {
        const std::string path = req->getParameter("path");
        if (path.empty()) return TagApiReply::error(400, "Query parameter 'path' is required");
        const auto body = parseJsonBody(req);
        if (!body) return TagApiReply::error(400, "Invalid or missing JSON body");
        return udtUpdateOverrides(c, who, path, *body);
    });
}
void UdtController::promoteFolder(const Request& req, Callback&& cb) {
    serveUdt("promoteFolder", req, cb, Capability::DesignerAccess,
          [&](const auto& c, const auto& who) { return udtPromoteFolder(c, who, bodyOf(req)); });
}

}  // namespace ostrel::api
