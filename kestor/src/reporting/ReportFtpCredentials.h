#pragma once
// The file-transfer sign-ins that scheduled reports name in ftpCredentialRef:
// kept in the gateway's secret store as "report-ftp:<name>" = "user:password",
// the only secrets a report may use.

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::security {
class ISecretStore;
}

namespace ostrel::reporting {

inline constexpr std::string_view kReportFtpSecretPrefix = "report-ftp:";

// "report-ftp:" followed by the name.
std::string reportFtpSecretName(std::string_view name);

// Empty when the name (letters, digits, '.', '_', '-'; 1 to 64) is acceptable, else why not.
std::string checkReportFtpCredentialName(std::string_view name);
// Empty when the sign-in can be stored, else why not: the user name must be
// non-empty and hold no ':'; neither part may hold control characters.
std::string checkReportFtpSignIn(std::string_view user, std::string_view password);

// Stores (replacing); the store's write errors pass through.
void storeReportFtpCredential(security::ISecretStore& store, std::string_view name, std::string_view user,
                              std::string_view password);
// False when no such credential is stored.
bool removeReportFtpCredential(security::ISecretStore& store, std::string_view name);
// Stored names without the prefix, in byte order.
std::vector<std::string> listReportFtpCredentials(const security::ISecretStore& store);

}  // namespace ostrel::reporting
