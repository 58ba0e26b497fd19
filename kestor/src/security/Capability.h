#pragma once
// Names of the rights that roles grant, as written in files, tokens and API
// payloads.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "security/ITokenVerifier.h"

namespace ostrel::security {

using api::Capability;
using api::TokenClaims;

// Ordered by number, so walking a set lists capabilities in numeric order.
using CapabilitySet = std::set<Capability>;

// The name of a capability; empty for a number outside 0-14.
std::string capabilityToString(Capability capability);

// Exact, case-sensitive match with the fifteen names; "GatewayConfig" is the
// older name of KestorConfig.
std::optional<Capability> capabilityFromString(std::string_view name);

// All fifteen capabilities in numeric order.
const std::vector<Capability>& allCapabilities();

}  // namespace ostrel::security
