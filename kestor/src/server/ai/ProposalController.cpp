/*
 * Answers the REST routes for change proposals and connects the proposal service to the gateway's
 * other services. A handler checks capability and input first, then gives runDecision a closure
 * that calls the service on the blocking lane, and the returned status and body become the reply.
 * Whether the caller may see designs is settled before the work is queued, and file text is
 * stripped from the body just before it is sent. Routes with an id share proposalRouteChecks,
 * which must succeed before a handler uses the proposal service.
 */
#include "server/ai/ProposalController.h"

#include <charconv>
#include <map>
#include <memory>

#include <spdlog/spdlog.h>

#include "ai/AiService.h"
#include "ai/proposals/ChangeProposal.h"
#include "ai/proposals/ProposalService.h"
#include "config/ConfigDocument.h"
#include "core/KestorServices.h"
#include "platform/LogText.h"
#include "security/AuthManager.h"
#include "server/BlockingWork.h"
#include "server/ClientConnection.h"
#include "server/ai/AiReplies.h"
#include "server/ws/WsShim.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::api {

using nlohmann::json;

namespace {

// Accepts plain decimal digits for a value from 1 up to the int64 maximum, and gives nullopt for
// anything else. The list route reuses it for its limit and before parameters. "007" gives 7,
// while "0" and the empty string are refused.
std::optional<std::int64_t> parseProposalId(const std::string& text) {
    // The int64 maximum, 9223372036854775807, has 19 digits, so longer text is refused even when
    // its extra digits are leading zeros.
    if (text.empty() || text.size() > 19) return std::nullopt;
    // from_chars would accept a leading minus, so signs, spaces and letters are turned away first.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The length test alone does not rule out overflow: 9999999999999999999 has 19 digits and is
    // caught here by ec.
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

// Strips one proposal in place, and only if its kind is "resourceChange"; other kinds keep their
// values. newValue stays as a null so the key is still there, and contentWithheld lets a client
// tell this null from a real one.
void withholdProposal(json& proposal) {
    if (!proposal.is_object() || proposal.value("kind", "") != "resourceChange") return;
    proposal["newValue"] = nullptr;
    proposal.erase("diff");
    proposal["contentWithheld"] = true;
}

// Callers without DesignerAccess see that a file change exists, not its text.
void withholdContent(json& body) {
    // Covers the places where a decision body can carry file text: a single proposal, a list of
    // them, the current content, and a top-level diff or proposed value. A new field that holds
    // file text has to be handled here too. The object test also comes first because erasing by
    // key throws on other JSON types.
    if (!body.is_object()) return;
    if (body.contains("proposal")) withholdProposal(body["proposal"]);
    if (body.contains("proposals") && body["proposals"].is_array())
        for (auto& p : body["proposals"]) withholdProposal(p);
    if (body.contains("current") && body["current"].is_object() && body["current"].contains("content")) {
        body["current"].erase("content");
        body["current"]["contentWithheld"] = true;
    }
    body.erase("diff");
    // Nulled whatever the kind of proposal, and only when present, so the key is not added to
    // bodies that lack it.
    if (body.contains("proposed")) body["proposed"] = nullptr;
}

// Without a service or an auth manager the answer is false, so content is withheld when the
// capability cannot be checked.
bool maySeeDesigns(const TokenClaims& claims) {
    auto* service = ondiraService();
    return service && service->authManager() && service->authManager()->hasCapability(claims, Capability::DesignerAccess);
}

// Evaluated in the handlers' capture lists, before the work is queued, so the closure carries the
// name, role and address and does not need the request.
ai::Actor actorOf(const TokenClaims& claims, const drogon::HttpRequestPtr& req) {
    return {claims.username, claims.role, clientAddress(req)};
}

using ProposalCallback = ProposalController::Callback;

// The shared head of the routes with an id: capability, id, then an optional JSON object body.
bool proposalRouteChecks(const drogon::HttpRequestPtr& req, ProposalCallback& callback, Capability capability,
                         const std::string& idText, bool readBody, TokenClaims& claims, std::int64_t& id, json& body) {
    if (!ondiraRequestChecks(req, callback, capability, 65536, claims)) return false;
    // This dereference relies on the checks above having run, so the order matters. Handlers in
    // turn use proposalService() without a null test once this function has returned true.
    if (!ondiraService()->proposalService()) {
        callback(aiErrorBody(503, "UNAVAILABLE", "Change proposals are not available on this gateway."));
        return false;
    }
    const auto parsed = parseProposalId(idText);
    if (!parsed) {
        callback(aiErrorBody(400, "BAD_REQUEST", "The proposal id must be a positive integer."));
        return false;
    }
    id = *parsed;
    // Handlers call value() on body, which needs an object, so it is set to {} even when there is
    // nothing to read.
    body = json::object();
    // An empty body counts as {}. For approve that means dryRun is false, so a POST without a body
    // asks for the real approval and not a trial run.
    if (!readBody || req->body().empty()) return true;
    auto value = parseAiJsonBody(req);
    if (!value || !value->is_object()) {
        callback(aiErrorBody(400, "BAD_REQUEST", "Body must be a JSON object."));
        return false;
    }
    body = std::move(*value);
    return true;
}

// Walks the members in ascending key order; the first fault answers.
bool checkBodyMembers(const json& body, const std::map<std::string, std::pair<json::value_t, std::string>>& known,
                      ProposalCallback& callback) {
    // known maps each allowed field to its expected type and to the message sent when the type is
    // wrong. Fields are optional: a missing one is no fault.
    for (const auto& [key, value] : body.items()) {
        const auto it = known.find(key);
        if (it == known.end()) {
            callback(aiErrorBody(400, "BAD_REQUEST", "Unknown field '" + sanitizedForLog(key, 64) + "'."));
            return false;
        }
        // Only boolean is told apart; an entry listed with any other type is checked as a string.
        // A field of a third type needs a new case here.
        const bool ok = it->second.first == json::value_t::boolean ? value.is_boolean() : value.is_string();
        if (!ok) {
            callback(aiErrorBody(400, "BAD_REQUEST", it->second.second));
            return false;
        }
    }
    return true;
}

// Decisions touch git, files, the tag engine and the audit writer: off the event loop, in the
// caller's turn.
void runDecision(const TokenClaims& claims, ProposalCallback&& callback, bool withhold,
                 std::function<ai::Decision()> work, std::function<void(const ai::Decision&)> after = {}) {
    // Both the queued work and the busy answer need the callback, so they share one copy.
    auto shared = std::make_shared<ProposalCallback>(std::move(callback));
    // Used in two places: handed to runBlocking, and called below when the work is not accepted.
    const auto busy = [shared] { (*shared)(aiErrorBody(503, "BUSY", "The gateway is busy; try again shortly.")); };
    if (!runBlocking([shared, withhold, work = std::move(work), after = std::move(after)] {
            try {
                auto decision = work();
                // Sees the decision before anything is withheld and before the reply goes out. It
                // shares the try block, so an exception here would turn a finished decision into a
                // 500.
                if (after) after(decision);
                if (withhold) withholdContent(decision.body);
                (*shared)(aiJsonReply(decision.status, decision.body));
            } catch (const std::exception& e) {
                // The exception text goes to the log, cleaned and limited to 300; the client gets
                // a fixed message.
                spdlog::error("[Ondira] A proposal request failed: {}", sanitizedForLog(e.what(), 300));
                (*shared)(aiErrorBody(500, "INTERNAL", "The proposal request failed; the gateway log has the detail."));
            }
        }, BlockingLane::General, busy, userCaller(claims.username)))
        busy();
}

}  // namespace

// Hands the proposal service its collaborators and its two notification hooks. Does nothing when
// there is no AI service or it has no proposal service, in which case the routes answer 503.
void ProposalController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    if (!services.aiService) return;
    auto* proposals = services.aiService->proposalService();
    if (!proposals) return;
    ai::ProposalServices wiring;
    wiring.tagEngine = services.tagManager;
    wiring.accounts = services.authManager;
    wiring.repository = services.projectRepository;
    wiring.configPath = config.configPath;
    wiring.eSignature = services.eSignatureService;
    wiring.tagGroups = services.tagGroupManager;
    // The WebSocket server is looked up at each event and not captured here, so wiring does not
    // need it to exist yet. While there is none, the event is dropped.
    wiring.onChanged = [](std::int64_t id, const std::string& state) {
        if (auto* server = WsShim::server()) server->broadcastProposalChanged(id, state);
    };
    // The configuration generation is read when the project is revised, not when the hook is set,
    // so the broadcast carries the value of that moment.
    wiring.onProjectRevised = [](const std::string& project, const std::string& revision, const std::string& user) {
        if (auto* server = WsShim::server())
            server->broadcastProjectSaved(config::configWriteGeneration(), project, revision, user, true);
    };
    proposals->wire(std::move(wiring));
}

