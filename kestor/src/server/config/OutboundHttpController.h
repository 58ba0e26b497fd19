/*
 * Declares the two HTTP handlers for one path and the static wiring they depend on. Wiring is
 * static because the handlers read shared state, not members of the controller object.
 */
#pragma once

#include <functional>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}
namespace ostrel::security {
class ISecretStore;
}

namespace ostrel::api {

class OutboundHttp;

// Reads and replaces the project's outboundHttp settings; secret values go to
// the secret store and never come back.
class OutboundHttpController : public drogon::HttpController<OutboundHttpController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(OutboundHttpController::getConfig, "/api/config/outbound-http", drogon::Get, drogon::Options);
    ADD_METHOD_TO(OutboundHttpController::putConfig, "/api/config/outbound-http", drogon::Put, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putConfig(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    // Replaces the store given by wire, even with null; the pointer is borrowed and must outlive
    // the requests that use it.
    static void setSecretStore(security::ISecretStore* store);
    static void setOutboundHttp(OutboundHttp* sender);
};

}  // namespace ostrel::api
