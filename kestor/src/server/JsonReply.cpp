#include "server/JsonReply.h"

#include <drogon/HttpResponse.h>
#include <json/json.h>

namespace ostrel::api {

std::shared_ptr<drogon::HttpResponse> jsonError(int status, const std::string& message) {
    Json::Value body(Json::objectValue);
    body["error"] = message;
    auto resp = drogon::HttpResponse::newHttpJsonResponse(body);
    resp->setStatusCode(static_cast<drogon::HttpStatusCode>(status));
    return resp;
}

}  // namespace ostrel::api
