#pragma once
// Device connections of the project: list, add, edit, remove, and the stored
// connection defaults. Each change is saved first and then applied to the
// running connections, after the config write lock is released.

#include <string>

#include "configapi/ConfigApiContext.h"

namespace ostrel::configapi {

ConfigReply listDevices(const ConfigApiContext& ctx);
ConfigReply createDevice(const ConfigApiContext& ctx, const nlohmann::json& body);
ConfigReply patchDevice(const ConfigApiContext& ctx, const std::string& name, const nlohmann::json& body);
ConfigReply deleteDevice(const ConfigApiContext& ctx, const std::string& name);
ConfigReply readDeviceSettings(const ConfigApiContext& ctx);

}  // namespace ostrel::configapi
