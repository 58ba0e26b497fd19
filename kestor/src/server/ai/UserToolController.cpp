// User tool routes. Everything that reads the project or compiles a handler
// runs off the event loop; a test call answers from the tool pool.
#include "server/ai/UserToolController.h"

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <spdlog/spdlog.h>

#include "ai/AiService.h"
#include "ai/tools/ToolRegistry.h"
#include "ai/tools/UserToolService.h"
#include "core/KestorServices.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"
#include "server/BlockingWork.h"
#include "server/ClientConnection.h"
#include "server/ai/AiReplies.h"
#include "server/projects/ProjectControllerFrame.h"

namespace ostrel::api {

using nlohmann::json;

namespace {

// Limit for a tool definition, 256 KiB. Test arguments get four times as much through the next
// constant.
constexpr std::size_t kUserToolBodyLimit = 262144;
constexpr std::size_t kUserToolTestBodyLimit = 1048576;
constexpr const char* kNoSuchUserTool = "No user tool with that name.";

using SharedCallback = std::shared_ptr<UserToolController::Callback>;

// Runs `work` off the event loop in the caller's turn; whatever it throws becomes a 500.
void offLoop(const TokenClaims& claims, const SharedCallback& callback, std::function<void()> work) {
    // Handed to runBlocking and also called below when the work was not queued, so both cases give
    // the same 503.
    const auto busy = [callback] { (*callback)(aiErrorBody(503, "BUSY", "The gateway is busy; try again shortly.")); };
    const bool queued = runBlocking([callback, work = std::move(work)] {
        try {
            // A normal return sends nothing, so work must answer on each of its own paths. The
            // handlers below cover only work done before it returns; what a later completion
            // throws does not reach them.
            work();
        } catch (const std::exception& e) {
            spdlog::error("[UserTools] A request failed: {}", platform::sanitizedForLog(e.what()));
            (*callback)(aiErrorBody(500, "INTERNAL", "The request failed; the gateway log has the detail."));
        } catch (...) {
            spdlog::error("[UserTools] A request failed: {}", "a non-standard exception");
            (*callback)(aiErrorBody(500, "INTERNAL", "The request failed; the gateway log has the detail."));
        }
    }, BlockingLane::General, busy, userCaller(claims.username));
    if (!queued) busy();
}

// Calls load(false) before the lookup and returns the definition by value, or nullopt for an
// unknown name. Call it inside offLoop, since loading is work for the blocking lane.
std::optional<ai::UserToolDefinition> currentTool(ai::AiService& service, const std::string& name) {
    service.userTools().load(false);
    return service.userTools().find(name);
}

// Begins with an array so that an empty list is sent as [] and not as null.
json problemsJson(const std::vector<std::string>& problems) {
    json out = json::array();
    for (const auto& p : problems) out.push_back(p);
    return out;
}

}  // namespace

void UserToolController::list(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::DesignerAccess, 0, claims)) return;
    // service is a reference, so capturing it with & below binds to the AiService itself and not
    // to a local that ends with this function. The AiService must outlive queued work. The other
    // handlers rely on the same rule.
    ai::AiService& service = *ondiraService();
    auto shared = std::make_shared<Callback>(std::move(callback));
    offLoop(claims, shared, [&service, shared] {
        // With no tools defined the client still gets an empty array.
        json tools = json::array();
        for (const auto& definition : service.userTools().list()) tools.push_back(ai::userToolToJson(definition));
        (*shared)(aiJsonReply(200, json{{"tools", std::move(tools)},
                                        {"defaultTagAccessRestricted", service.tagAccessRestricted()}}));
    });
}

void UserToolController::getOne(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::DesignerAccess, 0, claims)) return;
    ai::AiService& service = *ondiraService();
    auto shared = std::make_shared<Callback>(std::move(callback));
    offLoop(claims, shared, [&service, shared, name] {
        const auto tool = currentTool(service, name);
        // The callback returns void, so this form sends the reply and leaves the closure in one
        // statement.
        if (!tool) return (*shared)(aiErrorBody(404, "NOT_FOUND", kNoSuchUserTool));
        (*shared)(aiJsonReply(200, ai::userToolToJson(*tool)));
    });
}

