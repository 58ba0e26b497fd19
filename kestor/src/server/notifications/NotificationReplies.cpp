/*
 * Builds the JSON replies of the configuration controllers and reads the JSON they work on. Every
 * reply passes through one helper to nlohmannReply; errors carry an "error" text, and a refused
 * configuration adds its problems as an "errors" array. Request bodies are parsed within fixed
 * limits on size and nesting.
 */
#include "server/notifications/NotificationReplies.h"

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>

#include "config/ConfigDocument.h"
#include "platform/BoundedJson.h"
#include "server/JsonReply.h"

namespace ostrel::api {

using nlohmann::json;

namespace {

// 2,097,152 bytes; a body of exactly this size is still accepted.
constexpr std::size_t kNotificationRepliesMaxBodyBytes = 2 * 1024 * 1024;
constexpr std::size_t kNotificationRepliesMaxDepth = 32;

std::shared_ptr<drogon::HttpResponse> replyNotificationReplies(int status, const json& body) { return nlohmannReply(status, body); }

}  // namespace

std::shared_ptr<drogon::HttpResponse> jsonErrorResponse(int status, const std::string& message) {
    return replyNotificationReplies(status, json{{"error", message}});
}

std::shared_ptr<drogon::HttpResponse> jsonValueResponse(const json& body) { return replyNotificationReplies(200, body); }

// Starts from an explicit array, so an empty problem list becomes [] and not null.
json problemsJson(const std::vector<core::notify::NotificationProblem>& problems) {
    json out = json::array();
    for (const auto& p : problems)
        out.push_back({{"path", p.path}, {"message", p.message}, {"severity", problemSeverityName(p.severity)}});
    return out;
}

std::shared_ptr<drogon::HttpResponse> problemsErrorResponse(
    const std::string& message, const std::vector<core::notify::NotificationProblem>& problems) {
    return replyNotificationReplies(400, json{{"error", message}, {"errors", problemsJson(problems)}});
}

json readConfigJsonAt(const std::string& path) { return config::loadConfigDocument(std::filesystem::path(path)); }

std::optional<json> parseConfigBody(const std::string& body) {
    // The size is tested before parsing, so an oversized body costs no parse. Too large and
    // unparsable both come back as nullopt.
    if (body.size() > kNotificationRepliesMaxBodyBytes) return std::nullopt;
    json parsed = platform::parseBoundedJson(body, kNotificationRepliesMaxDepth);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace ostrel::api
