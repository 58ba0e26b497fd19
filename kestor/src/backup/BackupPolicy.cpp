#include "backup/BackupPolicy.h"

#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "configapi/ConfigDocumentCycle.h"
#include "core/TagConfigDocument.h"
#include "platform/LogText.h"

namespace ostrel::backup {

using admin::BackupSecretsMode;
using configapi::ConfigReply;
using nlohmann::json;

std::optional<BackupSecretsMode> parseBackupSecretsMode(std::string_view text) {
    if (text == "encrypt") return BackupSecretsMode::encrypt;
    if (text == "exclude") return BackupSecretsMode::exclude;
    if (text == "plain") return BackupSecretsMode::plain;
    return std::nullopt;
}

std::optional<std::string> validateBackupPolicy(const json& value) {
    if (!value.is_object()) return std::string("backupPolicy must be an object");
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() != "secrets") return "unknown field '" + it.key() + "'";
        if (!it->is_string() || !parseBackupSecretsMode(it->get_ref<const std::string&>()))
            return std::string("secrets must be one of encrypt, exclude, plain");
    }
    return std::nullopt;
}

ConfigReply readBackupPolicy(const configapi::ConfigApiContext& ctx) {
    try {
        std::lock_guard lock(core::configWriteMutex());
        const auto mode = admin::parseBackupPolicy(configapi::loadDocument(ctx));
        return ConfigReply::ok({{"secrets", admin::backupSecretsModeName(static_cast<std::int32_t>(mode))},
                                {"default", "encrypt"},
                                {"minPassphraseLength", 8},
                                {"restartRequired", false}});
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] GET /api/config/backup-policy failed: {}",
                      platform::sanitizedForLog(e.what()));
        return ConfigReply::error(500, "Could not read the configuration");
    }
}

ConfigReply writeBackupPolicy(const configapi::ConfigApiContext& ctx, const configapi::ConfigCaller& caller,
                              const json& body) {
    if (caller.claims.role != "Admin")
        return ConfigReply::error(403, "Only an Admin can change what backups do with secrets. Nothing was changed.");
    if (!body.is_object() || !body.contains("secrets"))
        return ConfigReply::error(400, "Body must be {\"secrets\": \"encrypt\" | \"exclude\" | \"plain\"}");
    if (auto problem = validateBackupPolicy(body)) return ConfigReply::error(400, *problem);
    const auto next = *parseBackupSecretsMode(body["secrets"].get<std::string>());
    const std::string nextName = admin::backupSecretsModeName(static_cast<std::int32_t>(next));
    try {
        std::string oldName;
        {
            std::lock_guard lock(core::configWriteMutex());
            json document = configapi::loadDocument(ctx);
            oldName = admin::backupSecretsModeName(static_cast<std::int32_t>(admin::parseBackupPolicy(document)));
            document["backupPolicy"] = {{"secrets", nextName}};
            configapi::saveConfigDocumentProtected(ctx, document);
        }
        configapi::auditConfigChange(ctx, caller, "BACKUP_POLICY_CHANGE", "secrets " + oldName + " -> " + nextName,
                                     "success");
        spdlog::warn("[ConfigController] Backup secrets policy changed {} -> {} by '{}' (live, no restart).", oldName,
                     nextName, platform::sanitizedForLog(caller.claims.username));
        return ConfigReply::ok({{"restartRequired", false}, {"secrets", nextName}});
    } catch (const std::exception& e) {
        spdlog::error("[ConfigController] PUT /api/config/backup-policy failed: {}",
                      platform::sanitizedForLog(e.what()));
        return ConfigReply::error(500, "Could not save the configuration");
    }
}

}  // namespace ostrel::backup
