#pragma once
// The device list as clients see it: each connection's status object reduced
// to the members clients rely on, with their defaults.

#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::drivers {
struct DeviceNodeInfo;
}

namespace ostrel::admin {

// Members keep the order of the status object.
nlohmann::ordered_json deviceEntry(const nlohmann::ordered_json& status);
// {"devices": [...]} of the manager's status array (anything else: none).
nlohmann::ordered_json deviceListReply(const nlohmann::ordered_json& statusArray);
nlohmann::json browseReply(const std::vector<drivers::DeviceNodeInfo>& nodes);

}  // namespace ostrel::admin
