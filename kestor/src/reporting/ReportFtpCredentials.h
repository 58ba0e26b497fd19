#pragma once
// The file-transfer sign-ins that scheduled reports name in ftpCredentialRef:
// kept in the gateway's secret store as "report-ftp:<name>" = "user:password",
// the only secrets a report may use.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "security/ISecretStore.h"

namespace ostrel::reporting {

inline constexpr std::string_view kReportFtpSecretPrefix = "report-ftp:";
// Beside each sign-in: the one server it may be sent to, fixed when it is stored.
inline constexpr std::string_view kReportFtpServerPrefix = "report-ftp-server:";

struct ReportFtpBinding {
    std::string server;  // "scheme://host:port", as ftpServerOf gives it
    // A password may go to a plain ftp:// server only when the sign-in was stored saying so.
    bool allowPlainFtp = false;
};

// "ftp://", "ftps://" or "sftp://" (any case), the host (lower case) and the port (21, 990
// or 22 when none is given) of a transfer URL, or nothing when it is no such URL with a host.
std::optional<std::string> ftpServerOf(std::string_view url);

// "report-ftp:" followed by the name.
std::string reportFtpSecretName(std::string_view name);

// Empty when the name (letters, digits, '.', '_', '-'; 1 to 64) is acceptable, else why not.
std::string checkReportFtpCredentialName(std::string_view name);
// Empty when the sign-in can be stored, else why not: the user name must be
// non-empty and hold no ':'; neither part may hold control characters.
std::string checkReportFtpSignIn(std::string_view user, std::string_view password);

// Empty when the sign-in may be stored for that server, else why not: a password for a plain
// ftp:// server needs allowPlainFtp.
std::string checkReportFtpBinding(const ReportFtpBinding& binding, std::string_view password);

// Stores the sign-in and its server (replacing both); the store's write errors pass through.
void storeReportFtpCredential(security::ISecretStore& store, std::string_view name, std::string_view user,
                              std::string_view password, const ReportFtpBinding& binding);
std::optional<ReportFtpBinding> reportFtpBinding(const security::SecretResolver& secrets,
                                                 std::string_view credentialRef);
// Empty when the sign-in named by credentialRef ("report-ftp:<name>", holding "user:password")
// may be sent to url; else why not. A sign-in that is not stored passes (delivery refuses it).
std::string checkReportFtpTarget(std::string_view url, std::string_view credentialRef,
                                 const security::SecretResolver& secrets);
// False when no such credential is stored.
bool removeReportFtpCredential(security::ISecretStore& store, std::string_view name);
// Stored names without the prefix, in byte order.
std::vector<std::string> listReportFtpCredentials(const security::ISecretStore& store);

}  // namespace ostrel::reporting
