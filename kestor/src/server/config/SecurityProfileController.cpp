/*
 * Frames the security page's requests: each handler names a Route and a small work function, and
 * handle does the rest. It answers OPTIONS, checks capability, role and body size in that order,
 * parses the body, and runs the work either at once or on a blocking lane; finish turns the result
 * or an exception into the reply. The work sees its collaborators through an immutable context
 * that wire builds and swaps in whole.
 */
#include "server/config/SecurityProfileController.h"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "admin/SecurityAdmin.h"
#include "ai/AiService.h"
#include "config/ConfigDocument.h"
#include "core/KestorServices.h"
#include "core/TagConfigDocument.h"
#include "platform/BoundedJson.h"
#include "security/AuthManager.h"
#include "server/BlockingWork.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestRules.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

using admin::AdminCaller;
using admin::AdminReply;
using admin::SecurityAdminContext;
using nlohmann::json;

using Work = std::function<AdminReply(const SecurityAdminContext&, const AdminCaller&, const json&)>;

// Guards the pointer, not the object. The context is const once published, so a request that
// copied the pointer keeps a consistent set of collaborators even if wire replaces it meanwhile.
// It starts as an empty context, so the pointer is never null.
std::mutex g_contextMutex;
std::shared_ptr<const SecurityAdminContext> g_context = std::make_shared<const SecurityAdminContext>();

std::shared_ptr<const SecurityAdminContext> context() {
    std::lock_guard lock(g_contextMutex);
    return g_context;
}

// Large enough for any switch body; a client cannot make the gateway hold more.
constexpr std::size_t kBodyLimit = 64 * 1024;

drogon::HttpResponsePtr toResponse(const AdminReply& reply) { return nlohmannReply(reply.status, reply.body); }

// How handle treats one endpoint. It is copied into queued work, so failText must point to text
// that lives on, such as a string literal. lane matters only when blocking is true.
struct Route {
    Capability capability = Capability::KestorConfig;
    bool adminOnly = false;
    bool blocking = false;  // slow work: off the event loop
    const char* failText = "Could not read the configuration";
    // Profile reads and applies wait on no device browse; the chain walk is as slow as one.
    BlockingLane lane = BlockingLane::Configuration;
};

// Called directly by handle or from the queued task. The callback runs outside the try, so an
// exception thrown while replying cannot lead to a second reply. The client gets only the route's
// failText; the details go to the log, with the path and message sanitised because a request can
// influence them.
void finish(const drogon::HttpRequestPtr& req, const SecurityProfileController::Callback& callback, const Route& route,
            const SecurityAdminContext& ctx, const AdminCaller& caller, const json& body, const Work& work) {
    drogon::HttpResponsePtr resp;
    try {
        resp = toResponse(work(ctx, caller, body));
    } catch (const std::exception& e) {
        spdlog::error("[SecurityProfile] {} {} failed: {}", req->methodString(),
                      platform::sanitizedForLog(req->path()), platform::sanitizedForLog(e.what()));
        resp = toResponse(AdminReply::error(500, route.failText));
    }
    callback(resp);
}

void handle(const drogon::HttpRequestPtr& req, SecurityProfileController::Callback& callback, const Route& route,
            const Work& work) {
    if (answeredOptions(req, callback)) return;
    // One snapshot serves the whole request, from the capability check to the work.
    auto ctx = context();
    AdminCaller caller;
    if (auto denied = requireCapability(ctx->authManager, req, route.capability, &caller.claims)) return callback(*denied);
    if (route.adminOnly && !admin::isAdminRole(caller.claims))
        return callback(toResponse(AdminReply::error(403, admin::kAdminOnlyText)));
    if (auto tooLarge = refuseLargeBody(req, kBodyLimit)) return callback(tooLarge);
    caller.address = clientAddress(req);
    // The parse result is not tested here; a work function that takes the body has to judge it
    // itself.
    json body = platform::parseBoundedJson(req->body());
    if (!route.blocking) return finish(req, callback, route, *ctx, caller, body, work);
    // Shared because both the queued task and the busy answer need the callback. The original is
    // moved from here on, so later replies must go through shared.
    auto shared = std::make_shared<SecurityProfileController::Callback>(std::move(callback));
    const auto busy = [shared] { (*shared)(toResponse(AdminReply::error(503, "The gateway is busy; try again shortly"))); };
    // Must be taken before the lambda below, whose capture moves caller away.
    const std::string turn = userCaller(caller.claims.username);
    // Everything is captured by value: handle returns before the task runs, and some callers pass
    // a temporary Route. Holding ctx keeps that context alive until the work is done.
    const bool queued = runBlocking([req, shared, route, ctx, caller = std::move(caller), body = std::move(body), work] {
        finish(req, *shared, route, *ctx, caller, body, work);
    }, route.lane, busy, turn);
    if (!queued) busy();
}

// Shared by the plain switches: reading needs KestorConfig, changing also needs the Admin role.
// Both run on the calling thread, so they suit only work that does not wait.
constexpr Route kRead{};
constexpr Route kChange{Capability::KestorConfig, true, false, "Could not save the configuration"};

}  // namespace

