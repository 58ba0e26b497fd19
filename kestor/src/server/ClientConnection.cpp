#include "server/ClientConnection.h"

#include <drogon/HttpRequest.h>

#include "server/TlsFrontEnd.h"

namespace ostrel::api {

namespace {

bool relayed(const std::shared_ptr<drogon::HttpRequest>& req) {
    const auto backend = tlsBackendPort();
    return backend != 0 && req->localAddr().toPort() == backend && req->localAddr().toIp() == "127.0.0.1";
}

}  // namespace

bool requestIsOverTls(const std::shared_ptr<drogon::HttpRequest>& req) {
    return req->isOnSecureConnection() || relayed(req);
}

std::string clientAddress(const std::shared_ptr<drogon::HttpRequest>& req) {
    if (relayed(req)) {
        if (auto client = relayedClientAddress(req->peerAddr().toPort())) return *client;
    }
    return req->peerAddr().toIp();
}

}  // namespace ostrel::api
