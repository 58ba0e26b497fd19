#pragma once
// Encodings and RSA pieces of single sign-on: URL and base64url encodings,
// random tokens, the PKCE challenge, JWK-to-PEM and RS256 verification.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::api {

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string urlEncode(std::string_view text);
std::string base64UrlEncode(std::string_view bytes);
// Accepts the URL-safe alphabet with or without "=" padding; nothing for
// any other character or an impossible length.
std::optional<std::string> base64UrlDecode(std::string_view text);

// 32 random bytes as 64 lower-case hex characters. Logs and throws
// "[OidcService] RAND_bytes failed" when the generator fails.
std::string randomToken();

// base64url(SHA-256(verifier)), the S256 code challenge (43 characters).
std::string pkceChallenge(std::string_view verifier);

// The PEM public key of an RSA JWK given by its base64url modulus and
// exponent; the error text says what was wrong.
std::expected<std::string, std::string> rsaPublicKeyPemFromJwk(std::string_view modulus, std::string_view exponent);

// RSASSA-PKCS1-v1_5 with SHA-256 of `signingInput` under the PEM key. The
// error text says why the signature was not accepted.
std::expected<void, std::string> verifyRs256(std::string_view signingInput, std::string_view signature,
                                             const std::string& publicKeyPem);

}  // namespace ostrel::api
