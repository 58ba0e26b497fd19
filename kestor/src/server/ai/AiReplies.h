#pragma once
// What every handler of the assistant's controllers shares: reply forms,
// body parsing, the caller as a Principal, and the outcome's JSON form.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/ChatTypes.h"
#include "ai/ToolTypes.h"
#include "server/RequestAuthorization.h"

namespace drogon {
class HttpRequest;
class HttpResponse;
}  // namespace drogon

namespace ostrel::ai {
class AiService;
}

namespace ostrel::api {

using AiResponse = std::shared_ptr<drogon::HttpResponse>;
using AiCallback = std::function<void(const AiResponse&)>;

AiResponse aiJsonReply(int status, const nlohmann::json& body);
AiResponse aiErrorBody(int status, const std::string& code, const std::string& message);
// The status of the code; "RATE_LIMITED" also carries Retry-After: 60.
AiResponse aiErrorReply(const std::string& code, const std::string& message);
std::optional<nlohmann::json> parseAiJsonBody(const std::shared_ptr<drogon::HttpRequest>& req);
ai::Principal restPrincipal(const TokenClaims& claims, const std::shared_ptr<drogon::HttpRequest>& req,
                            const std::string& surface);
void auditAi(ai::AiService* service, const std::string& user, const std::string& role, const std::string& action,
             const std::string& details, const std::string& result, const std::string& address);
nlohmann::json tokenUsageToJson(const ai::TokenUsage& usage);
nlohmann::json chatOutcomeToJson(const ai::ChatOutcome& outcome, const nlohmann::json& proposals);
std::string sseFrame(const std::string& type, const nlohmann::json& data);

// The controller's service; null when the gateway runs without the assistant.
ai::AiService* ondiraService();
void setOndiraService(ai::AiService* service);

// The shared head of every handler: OPTIONS, the service, the capability, the
// body limit (0: none) and, when `body` is given, the JSON object body. False
// when it has answered.
bool ondiraRequestChecks(const std::shared_ptr<drogon::HttpRequest>& req, const AiCallback& callback,
                         Capability capability, std::size_t bodyLimit, TokenClaims& claims,
                         nlohmann::json* body = nullptr);

// Work whose refusal waits for its audit row's commit (up to a minute on a stalled audit
// trail): on the lane of such waits, in turn with the caller's other such work, off the event
// loops. `work` answers through the callback it is given, now or later.
void onAuditedLane(const std::shared_ptr<drogon::HttpRequest>& req, AiCallback&& callback,
                   std::function<void(const AiCallback&)> work);

}  // namespace ostrel::api
