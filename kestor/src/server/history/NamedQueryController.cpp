/*
 * Lists a project's named queries and runs one of them, taking the SQL from the stored query and
 * only parameter values and a binding flag from the request body. Listing checks the caller and
 * then reads the shared configuration document on the read lane. Execution goes to the query lane,
 * where identity, project, query and capability are settled in that order before a database is
 * touched. Updates go through the historian's registry between two audit rows, selects on the
 * default connection open the SQLite file directly, and other selects use the registry. The
 * handlers share one wiring record that `wire` has to fill before requests arrive.
 */
#include "server/history/NamedQueryController.h"

#include <filesystem>

#include <SQLiteCpp/SQLiteCpp.h>
#include <json/json.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/SharedConfigDocument.h"
#include "core/KestorServices.h"
#include "core/TagConfigDocument.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "historian/HistorySql.h"
#include "historian/NamedQueryIndex.h"
#include "historian/NamedQueryParameters.h"
#include "historian/QueryExecutor.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "tagapi/TagAccessPolicy.h"

namespace ostrel::api {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both select paths keep to this cap: the default connection hands it to the executor, the others
// ask for one row more and cut the result here.
constexpr std::uint64_t kMaxRows = reporting::kDefaultQueryRows;

// The pointers are borrowed, so what they point to has to outlive the controllers. A null
// historian is an expected state: selects on the default connection still work through
// `defaultDbPath`, while work that needs the registry answers 503.
struct Wiring {
    historian::Historian* historian = nullptr;
    const ITokenVerifier* auth = nullptr;
    security::AuditLogger* auditLogger = nullptr;
    std::string configPath;
    std::string defaultDbPath;  // from the project, when no historian runs
};
// There is no lock around this record although lane threads read it, so it must not be written
// once requests are being served.
Wiring g_namedQueryWiring;

// The body is built with nlohmann but `jsonReply` takes a JsonCpp value, so it is written out as
// compact text and parsed again.
drogon::HttpResponsePtr replyNamedQuery(int status, const json& body) {
    Json::Value v;
    // A database text need not be UTF-8; its bad bytes are replaced rather than failing the whole reply.
    Json::Reader().parse(body.dump(-1, ' ', false, json::error_handler_t::replace), v);
    return jsonReply(status, v);
}

// Prefers the file the running historian uses for its "default" SQLite connection and otherwise
// falls back to the configured path. A relative path counts from the configuration file's folder,
// not the working directory: "data/h.db" beside "/srv/k/project.json" gives "/srv/k/data/h.db",
// and beside a bare "project.json" gives "./data/h.db". An empty result means that no database is
// configured, which `executeNow` answers with 501.
std::string defaultSqlitePath() {
    if (auto* h = g_namedQueryWiring.historian; h && h->registry() && h->registry()->backendTypeOf("default") == "SQLite")
        return h->registry()->targetOf("default");
    if (g_namedQueryWiring.defaultDbPath.empty()) return {};
    const fs::path p(g_namedQueryWiring.defaultDbPath);
    if (p.is_absolute()) return p.string();
    const fs::path config(g_namedQueryWiring.configPath);
    return ((config.has_parent_path() ? config.parent_path() : fs::path(".")) / p).string();
}

// The fallback covers a missing key only. A key that holds something other than a string makes
// `get` throw, which in `executeNow` ends in the outer handler's 500.
std::string text(const json& q, const char* key, const char* fallback) {
    const auto it = q.find(key);
    return it == q.end() ? std::string(fallback) : it->get<std::string>();
}

// The database's own text can echo the statement, its values or the server's internals:
// it goes to the log, the client learns which connection failed.
std::shared_ptr<drogon::HttpResponse> queryFailed(const std::string& project, const std::string& queryName,
                                                  const std::string& database, const std::exception& e) {
    // The project and query names come from the request path and the error text from the database,
    // so each passes through `sanitizedForLog` before it reaches a log line.
    spdlog::warn("[NamedQueryController] '{}/{}' failed on connection '{}': {}", sanitizedForLog(project),
                 sanitizedForLog(queryName), sanitizedForLog(database), sanitizedForLog(e.what()));
    return jsonError(503, "Query failed on connection '" + database + "': the database did not run it (the gateway log "
                          "has the details)");
}

}  // namespace

