/*
 * Picks the token signing secret: a set environment value passes through a length check and
 * replaces the stored secret only if it succeeds. The stored secret is returned without that
 * check.
 */
#include "security/JwtSecret.h"

namespace ostrel::security {

std::optional<std::string> validateJwtSecret(std::string_view secret) {
    // Only the byte count is judged: 31 is refused and 32 accepted.
    if (secret.size() >= kMinJwtSecretBytes) return std::nullopt;
    return "the JWT signing secret is " + std::to_string(secret.size()) + " bytes; at least " +
           std::to_string(kMinJwtSecretBytes) + " are required";
}

std::string chooseJwtSecret(const std::optional<std::string>& override, const std::string& stored,
                            std::string* reason) {
    if (!override) return stored;
    if (auto message = validateJwtSecret(*override)) {
        if (reason) *reason = *message;
        return stored;
    }
    return *override;
}

}  // namespace ostrel::security

#include <spdlog/spdlog.h>

namespace ostrel::security {

std::string selectSigningSecret(const char* environmentValue, const std::string& stored) {
    // The null test must come first, as the second test reads the first character.
    if (!environmentValue || !*environmentValue) return stored;
    std::string reason;
    std::string chosen = chooseJwtSecret(std::string(environmentValue), stored, &reason);
    // An empty reason means that the override was used; this works because validateJwtSecret's
    // refusal text is not empty.
    if (!reason.empty())
        spdlog::error(
            "[Kestor] OSTREL_JWT_SECRET is being IGNORED: {}. Using the generated secret stored in the data "
            "directory; sessions signed with the override are not accepted. Use at least {} random bytes (`openssl "
            "rand -hex 32`) or unset it.",
            reason, kMinJwtSecretBytes);
    else
        spdlog::info("[AuthManager] Using JWT secret from OSTREL_JWT_SECRET environment variable.");
    return chosen;
}

}  // namespace ostrel::security
