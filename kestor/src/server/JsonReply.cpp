/*
 * Builds HTTP replies and reads JSON request bodies. Errors pass through jsonError into jsonReply,
 * which sets status and content type and has compactJson write the text; the two nlohmann variants
 * use that library's own dump instead. refuseLargeBody hands back a reply for the handler to send,
 * while answeredOptions sends its own.
 */
#include "server/JsonReply.h"

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <json/json.h>
#include <memory>
#include <sstream>
#include <nlohmann/json.hpp>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "websocket/ClientJson.h"

namespace ostrel::api {

std::shared_ptr<drogon::HttpResponse> jsonError(int status, const std::string& message) {
    Json::Value body(Json::objectValue);
    body["error"] = message;
    return jsonReply(status, body);
}

std::shared_ptr<drogon::HttpResponse> busyReply() { return jsonError(503, "The gateway is busy; try again shortly"); }

// `where` is logged as it stands, so pass fixed program text; only `detail` is escaped.
std::shared_ptr<drogon::HttpResponse> internalError(std::string_view where, std::string_view detail) {
    spdlog::error("{}: {}", where, sanitizedForLog(detail));
    return jsonError(500, "Internal error");
}

std::string compactJson(const Json::Value& body) {
    // Making the writer costs more than writing a small reply; each thread keeps one.
    thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        // An empty indentation also drops the line breaks, giving {"a":1}.
        builder["indentation"] = "";
        builder["emitUTF8"] = true;
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    std::ostringstream out;
    writer->write(body, &out);
    return std::move(out).str();
}

std::shared_ptr<drogon::HttpResponse> jsonReply(int status, const Json::Value& body) {
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setStatusCode(static_cast<drogon::HttpStatusCode>(status));
    resp->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    resp->setBody(compactJson(body));
    return resp;
}

std::shared_ptr<drogon::HttpResponse> nlohmannReply(int status, const nlohmann::json& body) {
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setStatusCode(static_cast<drogon::HttpStatusCode>(status));
    resp->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    // The default error handler would throw on invalid UTF-8; `replace` puts U+FFFD there.
    resp->setBody(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return resp;
}

std::shared_ptr<drogon::HttpResponse> orderedJsonReply(int status, const nlohmann::ordered_json& body) {
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setStatusCode(static_cast<drogon::HttpStatusCode>(status));
    resp->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    // Members keep insertion order: "b" added before "a" stays first, where nlohmann::json would
    // sort them.
    resp->setBody(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return resp;
}

std::optional<Json::Value> parseRequestJson(const std::shared_ptr<drogon::HttpRequest>& req) {
    Json::Value body;
    // Every kind of parse error gives the same empty result, so the handler cannot tell them
    // apart.
    if (parseClientJson(req->body(), body) != ClientJsonError::None) return std::nullopt;
    return body;
}

std::shared_ptr<drogon::HttpResponse> refuseLargeBody(const std::shared_ptr<drogon::HttpRequest>& req,
                                                      std::size_t limit) {
    // The limit itself still passes: by default 16384 bytes are accepted and 16385 get the 413.
    if (req->body().size() <= limit) return nullptr;
    return jsonError(413, "Request body too large");
}

std::shared_ptr<drogon::HttpResponse> emptyOk() {
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setStatusCode(drogon::k200OK);
    return resp;
}

bool answeredOptions(const std::shared_ptr<drogon::HttpRequest>& req,
                     const std::function<void(const std::shared_ptr<drogon::HttpResponse>&)>& callback) {
    // After true the callback has been used, so the handler must return without answering again.
    if (req->method() != drogon::Options) return false;
    callback(emptyOk());
    return true;
}

}  // namespace ostrel::api