// The record is filled by position, so the order here has to match the fields of `Wiring`. The
// last two are both strings: swapping them would still compile.
void NamedQueryController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_namedQueryWiring = Wiring{services.historian, services.authManager, services.auditLogger, config.configPath,
                      config.historianDbPath};
}

// The document is read on the read lane, from the readers' shared copy.
void NamedQueryController::listQueries(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project) {
    // Answered before the capability check, because a browser sends its preflight without
    // credentials.
    if (req->method() == drogon::Options) return callback(emptyOk());
    // Checked before the lane is entered, so a refused caller takes no turn on it. The outer
    // `callback` is still usable here; it is moved away in the next statement.
    if (auto refusal = requireCapability(g_namedQueryWiring.auth, req, Capability::DesignerAccess)) return callback(*refusal);
    inTurn(ProjectLane::Reads, g_namedQueryWiring.auth, req, std::move(callback),
           [project = std::move(project)](const LaneCallback& callback) {
        try {
            // `shared` has to stay in scope while `doc`, `p` and `it` are used, since they all
            // refer into the document it keeps alive.
            const auto shared = config::sharedConfigDocument(g_namedQueryWiring.configPath);
            const json& doc = *shared;
            // The `contains` test must come before the indexing: `operator[]` on a const nlohmann
            // object has no defined result for a missing key. A document of another shape ends in
            // the 404 below.
            if (doc.is_object() && doc.contains("projects") && doc["projects"].is_array()) {
                for (const auto& p : doc["projects"]) {
                    // The first project with this name wins. `value` throws on an entry that is
                    // not an object, and the handler below turns that into a 500.
                    if (p.value("name", std::string()) != project) continue;
                    const auto it = p.find("namedQueries");
                    // A project without a "namedQueries" key answers 200 with an empty array, so
                    // 404 is kept for an unknown project.
                    return callback(replyNamedQuery(200, it == p.end() ? json::array() : *it));
                }
            }
            callback(jsonError(404, "Project not found: " + project));
        } catch (const std::exception& e) {
            spdlog::error("[NamedQueryController] GET /api/projects/{}/named-queries error: {}", sanitizedForLog(project),
                          sanitizedForLog(e.what()));
            callback(jsonError(500, "Internal server error"));
        }
    });
}

