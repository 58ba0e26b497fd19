#include "security/CredentialRules.h"

#include "security/AccountNames.h"

namespace ostrel::security {

namespace {

constexpr std::size_t kMaxUserNameBytes = 64;

bool isBadUserNameByte(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == ' ' || c == '"' || c == ':';
}

}  // namespace

CredentialProblem validateUserName(std::string_view name) {
    if (name.empty()) return CredentialProblem::UserNameMissing;
    if (name.size() > kMaxUserNameBytes) return CredentialProblem::UserNameTooLong;
    for (char c : name) {
        if (isBadUserNameByte(static_cast<unsigned char>(c))) return CredentialProblem::UserNameBadCharacter;
    }
    if (isReservedUserName(name)) return CredentialProblem::UserNameReserved;
    return CredentialProblem::Acceptable;
}

CredentialProblem validateNewCredentials(std::string_view name, std::string_view password,
                                         std::uint32_t minPasswordLength) {
    if (auto problem = validateUserName(name); problem != CredentialProblem::Acceptable) return problem;
    if (password.empty() || password.size() < minPasswordLength) return CredentialProblem::PasswordTooShort;
    if (password == name) return CredentialProblem::PasswordIsUserName;
    return CredentialProblem::Acceptable;
}

std::string credentialProblemText(CredentialProblem problem, std::uint32_t minPasswordLength) {
    switch (problem) {
    case CredentialProblem::Acceptable:
        return {};
    case CredentialProblem::UserNameMissing:
        return "A username is required.";
    case CredentialProblem::UserNameTooLong:
        return "The username is too long (maximum 64 characters).";
    case CredentialProblem::UserNameBadCharacter:
        return "The username may not contain spaces, quotes, colons or control characters.";
    case CredentialProblem::UserNameReserved:
        return "That username is reserved. Choose a different one.";
    case CredentialProblem::PasswordTooShort:
        return "The password must be at least " + std::to_string(minPasswordLength) + " characters.";
    case CredentialProblem::PasswordIsUserName:
        return "The password must not be the same as the username.";
    }
    return "The credentials are not acceptable.";
}

}  // namespace ostrel::security
