/*
 * Checks the rules for user names and new passwords by fixed examples, including which rule wins
 * when an input breaks two. The texts shown for a result are compared as exact strings, so
 * rewording one means changing it here too.
 */
#include <gtest/gtest.h>

#include "security/CredentialRules.h"

using namespace ostrel::security;

TEST(CredentialRules, UserNames) {
    struct Case {
        std::string name;
        CredentialProblem expected;
    };
    // 64 characters is the last length that passes. 64 letters plus a space break both the length
    // and the character rule, and the answer is the length, so length is checked first. Reserved
    // names match as a whole and regardless of case: System is refused, systems is not.
    const Case cases[] = {
        {"", CredentialProblem::UserNameMissing},
        {std::string(64, 'a'), CredentialProblem::Acceptable},
        {std::string(65, 'a'), CredentialProblem::UserNameTooLong},
        {std::string(64, 'a') + " ", CredentialProblem::UserNameTooLong},
        {"Admin", CredentialProblem::Acceptable},
        {"operator_1", CredentialProblem::Acceptable},
        {"o'brien", CredentialProblem::Acceptable},
        {"\xe5\xb1\xb1\xe7\x94\xb0", CredentialProblem::Acceptable},
        {"a b", CredentialProblem::UserNameBadCharacter},
        {"a:b", CredentialProblem::UserNameBadCharacter},
        {"a\tb", CredentialProblem::UserNameBadCharacter},
        {"a\"b", CredentialProblem::UserNameBadCharacter},
        {"a\x7f", CredentialProblem::UserNameBadCharacter},
        {"System", CredentialProblem::UserNameReserved},
        {"NONE", CredentialProblem::UserNameReserved},
        {"Gateway", CredentialProblem::UserNameReserved},
        {"(admin)", CredentialProblem::UserNameReserved},
        {"systems", CredentialProblem::Acceptable},
        {"my-agent", CredentialProblem::Acceptable},
    };
    for (const auto& c : cases) EXPECT_EQ(validateUserName(c.name), c.expected) << c.name;
}

TEST(CredentialRules, PasswordsAndTheirMessages) {
    EXPECT_EQ(validateNewCredentials("alice", "12345678", 8), CredentialProblem::Acceptable);
    EXPECT_EQ(validateNewCredentials("alice", "1234567", 8), CredentialProblem::PasswordTooShort);
    EXPECT_EQ(validateNewCredentials("alice", "", 0), CredentialProblem::PasswordTooShort);
    EXPECT_EQ(validateNewCredentials("alice123", "alice123", 8), CredentialProblem::PasswordIsUserName);
    // Only an exact match with the user name is refused; a change of case is enough to pass.
    EXPECT_EQ(validateNewCredentials("alice123", "ALICE123", 8), CredentialProblem::Acceptable);
    // The password is too short as well, but the name is checked first.
    EXPECT_EQ(validateNewCredentials("system", "x", 8), CredentialProblem::UserNameReserved);

    EXPECT_EQ(credentialProblemText(CredentialProblem::PasswordTooShort, 8),
              "The password must be at least 8 characters.");
    EXPECT_EQ(credentialProblemText(CredentialProblem::Acceptable, 8), "");
    // 42 matches no enumerator, so a generic text is given.
    EXPECT_EQ(credentialProblemText(static_cast<CredentialProblem>(42), 8), "The credentials are not acceptable.");
    EXPECT_EQ(credentialProblemText(CredentialProblem::UserNameTooLong, 8),
              "The username is too long (maximum 64 characters).");
}

