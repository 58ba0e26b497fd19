#include "server/ClientConnection.h"

#include <drogon/HttpRequest.h>

#include "tls/TlsFrontEnd.h"

namespace ostrel::api {

namespace {

using tls::RelayOrigin;

constexpr const char* kClientAddressAttribute = "ostrel.clientAddress";

RelayOrigin originOf(const std::shared_ptr<drogon::HttpRequest>& req) {
    return tls::relayOriginOf(req->localAddr().toPort(), req->peerAddr().toIp(), req->peerAddr().toPort());
}

}  // namespace

bool requestIsOverTls(const std::shared_ptr<drogon::HttpRequest>& req) {
    if (req->isOnSecureConnection()) return true;
    // Only the TLS relay's port can carry a relayed HTTPS request; any other needs no look-up.
    const auto tlsPort = tls::tlsBackendPort();
    return tlsPort != 0 && req->localAddr().toPort() == tlsPort && originOf(req) == RelayOrigin::Relayed;
}

bool requestIsUnverifiedRelay(const std::shared_ptr<drogon::HttpRequest>& req) {
    return originOf(req) == RelayOrigin::Unverified;
}

void pinClientAddress(const std::shared_ptr<drogon::HttpRequest>& req) {
    req->attributes()->insert(kClientAddressAttribute, clientAddress(req));
}

std::string clientAddress(const std::shared_ptr<drogon::HttpRequest>& req) {
    const auto& attributes = req->attributes();
    if (attributes->find(kClientAddressAttribute)) return attributes->get<std::string>(kClientAddressAttribute);
    const auto& peer = req->peerAddr();
    if (!tls::isRelayBackendPort(req->localAddr().toPort())) return peer.toIp();
    // One look-up: a registered connection is relayed and names its client.
    if (auto client = tls::relayedClientAddress(peer.toIp(), peer.toPort())) return *client;
    // Never the loopback address the relay connects from.
    return tls::kUnverifiedRelayAddress;
}

}  // namespace ostrel::api
