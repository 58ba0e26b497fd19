#pragma once

#include <string_view>

#include "security/AuditChain.h"

namespace ostrel::security::TamperEvidentAuditLog {

// Critical log lines for a chain that failed verification; nothing for a
// clean one. `phase` is "boot", "on-demand" or "manual". Never throws.
void reportVerification(const ChainVerification& verification, std::string_view phase);

}  // namespace ostrel::security::TamperEvidentAuditLog
