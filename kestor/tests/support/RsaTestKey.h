/*
 * Generates a fresh 2048-bit key per object and offers its two sides: the public numbers as a JWK
 * for whoever verifies, and signatures made with the private half. Tokens verify against jwk() of
 * the same object only, so a test has to publish that JWK under the `kid` its token header names.
 */
#pragma once
// An RSA key made for a test, with its JWK members and RS256 signing, to play
// an identity provider.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/auth/OidcCrypto.h"

namespace ostrel::test {

class RsaTestKey {
public:
    RsaTestKey() : key_(EVP_RSA_gen(2048)) {
        // A throw here skips the destructor, and there is no key to free yet.
        if (!key_) throw std::runtime_error("EVP_RSA_gen failed");
    }
    ~RsaTestKey() { EVP_PKEY_free(key_); }
    RsaTestKey(const RsaTestKey&) = delete;
    RsaTestKey& operator=(const RsaTestKey&) = delete;

    std::string modulus() const { return member(OSSL_PKEY_PARAM_RSA_N); }
    std::string exponent() const { return member(OSSL_PKEY_PARAM_RSA_E); }

    nlohmann::json jwk(const std::string& kid) const {
        return {{"kty", "RSA"}, {"kid", kid}, {"use", "sig"}, {"alg", "RS256"}, {"n", modulus()}, {"e", exponent()}};
    }

    std::string sign(const std::string& input) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t len = 0;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_);
        // Without a buffer this call only reports the size needed; the second one signs and sets
        // `len` to the bytes written, 256 for this key size.
        EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
        std::string sig(len, '\0');
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        EVP_MD_CTX_free(ctx);
        sig.resize(len);
        return sig;
    }

    // header.payload.signature, signed RS256 whatever the header says.
    std::string token(const nlohmann::json& header, const nlohmann::json& payload) const {
        const std::string input =
            api::base64UrlEncode(header.dump()) + "." + api::base64UrlEncode(payload.dump());
        return input + "." + api::base64UrlEncode(sign(input));
    }

private:
    std::string member(const char* name) const {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(key_, name, &bn);
        // Sized to the number's own length, so no leading zero bytes appear, as a JWK wants:
        // exponent 65537 becomes 01 00 01 and encodes to AQAB.
        std::vector<unsigned char> bytes(BN_num_bytes(bn));
        BN_bn2bin(bn, bytes.data());
        BN_free(bn);
        return api::base64UrlEncode(std::string(bytes.begin(), bytes.end()));
    }

    EVP_PKEY* key_;
};

}  // namespace ostrel::test