void ProposalController::list(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    if (!ondiraRequestChecks(req, callback, Capability::AiApprove, 0, claims)) return;
    // This route has no id and so skips proposalRouteChecks; it must test for the service itself.
    auto* service = ondiraService()->proposalService();
    if (!service) {
        callback(aiErrorBody(503, "UNAVAILABLE", "Change proposals are not available on this gateway."));
        return;
    }
    const std::string state = req->getParameter("state");
    // A missing parameter reads as an empty string and is passed on as such; other text must name
    // a known state.
    if (!state.empty() && !ai::parseProposalState(state)) {
        callback(aiErrorBody(400, "BAD_REQUEST", "state must be pending, approved, rejected, expired or failed."));
        return;
    }
    unsigned limit = 100;
    if (const std::string text = req->getParameter("limit"); !text.empty()) {
        // The id parser already refuses 0, signs and letters, so only the upper bound is left to
        // test: 500 passes and 501 is refused. That bound also means the cast to unsigned loses
        // nothing.
        const auto parsed = parseProposalId(text);
        if (!parsed || *parsed > 500) {
            callback(aiErrorBody(400, "BAD_REQUEST", "limit must be 1-500."));
            return;
        }
        limit = static_cast<unsigned>(*parsed);
    }
    // Zero stands for "not given". The parser does not return 0, so a client cannot send it by
    // mistake.
    std::int64_t before = 0;
    if (const std::string text = req->getParameter("before"); !text.empty()) {
        const auto parsed = parseProposalId(text);
        if (!parsed) {
            callback(aiErrorBody(400, "BAD_REQUEST", "before must be a proposal id."));
            return;
        }
        before = *parsed;
    }
    const bool withhold = !maySeeDesigns(claims);
    // The closure holds a plain pointer, so the proposal service has to outlive work that is still
    // queued.
    runDecision(claims, std::move(callback), withhold, [service, state, limit, before] {
        return ai::Decision{200, service->listJson(state, limit, before)};
    });
}

