#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"
#include "server/ITokenVerifier.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// The administration routes of the gateway's own OPC UA server. The routes
// check the caller here and hand the request to the server's handler; while
// no handler is set they answer 503 "OPC UA server not available".
class OpcUaServerController : public drogon::HttpController<OpcUaServerController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(OpcUaServerController::getConfig, "/api/config/opcua-server", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OpcUaServerController::putConfig, "/api/config/opcua-server", drogon::Put, drogon::Options);
    ADD_METHOD_TO(OpcUaServerController::getStatus, "/api/opcua-server/status", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OpcUaServerController::listClientCertificates, "/api/opcua-server/client-certificates", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(OpcUaServerController::acceptClientCertificate, "/api/opcua-server/client-certificates/{1}/accept",
                  drogon::Post, drogon::Options);
    ADD_METHOD_TO(OpcUaServerController::rejectClientCertificate, "/api/opcua-server/client-certificates/{1}/reject",
                  drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;
    // (request, caller, handler name such as "putConfig", fingerprint or "", callback)
    using RouteHandler = std::function<void(const drogon::HttpRequestPtr&, const TokenClaims&, std::string_view,
                                            const std::string&, Callback&&)>;

    void getConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getStatus(const drogon::HttpRequestPtr& req, Callback&& callback);
    void listClientCertificates(const drogon::HttpRequestPtr& req, Callback&& callback);
    void acceptClientCertificate(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& fingerprint);
    void rejectClientCertificate(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& fingerprint);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    static void setRouteHandler(RouteHandler handler);
};

}  // namespace ostrel::api
