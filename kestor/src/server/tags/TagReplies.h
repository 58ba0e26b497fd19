#pragma once
// Reply and body helpers of the tag API's controllers.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/JsonReply.h"

namespace drogon {
class HttpRequest;
class HttpResponse;
}  // namespace drogon

namespace ostrel::api {

struct TagApiReply;

using ResponsePtr = std::shared_ptr<drogon::HttpResponse>;
using ReplyCallback = std::function<void(const ResponsePtr&)>;

ResponsePtr replyOf(const TagApiReply& reply);

// The request body as JSON when it parses and nests no deeper than 64 levels.
std::optional<nlohmann::json> parseJsonBody(const std::shared_ptr<drogon::HttpRequest>& req);
std::optional<nlohmann::json> parseBoundedJson(std::string_view text, int maxDepth = 64);

// Runs a handler so that anything it throws is answered with 500 and logged,
// never left unanswered. `where` names the handler in the log line.
void answerGuarded(const char* where, ReplyCallback& callback, const std::function<void()>& handler);

}  // namespace ostrel::api
