#pragma once
// The device list as clients see it: each connection's status object reduced
// to the members clients rely on, with their defaults.

#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::drivers {
struct DeviceNodeInfo;
}

namespace ostrel::admin {

nlohmann::json deviceEntry(const nlohmann::json& status);
// {"devices": [...]} of the manager's status array (anything else: none).
nlohmann::json deviceListReply(const nlohmann::json& statusArray);
nlohmann::json browseReply(const std::vector<drivers::DeviceNodeInfo>& nodes);

}  // namespace ostrel::admin
