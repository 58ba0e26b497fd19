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

// `body` is the raw request body; it is wiped before the call returns. The
// caller is authorised for KestorConfig already.
configapi::ConfigReply restoreBackup(const BackupContext& ctx, const configapi::ConfigCaller& caller,
                                     std::string& body);

}  // namespace ostrel::backup
