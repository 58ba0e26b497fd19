/*
 * Answers history reads, connection status and database schema requests from one shared set of
 * services and a config path, g_wiring. wire fills that set, and other code reads it through
 * historianWiring(). A history request is authorised, its time window worked out and its
 * connection taken from the query or resolved from the tag's settings; it is then answered as
 * buckets or as raw samples. History and schema reads go through inTurn to the query lane, while
 * connection status is answered directly.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include "server/history/HistorianController.h"
#include "server/history/HistorianWiring.h"

#include <mutex>
#include <set>

#include <json/json.h>
#include <spdlog/spdlog.h>

#include "core/HistorySettings.h"
#include "core/KestorServices.h"
#include "core/TagPath.h"
#include "historian/DatabaseConnectionRegistry.h"
#include "historian/Historian.h"
#include "historian/HistoryConnectionIndex.h"
#include "historian/HistoryTime.h"
#include "historian/QueryExecutor.h"
#include "historian/SampleBytes.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "security/ISecretStore.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "tagapi/TagAccessPolicy.h"

namespace ostrel::api {

namespace {

using historian::HistoryBucket;
using historian::HistorySample;

// Read without a lock by the handlers, so it has to be filled before requests are served. The
// historian may be null, which the handlers test for.
HistorianWiring g_wiring;

std::string configPathHistorian() {
    return g_wiring.configPath;
}

bool isOptionsHistorian(const drogon::HttpRequestPtr& req) {
    return req->method() == drogon::Options;
}

const char* qualityName(core::TagQuality q) {
    switch (q) {
        case core::TagQuality::Good: return "Good";
        case core::TagQuality::Bad: return "Bad";
        case core::TagQuality::Uncertain: return "Uncertain";
        case core::TagQuality::Stale: return "Stale";
    }
    // Reached only by a value outside the four names above, such as one cast from an integer.
    return "Unknown";
}

// JSON has no form for NaN or infinity, so both are sent as null.
Json::Value numberOrNull(double v) {
    return std::isfinite(v) ? Json::Value(v) : Json::Value(Json::nullValue);
}

Json::Value optionalNumber(const std::optional<double>& v) {
    return v ? numberOrNull(*v) : Json::Value(Json::nullValue);
}

Json::Value valueJson(const core::TagValue& v) {
    // The case numbers follow the order of the alternatives in TagValue. If that order changes,
    // these must change with it, or std::get throws std::bad_variant_access. The default case
    // expects a string, so a new alternative needs its own case.
    switch (v.index()) {
        case 0: return Json::Value(std::get<bool>(v));
        case 1: return Json::Value(std::get<std::int32_t>(v));
        case 2: return Json::Value(Json::Int64(std::get<std::int64_t>(v)));
        case 3: return numberOrNull(std::get<float>(v));
        case 4: return numberOrNull(std::get<double>(v));
        default: return Json::Value(std::get<std::string>(v));
    }
}

Json::Int64 toMs(std::int64_t ticks) {
    // There are 10,000 ticks in a millisecond and the rest is cut off: 25,000 ticks give 2.
    return ticks / 10000;
}

// The leading base-10 number of the text (blanks and a sign allowed), if it fits 32 bits.
std::optional<std::int32_t> leadingInt32(const std::string& text) {
    // Text after the digits is ignored, so " +12abc" gives 12, while "abc" and "-" give nothing
    // because no digit follows.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t start = i;
    std::int64_t v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        v = v * 10 + (text[i] - '0');
        // Allows one more than INT32_MAX so that -2147483648 gets through; the range check after
        // the sign is applied refuses a positive 2147483648. Stopping here also keeps v far from
        // overflow on long input.
        if (v > static_cast<std::int64_t>(INT32_MAX) + 1) return std::nullopt;
        ++i;
    }
    if (i == start) return std::nullopt;
    if (negative) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

// Stricter than leadingInt32: after leading blanks and a sign the rest must be digits, so "12s"
// and "12 " are refused.
std::optional<std::int64_t> wholeNonNegative(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        // Leaves room for any next digit, so the step below cannot overflow. The bound is
        // 922337203685477579, so a few values just under INT64_MAX are refused as well.
        if (v > (INT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    // "-0" is accepted as 0; other negative numbers are not.
    if (negative && v != 0) return std::nullopt;
    return v;
}

// The first failure for a pair of path and error text logs a warning, and repeats of the pair go
// to debug level. The pair is the key, not the message, so the same error on another tag warns
// again. The set lasts as long as the process.
void logHistoryFailureOnce(const std::string& path, const std::string& error, const std::string& message) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, std::string>> seen;
    bool fresh = false;
    {
        // The lock covers the set only; the logging below happens after it is released.
        std::lock_guard lock(mutex);
        // Bounded: past this many distinct failures every one logs at warning.
        if (seen.size() < 10000)
            fresh = seen.emplace(path, error).second;
        else
            fresh = !seen.contains({path, error});
    }
    if (fresh)
        spdlog::warn("[HistorianController] {}", sanitizedForLog(message));
    else
        spdlog::debug("[HistorianController] {}", sanitizedForLog(message));
}

// Depends on the wording of the exception: if that text changes, an unknown connection is answered
// with 500 instead of 400.
bool isUnknownConnectionError(const std::string& message) {
    return message.find("unknown connection") != std::string::npos;
}

std::string param(const drogon::HttpRequestPtr& req, const char* name) {
    return req->getParameter(name);
}

}  // namespace

// Returns a reference to the shared object, not a copy, so callers see whatever was set last.
const HistorianWiring& historianWiring() {
    return g_wiring;
}

void setHistorianWiring(HistorianWiring wiring) {
    g_wiring = std::move(wiring);
}

// The fields are given by position, so their order here must match the order in HistorianWiring.
void HistorianController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    setHistorianWiring(HistorianWiring{services.historian, services.authManager, services.auditLogger,
                                       services.secretStore, config.configPath});
}

namespace {

// Each failure path answers and returns at once, so what follows can rely on the earlier checks:
// from the bucket branch on, the caller is admitted, the window is set and connection has a name.
void historyNow(const drogon::HttpRequestPtr& req, const LaneCallback& callback) {
    try {
        const ITokenVerifier* auth = g_wiring.auth;
        const std::string path = param(req, "path");
        // The public-read policy applies only to requests that carry no Authorization header. A
        // request with one, valid or not, has to pass the capability check even for a public path.
        const bool noAuthHeader = req->getHeader("Authorization").empty();
        if (!path.empty() && noAuthHeader && isTagPathPublicRead(path)) {
            spdlog::debug("[HistorianController] Admitted anonymous history read for '{}' under the public-read policy.",
                          sanitizedForLog(path));
        } else if (auto refusal = requireCapability(auth, req, Capability::HistoryRead)) {
            if (noAuthHeader)
                spdlog::info("[HistorianController] Refused anonymous history read for '{}': no public-read policy.",
                             sanitizedForLog(path));
            return callback(*refusal);
        }
        TokenClaims claims;
        // Decides how much an error reply says: callers with KestorConfig see the underlying
        // reason in several replies, others a general text. Anonymous readers admitted above get
        // false here.
        const bool detail = auth && isAuthenticated(auth, req, &claims) &&
                            auth->hasCapability(claims, Capability::KestorConfig);

        auto* historian = g_wiring.historian;
        if (!historian) return callback(jsonError(503, "Historian not set"));

        // Read once, so the start of the day or month and the end of the window come from the same
        // instant.
        const std::int64_t now = core::nowTicks();
        std::int64_t from = 0, to = 0;
        const std::string range = param(req, "range");
        // A range takes precedence: from and to are not looked at when it is given.
        if (!range.empty()) {
            bool fellBack = false;
            if (range == "today")
                from = historian::startOfLocalDay(now, fellBack);
            else if (range == "month")
                from = historian::startOfLocalMonth(now, fellBack);
            else
                return callback(jsonError(400, "Query param 'range' must be 'today' or 'month'"));
            to = now;
            if (fellBack) {
                // The flag is static, so the notice is logged once per process and not on every
                // request.
                static std::once_flag once;
                std::call_once(once, [] {
                    spdlog::warn("[HistorianController] No time zone database on this machine; 'range=today' and "
                                 "'range=month' use UTC midnight. Install tzdata for the gateway's local time.");
                });
            }
        } else {
            const auto f = historian::parseHistoryTime(param(req, "from"));
            const auto t = historian::parseHistoryTime(param(req, "to"));
            if (!f || !t) return callback(jsonError(400, "Query params 'from' and 'to' required"));
            from = *f;
            to = *t;
        }

        std::string connection = param(req, "connection");
        // A connection named in the query is used as it stands, and the tag's own history settings
        // are not consulted.
        if (connection.empty()) {
            const auto parsed = core::parseTagPath(path);
            if (!parsed || path.empty())
                return callback(
                    jsonError(404, "No resolvable historian connection for tag '" + path + "': invalid path"));
            core::HistoryConnectionLookup lookup;
            try {
                // A failure to load the configuration is answered with 503, apart from the 404 for
                // a tag that resolves to no connection.
                lookup = core::HistoryConnectionIndex::forFile(configPathHistorian())->resolve(parsed->provider, parsed->path);
            } catch (const std::exception& e) {
                logHistoryFailureOnce(path, e.what(),
                                      "History query for '" + path + "' failed to load config: " + e.what());
                return callback(jsonError(503, detail ? e.what() : "Historian configuration unavailable"));
            }
            const auto result =
                core::validateHistorySettings(lookup.tagHistoryEnabled, lookup.tagHistoryConnection,
                                              lookup.providerDefaultConnection, lookup.configuredConnections);
            // A valid result can still have an empty connection, which means the tag is not
            // historized. That is answered with 404 like an error in the settings.
            if (!result.ok || result.connection.empty()) {
                const std::string reason = result.ok ? "tag is not historized" : result.error;
                return callback(jsonError(404, detail ? "No resolvable historian connection for tag '" + path +
                                                            "': " + reason
                                                      : "No resolvable historian connection for tag '" + path + "'"));
            }
            connection = result.connection;
        }

        // Shared by the bucketed and the raw read for errors without a status of their own. The
        // full text goes to the log in any case; the reply has it only when detail is set.
        auto failure = [&](const std::exception& e, const std::string& kind) {
            const std::string text = e.what();
            logHistoryFailureOnce(path, text,
                                  kind + " history query for '" + path + "' on connection '" + connection +
                                      "' failed: " + text);
            const int status = isUnknownConnectionError(text) ? 400 : 500;
            return jsonError(status, detail ? text : "History query failed for tag '" + path + "'");
        };

        const std::string bucketsText = param(req, "buckets");
        // The presence of this parameter selects the aggregated answer; without it the request
        // falls through to raw samples.
        if (!bucketsText.empty()) {
            const auto b = leadingInt32(bucketsText);
            if (!b) return callback(jsonError(400, "Query param 'buckets' must be an integer"));
            if (*b < 1) return callback(jsonError(400, "Query param 'buckets' must be >= 1"));
            // Too many buckets are lowered and not refused: 20000 becomes 5000. Zero and negative
            // counts were refused just above.
            const std::int32_t buckets = std::min(*b, 5000);
            const std::string modeText = param(req, "mode");
            const auto mode = historian::parseAggregateMode(modeText.empty() ? "range" : modeText);
            if (!mode)
                return callback(jsonError(400, "Query param 'mode' must be one of "
                                               "avg/min/max/first/last/range/timeWeightedAvg/integral"));
            // A copy, so a maxHoldSeconds in the query changes the limit for this request only.
            auto limits = historian::historyQueryLimits();
            if (const std::string hold = param(req, "maxHoldSeconds"); !hold.empty()) {
                const auto h = wholeNonNegative(hold);
                if (!h) return callback(jsonError(400, "Query param 'maxHoldSeconds' must be a whole number >= 0"));
                limits.maxHoldSeconds = *h;
            }
            std::vector<HistoryBucket> rows;
            try {
                rows = historian->queryAggregated(connection, path, from, to, buckets, *mode, limits);
            } catch (const historian::HistoryReadError& e) {
                spdlog::warn("[HistorianController] Time-weighted query for '{}' failed: {}", sanitizedForLog(path),
                             sanitizedForLog(e.what()));
                return callback(jsonError(503, "History is temporarily unavailable"));
            } catch (const historian::HistoryScanLimitError& e) {
                spdlog::warn("[HistorianController] Time-weighted query for '{}' refused: {}", sanitizedForLog(path),
                             sanitizedForLog(e.what()));
                return callback(jsonError(422, e.what()));
            } catch (const std::exception& e) {
                return callback(failure(e, "Aggregated"));
            }
            Json::Value records(Json::arrayValue);
            for (const auto& r : rows) {
                Json::Value o(Json::objectValue);
                o["timestamp"] = toMs(r.timestamp);
                // An empty optional is written as null, so each record has the same keys whatever
                // the bucket holds.
                o["min"] = optionalNumber(r.min);
                o["max"] = optionalNumber(r.max);
                o["avg"] = optionalNumber(r.avg);
                o["first"] = optionalNumber(r.first);
                o["last"] = optionalNumber(r.last);
                o["timeWeightedAvg"] = optionalNumber(r.timeWeightedAvg);
                o["integral"] = optionalNumber(r.integral);
                o["coveredSeconds"] = numberOrNull(r.coveredSeconds);
                o["coveredFraction"] = optionalNumber(r.coveredFraction);
                o["count"] = Json::Int64(r.count);
                o["goodCount"] = Json::Int64(r.goodCount);
                o["badCount"] = Json::Int64(r.badCount);
                o["quality"] = qualityName(r.quality);
                records.append(std::move(o));
            }
            Json::Value body(Json::objectValue);
            body["path"] = path;
            body["aggregated"] = true;
            body["mode"] = historian::aggregateModeName(*mode);
            // The size has to be read before records is moved into the body on the next line. The
            // raw answer below keeps the same order.
            body["count"] = static_cast<Json::UInt64>(records.size());
            body["records"] = std::move(records);
            return callback(jsonReply(200, body));
        }

        // A larger limit is lowered, as buckets are: one request must not pin an unbounded answer.
        constexpr auto kMaxLimit = static_cast<std::int32_t>(reporting::kDefaultQueryRows);
        std::int32_t limit = 10000;
        if (const std::string l = param(req, "limit"); !l.empty())
            if (const auto v = leadingInt32(l)) limit = std::clamp(*v, 1, kMaxLimit);
        std::vector<HistorySample> samples;
        try {
            // The cap goes into the read itself, so a long window is never read whole.
            samples = historian->queryRange(connection, path, from, to, static_cast<std::size_t>(limit));
        } catch (const historian::HistoryReadError& e) {
            spdlog::warn("[HistorianController] Raw history query for '{}' failed: {}", sanitizedForLog(path),
                         sanitizedForLog(e.what()));
            return callback(jsonError(503, "History is temporarily unavailable"));
        } catch (const std::exception& e) {
            return callback(failure(e, "Raw"));
        }
        // Holds the row limit here as well, whatever number of samples the read returned. This
        // runs before the byte cut, which then works on the shortened list.
        if (samples.size() > static_cast<std::size_t>(limit)) samples.resize(static_cast<std::size_t>(limit));
        // Long texts end the answer before the sample that would pass a query's byte cap.
        samples.resize(historian::samplesWithinBytes(samples, reporting::kDefaultQueryBytes));
        Json::Value records(Json::arrayValue);
        for (const auto& s : samples) {
            Json::Value o(Json::objectValue);
            o["path"] = s.tagPath;
            o["value"] = valueJson(s.value);
            o["quality"] = qualityName(s.quality);
            o["timestamp"] = toMs(s.timestamp);
            records.append(std::move(o));
        }
        Json::Value body(Json::objectValue);
        body["path"] = path;
        // Counts what is really sent, after the row and byte cuts, so it can be lower than the
        // number of samples read.
        body["count"] = static_cast<Json::UInt64>(records.size());
        body["records"] = std::move(records);
        callback(jsonReply(200, body));
    } catch (const std::exception& e) {
        // Catches what the inner handlers did not. The cause goes to the log only, and the reply
        // stays general for every caller.
        spdlog::error("[HistorianController] History request failed: {}", sanitizedForLog(e.what()));
        callback(jsonError(500, "History query failed"));
    }
}

}  // namespace

void HistorianController::getConnectionStatus(const drogon::HttpRequestPtr& req, Callback&& callback) {
    // Answered ahead of the capability check, because a browser's CORS preflight carries no
    // credentials.
    if (isOptionsHistorian(req)) return callback(emptyOk());
    if (auto refusal = requireCapability(g_wiring.auth, req, Capability::KestorConfig)) return callback(*refusal);
    Json::Value body(Json::objectValue);
    // The reply maps each connection name to true or false; without a historian it is an empty
    // object.
    if (auto* h = g_wiring.historian)
        for (const auto& [name, up] : h->connectionStatus()) body[name] = up;
    callback(jsonReply(200, body));
}

namespace {

// Picks the catalogue query by backend type, runs it on the named connection and folds the flat
// rows into tables with their columns.
void schemaNow(const drogon::HttpRequestPtr& req, const LaneCallback& callback, const std::string& name) {
    if (auto refusal = requireCapability(g_wiring.auth, req, Capability::HistoryRead)) return callback(*refusal);
    auto* h = g_wiring.historian;
    if (!h || !h->registry()) return callback(jsonError(503, "Historian not available"));
    auto* registry = h->registry();
    // An empty type means the registry does not know the name; that ends in 404 before any query
    // is run.
    const std::string type = registry->backendTypeOf(name);
    if (type.empty()) return callback(jsonError(404, "Unknown database connection: " + name));
    // Each query returns the same three column aliases, sorted by table and then by column
    // position. The loop below depends on both: it looks the values up by alias, and it needs a
    // table's rows to be adjacent.
    std::string query;
    if (type.find("SQLite") != std::string::npos)
        query = "SELECT m.name AS table_name, p.name AS column_name, p.type AS column_type FROM sqlite_master m JOIN "
                "pragma_table_info(m.name) p WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, "
                "p.cid";
    else if (type.find("MariaDB") != std::string::npos || type.find("MySQL") != std::string::npos)
        query = "SELECT TABLE_NAME AS table_name, COLUMN_NAME AS column_name, COLUMN_TYPE AS column_type FROM "
                "information_schema.columns WHERE table_schema = DATABASE() ORDER BY TABLE_NAME, ORDINAL_POSITION";
    else if (type.find("PostgreSQL") != std::string::npos || type.find("Postgres") != std::string::npos)
        query = "SELECT table_name AS table_name, column_name AS column_name, data_type AS column_type FROM "
                "information_schema.columns WHERE table_schema = 'public' ORDER BY table_name, ordinal_position";
    else
        return callback(jsonError(501, "Schema introspection not supported for backend: " + type));
    std::vector<historian::TextRow> rows;
    try {
        rows = registry->runQuery(name, query);
    } catch (const std::exception& e) {
        // The database's own message is kept in the log; the client is told only that the schema
        // is unavailable.
        spdlog::warn("[Historian] Schema introspection failed for connection '{}': {}", sanitizedForLog(name),
                     sanitizedForLog(e.what()));
        return callback(jsonError(503, "Schema unavailable: the database did not answer the schema query (the "
                                       "gateway log has the details)"));
    }
    Json::Value tables(Json::arrayValue);
    // The table being filled. It is appended to tables when the next one begins, so rows (a, x),
    // (a, y), (b, z) give a with two columns and b with one.
    Json::Value current;
    bool haveCurrent = false;
    for (const auto& row : rows) {
        const auto t = row.find("table_name");
        const auto c = row.find("column_name");
        // A row without a table or column name is skipped, while a missing type is sent as empty
        // text.
        if (t == row.end() || c == row.end()) continue;
        if (!haveCurrent || current["name"].asString() != t->second) {
            if (haveCurrent) tables.append(current);
            current = Json::Value(Json::objectValue);
            current["name"] = t->second;
            current["columns"] = Json::Value(Json::arrayValue);
            haveCurrent = true;
        }
        Json::Value col(Json::objectValue);
        col["name"] = c->second;
        const auto ty = row.find("column_type");
        col["type"] = ty == row.end() ? std::string() : ty->second;
        current["columns"].append(col);
    }
    // The last table has no following row to push it out, so it is added here. With no rows at all
    // the list stays empty.
    if (haveCurrent) tables.append(current);
    Json::Value body(Json::objectValue);
    body["database"] = name;
    body["backend"] = type;
    body["tables"] = tables;
    callback(jsonReply(200, body));
}

}  // namespace

// History and schema reads wait on their database: on the query lane, off the event loops.
void HistorianController::getHistory(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (isOptionsHistorian(req)) return callback(emptyOk());
    // req is captured by value, which keeps the request alive until the query lane runs
    // historyNow.
    inTurn(ProjectLane::Queries, g_wiring.auth, req, std::move(callback),
           [req](const LaneCallback& callback) { historyNow(req, callback); });
}

void HistorianController::getConnectionSchema(const drogon::HttpRequestPtr& req, Callback&& callback,
                                              std::string name) {
    if (isOptionsHistorian(req)) return callback(emptyOk());
    // The lambda owns the name, since this function may have returned by the time schemaNow reads
    // it.
    inTurn(ProjectLane::Queries, g_wiring.auth, req, std::move(callback),
           [req, name = std::move(name)](const LaneCallback& callback) { schemaNow(req, callback, name); });
}

}  // namespace ostrel::api
