/*
 * Brings a stored project config up to the newest schema version, in memory through a table of
 * numbered steps and on disk through a fixed sequence around them. The disk path reads and parses
 * the file, runs the steps, hands extracted credentials to the secret store, copies the original
 * bytes to a backup, then writes the project tree and the project file. The backup comes before
 * any config write, so a failure before it leaves the config as it was. The last two functions
 * apply a single step to a document in memory, chosen by the version it declares.
 */
#include "config/ConfigMigration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/MigrationSteps.h"
#include "config/ProjectTreeReader.h"
#include "config/ProjectTreeWriter.h"
#include "platform/AtomicFile.h"
#include "platform/BoundedFileRead.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"

namespace ostrel::config {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Writes a new file that only this account can read; never replaces one.
std::error_code writeOwnerOnlyCopy(const fs::path& to, const std::string& bytes) {
    // O_EXCL makes a name taken since the caller looked for a free one an error instead of an
    // overwrite.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {errno, std::system_category()};
    std::string_view rest = bytes;
    std::error_code ec;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ec = {errno, std::system_category()};
            break;
        }
        // A write may take fewer bytes than offered, so the loop goes on from the first byte not
        // yet written.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The umask can narrow the mode given to open, so fchmod sets exactly 0600. The fsync comes
    // before success is reported, because the caller changes the config only after that.
    if (!ec && (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)) ec = {errno, std::system_category()};
    ::close(fd);
    // A partial copy is removed so that it cannot pass for a usable backup.
    if (ec) ::unlink(to.c_str());
    return ec;
}

// Strict handling throws on text that is not valid UTF-8, and this happens before the file writer
// is called.
std::string documentText(const json& doc) { return doc.dump(2, ' ', false, json::error_handler_t::strict); }

void writeMigratedRoot(const fs::path& path, const json& doc) {
    writeProjectFileText(path, documentText(doc));
}

// A step edits the document in place, adds what it has to report to the result and signals failure
// by throwing.
struct MigrationStep {
    std::int32_t targetVersion;
    const char* description;
    void (*run)(json& document, ConfigMigrationResult& result, const std::set<std::string>& existingSecretNames);
};

// Rows stay in ascending order without gaps: they run from top to bottom, and the failure message
// takes the failing step to be the last finished version plus one.
constexpr MigrationStep kMigrationSteps[] = {
    {1, "ADR-109: deviceConnections[].addresses[] -> device-bound tags",
     [](json& d, ConfigMigrationResult& r, const std::set<std::string>&) { migrateDeviceAddressesToTags(d, r.notes); }},
    {2, "ADR-156: credentials -> ostrel_secrets.json references",
     [](json& d, ConfigMigrationResult& r, const std::set<std::string>& names) {
         // Credentials are only collected in the result here; migrateConfigFile puts them in the
         // store.
         migrateCredentialsToSecrets(d, r.notes, r.extractedCredentials, names);
     }},
    {3, "ADR-156: projects[] -> projects/ file tree",
     [](json& d, ConfigMigrationResult& r, const std::set<std::string>&) { migrateProjectsToFileTree(d, r.notes, r); }},
    {4, "report shapes: page-absolute Y -> band-local Y",
     [](json& d, ConfigMigrationResult& r, const std::set<std::string>&) { migrateReportShapeOrigin(d, &r.notes); }},
    {5, "kestor.originCheck: \"warn\" for a config that predates the WebSocket Origin check",
     [](json& d, ConfigMigrationResult& r, const std::set<std::string>&) { migrateOriginCheckWarn(d, r.notes); }},
};

}  // namespace

// Anything that is not a number of at least 1 counts as version 0, so a file without the member
// runs every step. Fractions are cut (4.9 gives 4), and 3000000000 is capped at 2147483647 so that
// the cast stays in range.
std::int32_t schemaVersionOf(const json& document) {
    if (!document.is_object()) return 0;
    auto it = document.find("schemaVersion");
    if (it == document.end() || !it->is_number()) return 0;
    const double v = std::trunc(it->get<double>());
    if (!(v >= 1)) return 0;
    if (v > 2147483647.0) return 2147483647;
    return static_cast<std::int32_t>(v);
}

