// POST /api/ai/summary: a short status summary of one scope of the plant.
#include <spdlog/spdlog.h>

#include "ai/AiService.h"
#include "ai/summaries/SummaryService.h"
#include "server/ai/AiReplies.h"
#include "server/ai/OndiraAiController.h"
#include "platform/LogText.h"

namespace ostrel::api {

using nlohmann::json;

namespace {

// Handed to ondiraRequestChecks as the body limit; a scope of two strings and one flag needs
// little room.
constexpr std::size_t kSummaryBodyLimit = 8192;

// Builds the reply for both ways a summary can arrive, at once or through the completion, so the
// two answer in the same shape. A failed outcome sends its code and message and none of the other
// fields.
AiResponse summaryOutcomeReply(const ai::SummaryOutcome& o) {
    if (!o.ok) return aiErrorReply(o.code, o.message);
    // Starting from an array makes a summary without citations send [] and not null.
    json citations = json::array();
    for (const auto& c : o.citations) citations.push_back({{"kind", c.kind}, {"ref", c.ref}});
    return aiJsonReply(200, json{{"aiGenerated", true},
                                 {"cached", o.cached},
                                 {"citations", citations},
                                 {"dataClasses", o.dataClasses},
                                 {"generatedAt", o.generatedAt},
                                 {"model", o.model},
                                 {"provider", o.provider},
                                 {"summary", o.summary},
                                 {"usage", tokenUsageToJson(o.usage)}});
}

}  // namespace

void OndiraAiController::summary(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    json body;
    // No reply follows a false result here, so the checks must have answered through callback
    // themselves.
    if (!ondiraRequestChecks(req, callback, Capability::AiUse, kSummaryBodyLimit, claims, &body)) return;
    for (const auto& [key, value] : body.items())
        if (key != "scope" && key != "refresh")
            return callback(aiErrorBody(400, "BAD_REQUEST", "Unknown field '" + key + "'."));
    const auto scope = body.find("scope");
    if (scope == body.end() || !scope->is_object())
        return callback(aiErrorBody(400, "BAD_REQUEST", "'scope' must be an object {kind, id}."));
    // Wrong names and non-string values are refused, but a missing one is not: {"kind": "x"}
    // passes and leaves id empty. Because present values are strings by now, the value() calls
    // further down cannot throw a type error.
    for (const auto& [key, value] : scope->items())
        if ((key != "kind" && key != "id") || !value.is_string())
            return callback(aiErrorBody(400, "BAD_REQUEST", "'scope' takes the strings 'kind' and 'id' only."));
    const auto refresh = body.find("refresh");
    // Leaving refresh out means false, while an explicit null is refused because it is not a
    // boolean.
    if (refresh != body.end() && !refresh->is_boolean())
        return callback(aiErrorBody(400, "BAD_REQUEST", "'refresh' must be a boolean."));
    ai::SummaryInput input;
    input.scope.kind = scope->value("kind", "");
    input.scope.id = scope->value("id", "");
    input.refresh = refresh != body.end() && refresh->get<bool>();
    const ai::Principal principal = restPrincipal(claims, req, "rest");
    // A refused or cached summary is answered once its audit row is stored: off the event loop.
    onAuditedLane(req, std::move(callback), [principal, input = std::move(input)](const AiCallback& callback) mutable {
        // Two ways to finish: an outcome returned at once is answered below, otherwise the lambda
        // answers when the summary is done.
        auto immediate = ondiraService()->summaries().summaryAsync(principal, std::move(input), [callback](ai::SummaryOutcome o) {
            // An exception from building or sending the reply stops here and does not run on into
            // the code that called the completion.
            try {
                callback(summaryOutcomeReply(o));
            } catch (const std::exception& e) {
                spdlog::error("[Ondira] Summary reply failed: {}", platform::sanitizedForLog(e.what()));
            }
        });
        if (immediate) callback(summaryOutcomeReply(*immediate));
    });
}

}  // namespace ostrel::api
