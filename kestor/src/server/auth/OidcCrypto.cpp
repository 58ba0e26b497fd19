/*
 * Supplies the encoding, random and RSA helpers of sign-on on top of OpenSSL and the gateway's own
 * security code. For RS256, rsaPublicKeyPemFromJwk turns a key's modulus and exponent into PEM
 * text, and verifyRs256 checks a signature against such a PEM. Both report failure through
 * std::expected, whereas randomToken throws when it gets no random bytes.
 */
#include "server/auth/OidcCrypto.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <spdlog/spdlog.h>

#include "security/CryptoUtils.h"
#include "security/Jwt.h"
#include "security/Totp.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

// The free function is a template argument, so the deleter holds no data. unique_ptr does not call
// it for a null pointer.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

// Reads the bytes as an unsigned big-endian number. The result is null if OpenSSL cannot allocate,
// which the caller checks.
Bignum bignumFrom(const std::string& bytes) {
    return Bignum(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

std::string urlEncode(std::string_view text) {
    return security::Totp::percentEncode(text);
}

std::string base64UrlEncode(std::string_view bytes) {
    return security::jwt::base64UrlEncode(bytes);
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
    try {
        return security::jwt::base64UrlDecode(text);
    } catch (const security::jwt::JwtError&) {
        // Bad input is an ordinary outcome for callers here, so the decoder's exception becomes an
        // empty result.
        return std::nullopt;
    }
}

std::string randomToken() {
    try {
        return security::CryptoUtils::randomBytes(32);
    } catch (const std::exception& e) {
        spdlog::error("[OidcService] token generation failed — {}", platform::sanitizedForLog(e.what()));
        throw std::runtime_error("[OidcService] RAND_bytes failed");
    }
}

// The S256 form of PKCE: the hash covers the verifier's characters exactly as passed, and the 32
// digest bytes themselves are encoded, not their hex form.
std::string pkceChallenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::expected<std::string, std::string> rsaPublicKeyPemFromJwk(std::string_view modulus, std::string_view exponent) {
    const auto n = base64UrlDecode(modulus);
    const auto e = base64UrlDecode(exponent);
    // Text that decodes to nothing is refused like text that does not decode.
    if (!n || n->empty()) return std::unexpected("modulus is not base64url");
    if (!e || e->empty()) return std::unexpected("exponent is not base64url");
    Bignum bn = bignumFrom(*n);
    Bignum be = bignumFrom(*e);
    ParamBld bld(OSSL_PARAM_BLD_new());
    // The builder keeps only pointers to the numbers, so bn and be must stay alive until
    // OSSL_PARAM_BLD_to_param has run.
    if (!bn || !be || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get()) != 1) {
        return std::unexpected("could not build the key parameters");
    }
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return std::unexpected("OpenSSL refused the RSA modulus and exponent");
    }
    // Ownership of the raw key starts here, after the call that fills it has succeeded.
    PKey key(raw);
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return std::unexpected("PEM encoding failed");
    char* data = nullptr;
    // Gives a pointer into the BIO's own buffer, without a terminating zero, so the string is
    // copied by length before bio is freed.
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

std::expected<void, std::string> verifyRs256(std::string_view signingInput, std::string_view signature,
                                             const std::string& publicKeyPem) {
    // The BIO reads straight from publicKeyPem without copying it, so the string must outlive it.
    Bio bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    PKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Other key types are turned away here, because EVP_DigestVerify would otherwise check with
    // whatever algorithm the key brings.
    if (!key || EVP_PKEY_is_a(key.get(), "RSA") != 1) return std::unexpected("the signing key is not an RSA public key");
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return std::unexpected("could not set up the signature check");
    }
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                    signature.size(), reinterpret_cast<const unsigned char*>(signingInput.data()),
                                    signingInput.size());
    // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative value on error, so a
    // plain truth test would accept errors. The signature must be raw bytes, already
    // base64url-decoded.
    if (ok != 1) return std::unexpected("invalid signature");
    return {};
}

}  // namespace ostrel::api
