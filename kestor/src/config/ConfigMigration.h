#pragma once
// Brings the project file to the newest schema version (5) at start-up, once,
// before the configuration is loaded: parse, run the steps on the document in
// memory, put extracted credentials into the secret store, back the file up
// (owner-only: it may still hold those credentials in clear), write the
// project tree a step produced, and write the document back. A file at
// version 5 is left alone; a newer one is refused untouched.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/SecretReferences.h"
#include "config/StagedFiles.h"

namespace ostrel::config {

inline constexpr std::int32_t kNewestSchemaVersion = 5;

struct ConfigMigrationResult {
    std::int32_t fromVersion = 0;
    std::int32_t toVersion = 0;
    bool migrated = false;
    std::vector<std::string> notes;  // "WARNING..." notes are warnings
    ExtractedCredentials extractedCredentials;
    std::optional<std::vector<TreeFile>> projectTreeFiles;  // paths begin "projects/"
};

// The migration at start-up; `store` may be null (credentials then stay and
// the file is left alone with a warning note). Errors come back as one text.
std::expected<ConfigMigrationResult, std::string> migrateConfigFile(const std::filesystem::path& path,
                                                                    ISecretStore* store);

// Runs the steps the document's version needs, in place.
std::expected<ConfigMigrationResult, std::string> migrateConfigDocument(
    nlohmann::json& document, const std::set<std::string>& existingSecretNames);

// "schemaVersion" as an integer truncated toward zero; 0 when missing, not a
// number, or below 1.
std::int32_t schemaVersionOf(const nlohmann::json& document);

// "<path>.v<version>.bak", or ".bak.1", ".bak.2" ... when taken.
std::filesystem::path migrationBackupPath(const std::filesystem::path& path, std::int32_t version);

// For restoring an older backup in memory: no files, no store, no notes on
// "schemaVersion".
std::int32_t migrateReportShapesIfBeforeV4(nlohmann::json& document, std::vector<std::string>* notes);
bool migrateOriginCheckIfBeforeV5(nlohmann::json& document);

}  // namespace ostrel::config
