#pragma once
// One-time codes (HOTP and TOTP: 6 digits, 30-second steps, HMAC-SHA-1) and
// the single-use recovery codes of two-step sign-in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::security {

enum class TotpAlgorithm : std::int32_t { sha1 = 0, sha256 = 1, sha512 = 2 };

namespace Totp {

inline constexpr int kDigits = 6;
inline constexpr int kPeriodSeconds = 30;

// 20 random bytes; throws "[Totp] failed to generate a random secret".
std::string generateSecret();

// RFC 4648 Base32, upper case, no padding.
std::string base32Encode(std::string_view bytes);
// Lenient: any case, spaces and dashes anywhere, trailing "=" padding.
std::optional<std::string> base32Decode(std::string_view text);

// RFC 4226 value of the counter; throws "[Totp] HMAC failed".
std::uint32_t hotp(std::string_view key, std::uint64_t counter, int digits, TotpAlgorithm algorithm);

// Decimal, left-padded with "0" to the width.
std::string formatCode(std::uint32_t value, int width);

// The 6 digits of a typed code (spaces removed), or nothing.
std::optional<std::string> normalizeCode(std::string_view code);

// The step (previous, current or next window) whose code matches and that is
// later than `lastStep`; nothing otherwise.
std::optional<std::uint64_t> verify(std::string_view key, std::string_view code, std::int64_t unixSeconds,
                                    std::uint64_t lastStep);

// RFC 3986 escaping of everything but letters, digits and "-._~".
std::string percentEncode(std::string_view text);

// otpauth://totp/<issuer>:<account>?secret=...&issuer=...&algorithm=SHA1&digits=6&period=30
std::string provisioningUri(std::string_view issuer, std::string_view accountName, std::string_view base32Secret);

// "xxxxx-xxxxx" from the 32-symbol alphabet; throws
// "[Totp] failed to generate a recovery code".
std::string generateRecoveryCode();
// The 10 symbols of a typed recovery code, or nothing.
std::optional<std::string> normalizeRecoveryCode(std::string_view code);

}  // namespace Totp
}  // namespace ostrel::security
