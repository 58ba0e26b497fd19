#pragma once
// The document rules of a restore: section shapes, giving back what a backup
// holds only as the redaction mark, keeping authoring material the caller may
// not change, and choosing which backup secrets are written.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ostrel::security {
class ISecretStore;
}

namespace ostrel::backup {

std::optional<std::string> validateBackupSections(const nlohmann::json& document);

// Every "•••" of `restored` takes the value at the same place of `current`;
// where there is none the member is removed and its name (once) appended to
// `reentry`. Array elements are matched by name, id or username and endpoint.
void carryOverRedactedValues(nlohmann::json& restored, const nlohmann::json& current, const std::string& label,
                             const std::string& prefix, const std::string& key, std::vector<std::string>& reentry);
// Every relay ICE server address of `restored` whose password is the mask takes the
// address of `current` it stands for (same scheme, user, host, port and query); where
// there is none the address is removed and listed in `reentry` (once, with the count when
// several went), since the mask would otherwise become the relay's password.
void carryOverMaskedIceServers(nlohmann::json& restored, const nlohmann::json& current,
                               std::vector<std::string>& reentry);
bool sameEndpoint(const nlohmann::json& a, const nlohmann::json& b);

// True when the restored document now carries some of the gateway's own material instead.
// `parentless`, when given, gets (name, parent) of each project kept that way whose
// "inheritsFrom" names a project the restored document lacks.
bool keepAuthoringMaterial(nlohmann::json& restored, const nlohmann::json& current, bool hasDesignerAccess,
                           bool hasAiAdmin,
                           std::vector<std::pair<std::string, std::string>>* parentless = nullptr);
const nlohmann::json* findProjectByName(const nlohmann::json& document, const std::string& name);
bool keepMember(nlohmann::json& target, const nlohmann::json* source, const std::string& key);

// Gives each project the restore changes a revision newer than both the backup's and the
// gateway's, so that no copy a designer holds saves over the restore unasked, whatever it was
// read from. A project the restore leaves as it is keeps the gateway's revision. Returns the
// names and new revisions, in document order.
std::vector<std::pair<std::string, std::string>> stampRestoredProjects(nlohmann::json& restored,
                                                                       const nlohmann::json& current);

// JSON pointer of every {"secret": name} reference -> the name.
std::map<std::string, std::string> secretReferenceMap(const nlohmann::json& document);
// The name of a secret the restored document references where the current one does not, or
// at a place whose endpoint (host, address, url, endpoint or port of an enclosing object)
// differs from the current one's: restoring it would send that secret somewhere else.
std::optional<std::string> movedSecretReference(const nlohmann::json& restored, const nlohmann::json& current);
// The backup secrets to write: those the restored document references at a
// place where the current document does not already reference that name,
// and those whose entry the store lacks or holds empty (a lost store). The
// others are appended to `kept`.
std::map<std::string, std::string> selectSecretsToRestore(const std::map<std::string, std::string>& secrets,
                                                          const nlohmann::json& restored,
                                                          const nlohmann::json& current,
                                                          const security::ISecretStore* store,
                                                          std::vector<std::string>& kept);

}  // namespace ostrel::backup
