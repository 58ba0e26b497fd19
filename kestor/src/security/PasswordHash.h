#pragma once
// The stored password form: 32 hex digits of salt, ":", 64 hex digits of
// PBKDF2-HMAC-SHA-256 (100,000 iterations, 32 bytes) over the password's
// bytes exactly as given. 97 characters, all lower-case.

#include <string>
#include <string_view>

namespace ostrel::security {

inline constexpr int kPbkdf2Iterations = 100'000;
inline constexpr std::size_t kDerivedKeyBytes = 32;

// Two lower-case hex digits per byte.
std::string hexEncode(std::string_view bytes);

// Pairs of characters read with strtoul base 16 and truncated to a byte; no
// validation, a trailing odd character is ignored. Only for stored forms.
std::string hexDecode(std::string_view hex);

// 32 bytes of PBKDF2-HMAC-SHA-256; throws std::runtime_error
// "[AuthManager] PBKDF2 hashing failed".
std::string pbkdf2Sha256(std::string_view password, std::string_view salt);

// A new stored form with a fresh salt. Throws std::runtime_error when the
// random generator or the derivation fails.
std::string hashPassword(std::string_view password);

// Checks a password against a stored form in constant time. A form without
// ":" logs a warning and answers false.
bool verifyPasswordHash(std::string_view password, std::string_view stored);

// True for text of the stored form above (lower-case hex, ":" after the salt).
bool isStoredPasswordForm(std::string_view stored);

// Constant-time equality; texts of different length are unequal.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace ostrel::security