void ProposalController::getOne(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& idText) {
    TokenClaims claims;
    std::int64_t id = 0;
    json body;
    // The false leaves the request body unread, and body stays an empty object.
    if (!proposalRouteChecks(req, callback, Capability::AiApprove, idText, false, claims, id, body)) return;
    auto* service = ondiraService()->proposalService();
    runDecision(claims, std::move(callback), !maySeeDesigns(claims),
                [service, id, actor = actorOf(claims, req)] { return service->describe(id, actor); });
}

void ProposalController::approve(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& idText) {
    TokenClaims claims;
    std::int64_t id = 0;
    json body;
    if (!proposalRouteChecks(req, callback, Capability::AiApprove, idText, true, claims, id, body)) return;
    // The types must be checked before the value() calls below: a string in dryRun would make
    // value() throw, and that would happen outside the try block in runDecision.
    if (!checkBodyMembers(body,
                          {{"dryRun", {json::value_t::boolean, "'dryRun' must be a boolean."}},
                           {"password", {json::value_t::string, "'password' must be a string."}}},
                          callback))
        return;
    ai::ApproveOptions options;
    options.dryRun = body.value("dryRun", false);
    // A missing password becomes an empty string; whether one is needed is left to the service's
    // approve.
    options.password = body.value("password", std::string());
    auto* service = ondiraService()->proposalService();
    const std::string user = claims.username;
    runDecision(
        claims, std::move(callback), !maySeeDesigns(claims),
        [service, id, actor = actorOf(claims, req), options] { return service->approve(id, actor, options); },
        [id, user, dryRun = options.dryRun](const ai::Decision& d) {
            // A dry run can also end with 200, so the status alone does not show that anything was
            // applied.
            if (d.status == 200 && !dryRun)
                spdlog::info("[Ondira] Proposal #{} approved and applied by '{}'.", id, sanitizedForLog(user, 128));
        });
}

void ProposalController::reject(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& idText) {
    TokenClaims claims;
    std::int64_t id = 0;
    json body;
    if (!proposalRouteChecks(req, callback, Capability::AiApprove, idText, true, claims, id, body)) return;
    // The reason is optional, and reject receives an empty string when it is left out.
    if (!checkBodyMembers(body, {{"reason", {json::value_t::string, "'reason' must be a string."}}}, callback)) return;
    auto* service = ondiraService()->proposalService();
    runDecision(claims, std::move(callback), !maySeeDesigns(claims),
                [service, id, actor = actorOf(claims, req), reason = body.value("reason", std::string())] {
                    return service->reject(id, actor, reason);
                });
}

void ProposalController::restore(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& idText) {
    TokenClaims claims;
    std::int64_t id = 0;
    json body;
    // Restoring asks for SourceControl, where the other routes ask for AiApprove.
    if (!proposalRouteChecks(req, callback, Capability::SourceControl, idText, true, claims, id, body)) return;
    if (!checkBodyMembers(body, {{"dryRun", {json::value_t::boolean, "'dryRun' must be a boolean."}}}, callback))
        return;
    auto* service = ondiraService()->proposalService();
    runDecision(claims, std::move(callback), !maySeeDesigns(claims),
                [service, id, actor = actorOf(claims, req), dryRun = body.value("dryRun", false)] {
                    return service->restore(id, actor, dryRun);
                });
}

void ProposalController::proposeOldValue(const drogon::HttpRequestPtr& req, Callback&& callback,
                                         const std::string& idText) {
    TokenClaims claims;
    std::int64_t id = 0;
    json body;
    // A POST whose body is not read, so fields sent with it are neither checked nor used.
    if (!proposalRouteChecks(req, callback, Capability::AiApprove, idText, false, claims, id, body)) return;
    auto* service = ondiraService()->proposalService();
    runDecision(claims, std::move(callback), !maySeeDesigns(claims),
                [service, id, actor = actorOf(claims, req)] { return service->proposeOldValue(id, actor); });
}

}  // namespace ostrel::api
