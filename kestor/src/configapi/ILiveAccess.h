#pragma once
// What a change of access settings needs of the client connections already
// open. The WebSocket side implements it and the bootstrap hands it over, so
// the settings logic never drives the WebSocket server itself.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "websocket/OriginRules.h"

namespace ostrel::configapi {

class ILiveAccess {
public:
    virtual ~ILiveAccess() = default;
    // The saved document's tag access policy, allowed origins and subscription cap take effect.
    virtual void reloadPolicy(const nlohmann::json& document) = 0;
    // Ends the subscriptions of callers who have not signed in that the policy no longer allows; how many.
    virtual int dropDisallowedAnonymousSubscriptions() = 0;
    // Asks every open page to load again.
    virtual void broadcastReloadClient() = 0;
    // Closes the connections that did not come over HTTPS; how many.
    virtual int closePlainHttpSockets() = 0;
    virtual void setAllowedOrigins(std::vector<std::string> origins) = 0;
    // Returns the mode that was in force.
    virtual api::OriginCheckMode setOriginCheckMode(api::OriginCheckMode mode) = 0;
    // The origins the check has refused or warned about, newest first.
    virtual std::vector<api::OriginWarning> originWarnings() const = 0;
};

}  // namespace ostrel::configapi
