/*
 * Serves the designer's assist request: it validates the JSON body field by field, runs the
 * assistant on the audited lane and turns the outcome into a reply. Bad input is answered at once
 * on the calling thread, before anything is queued. The caller's identity is taken from the claims
 * that ondiraRequestChecks filled in, so that check has to come first.
 */
#include "server/ai/AssistController.h"

#include <set>

#include "ai/AiErrors.h"
#include "ai/AiService.h"
#include "ai/validation/DesignerAssist.h"
#include "platform/LogText.h"
#include "server/ai/AiReplies.h"

namespace ostrel::api {

using nlohmann::json;

namespace {

// 368 * 1024 bytes.
constexpr std::size_t kAssistBodyLimit = 376832;

// A failure takes its status from the outcome's code and may still carry the validator's findings;
// a success is always 200.
AiResponse assistOutcomeReply(const ai::AssistOutcome& o) {
    if (!o.ok) {
        auto body = json{{"error", o.code}, {"message", o.message}};
        if (o.validation.is_object()) body["validation"] = o.validation;
        auto resp = aiJsonReply(ai::aiErrorHttpStatus(o.code), body);
        if (o.code == "RATE_LIMITED") resp->addHeader("Retry-After", "60");
        return resp;
    }
    json j = {{"aiGenerated", true},
              {"provider", o.provider},
              {"model", o.model},
              {"usage", tokenUsageToJson(o.usage)},
              {"attempts", o.attempts},
              {"transcriptId", o.transcriptId == 0 ? json(nullptr) : json(o.transcriptId)}};
    // An empty explanation is sent when there is no suggestion either, so a successful reply holds
    // at least one of the two fields.
    if (!o.explanation.empty() || o.suggestion.empty()) j["explanation"] = o.explanation;
    if (!o.suggestion.empty()) {
        j["suggestion"] = o.suggestion;
        j["scope"] = o.scope;
        j["validation"] = o.validation;
    }
    return aiJsonReply(200, j);
}

}  // namespace

// Nothing to keep: the handler reads ondiraService(), which McpController::wire sets.
void AssistController::wire(const core::KestorServices&, const ControllerConfig&) {}

void AssistController::assist(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    json body;
    if (!ondiraRequestChecks(req, callback, Capability::AiUse, kAssistBodyLimit, claims, &body)) return;
    // Unknown names are refused, so a misspelt optional field is reported instead of ignored. A
    // new field must be added here as well as to its reader below.
    static const std::set<std::string> known{"editor", "action", "text",     "selection",
                                             "cursor", "error",  "resource", "database"};
    for (const auto& [key, value] : body.items())
        if (!known.contains(key)) {
            callback(aiErrorBody(400, "BAD_REQUEST", "Unknown field '" + sanitizedForLog(key, 64) + "'."));
            return;
        }
    ai::AssistRequest request;
    const std::pair<const char*, std::string*> strings[] = {
        {"editor", &request.editor}, {"action", &request.action},     {"text", &request.text},
        {"selection", &request.selection}, {"error", &request.error}, {"resource", &request.resource},
        {"database", &request.database}};
    for (const auto& [name, out] : strings) {
        if (!body.contains(name)) continue;
        if (!body[name].is_string()) {
            callback(aiErrorBody(400, "BAD_REQUEST", std::string("'") + name + "' must be a string."));
            return;
        }
        *out = body[name].get<std::string>();
    }
    // The parser stores 12 as unsigned, which passes; -1 is a signed integer below zero and 1.5 is
    // a float, so both are refused.
    if (body.contains("cursor")) {
        const json& c = body["cursor"];
        const bool ok = c.is_number_unsigned() || (c.is_number_integer() && c.get<std::int64_t>() >= 0);
        if (!ok) {
            callback(aiErrorBody(400, "BAD_REQUEST", "'cursor' must be a non-negative integer (a UTF-8 byte offset)."));
            return;
        }
        request.cursor = c.is_number_unsigned() ? c.get<std::uint64_t>() : static_cast<std::uint64_t>(c.get<std::int64_t>());
    }
    // A refused request is answered once its audit row is stored: off the event loop.
    onAuditedLane(req, std::move(callback), [principal = restPrincipal(claims, req, "rest"),
                                             request = std::move(request)](const AiCallback& callback) mutable {
        // An outcome that is ready is returned and answered below; otherwise the completion
        // answers. Using both would call the callback twice. The request is moved out, so this
        // work can run only once.
        auto immediate = ai::assistAsync(*ondiraService(), principal, std::move(request),
                                         [callback](ai::AssistOutcome outcome) { callback(assistOutcomeReply(outcome)); });
        if (immediate) callback(assistOutcomeReply(*immediate));
    });
}

}  // namespace ostrel::api