// For version 2 the names tried are ".v2.bak", ".v2.bak.1", ".v2.bak.2" and so on. symlink_status
// looks at the link itself, so a dangling link also counts as taken.
fs::path migrationBackupPath(const fs::path& path, std::int32_t version) {
    fs::path candidate = path.string() + fmt::format(".v{}.bak", version);
    std::error_code ec;
    for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n)
        candidate = path.string() + fmt::format(".v{}.bak.{}", version, n);
    return candidate;
}

// On an error the document may already hold the changes of earlier steps, so a caller must discard
// it.
std::expected<ConfigMigrationResult, std::string> migrateConfigDocument(json& document,
                                                                        const std::set<std::string>& existingSecretNames) {
    const std::int32_t from = schemaVersionOf(document);
    if (from > kNewestSchemaVersion)
        return std::unexpected(fmt::format(
            "project config declares schemaVersion {}, but this build of Ostrel supports at most {}. The file was "
            "written by a newer Ostrel; an older build cannot read it safely, because it would silently drop every "
            "field added since and then overwrite them the next time the config is saved. Upgrade Ostrel, or "
            "restore a config from a version this build understands.",
            from, kNewestSchemaVersion));
    ConfigMigrationResult result;
    if (from == kNewestSchemaVersion) {
        result.fromVersion = result.toVersion = kNewestSchemaVersion;
        return result;
    }
    // Such a root has version 0 and passes both checks above. Without this one, a null root would
    // silently become an object when the version is set below.
    if (!document.is_object()) return std::unexpected("project config root is not a JSON object");

    result.fromVersion = from;
    std::int32_t current = from;
    try {
        for (const auto& step : kMigrationSteps) {
            // A document at version 2 skips the first two rows and runs those for 3, 4 and 5.
            if (step.targetVersion <= from) continue;
            step.run(document, result, existingSecretNames);
            current = step.targetVersion;
        }
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format(
            "migrating project config from schema v{} failed at v{}: {}. The config was not modified on disk.", from,
            current + 1, e.what()));
    }
    document["schemaVersion"] = kNewestSchemaVersion;
    result.toVersion = kNewestSchemaVersion;
    result.migrated = true;
    return result;
}

