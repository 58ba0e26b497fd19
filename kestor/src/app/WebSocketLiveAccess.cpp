#include "app/WebSocketLiveAccess.h"

#include <utility>

#include "websocket/WebSocketServer.h"

namespace ostrel::app {

void WebSocketLiveAccess::reloadPolicy(const nlohmann::json& document) {
    server_.reloadPolicy(document);
}

int WebSocketLiveAccess::dropDisallowedAnonymousSubscriptions() {
    return server_.dropDisallowedAnonymousSubscriptions();
}

void WebSocketLiveAccess::broadcastReloadClient() {
    server_.broadcastReloadClient();
}

int WebSocketLiveAccess::closePlainHttpSockets() {
    return server_.closePlainHttpSockets();
}

void WebSocketLiveAccess::setAllowedOrigins(std::vector<std::string> origins) {
    server_.setAllowedOrigins(std::move(origins));
}

api::OriginCheckMode WebSocketLiveAccess::setOriginCheckMode(api::OriginCheckMode mode) {
    return server_.setOriginCheckMode(mode);
}

std::vector<api::OriginWarning> WebSocketLiveAccess::originWarnings() const {
    return server_.originWarnings();
}

}  // namespace ostrel::app
