#include "server/tags/TagReplies.h"

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <spdlog/spdlog.h>

#include "server/JsonReply.h"
#include "tagapi/TagApiContext.h"

namespace ostrel::api {

ResponsePtr nlohmannReply(int status, const nlohmann::json& body) {
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setStatusCode(static_cast<drogon::HttpStatusCode>(status));
    resp->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    resp->setBody(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return resp;
}

ResponsePtr replyOf(const TagApiReply& reply) {
    return nlohmannReply(reply.status, reply.body);
}

std::optional<nlohmann::json> parseBoundedJson(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return std::nullopt;
        } else if (c == ']' || c == '}') --depth;
    }
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> parseJsonBody(const std::shared_ptr<drogon::HttpRequest>& req) {
    return parseBoundedJson(req->body());
}

void answerGuarded(const char* where, ReplyCallback& callback, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        spdlog::error("[TagController] {} failed: {}", where, e.what());
        callback(jsonError(500, e.what()));
    } catch (...) {
        spdlog::error("[TagController] {} failed with an unknown error.", where);
        callback(jsonError(500, "Internal error"));
    }
}

}  // namespace ostrel::api
