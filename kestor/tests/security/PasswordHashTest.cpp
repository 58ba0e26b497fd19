/*
 * Pins down the stored form of a password, the hex helpers under it, the reserved account names
 * and the capability names. A stored form is a salt and a derived key in hex, joined by a colon,
 * and checking a password derives the key again from that salt. Accounts already on disk depend on
 * this form, so a change to these expectations means that stored passwords stop matching.
 */
#include <gtest/gtest.h>

#include <regex>

#include "security/AccountNames.h"
#include "security/Capability.h"
#include "security/PasswordHash.h"
#include "support/LogCapture.h"

using namespace ostrel::security;

TEST(PasswordHash, StoredFormIs97LowerCaseCharactersAndChecksOnlyItsPassword) {
    const std::string stored = hashPassword("correct horse");
    EXPECT_EQ(stored.size(), 97u);
    // A 16-byte salt gives 32 digits and the 32-byte key 64; with the colon that makes 97.
    EXPECT_TRUE(std::regex_match(stored, std::regex("[0-9a-f]{32}:[0-9a-f]{64}")));
    EXPECT_TRUE(verifyPasswordHash("correct horse", stored));
    EXPECT_FALSE(verifyPasswordHash("correct horse ", stored));
    EXPECT_FALSE(verifyPasswordHash("Correct horse", stored));
    EXPECT_NE(hashPassword("correct horse"), stored);  // fresh salt each time
}

TEST(PasswordHash, KnownDerivationMatchesStoredForm) {
    // PBKDF2-HMAC-SHA256("password", "salt", 100000, 32) from an independent tool.
    const std::string salt = hexEncode("salt");
    const std::string key = "0394a2ede332c9a13eb82e9b24631604c31df978b4e2f0fbd2c549944f9d79a5";
    EXPECT_EQ(hexEncode(pbkdf2Sha256("password", "salt")), key);
    // The salt here is 4 bytes instead of 16, so its length is taken from the form and not
    // assumed.
    EXPECT_TRUE(verifyPasswordHash("password", salt + ":" + key));
}

TEST(PasswordHash, MalformedFormsFail) {
    LogCapture log;
    EXPECT_FALSE(verifyPasswordHash("x", ""));
    EXPECT_FALSE(verifyPasswordHash("x", "abcdef"));
    EXPECT_EQ(log.count("warning [AuthManager] malformed password hash in user store"), 2);

    // A key part that is not 32 bytes fails without a message.
    const std::string stored = hashPassword("x");
    // 95 characters leave 62 key digits, which is 31 bytes; the next line has 33.
    EXPECT_FALSE(verifyPasswordHash("x", stored.substr(0, 95)));
    EXPECT_FALSE(verifyPasswordHash("x", stored + "00"));
    EXPECT_EQ(log.countContaining("malformed"), 2);
}

TEST(PasswordHash, HexDecodeTakesPairsWithoutValidation) {
    EXPECT_EQ(hexDecode("00ff7A"), std::string("\x00\xff\x7a", 3));
    EXPECT_EQ(hexDecode("abc"), "\xab");       // trailing odd character ignored
    EXPECT_EQ(hexDecode("zz1g"), std::string("\x00\x01", 2));  // strtoul reads what it can
    EXPECT_EQ(hexEncode(std::string("\x00\x0f\xf0", 3)), "000ff0");
}

TEST(AccountNames, FoldingAndReservedNames) {
    // Only ASCII letters are folded; the bytes of the Ü pass through unchanged.
    EXPECT_EQ(lowerCaseName("AbC-Ü"), "abc-Ü");
    for (const char* name : {"System", "ANONYMOUS", "(service)", "agent", "None"}) EXPECT_TRUE(isReservedUserName(name)) << name;
    for (const char* name : {"systems", "alice", "", "x(y)"}) EXPECT_FALSE(isReservedUserName(name)) << name;
}

TEST(Capability, NamesRoundTripInNumericOrder) {
    const auto& all = allCapabilities();
    ASSERT_EQ(all.size(), 15u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Each value equals its place in the list, so the 15 entries cover 0 to 14 without gaps,
        // and the cast of 15 below has no name.
        EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
        EXPECT_EQ(capabilityFromString(capabilityToString(all[i])), all[i]);
    }
    EXPECT_EQ(capabilityToString(Capability::AiApprove), "AiApprove");
    EXPECT_EQ(capabilityToString(static_cast<Capability>(15)), "");
    EXPECT_EQ(capabilityFromString("GatewayConfig"), Capability::KestorConfig);
    EXPECT_EQ(capabilityFromString("tagwrite"), std::nullopt);
    EXPECT_EQ(capabilityFromString("Reports"), std::nullopt);
}
