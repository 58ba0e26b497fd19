#pragma once
// Node paths: "/"-separated names (browse name or display name per segment) walked from a
// start node. There is no textual node-id syntax.

#include <optional>
#include <string>

#include "opcua/UaTypes.h"

namespace ostrel::opcua {

class UaClient;

// The node the path names below `start`, or nothing when a segment matches no child or the
// path has no segment. Throws UaError when a service answers Bad.
std::optional<NodeId> resolveBrowsePath(UaClient& client, const UA_NodeId& start, const std::string& path);

}  // namespace ostrel::opcua
