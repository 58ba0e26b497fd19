#pragma once
// What the OPC UA server's administration routes do once the caller holds the
// route's capability: settings (which restart the server), status, and the
// client certificates the server quarantined.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "security/ITokenVerifier.h"

namespace drogon {
class HttpRequest;
class HttpResponse;
}  // namespace drogon
namespace ostrel::opcua_server {
class OpcUaServerEngine;
}
namespace ostrel::security {
class AuditLogger;
}

namespace ostrel::api {

struct OpcUaServerRouteContext {
    opcua_server::OpcUaServerEngine* engine = nullptr;  // may be absent
    security::AuditLogger* auditLogger = nullptr;       // may be absent
    std::string configPath;
};

using OpcUaRouteCallback = std::function<void(const std::shared_ptr<drogon::HttpResponse>&)>;

// `route` is the handler's name ("getConfig", "putConfig", "getStatus",
// "listClientCertificates", "acceptClientCertificate", "rejectClientCertificate");
// `fingerprint` is the path parameter of the last two. Never throws.
void handleOpcUaServerRoute(const OpcUaServerRouteContext& context, const std::shared_ptr<drogon::HttpRequest>& req,
                            const TokenClaims& claims, std::string_view route, const std::string& fingerprint,
                            OpcUaRouteCallback&& callback);

}  // namespace ostrel::api
