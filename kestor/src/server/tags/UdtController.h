/*
 * Binds the URLs under /api/udts to handler methods. Drogon reads the method list to register the
 * routes, then picks a handler by path and HTTP method, so one URL can serve several of them. A
 * handler takes over the callback and answers through it, possibly after it has returned.
 */
#pragma once

#include <functional>
#include <string>

#include <drogon/HttpController.h>

namespace ostrel::core {
// A forward declaration is enough, as wire takes it by reference.
struct KestorServices;
}

namespace ostrel::api {

struct ControllerConfig;

// User-defined types over REST: definitions, instances, overrides and the
// promotion of a tag folder. The UDT manager does the work.
class UdtController : public drogon::HttpController<UdtController> {
public:
    // Each route also lists Options, so that a browser's preflight request reaches the handler.
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(UdtController::getDefinitions, "/api/udts", drogon::Get, drogon::Options);
    ADD_METHOD_TO(UdtController::createDefinition, "/api/udts", drogon::Post, drogon::Options);
    // `instances` fits the `{1}` pattern further down, so a definition of that name would share
    // this URL.
    ADD_METHOD_TO(UdtController::getInstances, "/api/udts/instances", drogon::Get, drogon::Options);
    ADD_METHOD_TO(UdtController::createInstance, "/api/udts/instances", drogon::Post, drogon::Options);
    ADD_METHOD_TO(UdtController::deleteInstance, "/api/udts/instances", drogon::Delete, drogon::Options);
    // The instance is given as `?path=...`, and the new overrides as the JSON body.
    ADD_METHOD_TO(UdtController::updateOverrides, "/api/udts/instances/overrides", drogon::Put, drogon::Options);
    ADD_METHOD_TO(UdtController::renameInstance, "/api/udts/instances/rename", drogon::Post, drogon::Options);
    ADD_METHOD_TO(UdtController::previewPromotion, "/api/udts/from-folder/preview", drogon::Get, drogon::Options);
    ADD_METHOD_TO(UdtController::promoteFolder, "/api/udts/from-folder", drogon::Post, drogon::Options);
    // `{1}` is passed as the first argument after the callback, so handlers on such routes need
    // the extra string parameter.
    ADD_METHOD_TO(UdtController::getDefinition, "/api/udts/{1}", drogon::Get, drogon::Options);
    ADD_METHOD_TO(UdtController::updateDefinition, "/api/udts/{1}", drogon::Put, drogon::Options);
    ADD_METHOD_TO(UdtController::deleteDefinition, "/api/udts/{1}", drogon::Delete, drogon::Options);
    ADD_METHOD_TO(UdtController::getInstancesByType, "/api/udts/{1}/instances", drogon::Get, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getDefinitions(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getDefinition(const drogon::HttpRequestPtr& req, Callback&& callback, std::string name);
    void getInstancesByType(const drogon::HttpRequestPtr& req, Callback&& callback, std::string name);
    void getInstances(const drogon::HttpRequestPtr& req, Callback&& callback);
    // Takes the folder from the `folderPath` query parameter and runs as a read.
    void previewPromotion(const drogon::HttpRequestPtr& req, Callback&& callback);
    void createDefinition(const drogon::HttpRequestPtr& req, Callback&& callback);
    void updateDefinition(const drogon::HttpRequestPtr& req, Callback&& callback, std::string name);
    void deleteDefinition(const drogon::HttpRequestPtr& req, Callback&& callback, std::string name);
    void createInstance(const drogon::HttpRequestPtr& req, Callback&& callback);
    // Takes the instance from the `path` query parameter.
    void deleteInstance(const drogon::HttpRequestPtr& req, Callback&& callback);
    void renameInstance(const drogon::HttpRequestPtr& req, Callback&& callback);
    void updateOverrides(const drogon::HttpRequestPtr& req, Callback&& callback);
    void promoteFolder(const drogon::HttpRequestPtr& req, Callback&& callback);

    // Has an empty body: handlers get the UDT manager from the tag API context on each request, so
    // nothing is stored here.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