void UserToolController::putOne(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::DesignerAccess, kUserToolBodyLimit, claims)) return;
    ai::AiService& service = *ondiraService();
    json body = platform::parseBoundedJson(std::string_view(req->body()));
    // Only text that does not parse is refused here. A body that is valid JSON but not an object
    // goes on to put, whose result decides the answer.
    if (body.is_discarded()) return callback(aiErrorBody(400, "BAD_REQUEST", "Body must be JSON."));
    // The type tests must come before get_ref, which throws on a non-string, and this line runs
    // outside offLoop's try block. A body with "class": 5 simply gives false.
    const bool bodyProposes = body.is_object() && body.contains("class") && body["class"].is_string() &&
                              body["class"].get_ref<const std::string&>() == "propose";
    const std::string address = clientAddress(req);
    auto shared = std::make_shared<Callback>(std::move(callback));
    // The request is captured as well, because the AiAdmin check below reads it after this handler
    // has returned.
    offLoop(claims, shared, [&service, shared, req, claims, name, body = std::move(body), bodyProposes, address] {
        const auto existing = currentTool(service, name);
        // Both the stored tool and the new body count. Creating a propose tool needs AiAdmin, and
        // so does overwriting one with a body of another class; otherwise DesignerAccess alone
        // could replace it.
        if ((existing && existing->toolClass == ai::ToolClass::Propose) || bodyProposes) {
            TokenClaims admin;
            if (auto denied = requireCapability(service.authManager(), req, Capability::AiAdmin, &admin))
                return (*shared)(*denied);
        }
        const auto result = service.userTools().put(name, body, claims.username);
        // Rests on the lookup made before put, because afterwards the tool exists in either case.
        // It picks the audit action and decides between 201 and 200.
        const bool created = !existing;
        // Written before the reply, for success and failure alike, with the error code added on
        // failure. A caller denied for lack of AiAdmin has already left and gets no row here.
        auditAi(&service, claims.username, claims.role, created ? "AI_USER_TOOL_CREATE" : "AI_USER_TOOL_UPDATE",
                "tool=" + name + (result.ok ? std::string() : " error=" + result.code),
                result.ok ? "success" : "failure", address);
        if (!result.ok) {
            auto reply = aiJsonReply(result.status, json{{"error", result.code},
                                                         {"message", result.message},
                                                         {"problems", problemsJson(result.problems)}});
            return (*shared)(reply);
        }
        (*shared)(aiJsonReply(created ? 201 : 200, ai::userToolToJson(result.tool)));
    });
}

void UserToolController::delOne(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::DesignerAccess, 0, claims)) return;
    ai::AiService& service = *ondiraService();
    const std::string address = clientAddress(req);
    auto shared = std::make_shared<Callback>(std::move(callback));
    offLoop(claims, shared, [&service, shared, req, claims, name, address] {
        const auto existing = currentTool(service, name);
        // An unknown name ends here, ahead of the AiAdmin check and the audit row.
        if (!existing) return (*shared)(aiErrorBody(404, "NOT_FOUND", kNoSuchUserTool));
        // Deleting follows the same rule as replacing: a stored propose tool needs AiAdmin on top
        // of DesignerAccess.
        if (existing->toolClass == ai::ToolClass::Propose) {
            TokenClaims admin;
            if (auto denied = requireCapability(service.authManager(), req, Capability::AiAdmin, &admin))
                return (*shared)(*denied);
        }
        const auto result = service.userTools().remove(name, claims.username);
        // Records the attempt whether or not remove succeeded, before the result is turned into a
        // reply.
        auditAi(&service, claims.username, claims.role, "AI_USER_TOOL_DELETE", "tool=" + name,
                result.ok ? "success" : "failure", address);
        if (!result.ok) return (*shared)(aiErrorBody(result.status, result.code, result.message));
        (*shared)(aiJsonReply(200, json{{"deleted", name}}));
    });
}

