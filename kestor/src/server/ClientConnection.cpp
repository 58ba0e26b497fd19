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
    return req->isOnSecureConnection() || originOf(req) == RelayOrigin::Relayed;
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
    switch (originOf(req)) {
    case RelayOrigin::Direct:
        return req->peerAddr().toIp();
    case RelayOrigin::Relayed:
    case RelayOrigin::RelayedPlain:
        if (auto client = tls::relayedClientAddress(req->peerAddr().toIp(), req->peerAddr().toPort())) return *client;
        break;
    case RelayOrigin::Unverified:
        break;
    }
    // Never the loopback address the relay connects from.
    return tls::kUnverifiedRelayAddress;
}

}  // namespace ostrel::api
