#pragma once

#include <memory>
#include <string>

namespace drogon {
class HttpResponse;
}
namespace Json {
class Value;
}

namespace ostrel::api {

// {"error": message} with the given HTTP status.
std::shared_ptr<drogon::HttpResponse> jsonError(int status, const std::string& message);

// The value written compactly (no indentation, text beyond ASCII as UTF-8)
// with the JSON content type and the given status.
std::shared_ptr<drogon::HttpResponse> jsonReply(int status, const Json::Value& body);
std::string compactJson(const Json::Value& body);

// An empty 200 answer, as OPTIONS requests get.
std::shared_ptr<drogon::HttpResponse> emptyOk();

}  // namespace ostrel::api