void UserToolController::test(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::DesignerAccess, kUserToolTestBodyLimit, claims)) return;
    ai::AiService& service = *ondiraService();
    // An empty request body stands for {}, which runs the tool with no arguments. Text that fails
    // to parse comes back discarded and gets the 400 below.
    json body = json::object();
    if (!req->body().empty()) body = platform::parseBoundedJson(std::string_view(req->body()));
    if (body.is_discarded() || !body.is_object())
        return callback(aiErrorBody(400, "BAD_REQUEST", "Body must be a JSON object."));
    for (const auto& [key, value] : body.items())
        if (key != "arguments") return callback(aiErrorBody(400, "BAD_REQUEST", "Unknown field '" + key + "'."));
    json arguments = json::object();
    if (const auto it = body.find("arguments"); it != body.end()) {
        if (!it->is_object()) return callback(aiErrorBody(400, "BAD_REQUEST", "'arguments' must be an object."));
        arguments = *it;
    }
    // The label differs from the "rest" used for summaries, which sets test calls apart.
    const ai::Principal caller = restPrincipal(claims, req, "tessan-test");
    auto shared = std::make_shared<Callback>(std::move(callback));
    // mutable is needed so that arguments can be moved into callAsync instead of copied.
    offLoop(claims, shared, [&service, shared, claims, name, caller, arguments = std::move(arguments)]() mutable {
        // Loading comes before the registry lookup, so find works on the state after the load.
        service.userTools().load(false);
        ai::ToolRegistry& registry = service.tools();
        const auto spec = registry.find(name);
        // The registry also knows tools that are not user-defined. They get the same 404, so this
        // route cannot be used to run them.
        if (!spec || !spec->userDefined)
            return (*shared)(aiErrorBody(404, "NOT_FOUND",
                                         "No user tool with that name is offered (is it valid and enabled?)."));
        // A refusal is a valid test result, so it is sent as 200 with ok false. It has the same
        // five fields as a finished call, and a client can read both alike; no call was made, so
        // duration and bytes are 0.
        if (const auto denial = registry.denialFor(*spec, caller); denial != ai::ToolDenial::None)
            return (*shared)(aiJsonReply(
                200, json{{"ok", false},
                          {"status", "refused"},
                          {"text", "Not callable as you: " + ai::toolDenialName(denial) +
                                       " (a propose tool also needs AiUse and defaultTagAccess: restricted)."},
                          {"durationMs", 0},
                          {"bytes", 0}}));
        ai::AiService* servicePtr = &service;
        // The completion may run after this closure has ended, so it owns copies of the claims,
        // name and address and holds the service by pointer. The closure itself sends no reply
        // once the call has started.
        registry.callAsync(caller, name, std::move(arguments),
                           [servicePtr, shared, claims, name, address = caller.clientAddress](ai::ToolCallOutcome o) {
                               const std::string status = ai::toolStatusName(o.status);
                               std::string text;
                               // The replace handler turns invalid UTF-8 in the tool's data into
                               // the replacement character; with the default handler dump would
                               // throw. A failed call gives "CODE: message", with ERROR standing
                               // in for an empty code.
                               if (o.ok()) text = o.data.dump(2, ' ', false, json::error_handler_t::replace);
                               else text = (o.code.empty() ? std::string("ERROR") : o.code) + ": " + o.message;
                               // The audit row is written before the reply, with the tool's status
                               // in the detail.
                               auditAi(servicePtr, claims.username, claims.role, "AI_USER_TOOL_TEST",
                                       "tool=" + name + " outcome=" + status, o.ok() ? "success" : "failure", address);
                               (*shared)(aiJsonReply(200, json{{"ok", o.ok()},
                                                               {"status", status},
                                                               {"text", text},
                                                               {"durationMs", o.elapsedMs},
                                                               {"bytes", o.bytes}}));
                           });
    });
}

void UserToolController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    ai::AiService* service = services.aiService;
    // Set before the null test, so a missing service is recorded too. The handlers reach the
    // service through ondiraService().
    setOndiraService(service);
    if (!service) return;
    ai::UserToolService& tools = service->userTools();
    // What they keep in a project gives it a new revision; the designers hear of it as of any save.
    tools.setProjectConfigHooks(
        ai::projectConfigHooksFor(config.configPath, [](const std::string& project, const std::string& revision,
                                                        const std::string& savedBy) {
            project_frame::announceProjectSaved(project, revision, savedBy);
        }));
    // The hooks and the script engine are in place before the first load and before start, so both
    // can count on them.
    tools.setScriptEngine(services.scriptEngine);
    // The start-up load passes true, where the request handlers pass false.
    tools.load(true);
    tools.start();
}

}  // namespace ostrel::api
