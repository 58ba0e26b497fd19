#pragma once
// Optional modules of an installation. The installer's marker folder and the
// administrator's install-state file decide which are withheld; a core workspace is
// always installed.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::workspaces {

struct WorkspaceModule {
    std::string_view id;
    std::string_view name;
    bool core = false;
};

const std::vector<WorkspaceModule>& workspaceModules();
const WorkspaceModule* findWorkspaceModule(std::string_view id);

using WithheldSet = std::set<std::string>;

struct WorkspaceInfo {
    std::string id;
    std::string name;
    bool installed = true;
    bool core = false;
};
std::vector<WorkspaceInfo> describeWorkspaces(const WithheldSet& withheld);

// "ostrel_install.json" in the folder; empty for an empty folder.
std::filesystem::path installStatePath(const std::filesystem::path& folder);

// What a readable, valid install-state file says (the empty set included); none when
// there is no file or it cannot be used, with the reason among the warnings.
std::optional<WithheldSet> readInstallState(const std::filesystem::path& path, std::vector<std::string>& warnings);
WithheldSet readWorkspaceMarkers(const std::filesystem::path& folder, std::vector<std::string>& warnings);
// The install-state file when it is valid, else the installer's markers.
WithheldSet resolveWithheldWorkspaces(const std::filesystem::path& folder, std::vector<std::string>& warnings);
// Writers of the file are serialised with each other.
bool writeInstallState(const std::filesystem::path& path, const WithheldSet& withheld, bool removeWhenEmpty,
                       std::string& error);

// The one process-wide set of withheld workspaces.
class WorkspaceGate {
public:
    static void load(const std::filesystem::path& folder);
    static void setWithheld(WithheldSet withheld);
    static WithheldSet withheld();
    // True, after a warning, when the id names a withheld workspace that is not core.
    static bool refuses(std::string_view id);
};

}  // namespace ostrel::workspaces
