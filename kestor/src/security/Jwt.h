#pragma once
// JSON Web Tokens in compact form: HS256 signing and checking for the
// gateway's access tokens, RS256 checking for identity-provider ID tokens.

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel::security::jwt {

// Every refusal of a token, with a short reason.
struct JwtError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string base64UrlEncode(std::string_view bytes);
// Unpadded or padded base64url; throws JwtError on any other character.
std::string base64UrlDecode(std::string_view text);

struct DecodedToken {
    nlohmann::json header;
    nlohmann::json payload;
    std::string signingInput;  // "<header>.<payload>" as received
    std::string signature;     // raw bytes
};

// Splits and parses a compact token; throws JwtError when it is not three
// base64url parts of which the first two are JSON objects.
DecodedToken decode(std::string_view token);

// {"alg":"HS256","typ":"JWT"} + payload, signed with HMAC-SHA-256 under the
// secret's bytes.
std::string signHs256(const nlohmann::json& payload, std::string_view secret);

// Throws JwtError unless "alg" is "HS256" and the signature matches.
void verifyHs256(const DecodedToken& token, std::string_view secret);

// Throws JwtError unless "alg" is "RS256" and the signature verifies under
// the RSA key of the base64url modulus and exponent (a JWK's "n" and "e").
void verifyRs256(const DecodedToken& token, std::string_view modulusB64Url, std::string_view exponentB64Url);

}  // namespace ostrel::security::jwt
