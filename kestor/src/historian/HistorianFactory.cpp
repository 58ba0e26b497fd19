/*
 * Builds the historian from the project settings at start-up and holds the helpers for SQLite
 * paths, TLS words and retention days. HistorianFactory::build fills a connection registry with
 * one backend per named record, or a default SQLite one when none is configured, and then hands
 * the registry to the new Historian. Bad settings are mostly logged and replaced by a fallback so
 * that building goes on. readRetentionDays stands apart and reads the retention from the project
 * file afresh at each call.
 */
#include "historian/HistorianFactory.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/DataPaths.h"
#include "config/ProjectConfig.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "historian/ServerBackends.h"
#include "historian/SqliteBackend.h"
#include "platform/BoundedFileRead.h"
#include "platform/LogText.h"

namespace ostrel::historian {

namespace fs = std::filesystem;

std::unique_ptr<Historian> HistorianFactory::build(const config::HistorianSettings& settings,
                                                   const config::DataPaths& paths) {
    // The folder of the local buffer database is the base for relative SQLite paths, so history
    // files land beside it.
    const fs::path baseFolder = paths.historyBufferDb.parent_path();
    auto registry = std::make_unique<DatabaseConnectionRegistry>(
        std::make_unique<SqliteBackend>(paths.historyBufferDb.string()), 30000);
    if (settings.connections.empty()) {
        spdlog::info("[Historian] No historian config found. Using default SQLite connection.");
        registry->addConnection("default", defaultSqliteBackend(baseFolder));
    } else {
        for (const auto& record : settings.connections) {
            if (record.name.empty()) {
                // The name is the key of a connection in the registry and part of its fallback
                // file name, so a record without one is left out and the rest still load.
                spdlog::warn("[Historian] Skipping connection with empty name.");
                continue;
            }
            registry->addConnection(record.name, buildBackend(record, baseFolder));
            if (settings.legacy)
                spdlog::info("[Historian] Legacy backend config: registered as connection '{}' (type: {}).",
                             platform::sanitizedForLog(record.name), platform::sanitizedForLog(record.backend));
            else
                spdlog::info("[Historian] Registered connection '{}' (type: {}).",
                             platform::sanitizedForLog(record.name), platform::sanitizedForLog(record.backend));
        }
    }
    const std::int32_t days = effectiveRetentionDays(settings.retentionDays);
    HistorianOptions options;
    options.flushIntervalMs = settings.flushIntervalMs;
    // The cap of 36500 days keeps the product at 876000 hours at most, well inside 32 bits.
    options.retentionHours = days * 24;
    spdlog::info("[Historian] Configured — {} connection(s), flushInterval={}ms, retention={}d.",
                 settings.connections.empty() ? std::size_t{1} : settings.connections.size(),
                 settings.flushIntervalMs, days);
    return std::make_unique<Historian>(std::move(registry), options);
}

// Does not return null: a server backend missing from the build and an unknown backend name both
// end in a SQLite backend, so the connection still has somewhere to write.
std::unique_ptr<IHistorianBackend> HistorianFactory::buildBackend(const config::HistorianConnectionSettings& record,
                                                                  const fs::path& baseFolder) {
    std::int32_t port = record.port;
    // "postgresql" is the same backend as "postgres" and gets its default port too.
    const bool postgres = record.backend == "postgres" || record.backend == "postgresql";
    // Zero or a negative port means "not set": 3306 for mariadb, 5432 for both postgres spellings.
    // A port given in the record is kept.
    if (port <= 0) {
        if (record.backend == "mariadb") port = 3306;
        if (postgres) port = 5432;
    }
    if (record.backend == "mariadb" || postgres) {
        const char* kind = postgres ? "postgres" : "mariadb";
        if (record.username.empty())
            spdlog::warn("[Historian] Connection '{}' ({}) has no username — connection will likely fail. Set "
                         "historian.connections[].username.",
                         platform::sanitizedForLog(record.name), kind);
        // The values are matched to the fields by position, so their order has to follow the
        // declaration of ServerConnectionSettings.
        ServerConnectionSettings s{record.host, port, record.database, record.username, record.password,
                                   parseTlsMode(record), record.tlsCaPath};
        // A null result means the build has no such driver, not that the server is unreachable;
        // only then does control reach the file fallback below.
        if (auto backend = postgres ? makePostgreSqlBackend(s) : makeMariaDbBackend(s)) return backend;
        // Its samples go to a file of its own, never into another connection's.
        spdlog::error("[Historian] Connection '{}' ({}) is not supported by this gateway build; its samples are kept "
                      "in {}_history.db until it is.",
                      platform::sanitizedForLog(record.name), kind, platform::sanitizedForLog(record.name));
        return std::make_unique<SqliteBackend>(resolveSqlitePath(record.name + "_history.db", baseFolder));
    }
    if (record.backend != "sqlite")
        spdlog::warn("[Historian] Connection '{}' specifies unknown backend '{}' — falling back to SQLite.",
                     platform::sanitizedForLog(record.name), platform::sanitizedForLog(record.backend));
    return std::make_unique<SqliteBackend>(resolveSqlitePath(record.dbPath, baseFolder));
}

std::unique_ptr<IHistorianBackend> HistorianFactory::defaultSqliteBackend(const fs::path& baseFolder) {
    return std::make_unique<SqliteBackend>((baseFolder / "ostrel_history.db").string());
}

// An empty path gives the same file as defaultSqliteBackend, an absolute one is returned
// unchanged, and a relative one is joined to the base: "plant/h.db" under /data becomes
// /data/plant/h.db. Nothing here keeps the result inside the base folder; validateHistorianDbPath
// checks that for submitted paths.
std::string resolveSqlitePath(const std::string& dbPath, const fs::path& baseFolder) {
    if (dbPath.empty()) return (baseFolder / "ostrel_history.db").string();
    const fs::path p(dbPath);
    if (p.is_absolute()) return dbPath;
    return (baseFolder / p).string();
}

// An empty setting counts as "prefer". Other unknown words, including "Require" with a capital,
// give Invalid, so a typing error stops the connection instead of weakening it.
TlsMode parseTlsMode(const config::HistorianConnectionSettings& record) {
    const std::string& t = record.tls;
    if (t.empty() || t == "prefer") return TlsMode::Prefer;
    if (t == "off") return TlsMode::Off;
    if (t == "require") return TlsMode::Require;
    if (t == "verify-full") return TlsMode::VerifyFull;
    spdlog::error("[Historian] Connection '{}' has unknown tls value '{}' (expected off, prefer, require or "
                  "verify-full); it will NOT connect until this is fixed.",
                  platform::sanitizedForLog(record.name), t);
    return TlsMode::Invalid;
}

// Keeps two outcomes apart: no value means the setting could not be read, because the file is
// unreadable, is not valid JSON or holds a non-number, while 0 means the document was read and has
// no such setting. A caller must not treat the first as 0, or a half-written file would look like
// a changed retention.
std::optional<std::int32_t> readRetentionDays(const fs::path& projectFile) {
    try {
        // Asked again at every prune: a pipe or a huge file in the project file's place must not hold it.
        const auto text = platform::readBoundedRegularFile(projectFile);
        if (!text) return std::nullopt;
        // The false argument makes a syntax error come back as a discarded value instead of an
        // exception.
        const auto doc = nlohmann::json::parse(*text, nullptr, false);
        if (doc.is_discarded()) return std::nullopt;
        if (!doc.is_object()) return 0;
        const auto h = doc.find("historian");
        if (h == doc.end() || !h->is_object()) return 0;
        const auto r = h->find("retentionDays");
        if (r == h->end()) return 0;
        if (!r->is_number()) return std::nullopt;
        const double d = r->get<double>();
        // Limited while still a double, because converting one outside the 32-bit range is
        // undefined. The cast then drops the fraction: 30.9 gives 30, and 0.5 gives 0.
        if (d > 36500) return 36500;
        if (d < -36500) return -36500;
        return static_cast<std::int32_t>(d);
    } catch (...) {
        // Covers whatever the read or the lookups may still throw, so the caller sees "no value"
        // and never an exception.
        return std::nullopt;
    }
}

// Only the upper end is capped: 40000 becomes 36500, while zero and negative values come back
// unchanged.
std::int32_t effectiveRetentionDays(std::int32_t days) {
    return days > 36500 ? 36500 : days;
}

}  // namespace ostrel::historian
