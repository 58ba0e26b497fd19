/*
 * Checks the Totp code generator, verifier and text encodings against published vectors and
 * hand-picked edge cases, then the recovery-code hash in AuthManager. hotp turns a key and a
 * counter into a number, formatCode pads it to text, and verify looks for that text in the steps
 * around a given time, returning the step that matched. The window tests build their input with
 * hotp and formatCode, so they rely on the vector tests that pin those two. Time is always an
 * argument, so no result depends on the clock.
 */
#include <gtest/gtest.h>

#include <regex>

#include "security/AuthManager.h"
#include "security/Totp.h"

using namespace ostrel::security;

namespace {

// The key is used as 20 raw ASCII bytes, not as Base32 text.
const std::string kRfcKey = "12345678901234567890";

}  // namespace

TEST(Totp, HotpReproducesRfc4226) {
    const std::uint32_t expected[] = {755224, 287082, 359152, 969429, 338314,
                                      254676, 287922, 162583, 399871, 520489};
    for (std::uint64_t c = 0; c < 10; ++c)
        EXPECT_EQ(Totp::hotp(kRfcKey, c, 6, TotpAlgorithm::sha1), expected[c]) << c;
}

TEST(Totp, TimeBasedCodesReproduceRfc6238) {
    struct Vector {
        std::int64_t time;
        std::uint32_t sha1, sha256, sha512;
    };
    // The codes are stored as numbers, so leading zeros are lost: 7081804 stands for the 8-digit
    // code 07081804.
    const Vector vectors[] = {
        {59, 94287082, 46119246, 90693936},
        {1111111109, 7081804, 68084774, 25091201},
        {1111111111, 14050471, 67062674, 99943326},
        {1234567890, 89005924, 91819424, 93441116},
        {2000000000, 69279037, 90698825, 38618901},
        {20000000000, 65353130, 77737706, 47863826},
    };
    // The RFC's SHA-256 and SHA-512 values were made with keys of 32 and 64 bytes; the 20-byte key
    // would not reproduce them.
    const std::string key256 = "12345678901234567890123456789012";
    const std::string key512 = "1234567890123456789012345678901234567890123456789012345678901234";
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.time);
        // Time 59 falls in step 1 and 1111111109 in step 37037036. The last vector's time does not
        // fit in 32 bits, hence the 64-bit type.
        const auto step = static_cast<std::uint64_t>(v.time / 30);
        EXPECT_EQ(Totp::hotp(kRfcKey, step, 8, TotpAlgorithm::sha1), v.sha1);
        EXPECT_EQ(Totp::hotp(key256, step, 8, TotpAlgorithm::sha256), v.sha256);
        EXPECT_EQ(Totp::hotp(key512, step, 8, TotpAlgorithm::sha512), v.sha512);
        // The 6-digit code is accepted at that time.
        const std::string code = Totp::formatCode(v.sha1 % 1'000'000, 6);
        // The last six digits of the 8-digit value are the 6-digit code of the same step: 94287082
        // gives 287082, the value listed above for counter 1.
        EXPECT_EQ(Totp::verify(kRfcKey, code, v.time, 0), step);
    }
    // The remainder is 81804, so the leading zero has to come from the padding. The next line
    // shows that a number with too many digits is not cut.
    EXPECT_EQ(Totp::formatCode(7081804 % 1'000'000, 6), "081804");
    EXPECT_EQ(Totp::formatCode(1234567, 6), "1234567");
    EXPECT_EQ(Totp::hotp(kRfcKey, 1, 0, TotpAlgorithm::sha1), 0u);
}

TEST(Totp, WindowAndReplayGuard) {
    const std::int64_t now = 1'800'000'015;  // inside step 60,000,000
    const std::uint64_t step = 60'000'000;
    const auto code = [](std::uint64_t s) { return Totp::formatCode(Totp::hotp(kRfcKey, s, 6, TotpAlgorithm::sha1), 6); };
    // A code from one step either side of the current one is accepted, and the result names the
    // step that matched, not the current step.
    EXPECT_EQ(Totp::verify(kRfcKey, code(step - 1), now, 0), step - 1);
    EXPECT_EQ(Totp::verify(kRfcKey, code(step + 1), now, 0), step + 1);
    EXPECT_EQ(Totp::verify(kRfcKey, code(step + 2), now, 0), std::nullopt);
    EXPECT_EQ(Totp::verify(kRfcKey, code(step - 2), now, 0), std::nullopt);
    // With the current step already used, its code is refused and the next window's accepted.
    EXPECT_EQ(Totp::verify(kRfcKey, code(step), now, step), std::nullopt);
    // A step has to be later than the last one used, so the code of step - 1 is refused too,
    // although it was never used itself.
    EXPECT_EQ(Totp::verify(kRfcKey, code(step - 1), now, step), std::nullopt);
    EXPECT_EQ(Totp::verify(kRfcKey, code(step + 1), now, step), step + 1);
    // Unix time 0-29: steps 0 and 1 only; a negative time counts as step 0.
    EXPECT_EQ(Totp::verify(kRfcKey, code(0), 29, 0), std::nullopt);  // step 0 is never later than 0
    // At time 0 the window reaches from step 0 to step 1, as there is no earlier step to look at.
    EXPECT_EQ(Totp::verify(kRfcKey, code(1), 0, 0), 1u);
    EXPECT_EQ(Totp::verify(kRfcKey, code(1), -50, 0), 1u);
    EXPECT_EQ(Totp::verify(kRfcKey, code(2), 29, 0), std::nullopt);
    // Typing: a space between the halves is fine; other shapes are not.
    const std::string c = code(step);
    EXPECT_EQ(Totp::verify(kRfcKey, c.substr(0, 3) + " " + c.substr(3), now, 0), step);
    for (const std::string bad : {c.substr(0, 5), c + "1", c.substr(0, 3) + "-" + c.substr(3), std::string("12a456")})
        EXPECT_EQ(Totp::verify(kRfcKey, bad, now, 0), std::nullopt) << bad;
    EXPECT_EQ(Totp::verify("", c, now, 0), std::nullopt);
}

