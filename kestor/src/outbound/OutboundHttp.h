#pragma once
// The one guarded sender for HTTP requests made on behalf of project content
// (scripts, alarm webhooks): destination checks on every hop and socket,
// secret placeholders, size and time limits, one log line and one audit
// record per call. Failures are answers, never exceptions.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "outbound/OutboundPolicy.h"

namespace ostrel::security {
class ISecretStore;
class AuditLogger;
}  // namespace ostrel::security

namespace ostrel::api {

struct OutboundRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::int32_t bodyKind = 0;  // 1: JSON text
    std::optional<std::pair<std::string, std::string>> basicAuth;
    std::int32_t timeoutMs = 0;
    bool verifyTls = true;
    std::string caller;
    std::string auditUser = "system";
    std::string auditRole = "Gateway";
};

struct OutboundResponse {
    bool ok = false;
    std::string errorCode;
    std::string errorMessage;
    std::int32_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::int32_t redirects = 0;
    std::int64_t elapsedMs = 0;
    std::string host;
};

class OutboundHttp {
public:
    explicit OutboundHttp(const OutboundPolicy& policy);
    OutboundHttp(const OutboundHttp&) = delete;
    OutboundHttp& operator=(const OutboundHttp&) = delete;

    void setSecretStore(const security::ISecretStore* store) { secretStore_ = store; }
    void setAuditLogger(security::AuditLogger* audit) { audit_ = audit; }

    void setPolicy(const OutboundPolicy& policy);
    OutboundPolicy currentPolicy() const;

    // `cancel` (may be null), once set, ends this call as the sender's stop would.
    OutboundResponse send(const OutboundRequest& request, const std::atomic<bool>* cancel = nullptr);
    void stop();

    // Applies the project file's section when it changed since the last apply.
    static bool reloadIfChanged(const nlohmann::json& section);

    // Extra trust anchors (a PEM file) for the server certificate check; tests use it.
    static void setTrustFile(std::string path);

private:
    OutboundResponse sendWith(const OutboundPolicy& policy, const OutboundRequest& request,
                              const std::atomic<bool>* cancel) const;

    mutable std::mutex mutex_;
    std::shared_ptr<const OutboundPolicy> policy_;
    const security::ISecretStore* secretStore_ = nullptr;
    security::AuditLogger* audit_ = nullptr;
    std::atomic<bool> stopped_{false};
    std::atomic<std::int32_t> inFlight_{0};
};

}  // namespace ostrel::api
