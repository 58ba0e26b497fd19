/*
 * Supplies the fallbacks for drivers without browsing, tag lists or unasked events: the root level
 * is built from listTags and deeper levels are empty.
 */
#include "drivers/IDriver.h"

namespace ostrel::drivers {

std::string IDriver::canonicalAddress(const std::string& address) const { return address; }

std::vector<std::string> IDriver::listTags(int) { return {}; }

std::vector<BrowseNode> IDriver::browseRoot(int timeoutMs) {
    std::vector<BrowseNode> nodes;
    // Each entry becomes a leaf with an empty data type.
    for (auto& entry : listTags(timeoutMs)) nodes.push_back({std::move(entry), {}, false});
    return nodes;
}

std::vector<BrowseNode> IDriver::browseLevel(const std::string& path, int timeoutMs) {
    if (path.empty()) return browseRoot(timeoutMs);
    return {};
}

std::vector<AsyncEvent> IDriver::pollAsyncEvents(int) { return {}; }

}  // namespace ostrel::drivers