TEST(Totp, Base32RoundTripAndLenientDecoding) {
    const std::string secret = Totp::generateSecret();
    ASSERT_EQ(secret.size(), 20u);
    const std::string text = Totp::base32Encode(secret);
    // 20 bytes are 160 bits, which at 5 bits a character fill exactly 32 characters.
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(Totp::base32Decode(text), secret);

    // Six bytes need 10 characters, which standard Base32 pads to 16 with "="; the encoder leaves
    // the padding off.
    EXPECT_EQ(Totp::base32Encode("foobar"), "MZXW6YTBOI");
    EXPECT_EQ(Totp::base32Encode("f"), "MY");
    for (const char* same : {"MZXW6YTBOI", "mzxw6ytboi", "MZXW 6YTB-OI", "MZXW6YTBOI======"})
        EXPECT_EQ(Totp::base32Decode(same), "foobar") << same;
    EXPECT_EQ(Totp::base32Decode("MY=== -"), "f");
    // "MY=A" has data after the padding, and 0, 1, 8 and 9 are not in the alphabet. The last three
    // have 1, 3 and 6 characters, lengths that no whole number of bytes encodes to.
    for (const char* bad : {"MY=A", "MZ0W", "MZ1W", "MZ8W", "MZ9W", "M", "MZX", "MZXW6Y"})
        EXPECT_EQ(Totp::base32Decode(bad), std::nullopt) << bad;
    // Text with no data characters decodes to an empty value, not to a failure, so a successful
    // decode does not promise a usable key.
    EXPECT_EQ(Totp::base32Decode(" -=="), "");
}

TEST(Totp, ProvisioningUriEscapesTheLabel) {
    EXPECT_EQ(Totp::provisioningUri("Ostrel", "Jane Doe", "ABC"),
              "otpauth://totp/Ostrel:Jane%20Doe?secret=ABC&issuer=Ostrel&algorithm=SHA1&digits=6&period=30");
    // The last character takes two bytes in UTF-8, and each byte is escaped on its own.
    EXPECT_EQ(Totp::percentEncode("a-b._~/\u00e9"), "a-b._~%2F%C3%A9");
}

TEST(Totp, RecoveryCodesHaveOneShapeAndNormalise) {
    // The alphabet leaves out i, l, o and u. When a code is typed in, i and l are read as 1 and o
    // as 0, while u is refused.
    const std::regex shape("[0-9a-hjkmnp-tv-z]{5}-[0-9a-hjkmnp-tv-z]{5}");
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(Totp::generateRecoveryCode(), shape));
    for (const char* same : {"1a2b3-c4d5e", "1A2B3-C4D5E", "1a2b3c4d5e", " 1a2b3 c4d5e ", "Ia2b3-c4d5e", "la2b3-c4d5e"})
        EXPECT_EQ(Totp::normalizeRecoveryCode(same), "1a2b3c4d5e") << same;
    EXPECT_EQ(Totp::normalizeRecoveryCode("0a2b3-c4d5e"), Totp::normalizeRecoveryCode("Oa2b3-c4d5e"));
    for (const char* bad : {"ua2b3-c4d5e", "1a2b3-c4d5", "1a2b3-c4d5e7", "1a2b3_c4d5e"})
        EXPECT_EQ(Totp::normalizeRecoveryCode(bad), std::nullopt) << bad;
}

TEST(Totp, RecoveryHashUsesTheDecodedSalt) {
    // PBKDF2-HMAC-SHA256("1a2b3c4d5e", bytes 00 01 .. 0f, 100000, 32) from an independent tool.
    const std::string salt = "000102030405060708090a0b0c0d0e0f";
    // The salt is hex text that is decoded to 16 bytes before hashing; using the characters
    // themselves would give a different hash.
    const std::string hash = AuthManager::hashRecoveryCode("1a2b3c4d5e", salt);
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(hash, AuthManager::hashRecoveryCode("1a2b3c4d5e", salt + "f"));  // trailing odd digit ignored
    EXPECT_NE(hash, AuthManager::hashRecoveryCode("1a2b3c4d5f", salt));
    EXPECT_EQ(hash, "e4cbbeb45e3973d152904098f1adbffef560ae69770d740b47a7a574f2faf811");
}
