/*
 * Walks a slash-separated path downwards: each segment takes one browse of the current node, and
 * the first child whose browse or display name equals the segment becomes the next node.
 */
#include "opcua/BrowsePath.h"

#include "opcua/UaClient.h"

namespace ostrel::opcua {

std::optional<NodeId> resolveBrowsePath(UaClient& client, const UA_NodeId& start, const std::string& path) {
    NodeId current(start);
    bool any = false;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const auto slash = path.find('/', pos);
        const std::string segment = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        // After the last segment this is one past the size, which ends the loop: "a/b" gives 0, 2,
        // then 4.
        pos = slash == std::string::npos ? path.size() + 1 : slash + 1;
        // Thus "/a//b/" walks like "a/b".
        if (segment.empty()) continue;
        any = true;
        std::optional<NodeId> match;
        for (auto& ref : client.browseChildren(*current)) {
            // A non-zero index means the node lives on another server.
            if (ref->nodeId.serverIndex != 0) continue;
            // The reference already carries both names; reading them again per child would
            // cost two round trips for every sibling examined.
            if (toStdString(ref->browseName.name) == segment || toStdString(ref->displayName.text) == segment) {
                match.emplace(ref->nodeId.nodeId);
                break;
            }
        }
        if (!match) return std::nullopt;
        current = std::move(*match);
    }
    if (!any) return std::nullopt;
    return current;
}

}  // namespace ostrel::opcua
