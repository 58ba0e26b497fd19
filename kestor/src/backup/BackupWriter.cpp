/*
 * Builds the backup download from the stored configuration: load, blank the account hashes, add
 * the assistant's settings, settle which form the secrets take, and print. The policy is the upper
 * limit; the caller's role and the kind of request can lower it to exclude, which the header text
 * and the audit record then tell. A refused passphrase or a std::exception comes back as a JSON
 * error body with its status, not as a throw.
 */
#include "backup/BackupWriter.h"

#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backup/AccountTransfer.h"
#include "backup/AssistantSettingsHooks.h"
#include "backup/BackupSecrets.h"
#include "configapi/ConfigDocumentCycle.h"
#include "core/TagConfigDocument.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "platform/LogText.h"

namespace ostrel::backup {

namespace {

using admin::BackupSecretsMode;
using nlohmann::json;

void auditBackup(const configapi::ConfigApiContext& ctx, const configapi::ConfigCaller& caller,
                 const std::string& result, const std::string& policy) {
    if (!ctx.auditLogger) return;
    // Logged and swallowed: let out, the exception would reach writeBackup's handler and turn a
    // finished download into a 500.
    try {
        ctx.auditLogger->logChange(caller.claims.username, caller.claims.role, "BACKUP", "config", result,
                                   caller.address, "", "policy " + policy);
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] Audit record BACKUP could not be written: {}",
                      platform::sanitizedForLog(e.what()));
    }
}

}  // namespace

BackupDownload writeBackup(const BackupContext& ctx, const configapi::ConfigCaller& caller,
                           std::string_view passphrase, bool passphraseExpected) {
    const auto& config = ctx.config;
    try {
        json document;
        {
            // Held just for the read. The rest works on the local copy and does not hold up
            // configuration writes.
            std::lock_guard lock(core::configWriteMutex());
            document = configapi::loadDocument(config);
        }
        SecretTexts hashes;
        if (config.authManager && document.is_object()) {
            exportAccounts(*config.authManager, document, hashes);
        } else if (document.is_object() && document.contains("users")) {
            // Here hashes stays empty, so no mode carries the accounts' hashes. The restore
            // recognises the placeholder and takes the hash from its own user of the same name.
            for (auto& user : document["users"]) {
                user.erase("passwordHash");
                user["passwordHash"] = kHashedPlaceholder;
            }
        }

        const auto hooks = assistantSettingsHooks();
        if (hooks.exportSettings && config.authManager &&
            config.authManager->hasCapability(caller.claims, api::Capability::AiAdmin)) {
            try {
                json settings = hooks.exportSettings();
                if (!settings.is_null()) document["ondira"] = std::move(settings);
            } catch (const std::exception& e) {
                spdlog::warn("[ConfigController] Backup: the Ondira section was left out: {}",
                             platform::sanitizedForLog(e.what()));
            }
        }

        const BackupSecretsMode policy = admin::parseBackupPolicy(document);
        const std::string policyName = admin::backupSecretsModeName(static_cast<std::int32_t>(policy));
        BackupSecretsMode used = policy;
        std::string header = policyName;
        // Under an encrypt policy an Admin without passphraseExpected gets "withheld", and any
        // other role "withheld-admin-only". With passphraseExpected set, an empty passphrase is
        // not lowered to exclude: buildBackupSecrets refuses it.
        if (policy == BackupSecretsMode::exclude) {
            header = "exclude";
        } else if (caller.claims.role != "Admin") {
            used = BackupSecretsMode::exclude;
            header = "withheld-admin-only";
        } else if (policy == BackupSecretsMode::encrypt && !passphraseExpected) {
            used = BackupSecretsMode::exclude;
            header = "withheld";
        }

        const auto status = buildBackupSecrets(document, used, passphrase, config.secretStore, hashes);
        if (status != BackupSecretsStatus::Ok) {
            auditBackup(config, caller, "denied-passphrase", policyName);
            return {backupSecretsError(status).httpStatus, backupSecretsErrorBody(status).dump(), {}};
        }
        // Printed before the audit call, because dump throws on text that is not valid UTF-8 and
        // no success may be recorded then.
        BackupDownload download{200, document.dump(2), header};
        auditBackup(config, caller,
                    "success, secrets " + (header == "withheld-admin-only" ? std::string("withheld (not an Admin)")
                                                                           : header),
                    policyName);
        return download;
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] GET /api/config/backup error: {}", platform::sanitizedForLog(e.what()));
        return {500, json{{"error", "Internal server error"}}.dump(), {}};
    }
}

}  // namespace ostrel::backup
