/*
 * Turns tag API results, request text and exceptions that escape a handler into the JSON replies
 * and optional values the tag controllers work with.
 */
#include "server/tags/TagReplies.h"

#include "platform/BoundedJson.h"

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <spdlog/spdlog.h>

#include "server/JsonReply.h"
#include "tagapi/TagApiContext.h"
#include "platform/LogText.h"

namespace ostrel::api {

ResponsePtr replyOf(const TagApiReply& reply) {
    return nlohmannReply(reply.status, reply.body);
}

std::optional<nlohmann::json> parseBoundedJson(std::string_view text, int maxDepth) {
    // maxDepth must not be negative: the cast to an unsigned size would make -1 an enormous limit.
    auto value = platform::parseBoundedJson(text, static_cast<std::size_t>(maxDepth));
    // Discarded marks a failed parse. The JSON text `null` is not discarded and comes back as a
    // value.
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> parseJsonBody(const std::shared_ptr<drogon::HttpRequest>& req) {
    return parseBoundedJson(req->body());
}

// The callback must still be callable when the handler throws, so a handler that has moved it away
// has to put it back first, as writeTag does.
void answerGuarded(const char* where, ReplyCallback& callback, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        spdlog::error("[TagController] {} failed: {}", where, platform::sanitizedForLog(e.what()));
        callback(jsonError(500, "Internal error"));
    } catch (...) {
        spdlog::error("[TagController] {} failed with an unknown error.", where);
        callback(jsonError(500, "Internal error"));
    }
}

}  // namespace ostrel::api
