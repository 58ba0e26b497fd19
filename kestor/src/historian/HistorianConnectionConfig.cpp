/*
 * Turns the JSON record of one history connection into a backend and puts it into the running
 * historian. The path runs from applyHistorianConnectionChange through buildHistorianBackend,
 * which resolves the password by way of the secret store, to a replace or an add under the
 * connection's name. The two validate functions are not called on that path, so a caller has to
 * run them on submitted fields beforehand. Nothing here keeps state between calls.
 */
#include "historian/HistorianConnectionConfig.h"

#include <set>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/DataPaths.h"
#include "config/SecretReferences.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "historian/HistorianFactory.h"
#include "historian/ServerBackends.h"
#include "historian/SqliteBackend.h"
#include "security/ISecretStore.h"

namespace ostrel::historian {

namespace fs = std::filesystem;

namespace {

// Reads a field as text whatever its JSON type: a missing or null field gives an empty string, and
// a number or boolean gives its JSON spelling, so a host stored as 10 becomes "10" and does not
// throw.
std::string text(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// A missing, non-string or empty value means Prefer. An unknown word becomes Invalid, not Prefer,
// so that a misspelt "require" cannot quietly lower the protection. The match is case-sensitive.
TlsMode tlsOf(const nlohmann::json& record) {
    const auto it = record.find("tls");
    if (it == record.end() || !it->is_string() || it->get<std::string>().empty()) return TlsMode::Prefer;
    const std::string t = it->get<std::string>();
    if (t == "off") return TlsMode::Off;
    if (t == "prefer") return TlsMode::Prefer;
    if (t == "require") return TlsMode::Require;
    if (t == "verify-full") return TlsMode::VerifyFull;
    spdlog::error("[Historian] A connection's tls value '{}' is not one of off, prefer, require, verify-full; it will "
                  "not connect.",
                  t.substr(0, 64));
    return TlsMode::Invalid;
}

}  // namespace

// Without a store there are no names to compare with, so the plain base name is returned
// unchecked.
std::string historianPasswordSecretName(const std::string& name, security::ISecretStore* store) {
    const std::string base = "historian-" + config::secretNameForLabel(name) + "-password";
    if (!store) return base;
    const auto names = store->listNames();
    return config::uniqueSecretName(base, std::set<std::string>(names.begin(), names.end()));
}

std::string resolveHistorianPassword(const nlohmann::json& record, const std::string& name,
                                     security::ISecretStore* store) {
    // A missing password is passed on as JSON null, so the resolver handles both cases. The label
    // with the connection's name tells the resolver which setting is meant.
    const auto it = record.find("password");
    const nlohmann::json value = it == record.end() ? nlohmann::json() : *it;
    const auto resolved = config::resolveSecretReference(
        value, store ? store->resolver() : config::SecretResolver{}, "historian.connections[" + name + "].password");
    if (!resolved.warning.empty()) spdlog::warn("[HistorianController] {}", resolved.warning);
    return resolved.value;
}

std::string validateHistorianTlsFields(const nlohmann::json& body) {
    if (const auto it = body.find("tls"); it != body.end()) {
        // The is_string test comes first and the field must then equal one of the four words, so
        // null and an empty string are refused when the key is present. Leaving the key out is
        // accepted.
        const bool ok = it->is_string() && (*it == "off" || *it == "prefer" || *it == "require" || *it == "verify-full");
        if (!ok) return "Field 'tls' must be one of: off, prefer, require, verify-full";
    }
    if (const auto it = body.find("tlsCaPath"); it != body.end()) {
        if (!it->is_string()) return "Field 'tlsCaPath' must be a string";
        const std::string path = it->get<std::string>();
        // An embedded NUL would end the path early in the operating system call, so another file
        // would be looked up than the one named.
        if (path.size() > 1024 || path.find('\0') != std::string::npos) return "Field 'tlsCaPath' is not a valid path";
        // With an error_code the lookup does not throw; a path that cannot be examined counts as
        // not found. An empty path skips the lookup and passes.
        std::error_code ec;
        if (!path.empty() && !fs::is_regular_file(path, ec)) return "CA certificate file not found on the gateway: " + path;
    }
    return {};
}

// Both sides are canonicalised before they are compared, so ".." parts and symbolic links in the
// existing part of the path are followed first. The file itself need not exist yet.
std::string validateHistorianDbPath(const std::string& dbPath, const fs::path& dataFolder) {
    if (dbPath.empty() || dbPath.size() > 1024 || dbPath.find('\0') != std::string::npos)
        return "Field 'dbPath' is not a valid path";
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(dataFolder, ec);
    const fs::path resolved = fs::weakly_canonical(fs::path(resolveSqlitePath(dbPath, dataFolder)), ec);
    if (ec) return "Field 'dbPath' is not a valid path";
    // With base /data, /data/plant/h.db gives "plant/h.db" and passes, /etc/h.db gives
    // "../etc/h.db" and is refused, and /data itself gives ".". Only a whole first component ".."
    // counts, so a file named "..h.db" is still inside.
    const auto rel = resolved.lexically_relative(base);
    if (rel.empty() || *rel.begin() == ".." || rel == ".")
        return "Field 'dbPath' must name a file inside the gateway's data directory";
    // Built from the canonical base so that these paths are spelled the same way as the resolved
    // one; the comparison below is on path text.
    const auto own = config::buildDataPaths(base, base / "ostrel_project.json", base / "ostrel.log");
    for (const fs::path& p : {own.projectFile, own.secretsFile, own.usersFile, own.refreshTokensFile, own.auditDb,
                              own.historyBufferDb, own.systemDb, own.alarmsDb, own.firstBootFile})
        if (resolved == p) return "Field 'dbPath' names a database of the gateway itself";
    return {};
}

std::unique_ptr<IHistorianBackend> buildHistorianBackend(const std::string& name, const nlohmann::json& record,
                                                         const std::string& backend, const fs::path& dataFolder,
                                                         security::ISecretStore* store) {
    if (backend == "sqlite") {
        std::string dbPath = text(record, "dbPath");
        // The default is set before resolveSqlitePath sees it, because that function turns an
        // empty path into ostrel_history.db, which connections without a dbPath would then share.
        // A connection "line1" gets line1_history.db.
        if (dbPath.empty()) dbPath = name + "_history.db";
        return std::make_unique<SqliteBackend>(resolveSqlitePath(dbPath, dataFolder));
    }
    // An unknown backend gives null here, with no fallback to SQLite;
    // applyHistorianConnectionChange turns the null into a message.
    if (backend != "mariadb" && backend != "postgres") return nullptr;
    ServerConnectionSettings s;
    s.host = text(record, "host");
    const auto port = record.find("port");
    // The type check keeps get from throwing on a quoted "5432"; such a value gives 0, as a
    // missing port does.
    s.port = port != record.end() && port->is_number_integer() ? port->get<std::int32_t>() : 0;
    s.database = text(record, "database");
    s.user = text(record, "username");
    s.password = resolveHistorianPassword(record, name, store);
    s.tls = tlsOf(record);
    s.tlsCaPath = text(record, "tlsCaPath");
    return backend == "postgres" ? makePostgreSqlBackend(s) : makeMariaDbBackend(s);
}

std::optional<std::string> applyHistorianConnectionChange(Historian* historian, const std::string& name,
                                                          const nlohmann::json& record, const fs::path& dataFolder,
                                                          security::ISecretStore* store) {
    if (!historian || !historian->registry()) return "no live historian to apply to";
    std::string backendText = text(record, "backend");
    // Only an absent key means SQLite. A backend that is present but null reads as empty text and
    // ends in the "no driver" message.
    if (!record.contains("backend")) backendText = "sqlite";
    // Built before the historian is touched, so when no backend comes back the existing connection
    // of that name stays as it was.
    auto backend = buildHistorianBackend(name, record, backendText, dataFolder, store);
    if (!backend) return "this build has no driver for '" + backendText + "'";
    // The name decides between the two calls: a known one is replaced, which can fail with a
    // reason, and a new one is added, which reports nothing back.
    if (historian->connectionStatus().contains(name)) {
        std::string reason;
        if (!historian->replaceConnection(name, std::move(backend), &reason))
            return reason.empty() ? std::string("the new connection could not be opened") : reason;
        return std::nullopt;
    }
    historian->addConnection(name, std::move(backend));
    return std::nullopt;
}

}  // namespace ostrel::historian