std::expected<ConfigMigrationResult, std::string> migrateConfigFile(const fs::path& path, ISecretStore* store) {
    const std::string p = path.string();
    std::error_code ec;
    // An absent file, or one whose status cannot be read, is reported as already at the newest
    // version, not as an error.
    if (!fs::exists(fs::status(path, ec)) || ec) {
        ConfigMigrationResult nothing;
        nothing.fromVersion = nothing.toVersion = kNewestSchemaVersion;
        return nothing;
    }
    // Read before the load at every start: a pipe or a device in the file's place must not hold it.
    const auto read = platform::readBoundedRegularFile(path);
    if (!read) return std::unexpected(fmt::format("could not open '{}'", platform::sanitizedForLog(p)));
    const std::string& original = *read;

    if (platform::nestsDeeperThan(original, platform::kMaxStoredJsonDepth))
        return std::unexpected(fmt::format("could not parse '{}': arrays and objects nest deeper than {} levels", p,
                                           platform::kMaxStoredJsonDepth));
    json document;
    try {
        // The last argument keeps comments from being skipped, so a file containing them is
        // reported as unparsable.
        document = json::parse(original, nullptr, true, false);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("could not parse '{}': {}", p, e.what()));
    }

    std::set<std::string> existing;
    if (store)
        for (auto& name : store->listNames()) existing.insert(std::move(name));

    auto migratedOr = migrateConfigDocument(document, existing);
    if (!migratedOr) return std::unexpected(migratedOr.error());
    ConfigMigrationResult result = std::move(*migratedOr);
    if (!result.migrated) return result;

    if (!result.extractedCredentials.empty()) {
        if (!store) {
            // The migrated document is dropped here and the file keeps its version, so a later run
            // with a store starts over from the same content.
            ConfigMigrationResult kept;
            kept.fromVersion = kept.toVersion = result.fromVersion;
            kept.notes.push_back(fmt::format(
                "WARNING: {} credential(s) in '{}' could not be moved to the secrets store because no store is "
                "available in this context. The config was left at schema v{} and still holds them in cleartext; "
                "start Kestor normally to complete the upgrade.",
                result.extractedCredentials.size(), p, result.fromVersion));
            return kept;
        }
        // Stored before any file changes: a config written first would hold references to secrets
        // that a failed put never saved.
        try {
            for (const auto& [name, value] : result.extractedCredentials) store->put(name, value);
        } catch (const std::exception& e) {
            return std::unexpected(fmt::format(
                "could not store credentials extracted from '{}': {}. The config was NOT modified.", p, e.what()));
        }
    }

    // The backup takes the bytes as read, not a new dump of the parsed document, so the original
    // formatting survives.
    const fs::path backup = migrationBackupPath(path, result.fromVersion);
    const std::string b = backup.string();
    if (auto copyError = writeOwnerOnlyCopy(backup, original))
        return std::unexpected(fmt::format(
            "could not back up '{}' to '{}' before migrating: {}. Refusing to modify the config without a "
            "recoverable copy.",
            p, b, copyError.message()));
    if (!result.extractedCredentials.empty())
        spdlog::warn(
            "[ConfigMigration] The backup '{}' still holds {} credential(s) in cleartext that now live in the secrets "
            "store; it is readable by this account only. Delete it once the upgrade is verified.",
            b, result.extractedCredentials.size());

    const fs::path dir = configDirectory(path);
    std::optional<json> withTree;
    if (result.projectTreeFiles) {
        std::vector<TreeFile> files;
        // commitStagedFiles is given the folder name separately, so "projects/a/b.json" becomes
        // "a/b.json". This relies on each path starting with that prefix.
        for (const auto& f : *result.projectTreeFiles)
            files.push_back({f.path.substr(std::string_view("projects/").size()), f.content});
        if (auto committed = commitStagedFiles(dir, "projects", files); !committed)
            return std::unexpected(fmt::format(
                "could not write the project tree beside '{}': {}. The config was NOT modified; a copy is at '{}'.",
                p, committed.error(), b));
    } else if (result.fromVersion >= 3) {
        // The parsed project file does not include projects kept in the tree, so the steps above
        // could not reach their reports. The joined document brings them in.
        auto joined = readConfigWithProjectTree(path, readConfigRootFile);
        if (!joined)
            return std::unexpected(fmt::format(
                "could not read the project tree beside '{}' to migrate its reports: {}. The config was NOT "
                "modified; a copy is at '{}'.",
                p, joined.error(), b));
        if (migrateReportShapeOrigin(*joined, &result.notes) > 0) {
            // Only the projects come from the joined document, since its other members were read
            // from disk unmigrated. When no shape changed, the tree is left alone and just the
            // project file is written.
            withTree = document;
            (*withTree)["projects"] = (*joined)["projects"];
        }
    }

    try {
        if (withTree) {
            auto written = writeConfigWithProjectTree(path, *withTree, writeMigratedRoot, false);
            // Thrown so that both ways of writing report failure through the one handler below.
            if (!written) throw std::runtime_error(written.error());
        } else {
            writeMigratedRoot(path, document);
        }
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format(
            "migrated '{}' in memory but could not write it back: {}. The original is intact, and a copy is at '{}'.",
            p, e.what(), b));
    }
    // This write does not go through saveConfigDocument, which would advance the count itself.
    // Stamps taken earlier now compare unequal, so the config is read again.
    advanceConfigWriteGeneration();
    spdlog::info("[ConfigMigration] Migrated '{}' from schema v{} to v{}. Backup: '{}'.", p, result.fromVersion,
                 result.toVersion, b);
    return result;
}

// The declared version decides, so a document without one is migrated too. This function does not
// raise schemaVersion itself.
std::int32_t migrateReportShapesIfBeforeV4(json& document, std::vector<std::string>* notes) {
    if (schemaVersionOf(document) >= 4) return 0;
    return migrateReportShapeOrigin(document, notes);
}

// A document at version 5 or later that lacks the setting is left without it.
bool migrateOriginCheckIfBeforeV5(json& document) {
    if (schemaVersionOf(document) >= 5) return false;
    return setOriginCheckWarnIfMissing(document);
}

}  // namespace ostrel::config
