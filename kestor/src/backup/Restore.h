#pragma once
// A posted backup made the gateway's configuration. Everything that can
// refuse runs before the save, so a refusal changes no file; the caller's
// rights bound what the backup may change; after the save each live step is
// guarded and a failure is reported, never undone.

#include <string>

#include "backup/BackupContext.h"
#include "configapi/ConfigApiContext.h"

namespace ostrel::backup {

inline constexpr std::int32_t kNewestSchemaVersion = 5;

// The header a backup's passphrase travels in when the body is larger than the
// web server keeps in memory (it would lie in a temporary file there).
inline constexpr const char* kPassphraseHeader = "X-Ostrel-Backup-Passphrase";

// `body` is the raw request body and `passphrase` the header's, if any; both are
// wiped before the call returns. `bodyOnDisk`: the body went through a temporary
// file, so a passphrase in it is refused. The caller is authorised for
// KestorConfig already.
configapi::ConfigReply restoreBackup(const BackupContext& ctx, const configapi::ConfigCaller& caller,
                                     std::string& body, std::string passphrase = {}, bool bodyOnDisk = false);

}  // namespace ostrel::backup
