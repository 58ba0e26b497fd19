#pragma once
// Settings of the gateway itself: its name, HTTPS port and historian
// retention and flush interval, the defaults device connections inherit, and
// the OPC UA client defaults. Reads answer with the settings in force; writes
// change only the keys sent, after the whole body is checked.

#include <string>

#include "configapi/ConfigApiContext.h"

namespace ostrel::configapi {

// Each gives the first problem of a body, or "".
std::string validateKestorSettings(const nlohmann::json& body);
std::string validateDeviceSettings(const nlohmann::json& body);
std::string validateOpcUaClientSettings(const nlohmann::json& body);
// "" when the key is absent or null or a whole number from 1 to `maximum`.
std::string checkWholeNumberSetting(const nlohmann::json& body, const char* key, std::int64_t maximum);

ConfigReply readKestorConfig(const ConfigApiContext& ctx);
ConfigReply writeKestorConfig(const ConfigApiContext& ctx, const std::optional<nlohmann::json>& body);
ConfigReply writeDeviceSettings(const ConfigApiContext& ctx, const std::optional<nlohmann::json>& body);
ConfigReply readOpcUaConfig(const ConfigApiContext& ctx);
ConfigReply writeOpcUaConfig(const ConfigApiContext& ctx, const std::optional<nlohmann::json>& body);

}  // namespace ostrel::configapi
