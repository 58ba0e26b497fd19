#pragma once
// The project's `outboundHttp` section: reading, writing and installing it in
// the running sender.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "outbound/OutboundPolicy.h"

namespace ostrel::api {

class OutboundHttp;

std::optional<OutboundPolicy> parseOutboundHttpSettings(const nlohmann::json& section, std::string* error);
nlohmann::json outboundHttpSettingsToJson(const OutboundPolicy& policy);
// The error text when the section is invalid.
std::optional<std::string> checkOutboundHttpSettings(const nlohmann::json& section);

// The sender that applies and reloads reach; null before start-up and after teardown.
void registerOutboundHttp(OutboundHttp* sender);
OutboundHttp* registeredOutboundHttp();

// Installs the section's policy, or the deny-all policy when it is invalid.
// True when valid settings were applied.
bool applyOutboundHttpSettings(const nlohmann::json& section);
// Applies the section only when its text differs from the last one applied.
bool reloadOutboundHttpIfChanged(const nlohmann::json& section);

}  // namespace ostrel::api
