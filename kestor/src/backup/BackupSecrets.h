#pragma once
// What a backup does with the credentials of the configuration document: the
// places where a credential may stand in clear, the "secretsEnvelope" section
// in its three forms (excluded, plain, encrypted), reading it back on a
// restore, and the error replies of both directions.
//
// Besides the Part's members a section may carry "accounts" (user name to
// password hash) in the plain form and inside the sealed plaintext, so that
// accounts travel to another gateway only in the forms that carry secrets.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "admin/SecuritySettings.h"
#include "backup/SecretsEnvelope.h"

namespace ostrel::security {
class ISecretStore;
}

namespace ostrel::backup {

using admin::BackupSecretsMode;

// Three U+2022 bullets.
inline constexpr std::string_view kRedactionMark = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

bool isRedactionMark(const nlohmann::json& value);
// A report file-transfer sign-in or the server it is bound to: carried by encrypted backups
// although no document member references it.
bool isReportFtpSecretName(std::string_view name);

// A map of secret texts that is wiped when it goes away.
struct SecretTexts {
    std::map<std::string, std::string> values;
    SecretTexts() = default;
    SecretTexts(SecretTexts&&) = default;
    SecretTexts& operator=(SecretTexts&&) = default;
    ~SecretTexts();
    void clear();
};

struct OpenedBackupSecrets {
    BackupSecretsStatus status = BackupSecretsStatus::Ok;
    SecretTexts secrets;   // referenced secret name -> value
    SecretTexts accounts;  // user name -> password hash
};

// JSON pointers of the credential fields that hold a non-empty text other
// than the mark, in the fixed order (smtp, sms, sso, maps, historian, then
// each historian connection, device connection and camera, then each relay
// ICE server address whose password is in clear).
std::vector<std::string> plainSecretLocations(const nlohmann::json& document);
// What stands at a location once its credential `value` is withheld: the mark, or for
// a relay address the address with the mask for its password, so that the restore can
// tell which stored address it stands for.
std::string withheldValue(std::string_view location, const nlohmann::json& value);
// Withholds the credential at each of the locations (as listed by plainSecretLocations).
void withholdPlainSecrets(nlohmann::json& document, const std::vector<std::string>& locations);

// Sets document["secretsEnvelope"] for the mode; on any status but Ok the
// document is unchanged. `accountHashes` travel in the plain and encrypted
// forms only.
BackupSecretsStatus buildBackupSecrets(nlohmann::json& document, BackupSecretsMode mode, std::string_view passphrase,
                                       const security::ISecretStore* store, const SecretTexts& accountHashes);

// Reads the section taken out of a restored document. Plain credentials go
// back into the document (only where it holds the mark; any other target
// refuses the whole section before a write); only secrets the document
// references are returned.
OpenedBackupSecrets openBackupSecrets(nlohmann::json& document, const nlohmann::json& section,
                                      std::string_view passphrase);

struct BackupSecretsError {
    int httpStatus = 500;
    std::string code;
    std::string message;
};
BackupSecretsError backupSecretsError(BackupSecretsStatus status);
// {"error": message, "code": code}
nlohmann::json backupSecretsErrorBody(BackupSecretsStatus status);

}  // namespace ostrel::backup
