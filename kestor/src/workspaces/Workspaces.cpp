/*
 * Works out which optional modules are withheld from this installation and keeps the answer for
 * the whole process. WorkspaceGate::load asks resolveWithheldWorkspaces, which takes the JSON
 * state file if it is usable and else the marker files, and stores the set that refuses later
 * checks. Problems in the input become warnings, and an entry that can't be used doesn't withhold
 * its module. writeInstallState changes the file alone; the set in memory changes through
 * setWithheld.
 */
#include "workspaces/Workspaces.h"

#include <mutex>
#include <shared_mutex>
#include <sstream>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/AtomicFile.h"
#include "platform/BoundedFileRead.h"
#include "platform/LogText.h"

namespace ostrel::workspaces {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Guards g_withheld: checks share it, and replacing the set takes it exclusively. File writes have
// their own mutex, so a slow disk does not hold up the checks.
std::shared_mutex g_gateLock;
WithheldSet g_withheld;
std::mutex g_writeLock;

bool entryExists(const fs::path& p) {
    std::error_code ec;
    // Looks at the link itself, so a dangling symbolic link counts as present. The error code
    // overload reports failures without throwing.
    return fs::exists(fs::symlink_status(p, ec));
}

std::string joined(const WithheldSet& set) {
    std::string out;
    for (const auto& id : set) out += (out.empty() ? "" : ", ") + id;
    return out;
}

}  // namespace

// The vector is constant and lives as long as the process, so the pointers findWorkspaceModule
// returns into it stay valid.
const std::vector<WorkspaceModule>& workspaceModules() {
    static const std::vector<WorkspaceModule> modules = {
        {"hallix", "Hallix HMI runtime", false},  {"scripting", "Scripting", true},
        {"alarm-pipeline", "Alarm Pipeline", false}, {"reporting", "Reporting", false},
        {"named-queries", "Named Queries", false}, {"twilio", "Twilio Notifications", false},
    };
    return modules;
}

const WorkspaceModule* findWorkspaceModule(std::string_view id) {
    for (const auto& m : workspaceModules())
        if (m.id == id) return &m;
    return nullptr;
}

// Follows the table and not the set: an unknown id in the set adds no row, and a core module shows
// as installed even if the set names it.
std::vector<WorkspaceInfo> describeWorkspaces(const WithheldSet& withheld) {
    std::vector<WorkspaceInfo> out;
    for (const auto& m : workspaceModules())
        out.push_back({std::string(m.id), std::string(m.name), m.core || !withheld.contains(std::string(m.id)), m.core});
    return out;
}

fs::path installStatePath(const fs::path& folder) {
    return folder.empty() ? fs::path() : folder / "ostrel_install.json";
}

std::optional<WithheldSet> readInstallState(const fs::path& path, std::vector<std::string>& warnings) {
    if (path.empty() || !entryExists(path)) return std::nullopt;
    // Read at start and on the web server's loop: a pipe in the file's place must hold neither.
    const auto text = platform::readBoundedRegularFile(path);
    if (!text) {
        warnings.push_back("cannot open install-state file '" + path.string() + "'; assuming every workspace installed");
        return std::nullopt;
    }
    json doc;
    try {
        // One value from the start; what follows it is not read.
        std::istringstream in(*text);
        in >> doc;
    } catch (const json::exception& e) {
        warnings.push_back(std::string("install-state file is not valid JSON (") + e.what() +
                           "); assuming every workspace installed");
        return std::nullopt;
    }
    if (!doc.is_object()) {
        warnings.push_back("install-state document is not an object; assuming every workspace installed");
        return std::nullopt;
    }
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_number_integer()) {
        warnings.push_back("install-state document has no integer \"version\"; assuming every workspace installed");
        return std::nullopt;
    }
    // A version above the signed range would turn negative in the conversion and pass the check
    // below. It is capped at 2^40 first, so 18446744073709551615 becomes 1099511627776 and is
    // refused as newer than 1.
    const auto v = version->is_number_unsigned() ? static_cast<long long>(std::min<unsigned long long>(
                                                       version->get<unsigned long long>(), 1ull << 40))
                                                 : version->get<long long>();
    if (v > 1) {
        warnings.push_back("install-state document is version " + std::to_string(v) +
                           " but this build understands 1; assuming every workspace installed");
        return std::nullopt;
    }
    auto list = doc.find("workspaces");
    if (list == doc.end() || !list->is_object()) {
        warnings.push_back("install-state document has no \"workspaces\" object; assuming every workspace installed");
        return std::nullopt;
    }
    WithheldSet set;
    // Only a false flag on a known, non-core module withholds it. A module the file does not
    // mention stays installed, and a bad entry is skipped without giving up the rest of the file.
    for (const auto& [id, flag] : list->items()) {
        if (!flag.is_boolean()) {
            warnings.push_back("workspace '" + id + "' has a non-boolean install flag; treating it as installed");
            continue;
        }
        // Skipped before the id is looked up, so an unknown id set to true draws no warning.
        if (flag.get<bool>()) continue;
        const auto* module = findWorkspaceModule(id);
        if (!module) {
            warnings.push_back("unknown workspace '" + id + "' in install state; ignored");
        } else if (module->core) {
            warnings.push_back("workspace '" + id + "' is core and cannot be deselected; treating it as installed");
        } else {
            set.insert(id);
        }
    }
    return set;
}

