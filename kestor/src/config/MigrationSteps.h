#pragma once
// The document transformations of the schema migration, one per version.
// Each looks only for the old form, so parts already in the new form pass
// through unchanged; none touches a file. Notes are one-line texts for the
// operator; a note that begins with "WARNING" is a warning.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::config {

struct ConfigMigrationResult;

// v1: each device connection's "addresses" become device-bound tags of the
// DEFAULT provider; "addresses" and "subscribeAll" leave every connection.
void migrateDeviceAddressesToTags(nlohmann::json& document, std::vector<std::string>& notes);
// The "tags" array of the provider named "default" (any case), made if missing.
nlohmann::json& defaultProviderTags(nlohmann::json& document);
bool isOpcUaConnection(const nlohmann::json& connection);

// v3: "projects" leaves the document; its files go to result.projectTreeFiles.
// Throws std::runtime_error when the projects cannot be stored as files.
void migrateProjectsToFileTree(nlohmann::json& document, std::vector<std::string>& notes,
                               ConfigMigrationResult& result);

// v4: report shapes' "y" becomes relative to their band. Returns the number of
// reports converted; `notes` may be null.
std::int32_t migrateReportShapeOrigin(nlohmann::json& document, std::vector<std::string>* notes);
bool convertReportToBandLocalY(nlohmann::json& report, std::int32_t& shapesAboveTheirBand);

// v5: kestor.originCheck becomes "warn" where it is missing.
void migrateOriginCheckWarn(nlohmann::json& document, std::vector<std::string>& notes);
bool setOriginCheckWarnIfMissing(nlohmann::json& document);

}  // namespace ostrel::config
