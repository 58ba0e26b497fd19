#pragma once
// Rules a new account's user name and password must pass before the account
// manager is asked to create it. Plain functions, safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::security {

enum class CredentialProblem : std::int32_t {
    Acceptable = 0,
    UserNameMissing = 1,
    UserNameTooLong = 2,
    UserNameBadCharacter = 3,
    UserNameReserved = 4,
    PasswordTooShort = 5,
    PasswordIsUserName = 6,
};

CredentialProblem validateUserName(std::string_view userName);
CredentialProblem validateNewCredentials(std::string_view userName, std::string_view password,
                                         std::uint32_t minPasswordLength);
std::string credentialProblemText(CredentialProblem problem, std::uint32_t minPasswordLength);

}  // namespace ostrel::security
