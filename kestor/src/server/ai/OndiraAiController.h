/*
 * Binds the assistant's HTTP routes to handler methods through drogon's method list. A handler
 * gets the request and a reply callback, and may call that callback later from another thread, so
 * it must not assume the reply is sent when it returns. The controller has no fields of its own:
 * handlers reach the assistant through a service pointer that wire() sets at startup.
 */
#pragma once

#include <functional>
#include <string>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// The assistant's REST face under /api/ai/: chat (one JSON reply or a
// streamed reply through the front end's hand-off), settings and providers,
// status, usage and transcripts.
class OndiraAiController : public drogon::HttpController<OndiraAiController> {
public:
    // Every path lists Options exactly once, on its first entry. A new method on an existing path
    // should leave it out, and a new path should include it.
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(OndiraAiController::getStatus, "/api/ai/status", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OndiraAiController::getSettings, "/api/ai/settings", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OndiraAiController::putSettings, "/api/ai/settings", drogon::Put);
    ADD_METHOD_TO(OndiraAiController::listProviders, "/api/ai/providers", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OndiraAiController::createProvider, "/api/ai/providers", drogon::Post);
    // The {id} part of the path arrives as the handler's last argument.
    ADD_METHOD_TO(OndiraAiController::updateProvider, "/api/ai/providers/{id}", drogon::Put, drogon::Options);
    ADD_METHOD_TO(OndiraAiController::deleteProvider, "/api/ai/providers/{id}", drogon::Delete);
    ADD_METHOD_TO(OndiraAiController::testProvider, "/api/ai/providers/{id}/test", drogon::Post, drogon::Options);
    ADD_METHOD_TO(OndiraAiController::getUsage, "/api/ai/usage", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OndiraAiController::exportTranscripts, "/api/ai/transcripts/export", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OndiraAiController::listTranscripts, "/api/ai/transcripts", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OndiraAiController::purgeTranscripts, "/api/ai/transcripts", drogon::Delete);
    // wire() registers this same method and path as a streamed route, so a change here must be
    // made there too.
    ADD_METHOD_TO(OndiraAiController::chat, "/api/ai/chat", drogon::Post, drogon::Options);
    ADD_METHOD_TO(OndiraAiController::summary, "/api/ai/summary", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getStatus(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getSettings(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putSettings(const drogon::HttpRequestPtr& req, Callback&& callback);
    void listProviders(const drogon::HttpRequestPtr& req, Callback&& callback);
    void createProvider(const drogon::HttpRequestPtr& req, Callback&& callback);
    void updateProvider(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void deleteProvider(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void testProvider(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void getUsage(const drogon::HttpRequestPtr& req, Callback&& callback);
    void listTranscripts(const drogon::HttpRequestPtr& req, Callback&& callback);
    void exportTranscripts(const drogon::HttpRequestPtr& req, Callback&& callback);
    void purgeTranscripts(const drogon::HttpRequestPtr& req, Callback&& callback);
    void chat(const drogon::HttpRequestPtr& req, Callback&& callback);
    void summary(const drogon::HttpRequestPtr& req, Callback&& callback);

    // Static because drogon creates the controller object itself. Call it before requests are
    // served, since the handlers have no service until then.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
