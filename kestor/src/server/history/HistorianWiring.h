#pragma once
// The collaborators of the historian routes, set once while the controllers
// are wired and before requests are served.

#include <string>

namespace ostrel::historian {
class Historian;
}
namespace ostrel::security {
class AuditLogger;
class ISecretStore;
}  // namespace ostrel::security

namespace ostrel::api {

class ITokenVerifier;

struct HistorianWiring {
    historian::Historian* historian = nullptr;
    const ITokenVerifier* auth = nullptr;
    security::AuditLogger* auditLogger = nullptr;
    security::ISecretStore* secretStore = nullptr;
    std::string configPath;
};

const HistorianWiring& historianWiring();
void setHistorianWiring(HistorianWiring wiring);

}  // namespace ostrel::api