// Here a missing marker withholds a module, whereas in the state file a missing entry means
// installed.
WithheldSet readWorkspaceMarkers(const fs::path& folder, std::vector<std::string>& warnings) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return {};
    // Without this check an empty marker folder would withhold every module that is not core.
    if (!entryExists(folder / "workspaces.installed")) {
        warnings.push_back(
            "workspace marker directory has no 'workspaces.installed' sentinel; ignoring it and assuming every "
            "workspace installed");
        return {};
    }
    WithheldSet set;
    for (const auto& m : workspaceModules())
        if (!m.core && !entryExists(folder / (std::string(m.id) + ".workspace"))) set.insert(std::string(m.id));
    return set;
}

WithheldSet resolveWithheldWorkspaces(const fs::path& folder, std::vector<std::string>& warnings) {
    // A valid file decides, also when it withholds nothing.
    if (auto fromFile = readInstallState(installStatePath(folder), warnings)) return *fromFile;
    return folder.empty() ? WithheldSet{} : readWorkspaceMarkers(folder / "workspaces", warnings);
}

// Returns false with the reason in error. On success error is left as it was, so callers must go
// by the return value.
bool writeInstallState(const fs::path& path, const WithheldSet& withheld, bool removeWhenEmpty, std::string& error) {
    if (path.empty()) {
        error = "no install-state path configured";
        return false;
    }
    std::lock_guard lock(g_writeLock);
    // Removing the file hands the decision back to the installer's markers. With removeWhenEmpty
    // false, an empty set is written out as all true, and that valid file then overrides the
    // markers.
    if (withheld.empty() && removeWhenEmpty) {
        std::error_code ec;
        if (entryExists(path) && !fs::remove(path, ec)) {
            error = "could not remove '" + path.string() + "': " + ec.message();
            return false;
        }
        return true;
    }
    json workspaces = json::object();
    // Writes an explicit flag for each non-core module. Ids in the set that the table lacks are
    // dropped, as are core ones.
    for (const auto& m : workspaceModules())
        if (!m.core) workspaces[std::string(m.id)] = !withheld.contains(std::string(m.id));
    const json doc = {{"version", 1}, {"workspaces", workspaces}};
    try {
        platform::writeFileAtomic(path, doc.dump(4) + "\n", false);
    } catch (const std::exception& e) {
        error = "could not replace '" + path.string() + "': " + e.what();
        return false;
    }
    return true;
}

void WorkspaceGate::load(const fs::path& folder) {
    std::vector<std::string> warnings;
    auto set = resolveWithheldWorkspaces(folder, warnings);
    // The warnings can quote ids and paths taken from the file, so they are sanitised and limited
    // before logging.
    for (const auto& w : warnings) spdlog::warn("[WorkspaceGate] {}", api::sanitizedForLog(w, 400));
    if (!set.empty()) spdlog::info("[WorkspaceGate] workspaces NOT installed on this Kestor: {}", joined(set));
    setWithheld(std::move(set));
}

void WorkspaceGate::setWithheld(WithheldSet withheld) {
    std::unique_lock lock(g_gateLock);
    g_withheld = std::move(withheld);
}

WithheldSet WorkspaceGate::withheld() {
    std::shared_lock lock(g_gateLock);
    // The copy is made under the lock, so callers may keep it, but it does not follow later
    // changes.
    return g_withheld;
}

bool WorkspaceGate::refuses(std::string_view id) {
    const auto* module = findWorkspaceModule(id);
    // An unknown id is not refused, so a mistyped id at a call site lets the request through.
    if (!module || module->core) return false;
    {
        // The inner block releases the lock before the warning is logged, so logging does not
        // delay setWithheld.
        std::shared_lock lock(g_gateLock);
        if (!g_withheld.contains(std::string(id))) return false;
    }
    spdlog::warn("[WorkspaceGate] refused '{}' - workspace not installed", id);
    return true;
}

}  // namespace ostrel::workspaces
