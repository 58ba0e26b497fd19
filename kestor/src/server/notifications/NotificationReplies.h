#pragma once
// Replies and document reads shared by the notification, SMS and SMTP
// configuration controllers.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "notify/NotificationSettings.h"
#include "server/JsonReply.h"

namespace drogon {
class HttpResponse;
class HttpRequest;
}  // namespace drogon

namespace ostrel::api {

std::shared_ptr<drogon::HttpResponse> jsonErrorResponse(int status, const std::string& message);
std::shared_ptr<drogon::HttpResponse> jsonValueResponse(const nlohmann::json& body);
nlohmann::json problemsJson(const std::vector<core::notify::NotificationProblem>& problems);
std::shared_ptr<drogon::HttpResponse> problemsErrorResponse(const std::string& message,
                                                            const std::vector<core::notify::NotificationProblem>& problems);
nlohmann::json readConfigJsonAt(const std::string& path);

// The body as strict JSON, refused when it is larger or deeper than a
// configuration ever is.
std::optional<nlohmann::json> parseConfigBody(const std::string& body);

}  // namespace ostrel::api