void SecurityProfileController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    // Filled completely before it is published below, as requests may read it without a lock from
    // then on.
    auto next = std::make_shared<SecurityAdminContext>();
    next->authManager = services.authManager;
    next->auditLogger = services.auditLogger;
    next->liveAccess = services.liveAccess;
    next->historian = services.historian;
    next->secretStore = services.secretStore;
    next->opcUaServer = services.opcUaServer;
    next->configPath = config.configPath;
    next->setHttpsOnly = [](bool on) { setHttpsOnly(on); };
    next->boundHttpsPort = [] { return boundHttpsPort(); };
    // Without an assistant neither hook is set. Both capture the raw pointer, so the assistant
    // must outlive each context that holds them.
    if (ai::AiService* assistant = services.aiService) {
        next->separateApprover = [assistant]() -> std::optional<bool> {
            return assistant->settings().snapshot().requireSeparateApprover;
        };
        next->requireSeparateApprover = [assistant] {
            // Held across snapshot, edit and save, so a change made under the same mutex is not
            // overwritten by an older copy. Only the one flag changes; a failed save is logged and
            // reported as false.
            std::lock_guard change(assistant->settings().changeMutex());
            ai::AiSettings settings = assistant->settings().snapshot();
            settings.requireSeparateApprover = true;
            std::string error;
            if (assistant->settings().save(settings, &error)) return true;
            spdlog::error("[SecurityProfile] The Ondira approval rule could not be saved: {}",
                          platform::sanitizedForLog(error));
            return false;
        };
    }
    {
        std::lock_guard lock(g_contextMutex);
        g_context = next;
    }
    // The context is already in place, so a document that cannot be loaded or applied costs a
    // warning but leaves the endpoints working. The write mutex keeps the document from being
    // saved by another holder while it is read.
    try {
        std::lock_guard lock(core::configWriteMutex());
        admin::applySecuritySettings(*next, config::loadConfigDocument(config.configPath));
    } catch (const std::exception& e) {
        spdlog::warn("[SecurityProfile] The stored security switches could not be applied: {}",
                     platform::sanitizedForLog(e.what()));
    }
}

void SecurityProfileController::getProfile(const Req& req, Callback&& callback) {
    // Asks the OPC UA server how it runs, which waits while it restarts.
    handle(req, callback, {Capability::KestorConfig, false, true, "Could not read the configuration"}, [](auto& c, auto&, auto&) { return admin::getSecurityProfile(c); });
}
void SecurityProfileController::applyProfile(const Req& req, Callback&& callback) {
    // The apply has its own Admin refusal text; it may restart servers and reconnect databases.
    handle(req, callback, {Capability::KestorConfig, false, true, "Could not save the configuration"},
           [](auto& c, auto& caller, auto& body) { return admin::applyHardenedProfile(c, caller, body); });
}
void SecurityProfileController::getHttpsOnly(const Req& req, Callback&& callback) {
    handle(req, callback, kRead, [](auto& c, auto&, auto&) { return admin::getHttpsOnly(c); });
}
void SecurityProfileController::putHttpsOnly(const Req& req, Callback&& callback) {
    handle(req, callback, kChange, [](auto& c, auto& caller, auto& body) { return admin::putHttpsOnly(c, caller, body); });
}
void SecurityProfileController::getAnonymousAccess(const Req& req, Callback&& callback) {
    handle(req, callback, kRead, [](auto& c, auto&, auto&) { return admin::getAnonymousAccess(c); });
}
void SecurityProfileController::putAnonymousAccess(const Req& req, Callback&& callback) {
    handle(req, callback, kChange,
           [](auto& c, auto& caller, auto& body) { return admin::putAnonymousAccess(c, caller, body); });
}
void SecurityProfileController::getAuditChain(const Req& req, Callback&& callback) {
    handle(req, callback, kRead, [](auto& c, auto&, auto&) { return admin::getAuditChain(c); });
}
void SecurityProfileController::putAuditChain(const Req& req, Callback&& callback) {
    handle(req, callback, kChange, [](auto& c, auto& caller, auto& body) { return admin::putAuditChain(c, caller, body); });
}
// Walks the chain, so it is queued, and on the General lane to keep it from holding up the
// Configuration lane that profile reads and applies use.
void SecurityProfileController::verifyAuditChain(const Req& req, Callback&& callback) {
    handle(req, callback,
           {Capability::KestorConfig, false, true, "Could not verify the chain", BlockingLane::General},
           [](auto& c, auto& caller, auto&) { return admin::verifyAuditChain(c, caller); });
}
void SecurityProfileController::getReportLimits(const Req& req, Callback&& callback) {
    handle(req, callback, kRead, [](auto& c, auto&, auto&) { return admin::getReportLimits(c); });
}
void SecurityProfileController::putReportLimits(const Req& req, Callback&& callback) {
    handle(req, callback, kChange,
           [](auto& c, auto& caller, auto& body) { return admin::putReportLimits(c, caller, body); });
}
// This pair asks for UserManagement instead of KestorConfig, so kRead and kChange do not fit.
void SecurityProfileController::getMfaPolicy(const Req& req, Callback&& callback) {
    handle(req, callback, {Capability::UserManagement, false, false, "Could not read the configuration"},
           [](auto& c, auto&, auto&) { return admin::getMfaPolicy(c); });
}
void SecurityProfileController::putMfaPolicy(const Req& req, Callback&& callback) {
    // A UserManagement holder may require two-step sign-in; lifting it for
    // everyone (Admin accounts included) is checked in the work itself.
    handle(req, callback, {Capability::UserManagement, false, false, "Could not save the configuration"},
           [](auto& c, auto& caller, auto& body) { return admin::putMfaPolicy(c, caller, body); });
}

}  // namespace ostrel::api
