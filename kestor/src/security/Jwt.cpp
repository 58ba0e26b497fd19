/*
 * Builds and checks compact JSON Web Tokens with OpenSSL's EVP interface. decode only splits and
 * parses, so nothing in a DecodedToken may be relied on until verifyHs256 or verifyRs256 has
 * returned for it without throwing. Both checks run over signingInput, the text as received,
 * because writing the JSON out again could change its bytes. What the claims say, such as an
 * expiry time, is left to the caller.
 */
#include "security/Jwt.h"

#include <array>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "platform/BoundedJson.h"

namespace ostrel::security::jwt {

using json = nlohmann::json;

namespace {

// The index is the six-bit value, and sextet is the inverse; the two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// 'a' gives 26 and '0' gives 52. Standard base64's '+' and '/' give -1, as does a '=' left inside
// the text.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Returns the 32 raw digest bytes, not hex.
std::string hmacSha256(std::string_view key, std::string_view data) {
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
    if (!mac) throw JwtError("HMAC is not available");
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
    // A writable array because the parameter constructor takes a non-const pointer. It must live
    // until EVP_MAC_init has read it; the length 0 passed with it means that the string is
    // measured.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    // An empty key is refused by the provider; the gateway never signs with one.
    if (!ctx ||
        EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out, &len, sizeof out) != 1)
        throw JwtError("HMAC-SHA256 failed");
    return {reinterpret_cast<const char*>(out), len};
}

// The name comes from a header not yet verified, so callers compare it with the one algorithm they
// accept and do not use it to choose a check.
std::string algorithmOf(const DecodedToken& token) {
    auto it = token.header.find("alg");
    if (it == token.header.end() || !it->is_string()) throw JwtError("the token header names no algorithm");
    return it->get<std::string>();
}

// Read before the signature is checked: bounded in depth, so a forged token
// cannot make the parser build a huge tree.
json parseObject(const std::string& text, const char* part) {
    json j = platform::parseBoundedJson(text);
    if (j.is_discarded() || !j.is_object()) throw JwtError(std::string("the token ") + part + " is not a JSON object");
    return j;
}

}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
    std::string out;
    // The exact unpadded length: 1 byte needs 2 characters, 2 need 3, 3 need 4, and a 32-byte
    // digest needs 43.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte yields two characters and two yield three, with the missing low bits as
    // zero. "f" (0x66) splits into 25 and 32, giving "Zg".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (rest == 2) out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string base64UrlDecode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // A single leftover character carries six bits, too few for a byte, so no encoder produces
    // this length.
    if (text.size() % 4 == 1) throw JwtError("invalid base64url length");
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = sextet(c);
        if (v < 0) throw JwtError("invalid base64url character");
        // Old bits shifted off the top have already been emitted. For "Zg", 25 then 32 make 1632
        // with 12 bits held; shifting right by 4 gives 102, which is "f", and the last 4 bits are
        // not emitted.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

DecodedToken decode(std::string_view token) {
    const auto first = token.find('.');
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    // Exactly two dots are accepted. An empty signature part passes here and is left for the
    // verify functions to refuse.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        throw JwtError("invalid token format: expected three parts");
    DecodedToken out;
    out.header = parseObject(base64UrlDecode(token.substr(0, first)), "header");
    out.payload = parseObject(base64UrlDecode(token.substr(first + 1, second - first - 1)), "payload");
    out.signingInput = std::string(token.substr(0, second));
    out.signature = base64UrlDecode(token.substr(second + 1));
    return out;
}

std::string signHs256(const json& payload, std::string_view secret) {
    // Encoded once, on the first call; initialising a local static is thread-safe.
    static const std::string header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    const std::string input = header + "." + base64UrlEncode(payload.dump());
    return input + "." + base64UrlEncode(hmacSha256(secret, input));
}

void verifyHs256(const DecodedToken& token, std::string_view secret) {
    const std::string alg = algorithmOf(token);
    // Checked before any cryptography, so a token naming "none" or "RS256" is refused whatever its
    // signature holds.
    if (alg != "HS256") throw JwtError("token algorithm '" + alg + "' is not HS256");
    const std::string expected = hmacSha256(secret, token.signingInput);
    // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides. It takes constant time, so timing does not reveal how many leading bytes matched.
    if (expected.size() != token.signature.size() ||
        CRYPTO_memcmp(expected.data(), token.signature.data(), expected.size()) != 0)
        throw JwtError("invalid signature");
}

void verifyRs256(const DecodedToken& token, std::string_view modulusB64Url, std::string_view exponentB64Url) {
    const std::string alg = algorithmOf(token);
    if (alg != "RS256") throw JwtError("token algorithm '" + alg + "' is not RS256");
    const std::string n = base64UrlDecode(modulusB64Url);
    const std::string e = base64UrlDecode(exponentB64Url);
    if (n.empty() || e.empty()) throw JwtError("the signing key has no modulus or exponent");

    using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    // BN_bin2bn reads the bytes as big-endian, which is the order a JWK uses.
    BnPtr bnN(BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr),
              &BN_free);
    BnPtr bnE(BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr),
              &BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
    if (!bnN || !bnE || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bnN.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bnE.get()) != 1)
        throw JwtError("the signing key could not be built");
    // The builder refers to bnN and bnE until this call copies them, so both must still be alive
    // here.
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                   &OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> kctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                     &EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!params || !kctx || EVP_PKEY_fromdata_init(kctx.get()) != 1 ||
        EVP_PKEY_fromdata(kctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        throw JwtError("the signing key could not be built");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, &EVP_PKEY_free);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // With an RSA key the default padding is PKCS#1 v1.5, the one RS256 calls for, so none is set.
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        throw JwtError("signature check could not start");
    const int ok = EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(token.signature.data()),
                                    token.signature.size(),
                                    reinterpret_cast<const unsigned char*>(token.signingInput.data()),
                                    token.signingInput.size());
    // A mismatch returns 0 and other errors may be negative, so only 1 counts as verified; a plain
    // non-zero test would accept errors.
    if (ok != 1) throw JwtError("invalid signature");
}

}  // namespace ostrel::security::jwt
