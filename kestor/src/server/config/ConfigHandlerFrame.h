#pragma once
// What every configuration handler does around its work: the preflight
// answer, authorisation, the bounded body read, and turning the work's
// answer (or an exception) into exactly one reply.

#include <functional>
#include <optional>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>

#include "configapi/ConfigApiContext.h"

namespace ostrel::api::config_frame {

using Work = std::function<configapi::ConfigReply(const configapi::ConfigApiContext&, const configapi::ConfigCaller&)>;
using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

enum class Preflight {
    Early,       // OPTIONS answered with an empty 200 before any check
    Authorised,  // OPTIONS needs the route's capability, then gets the empty 200
};

// `capability` empty: a public route, answered at once; any other runs its work on a
// worker thread, off the web server's event loops, so the work must own what it uses.
void handle(const drogon::HttpRequestPtr& req, Callback& callback, Preflight preflight,
            std::optional<Capability> capability, Work work);

// As handle, but the work runs on a worker thread, off the web server's event
// loops (key derivation, whole-document restores), and makes the response itself.
using ResponseWork =
    std::function<drogon::HttpResponsePtr(const configapi::ConfigApiContext&, const configapi::ConfigCaller&)>;
void handleBlocking(const drogon::HttpRequestPtr& req, Callback& callback, Preflight preflight, Capability capability,
                    ResponseWork work);

// The body as JSON, or nothing when it is not JSON, too large or too deeply nested.
std::optional<nlohmann::json> parseBody(const drogon::HttpRequestPtr& req);

drogon::HttpResponsePtr toResponse(const configapi::ConfigReply& reply);

}  // namespace ostrel::api::config_frame
