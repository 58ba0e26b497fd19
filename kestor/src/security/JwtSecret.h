#pragma once
// Which secret signs the access tokens: the stored one, unless the
// environment's override is long enough.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::security {

inline constexpr std::size_t kMinJwtSecretBytes = 32;

// No value for 32 bytes or more; else the reason the secret is refused.
std::optional<std::string> validateJwtSecret(std::string_view secret);

// The override when it is acceptable, else the stored secret; `reason`
// (may be null) receives why an override was refused.
std::string chooseJwtSecret(const std::optional<std::string>& override, const std::string& stored,
                            std::string* reason = nullptr);

}  // namespace ostrel::security

namespace ostrel::security {

// The start-up's choice from the value of OSTREL_JWT_SECRET (null or empty =
// unset), logging a refused override at error level and a used one at info.
std::string selectSigningSecret(const char* environmentValue, const std::string& stored);

}  // namespace ostrel::security
