#pragma once

#include <memory>
#include <string>

namespace drogon {
class HttpResponse;
}

namespace ostrel::api {

// {"error": message} with the given HTTP status.
std::shared_ptr<drogon::HttpResponse> jsonError(int status, const std::string& message);

}  // namespace ostrel::api
