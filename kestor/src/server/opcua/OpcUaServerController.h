/*
 * Declares the drogon controller that maps the OPC UA server's administration paths to handler
 * methods. drogon constructs it, so dependencies are supplied through the static wire function,
 * which has to run before requests can be served properly.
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

// The gateway's own OPC UA server: its settings (which restart it), its status,
// and the client certificates it quarantined.
class OpcUaServerController : public drogon::HttpController<OpcUaServerController> {
public:
    // Each path also accepts Options, so the handlers see preflight requests as well as the verb
    // they are named for.
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(OpcUaServerController::getConfig, "/api/config/opcua-server", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OpcUaServerController::putConfig, "/api/config/opcua-server", drogon::Put, drogon::Options);
    ADD_METHOD_TO(OpcUaServerController::getStatus, "/api/opcua-server/status", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OpcUaServerController::listClientCertificates, "/api/opcua-server/client-certificates", drogon::Get,
                  drogon::Options);
    // drogon passes the {1} path segment as the argument after the callback: a POST to
    // /api/opcua-server/client-certificates/ab12/accept arrives with fingerprint "ab12". Adding a
    // placeholder means adding a handler parameter too.
    ADD_METHOD_TO(OpcUaServerController::acceptClientCertificate,
                  "/api/opcua-server/client-certificates/{1}/accept", drogon::Post, drogon::Options);
    ADD_METHOD_TO(OpcUaServerController::rejectClientCertificate,
                  "/api/opcua-server/client-certificates/{1}/reject", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getStatus(const drogon::HttpRequestPtr& req, Callback&& callback);
    void listClientCertificates(const drogon::HttpRequestPtr& req, Callback&& callback);
    void acceptClientCertificate(const drogon::HttpRequestPtr& req, Callback&& callback,
                                 const std::string& fingerprint);
    void rejectClientCertificate(const drogon::HttpRequestPtr& req, Callback&& callback,
                                 const std::string& fingerprint);

    // Static because the settings belong to all requests, not to one controller object.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
