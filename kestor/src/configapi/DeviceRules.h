#pragma once
// Rules of device connection entries (deviceConnections[]) as the
// configuration API writes them.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "security/ISecretStore.h"

namespace ostrel::configapi {

// Driver, byte and word order, the integer and text settings of `body`,
// checked and copied one by one into `entry`; the first problem, or nothing.
std::optional<std::string> validateDriverSettings(const nlohmann::json& body, nlohmann::json& entry);

// Merges a submitted security block into the entry; the password goes to
// `store` and the entry keeps a reference. The first problem, or nothing.
std::optional<std::string> applyDeviceSecurity(nlohmann::json& entry, const nlohmann::json& submitted,
                                               security::ISecretStore* store);

// A copy for replies: a stored password shows as the mask, none as "".
nlohmann::json deviceSecurityView(const nlohmann::json& entry);

// "device-<label>-password", made unique among the store's names.
std::string deviceSecretName(const std::string& deviceName, const security::ISecretStore* store);

bool isOpcUaDevice(std::string_view driver, std::string_view endpoint);
bool isOpcUaEntry(const nlohmann::json& entry);
// A non-null security block sent for a device that does not use one.
bool ignoresSecurityBlock(const nlohmann::json& entry, const nlohmann::json& security);
// The secret named by the entry's security.password reference, if any.
std::optional<std::string> storedPasswordSecretName(const nlohmann::json& entry);
// The same for the first entry of that exact name in deviceConnections.
std::optional<std::string> devicePasswordSecretName(const nlohmann::json& deviceConnections, const std::string& name);

}  // namespace ostrel::configapi
