#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace drogon {
class HttpResponse;
class HttpRequest;
}
namespace Json {
class Value;
}

namespace ostrel::api {

// {"error": message} with the given HTTP status.
std::shared_ptr<drogon::HttpResponse> jsonError(int status, const std::string& message);
// 503 {"error": "The gateway is busy; try again shortly"}: a work queue refused or
// dropped the request.
std::shared_ptr<drogon::HttpResponse> busyReply();
// A failure inside the gateway: `detail` goes to the error log after `where`, escaped and
// cut short; the client gets 500 {"error": "Internal error"}, no internals.
std::shared_ptr<drogon::HttpResponse> internalError(std::string_view where, std::string_view detail);

// The value written compactly (no indentation, text beyond ASCII as UTF-8)
// with the JSON content type and the given status.
std::shared_ptr<drogon::HttpResponse> jsonReply(int status, const Json::Value& body);
std::string compactJson(const Json::Value& body);
// The same for a nlohmann value; text that is not UTF-8 is replaced, never thrown on.
std::shared_ptr<drogon::HttpResponse> nlohmannReply(int status, const nlohmann::json& body);
// An object whose members go out in their own order.
std::shared_ptr<drogon::HttpResponse> orderedJsonReply(int status, const nlohmann::ordered_json& body);

// The request body as JSON whatever its content type; nothing when it is
// not JSON, nests too deeply or is not UTF-8. Never throws.
std::optional<Json::Value> parseRequestJson(const std::shared_ptr<drogon::HttpRequest>& req);

// Small bodies only: sign-in and similar routes take a few fields, and what
// they receive can reach a log line or a throttle table.
inline constexpr std::size_t kSmallBodyLimit = 16 * 1024;
// A request body larger than this the web server spools to a temporary file.
inline constexpr std::size_t kInMemoryBodyLimit = 64 * 1024;
// 413 when the body is larger than `limit`, else null.
std::shared_ptr<drogon::HttpResponse> refuseLargeBody(const std::shared_ptr<drogon::HttpRequest>& req,
                                                      std::size_t limit = kSmallBodyLimit);

// An empty 200 answer, as OPTIONS requests get.
std::shared_ptr<drogon::HttpResponse> emptyOk();
// True when the request is OPTIONS, after answering it with emptyOk().
bool answeredOptions(const std::shared_ptr<drogon::HttpRequest>& req,
                     const std::function<void(const std::shared_ptr<drogon::HttpResponse>&)>& callback);

}  // namespace ostrel::api
