#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <open62541/types.h>

#include "opcua/UaTypes.h"

namespace ostrel::opcua {
class UaClientConfig;
}

namespace ostrel::drivers {

using EndpointList = std::vector<opcua::Owned<UA_EndpointDescription, UA_TYPES_ENDPOINTDESCRIPTION>>;

// The server's endpoint descriptions, asked by a throw-away client over a channel of its own,
// as the library's blocking discovery would, but driven in slices of at most 50 ms, between
// which `stopped` is asked: a server that never answers the connect holds no stop for the
// time-out. Nothing when stopped; throws opcua::UaError when the server cannot be asked or
// does not answer within timeoutMs.
std::optional<EndpointList> discoverEndpoints(opcua::UaClientConfig& config, const std::string& url,
                                              std::int32_t timeoutMs, const std::function<bool()>& stopped);

}  // namespace ostrel::drivers
