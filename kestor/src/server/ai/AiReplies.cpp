/*
 * Holds the pointer to the assistant's service and the helpers with which its controllers check
 * requests and build replies. A handler calls ondiraRequestChecks first, then usually moves its
 * work to a lane with onAuditedLane, and answers with the JSON builders. The service pointer is
 * set once at wiring and read by each helper that needs it, so all of them must cope with null.
 */
#include "server/ai/AiReplies.h"

#include <atomic>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>

#include "ai/AiErrors.h"
#include "ai/AiService.h"
#include "platform/BoundedJson.h"
#include "security/AuditLogger.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestLanes.h"

namespace ostrel::api {

using nlohmann::json;

namespace {

// Not owned. Atomic because handlers on several threads read it while wiring may store it.
std::atomic<ai::AiService*> g_ondiraService{nullptr};

}  // namespace

ai::AiService* ondiraService() { return g_ondiraService.load(); }
void setOndiraService(ai::AiService* service) { g_ondiraService.store(service); }

AiResponse aiJsonReply(int status, const json& body) {
    auto resp = nlohmannReply(status, body);
    resp->addHeader("Cache-Control", "no-store");
    return resp;
}

AiResponse aiErrorBody(int status, const std::string& code, const std::string& message) {
    return aiJsonReply(status, json{{"error", code}, {"message", message}});
}

// Derives the status from the code, while aiErrorBody takes the status its caller picks.
AiResponse aiErrorReply(const std::string& code, const std::string& message) {
    auto resp = aiErrorBody(ai::aiErrorHttpStatus(code), code, message);
    if (code == "RATE_LIMITED") resp->addHeader("Retry-After", "60");
    return resp;
}

// Gives nullopt only for text that does not parse. A body of literal null is a valid value, so
// callers that need an object must test for one.
std::optional<json> parseAiJsonBody(const std::shared_ptr<drogon::HttpRequest>& req) {
    json value = platform::parseBoundedJson(std::string_view(req->body()));
    if (value.is_discarded()) return std::nullopt;
    return value;
}

ai::Principal restPrincipal(const TokenClaims& claims, const std::shared_ptr<drogon::HttpRequest>& req,
                            const std::string& surface) {
    ai::Principal p;
    p.kind = ai::PrincipalKind::User;
    p.name = claims.username;
    p.role = claims.role;
    p.clientAddress = clientAddress(req);
    p.surface = surface;
    return p;
}

// Without a service or an audit logger the row is dropped silently.
void auditAi(ai::AiService* service, const std::string& user, const std::string& role, const std::string& action,
             const std::string& details, const std::string& result, const std::string& address) {
    if (!service || !service->auditLogger()) return;
    service->auditLogger()->log(user, role, action, details, result, address);
}

json tokenUsageToJson(const ai::TokenUsage& usage) {
    return {{"promptTokens", usage.promptTokens},
            {"completionTokens", usage.completionTokens},
            {"total", usage.promptTokens + usage.completionTokens},
            {"estimated", usage.estimated}};
}

// A transcriptId of 0 becomes JSON null. The "proposals" field appears only when an array is
// passed; an empty array still counts.
json chatOutcomeToJson(const ai::ChatOutcome& o, const json& proposals) {
    json j = {{"content", o.content},
              {"finishReason", o.finishReason},
              {"provider", o.provider},
              {"model", o.model},
              {"usage", tokenUsageToJson(o.usage)},
              {"toolsCalled", o.toolsCalled},
              {"steps", o.steps},
              {"transcriptId", o.transcriptId == 0 ? json(nullptr) : json(o.transcriptId)},
              {"proposalIds", o.proposalIds},
              {"aiGenerated", true}};
    if (proposals.is_array()) j["proposals"] = proposals;
    return j;
}

// dump escapes line breaks inside strings, so the data stays on one line and cannot end the event
// early. Invalid UTF-8 is replaced instead of throwing.
std::string sseFrame(const std::string& type, const json& data) {
    return "event: " + type + "\ndata: " + data.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

// The order matters: the capability check needs the service, and size is tested before parsing so
// an oversized body is never parsed. After a false return the caller must not use the callback
// again.
bool ondiraRequestChecks(const std::shared_ptr<drogon::HttpRequest>& req, const AiCallback& callback,
                         Capability capability, std::size_t bodyLimit, TokenClaims& claims, json* body) {
    if (answeredOptions(req, callback)) return false;
    ai::AiService* service = ondiraService();
    if (!service) {
        callback(aiErrorBody(503, "UNAVAILABLE", "Ondira is not available."));
        return false;
    }
    if (auto denied = requireCapability(service->authManager(), req, capability, &claims)) {
        callback(*denied);
        return false;
    }
    // A body of exactly bodyLimit bytes passes.
    if (bodyLimit > 0 && req->body().size() > bodyLimit) {
        callback(aiErrorReply("PAYLOAD_TOO_LARGE", "The request is too large."));
        return false;
    }
    if (body) {
        auto parsed = parseAiJsonBody(req);
        if (!parsed || !parsed->is_object()) {
            callback(aiErrorBody(400, "BAD_REQUEST", "Body must be a JSON object."));
            return false;
        }
        *body = std::move(*parsed);
    }
    return true;
}

void onAuditedLane(const std::shared_ptr<drogon::HttpRequest>& req, AiCallback&& callback,
                   std::function<void(const AiCallback&)> work) {
    ai::AiService* service = ondiraService();
    inTurn(ProjectLane::Audited, service ? service->authManager() : nullptr, req, std::move(callback),
           [work = std::move(work)](const LaneCallback& answer) { work(answer); });
}

}  // namespace ostrel::api
