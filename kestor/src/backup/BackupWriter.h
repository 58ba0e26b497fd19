#pragma once
// The backup download: the whole configuration document with password forms
// blanked, the assistant's settings for callers who administer it, and the
// credentials excluded, in clear or sealed as the policy and the caller's
// role allow.

#include <string>
#include <string_view>

#include "backup/BackupContext.h"
#include "configapi/ConfigApiContext.h"

namespace ostrel::backup {

inline constexpr const char* kBackupFileName = "ostrel_backup.okbk";

struct BackupDownload {
    int status = 200;
    std::string body;           // the backup document, or a JSON error object
    std::string secretsHeader;  // X-Ostrel-Backup-Secrets; empty for an error
};

// `passphraseExpected`: the request could carry a passphrase (POST); only
// then can the secrets be sealed. The caller is authorised already.
BackupDownload writeBackup(const BackupContext& ctx, const configapi::ConfigCaller& caller,
                           std::string_view passphrase, bool passphraseExpected);

}  // namespace ostrel::backup
