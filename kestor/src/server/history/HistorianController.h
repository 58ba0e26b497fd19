/*
 * Binds the history read and the historian connection paths to the methods of one Drogon
 * controller. A handler answers by calling the callback it is given, not by returning a value, and
 * the `{1}` segment of a path arrives as its trailing name string. `wire` is static, so it sets
 * collaborators for the class as a whole and needs no controller instance.
 */
#pragma once

#include <functional>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// History reads and the historian connection routes.
class HistorianController : public drogon::HttpController<HistorianController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(HistorianController::getHistory, "/api/history", drogon::Get, drogon::Options);
    ADD_METHOD_TO(HistorianController::getConnections, "/api/config/historian/connections", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(HistorianController::postConnection, "/api/config/historian/connections", drogon::Post,
                  drogon::Options);
    // GET has no route that ends in a bare connection name, so this fixed segment does not compete
    // with a name for that method.
    ADD_METHOD_TO(HistorianController::getConnectionStatus, "/api/config/historian/connections/status", drogon::Get,
                  drogon::Options);
    // OPTIONS is listed beside the main method, so the handler is entered for preflight requests
    // too.
    ADD_METHOD_TO(HistorianController::getConnectionSchema, "/api/config/historian/connections/{1}/schema",
                  drogon::Get, drogon::Options);
    ADD_METHOD_TO(HistorianController::deleteConnection, "/api/config/historian/connections/{1}", drogon::Delete,
                  drogon::Options);
    ADD_METHOD_TO(HistorianController::putConnection, "/api/config/historian/connections/{1}", drogon::Put,
                  drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getHistory(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getConnections(const drogon::HttpRequestPtr& req, Callback&& callback);
    void postConnection(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putConnection(const drogon::HttpRequestPtr& req, Callback&& callback, std::string name);
    void deleteConnection(const drogon::HttpRequestPtr& req, Callback&& callback, std::string name);
    void getConnectionStatus(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getConnectionSchema(const drogon::HttpRequestPtr& req, Callback&& callback, std::string name);

    // Static because Drogon builds the controller itself, which leaves no constructor call to pass
    // collaborators through.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
