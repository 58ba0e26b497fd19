/*
 * Exercises base64url coding, token decoding and RS256 verification with keys and signatures made
 * by OpenSSL during the run. Decoding and verifying are separate steps: decode() checks the shape
 * of a token, then verifyRs256() checks its algorithm and signature.
 */
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "security/Jwt.h"
#include "support/TestFiles.h"

using namespace ostrel::security;
using nlohmann::json;

namespace {

// A fresh RSA key and an RS256 token signed with it; n and e as a JWK carries them.
struct RsaToken {
    std::string token, n, e;
};

std::string bignumParam(EVP_PKEY* key, const char* name) {
    // Starting from null makes OpenSSL allocate the number, which this function must then free.
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return jwt::base64UrlEncode(bytes);
}

// Signs with RSA and SHA-256 for any header, even one that names another algorithm, which lets a
// test single out the header check.
RsaToken makeRsaToken(const json& header) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}),
                                                            &EVP_PKEY_free);
    const std::string input = jwt::base64UrlEncode(header.dump()) + "." + jwt::base64UrlEncode(R"({"sub":"x"})");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t len = 0;
    EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get());
    // Without a buffer the call only reports the largest signature size; the second call signs and
    // sets the real length, to which the string is then cut.
    EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    sig.resize(len);
    return {input + "." + jwt::base64UrlEncode(sig), bignumParam(key.get(), OSSL_PKEY_PARAM_RSA_N),
            bignumParam(key.get(), OSSL_PKEY_PARAM_RSA_E)};
}

}  // namespace

TEST(Jwt, Base64UrlRoundTrip) {
    const std::string samples[] = {"", "f", "fo", "foo", "foob", std::string("\xff\xfe\x00\x3e", 4)};
    for (const std::string& s : samples)
        EXPECT_EQ(jwt::base64UrlDecode(jwt::base64UrlEncode(s)), s);
    // The bits 111110 111111 111100 are 62, 63 and 60, hence '-', '_' and '8'; plain base64 would
    // use '+' and '/' for the first two.
    EXPECT_EQ(jwt::base64UrlEncode(std::string("\xfb\xff", 2)), "-_8");
    EXPECT_EQ(jwt::base64UrlDecode("-_8="), std::string("\xfb\xff", 2));
    EXPECT_ANY_THROW(jwt::base64UrlDecode("a+b/"));
    // Five characters leave one over after a group of four, and its 6 bits cannot fill a byte.
    EXPECT_ANY_THROW(jwt::base64UrlDecode("abcde"));
}

TEST(Jwt, DecodeNeedsThreePartsAndJsonObjects) {
    const std::string ok = jwt::signHs256({{"a", 1}}, "k");
    EXPECT_EQ(jwt::decode(ok).payload, json({{"a", 1}}));
    // Two parts, four parts, a payload that is [] and a header that is not base64url.
    for (const std::string bad : {std::string("a.b"), ok + ".x", std::string("e30.W10.x"), std::string("!!.e30.x")})
        EXPECT_ANY_THROW(jwt::decode(bad)) << bad;
    // A payload nesting deeper than any token of ours is refused before it is built.
    const std::string deep = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
    // The trailing dot supplies the third part, so a wrong number of parts is not the cause of the
    // refusal.
    EXPECT_ANY_THROW(jwt::decode("e30." + jwt::base64UrlEncode(deep) + "."));
}

TEST(Jwt, Rs256VerifiesWithTheJwkModulusAndExponent) {
    const RsaToken t = makeRsaToken({{"alg", "RS256"}, {"kid", "1"}});
    const auto decoded = jwt::decode(t.token);
    EXPECT_NO_THROW(jwt::verifyRs256(decoded, t.n, t.e));
    const RsaToken other = makeRsaToken({{"alg", "RS256"}});
    EXPECT_EQ(ostrel::test::errorOf([&] { jwt::verifyRs256(decoded, other.n, other.e); }), "invalid signature");
    EXPECT_EQ(ostrel::test::errorOf([&] { jwt::verifyHs256(decoded, "secret"); }),
              "token algorithm 'RS256' is not HS256");
    // The signature is genuine for this key, so the refusal can come from the header's algorithm
    // alone.
    const RsaToken hs = makeRsaToken({{"alg", "HS256"}});
    EXPECT_EQ(ostrel::test::errorOf([&] { jwt::verifyRs256(jwt::decode(hs.token), hs.n, hs.e); }),
              "token algorithm 'HS256' is not RS256");
}
