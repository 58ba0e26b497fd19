#pragma once
// Live changes of the project's history connections: building a backend from
// a saved record, checking submitted fields and applying a saved record to the
// running historian.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::security {
class ISecretStore;
}

namespace ostrel::historian {

class Historian;
class IHistorianBackend;

// "historian-<slug>-password", made unique among the store's names.
std::string historianPasswordSecretName(const std::string& name, security::ISecretStore* store);
std::string resolveHistorianPassword(const nlohmann::json& record, const std::string& name,
                                     security::ISecretStore* store);
// Empty when acceptable, else the message for the client.
std::string validateHistorianTlsFields(const nlohmann::json& body);
// Empty when the SQLite file stays inside the data folder and is no file of
// the gateway's own, else the message for the client.
std::string validateHistorianDbPath(const std::string& dbPath, const std::filesystem::path& dataFolder);
// A relative dbPath lies in the data folder, as at start-up.
std::unique_ptr<IHistorianBackend> buildHistorianBackend(const std::string& name, const nlohmann::json& record,
                                                         const std::string& backend,
                                                         const std::filesystem::path& dataFolder,
                                                         security::ISecretStore* store);
// Nothing when applied, else the reason.
std::optional<std::string> applyHistorianConnectionChange(Historian* historian, const std::string& name,
                                                          const nlohmann::json& record,
                                                          const std::filesystem::path& dataFolder,
                                                          security::ISecretStore* store);

}  // namespace ostrel::historian