namespace {

// Each check answers and returns at once, so exactly one check's answer goes out and later steps
// can rely on the earlier ones. The inner `try` blocks give particular failures their own status,
// and what they let through reaches the outer handler's 500.
void executeNow(const drogon::HttpRequestPtr& req, const LaneCallback& callback, const std::string& project,
                const std::string& queryName) {
    try {
        bool signedIn = false;
        TokenClaims claims;
        // No refusal does not mean that the caller has signed in. `signedIn` carries that
        // difference to the checks below, which can use it only once the project's settings are
        // known.
        if (auto refusal = authenticateIfPresent(g_namedQueryWiring.auth, req, signedIn, &claims)) return callback(*refusal);
        json body = json::object();
        if (!req->body().empty()) {
            // An empty body counts as an empty object, so a query without parameters can be run
            // with no body at all. Malformed JSON shows up as a discarded value, not as an
            // exception.
            body = platform::parseBoundedJson(req->body());
            if (body.is_discarded()) return callback(jsonError(400, "Invalid JSON in request body"));
        }
        // Parameters that are absent or not an object are treated as none supplied, which leaves
        // `parseQueryParameters` to decide whether the query can do without them.
        const json supplied =
            body.is_object() && body.contains("parameters") && body["parameters"].is_object() ? body["parameters"]
                                                                                              : json::object();
        core::NamedQueryLookup lookup;
        // Caught separately so that a configuration that cannot be read is logged as such and not
        // as a failed query.
        try {
            lookup = core::NamedQueryIndex::forConfigFile(g_namedQueryWiring.configPath)->find(project, queryName);
        } catch (const std::exception& e) {
            spdlog::error("[NamedQueryController] POST execute '{}/{}' config error: {}", sanitizedForLog(project),
                          sanitizedForLog(queryName), sanitizedForLog(e.what()));
            return callback(jsonError(500, "Internal server error"));
        }
        if (!lookup.projectFound) return callback(jsonError(404, "Project not found: " + project));
        // Anonymous callers run select queries only where the project does not
        // ask for a sign-in and the tag access policy is open by default.
        if (!signedIn && (lookup.requireAuth || !tagAccessDefaultOpen()))
            return callback(jsonError(401, "Project requires authentication"));
        // Comes after the sign-in check, so a caller refused with 401 is not told whether the
        // query exists.
        if (!lookup.query) return callback(jsonError(404, "Named query not found: " + queryName));
        const json& q = *lookup.query;
        const std::string database = text(q, "database", "default");
        const std::string sql = text(q, "sql", "");
        // Any type other than "update" is handled as a select. Such a query still has to pass the
        // read-only handling of its path below, so a mislabelled type does not turn it into a
        // write.
        const bool update = text(q, "queryType", "select") == "update";
        if (sql.empty()) return callback(jsonError(400, "Named query has no SQL"));
        // True only for the JSON boolean `true`. An absent key or a value of another type leaves
        // it false.
        const bool binding = body.is_object() && body.contains("binding") && body["binding"].is_boolean() &&
                             body["binding"].get<bool>();
        if (update && binding)
            return callback(jsonError(
                422, "Named query \"" + queryName +
                         "\" is an update query and cannot feed a property binding (it would run on load and on every "
                         "poll). Bind a select query, or run this one from a button action or script."));
        // An update asks for TagWrite whether or not the caller signed in. A select asks for
        // HistoryRead from signed-in callers only, since anonymous ones were already judged by the
        // project and the tag access policy. Both calls fill `claims`, which the audit rows of an
        // update depend on.
        if (update) {
            if (auto refusal = requireCapability(g_namedQueryWiring.auth, req, Capability::TagWrite, &claims))
                return callback(*refusal);
        } else if (signedIn) {
            if (auto refusal = requireCapability(g_namedQueryWiring.auth, req, Capability::HistoryRead, &claims))
                return callback(*refusal);
        }
        try {
            const auto values = named_query_detail::parseQueryParameters(q, supplied);
            auto* registry = g_namedQueryWiring.historian ? g_namedQueryWiring.historian->registry() : nullptr;
            if (update) {
                if (!registry) return callback(jsonError(503, "Historian registry is unavailable"));
                // An empty backend type is how the registry reports a name it does not know.
                if (registry->backendTypeOf(database).empty())
                    return callback(jsonError(404, "Unknown database connection: " + database));
                // Only these three words are let through, so a statement that begins with DROP,
                // for example, gets a 400 before anything is audited or run.
                const std::string keyword = historian::firstSqlKeyword(sql);
                if (keyword != "INSERT" && keyword != "UPDATE" && keyword != "DELETE")
                    return callback(jsonError(400, "Update-type named query must be INSERT/UPDATE/DELETE"));
                // The row is durable before the change is made: a change that cannot
                // be recorded is not made. Its outcome follows in a row of its own.
                auto* audit = g_namedQueryWiring.auditLogger;
                // Project "plant" and query "reset" give "plant/reset". The audit rows take it
                // unaltered; only the log line below uses the sanitized form.
                const std::string target = project + "/" + queryName;
                const std::string ip = clientAddress(req);
                if (audit && !audit->log(claims.username, claims.role, "EXECUTE_NAMED_QUERY_UPDATE", target, "pending", ip))
                    return callback(jsonError(503, "The query was not recorded, so it was not run"));
                // The completion handler may run after this function has returned, so it copies
                // `target` and `result` instead of referring to them. `result` is a bare pointer,
                // which is why only string literals may be passed in.
                const auto outcome = [&](const char* result) {
                    if (!audit) return;
                    audit->logAsync(claims.username, claims.role, "EXECUTE_NAMED_QUERY_UPDATE", target, result, ip,
                                    [target, result](bool stored) {
                                        if (!stored)
                                            spdlog::error("[NamedQueryController] The {} of update '{}' could not be "
                                                          "recorded",
                                                          result, sanitizedForLog(target));
                                    });
                };
                std::int32_t count = 0;
                // Caught right here so that a failed statement still gets its "failure" row and
                // the 503 that names the connection. Left to the outer handler, the "pending" row
                // would have no outcome.
                try {
                    count = registry->runNonQuery(database, sql, historian::QueryParams(values.begin(), values.end()));
                } catch (const std::exception& e) {
                    outcome("failure");
                    return callback(queryFailed(project, queryName, database, e));
                }
                outcome("success");
                spdlog::debug("[NamedQueryController] update '{}/{}' (db '{}') affected {} row(s)",
                              sanitizedForLog(project), sanitizedForLog(queryName), sanitizedForLog(database), count);
                return callback(replyNamedQuery(200, {{"affectedRows", count}}));
            }
            json rows = json::array();
            if (database == "default" || database.empty()) {
                const std::string path = defaultSqlitePath();
                // With the error code overload a path that cannot be examined counts as missing
                // and gives the 501, where the other overload would throw.
                std::error_code ec;
                if (path.empty() || !fs::exists(path, ec))
                    return callback(jsonError(501, "Named query execution is unavailable: no SQLite database "
                                                   "configured for the default historian connection"));
                // A connection of its own for each request, closed on leaving this block. Opened
                // read-only, so SQLite itself rejects a statement that would write to the file.
                SQLite::Database db(path, SQLite::OPEN_READONLY);
                // Lets a read wait up to 5000 ms for a lock held by a writer instead of failing at
                // once.
                db.setBusyTimeout(5000);
                reporting::NamedQueryRequest request{sql, values, kMaxRows};
                for (auto& r : reporting::QueryExecutor::execute(db, request)) rows.push_back(std::move(r));
            } else {
                if (!registry) return callback(jsonError(503, "Historian registry is unavailable"));
                if (registry->backendTypeOf(database).empty())
                    return callback(jsonError(404, "Unknown database connection: " + database));
                // This connection is not opened here in a read-only mode, so the statement itself
                // is checked before it is sent.
                if (!historian::isReadOnlySql(sql))
                    return callback(jsonError(400, "Named query must be a SELECT statement"));
                std::vector<historian::JsonRow> result;
                try {
                    // One row past the cap is enough to know the replyNamedQuery is cut; long texts end it at the
                    // byte cap, as on the default connection, before they are all brought in.
                    result = registry->runQueryBounded(database,
                                                       reporting::QueryExecutor::applyLimit(
                                                           sql, kMaxRows + 1,
                                                           registry->backendTypeOf(database) == "PostgreSQL"),
                                                       historian::QueryParams(values.begin(), values.end()),
                                                       reporting::kDefaultQueryBytes);
                } catch (const std::exception& e) {
                    return callback(queryFailed(project, queryName, database, e));
                }
                // Drops the extra row that was asked for. With a cap of 100, for instance, the
                // limit would be 101 and a result of 101 rows would go out as 100.
                if (result.size() > kMaxRows) result.resize(kMaxRows);
                for (auto& r : result) rows.push_back(json(r));
            }
            spdlog::debug("[NamedQueryController] '{}/{}' (db '{}') returned {} row(s)", sanitizedForLog(project),
                          sanitizedForLog(queryName), sanitizedForLog(database), rows.size());
            // Taken before `rows` is moved into the reply. The braces are evaluated left to right,
            // so calling `size()` there would read the moved-from array.
            const auto count = rows.size();
            return callback(replyNamedQuery(200, {{"rows", std::move(rows)}, {"rowCount", count}}));
        } catch (const named_query_detail::InvalidParameterError& e) {
            return callback(jsonError(400, e.what()));
        } catch (const reporting::InvalidQueryError& e) {
            return callback(jsonError(400, e.what()));
        }
    } catch (const std::exception& e) {
        spdlog::error("[NamedQueryController] POST execute '{}/{}' error: {}", sanitizedForLog(project),
                      sanitizedForLog(queryName), sanitizedForLog(e.what()));
        callback(jsonError(500, "Query execution failed"));
    }
}

}  // namespace

// The statement waits on its database for as long as it runs: on the query lane,
// never on an event loop.
void NamedQueryController::executeQuery(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project,
                                        std::string queryName) {
    // No capability is checked at this point, because which one is needed depends on the stored
    // query's type, known only after the lookup in `executeNow`.
    if (req->method() == drogon::Options) return callback(emptyOk());
    // `req` is captured by value, which keeps the request and its body alive until the lane gets
    // to it.
    inTurn(ProjectLane::Queries, g_namedQueryWiring.auth, req, std::move(callback),
           [req, project = std::move(project), queryName = std::move(queryName)](const LaneCallback& callback) {
               executeNow(req, callback, project, queryName);
           });
}

}  // namespace ostrel::api
