#pragma once

#include "configapi/ILiveAccess.h"

namespace ostrel::api {
class WebSocketServer;
}

namespace ostrel::app {

// The WebSocket server's connections as access settings see them.
class WebSocketLiveAccess final : public configapi::ILiveAccess {
public:
    explicit WebSocketLiveAccess(api::WebSocketServer& server) : server_(server) {}

    void reloadPolicy(const nlohmann::json& document) override;
    int dropDisallowedAnonymousSubscriptions() override;
    void broadcastReloadClient() override;
    int closePlainHttpSockets() override;
    void setAllowedOrigins(std::vector<std::string> origins) override;
    api::OriginCheckMode setOriginCheckMode(api::OriginCheckMode mode) override;
    std::vector<api::OriginWarning> originWarnings() const override;

private:
    api::WebSocketServer& server_;
};

}  // namespace ostrel::app
