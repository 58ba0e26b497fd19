/*
 * Serves a project's trend charts and notes over HTTP, turning each request into a call on
 * TrendExplorerStore and its result into a JSON reply. Every route goes through runTrendHandler,
 * which answers OPTIONS, checks the caller, then queues the route's lambda on the query lane with
 * a snapshot of the wiring and the caller's claims. Routes that change data check the body where
 * they take one, then that the project exists, then call the store, and write an audit record
 * after success. The shared state is one wiring snapshot, which wire() replaces as a whole and
 * must set before the routes are useful.
 */
#include "server/trends/TrendExplorerController.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include <json/value.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/ProjectInheritance.h"
#include "core/KestorServices.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "server/RequestLanes.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "trends/TrendExplorerStore.h"
#include "platform/LogText.h"

namespace ostrel::api {

namespace {

// What the handlers need from the rest of the server. auth and audit are borrowed pointers that
// this code never frees; the store is shared, so a lambda still waiting on the lane keeps it
// alive. Null is allowed: without auth nobody counts as a developer, without audit no record is
// written, and without a store the reply is 503.
struct TrendWiring {
    security::AuthManager* auth = nullptr;
    security::AuditLogger* audit = nullptr;
    std::shared_ptr<TrendExplorerStore> store;
    std::filesystem::path configPath;
};

// Set once before requests are served; handlers take their own copy.
std::shared_ptr<const TrendWiring> g_trendWiring = std::make_shared<TrendWiring>();
// Guards the pointer alone. The struct behind it is const once published, so handlers read it
// without the lock.
std::mutex g_trendWiringMutex;

// Copies the shared_ptr under the lock, so a caller's snapshot stays whole and alive even if
// wire() publishes another meanwhile. The result is never null: the pointer starts on an empty
// TrendWiring, and wire() stores a newly made one.
std::shared_ptr<const TrendWiring> trendWiring() {
    std::lock_guard lock(g_trendWiringMutex);
    return g_trendWiring;
}

// A chart of 64 KB with its wrapper, or a note of 20 long tag paths, fits many times over.
constexpr std::size_t kTrendBodyLimit = 1024 * 1024;

using Reply = std::function<void(const drogon::HttpResponsePtr&)>;
using Handler = std::function<void(const TrendWiring&, const TokenClaims&, const Reply&)>;

// The check of the caller on the event loop; the store's work, which reads and rewrites a
// project's whole file, on the query lane in turn with other callers: one user's burst of
// changes waits behind the store's one lock there, not on the shared blocking workers.
void runTrendHandler(const char* handlerName, const drogon::HttpRequestPtr& req,
                     const TrendExplorerController::Callback& callback, bool readAccess, Handler handler) {
    // OPTIONS comes before the caller check because a browser's CORS preflight carries no
    // credentials.
    if (answeredOptions(req, callback)) return;
    try {
        auto wiring = trendWiring();
        TokenClaims claims;
        // Reading asks for HistoryRead, changing for no more than a signed-in user. Whether that
        // user may change this particular item is decided later by the store, from the name in
        // claims and the developer flag.
        auto denied = readAccess ? requireCapability(wiring->auth, req, Capability::HistoryRead, &claims)
                                 : requireAuthenticated(wiring->auth, req, &claims);
        if (denied) return callback(*denied);
        // Tested after the caller check, so a refused caller is not told about the store. Past
        // this line the handlers may use wiring.store without a test of their own.
        if (!wiring->store) return callback(nlohmannReply(503, {{"error", "Trend Explorer store not configured"}}));
        // The lambda holds its own copies, since it may run after this function has returned.
        // handlerName is copied as a bare pointer, so callers must pass a string literal or other
        // text that outlives the request.
        inTurn(ProjectLane::Queries, wiring->auth, req, LaneCallback(callback),
               [handlerName, wiring, claims, handler = std::move(handler)](const LaneCallback& send) {
                   // An exception thrown while the lambda runs later on the lane would not reach
                   // the outer catch, so it needs this one. Both give the same 500 and keep the
                   // exception text in the log, out of the reply.
                   try {
                       handler(*wiring, claims, send);
                   } catch (const std::exception& e) {
                       spdlog::error("[TrendExplorer] {}: {}", handlerName, platform::sanitizedForLog(e.what()));
                       send(nlohmannReply(500, {{"error", "Internal error"}}));
                   }
               });
    } catch (const std::exception& e) {
        spdlog::error("[TrendExplorer] {}: {}", handlerName, platform::sanitizedForLog(e.what()));
        callback(nlohmannReply(500, {{"error", "Internal error"}}));
    }
}

// Maps a store refusal to an HTTP status and hands the store's own message to the client;
// LimitReached, for example, becomes 409. Call it only after result.ok() has been false, since a
// code not listed here becomes 500.
std::shared_ptr<drogon::HttpResponse> storeErrorReply(const TrendStoreResult& result) {
    int status = 500;
    switch (result.code) {
    case TrendStoreCode::InvalidProject:
    case TrendStoreCode::InvalidInput: status = 400; break;
    case TrendStoreCode::NotFound: status = 404; break;
    case TrendStoreCode::Forbidden: status = 403; break;
    case TrendStoreCode::LimitReached: status = 409; break;
    default: status = 500; break;
    }
    return nlohmannReply(status, {{"error", result.message}});
}

// Shared by listCharts and saveChart, so a client gets the same fields back from a save as from
// the list.
nlohmann::json chartToJson(const TrendChart& chart) {
    return {{"name", chart.name},
            {"config", chart.config},
            {"owner", chart.owner},
            {"author", chart.author},
            {"updated", chart.updated}};
}

// Without an auth manager the answer is false, so the store is told to treat the caller as an
// ordinary user.
bool isDeveloper(const TrendWiring& wiring, const TokenClaims& claims) {
    return wiring.auth && wiring.auth->hasCapability(claims, Capability::DesignerAccess);
}

// Uses system_clock because its count starts at the Unix epoch; steady_clock has no fixed starting
// point to compare with a client's times.
std::int64_t nowUnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Changes are only for projects the gateway has: otherwise any signed-in user
// could make store files for any name.
std::shared_ptr<drogon::HttpResponse> refuseUnknownProject(const TrendWiring& wiring, const std::string& project) {
    if (!TrendExplorerStore::isSafeProjectName(project)) return nullptr;  // the store answers this one
    // A configuration that cannot be read leaves this false, so the change is refused with 404 and
    // not let through unchecked.
    bool known = false;
    try {
        const nlohmann::json document = config::loadConfigDocument(wiring.configPath);
        known = config::findProject(document, project) != nullptr;
    } catch (const std::exception& e) {
        spdlog::warn("[TrendExplorer] Could not read the configuration to look up a project: {}",
                     platform::sanitizedForLog(e.what()));
    }
    if (known) return nullptr;
    return nlohmannReply(404, {{"error", "Project not found: " + project}});
}

// Call this after the store has succeeded: the result is written as "success" whatever happened,
// and refused changes return before they get here.
void auditTrendChange(const TrendWiring& wiring, const TokenClaims& claims, const drogon::HttpRequestPtr& req,
                      const char* action, const std::string& target) {
    if (wiring.audit) wiring.audit->log(claims.username, claims.role, action, target, "success", clientAddress(req));
}

// The body is parsed by the bounded parser, written out again and parsed a second time, because
// the handlers work with nlohmann JSON and the first parser gives a JsonCpp value. The second
// parse does not throw; on failure it returns a discarded value, for which is_object() is false.
// Callers must therefore test is_object() as well as the optional.
std::optional<nlohmann::json> bodyJson(const drogon::HttpRequestPtr& req) {
    // The limit itself is accepted: 1048576 bytes pass, 1048577 do not. The size is tested first
    // so that a larger body is never parsed.
    if (req->body().size() > kTrendBodyLimit) return std::nullopt;
    auto parsed = parseRequestJson(req);  // bounded nesting, UTF-8 only
    if (!parsed) return std::nullopt;
    return nlohmann::json::parse(compactJson(*parsed), nullptr, false);
}

// Reads an optional signed 64-bit number from a query parameter. Empty text succeeds and leaves
// out empty, meaning no bound on that side; false means the text is not a whole number in range.
// Leading blanks and one sign are accepted, but nothing may follow the digits: " 42" gives 42 and
// "-5" gives -5, while "42 " and "4.2" fail.
bool parseOptionalUnixMs(const std::string& text, std::optional<std::int64_t>& out) {
    out.reset();
    if (text.empty()) return true;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\f' || text[i] == '\v'))
        ++i;
    bool negative = false;
    // The sign is taken by hand because from_chars accepts no plus, and no minus for an unsigned
    // type. "+-5" therefore fails at the digits.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint64_t magnitude = 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(first, last, magnitude);
    if (ec != std::errc() || end != last || first == last) return false;
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
    // The negative range reaches one further than the positive. 9223372036854775808 is refused,
    // but "-9223372036854775808" passes: 0 minus that magnitude in unsigned arithmetic is the same
    // bit pattern, which the cast turns into INT64_MIN. No signed value is negated, which would
    // overflow here.
    if (!negative && magnitude > kMaxPositive) return false;
    if (negative && magnitude > kMaxPositive + 1) return false;
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

}  // namespace

void TrendExplorerController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    // The new wiring is built in full before the lock is taken, so a handler sees either the
    // previous one or the finished one.
    auto wiring = std::make_shared<TrendWiring>();
    wiring->auth = services.authManager;
    wiring->audit = services.auditLogger;
    wiring->configPath = config.configPath;
    const std::filesystem::path directory = std::filesystem::path(config.configPath).parent_path();
    // The store works in the configuration file's folder: "/data/kestor.json" gives "/data". A
    // bare "kestor.json" has an empty parent path, so no store is made and the routes answer 503.
    if (!directory.empty()) wiring->store = std::make_shared<TrendExplorerStore>(directory);
    std::lock_guard lock(g_trendWiringMutex);
    g_trendWiring = std::move(wiring);
}

void TrendExplorerController::listCharts(const drogon::HttpRequestPtr& req, Callback&& callback,
                                         const std::string& project) {
    runTrendHandler("listCharts", req, callback, true,
                    [project](const TrendWiring& wiring, const TokenClaims&, const Reply& callback) {
        std::vector<TrendChart> charts;
        auto result = wiring.store->listCharts(project, charts);
        if (!result.ok()) return callback(storeErrorReply(result));
        // Starting from array() makes a project without charts answer [] and not null.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& chart : charts) list.push_back(chartToJson(chart));
        callback(nlohmannReply(200, {{"charts", std::move(list)}}));
    });
}

void TrendExplorerController::saveChart(const drogon::HttpRequestPtr& req, Callback&& callback,
                                        const std::string& project, const std::string& name) {
    runTrendHandler("saveChart", req, callback, false,
                    [req, project, name](const TrendWiring& wiring, const TokenClaims& claims, const Reply& callback) {
        auto body = bodyJson(req);
        if (!body || !body->is_object() || !body->contains("config") || !(*body)["config"].is_object())
            return callback(nlohmannReply(400, {{"error", "Body must be {\"config\": object}"}}));
        if (auto refused = refuseUnknownProject(wiring, project)) return callback(refused);
        TrendChart chart;
        // The claims supply the user name, so a body cannot name somebody else as the one who
        // saves.
        auto result = wiring.store->saveChart(project, name, (*body)["config"], claims.username,
                                              isDeveloper(wiring, claims), nowUnixMs(), chart);
        if (!result.ok()) return callback(storeErrorReply(result));
        auditTrendChange(wiring, claims, req, "TREND_CHART_SAVE", project + "/" + name);
        callback(nlohmannReply(200, chartToJson(chart)));
    });
}

void TrendExplorerController::deleteChart(const drogon::HttpRequestPtr& req, Callback&& callback,
                                          const std::string& project, const std::string& name) {
    runTrendHandler("deleteChart", req, callback, false,
                    [req, project, name](const TrendWiring& wiring, const TokenClaims& claims, const Reply& callback) {
        if (auto refused = refuseUnknownProject(wiring, project)) return callback(refused);
        auto result = wiring.store->deleteChart(project, name, claims.username, isDeveloper(wiring, claims));
        if (!result.ok()) return callback(storeErrorReply(result));
        auditTrendChange(wiring, claims, req, "TREND_CHART_DELETE", project + "/" + name);
        callback(nlohmannReply(200, {{"deleted", name}}));
    });
}

void TrendExplorerController::listNotes(const drogon::HttpRequestPtr& req, Callback&& callback,
                                        const std::string& project) {
    std::optional<std::int64_t> from, to;
    // The bounds are read here but a bad one is reported inside the lambda, so a caller without
    // history access gets the refusal and not the 400. A bad "from" stops the && and leaves "to"
    // unread, which does no harm because the lambda returns before using either.
    const bool bounds = parseOptionalUnixMs(req->getParameter("from"), from) &&
                        parseOptionalUnixMs(req->getParameter("to"), to);
    runTrendHandler("listNotes", req, callback, true,
                    [project, bounds, from, to](const TrendWiring& wiring, const TokenClaims&, const Reply& callback) {
        if (!bounds) return callback(nlohmannReply(400, {{"error", "from/to must be integer unix milliseconds"}}));
        std::vector<TrendNote> notes;
        auto result = wiring.store->listNotes(project, from, to, notes);
        if (!result.ok()) return callback(storeErrorReply(result));
        nlohmann::json list = nlohmann::json::array();
        for (const auto& note : notes) list.push_back(TrendExplorerStore::noteToJson(note));
        callback(nlohmannReply(200, {{"notes", std::move(list)}}));
    });
}

void TrendExplorerController::addNote(const drogon::HttpRequestPtr& req, Callback&& callback,
                                      const std::string& project) {
    runTrendHandler("addNote", req, callback, false,
                    [req, project](const TrendWiring& wiring, const TokenClaims& claims, const Reply& callback) {
        auto body = bodyJson(req);
        if (!body || !body->is_object()) return callback(nlohmannReply(400, {{"error", "Body must be a JSON object"}}));
        auto ts = body->find("ts");
        // The types are tested before get<>() is called below, since a mismatch there would throw
        // and turn a client's mistake into a 500.
        if (ts == body->end() || !ts->is_number())
            return callback(nlohmannReply(400, {{"error", "ts must be a number (unix ms)"}}));
        auto text = body->find("text");
        if (text == body->end() || !text->is_string())
            return callback(nlohmannReply(400, {{"error", "text must be a string"}}));
        std::vector<std::string> tagPaths;
        auto paths = body->find("tagPaths");
        // A missing or null tagPaths means a note without tags, and the vector stays empty.
        // Otherwise every element must be a string: ["a", 5] is refused as a whole, and nothing is
        // copied before the check has passed.
        if (paths != body->end() && !paths->is_null()) {
            bool allText = paths->is_array();
            if (allText)
                for (const auto& p : *paths) allText = allText && p.is_string();
            if (!allText) return callback(nlohmannReply(400, {{"error", "tagPaths must be an array of strings"}}));
            for (const auto& p : *paths) tagPaths.push_back(p.get<std::string>());
        }
        if (auto refused = refuseUnknownProject(wiring, project)) return callback(refused);
        TrendNote note;
        // get<double>() takes whole and fractional JSON numbers alike. A time such as
        // 1700000000000 is far below 2^53, so it converts exactly.
        auto result = wiring.store->addNote(project, ts->get<double>(), text->get<std::string>(), tagPaths,
                                            claims.username, nowUnixMs(), note);
        if (!result.ok()) return callback(storeErrorReply(result));
        auditTrendChange(wiring, claims, req, "TREND_NOTE_ADD", project);
        callback(nlohmannReply(200, TrendExplorerStore::noteToJson(note)));
    });
}

void TrendExplorerController::deleteNote(const drogon::HttpRequestPtr& req, Callback&& callback,
                                         const std::string& project, const std::string& id) {
    runTrendHandler("deleteNote", req, callback, false,
                    [req, project, id](const TrendWiring& wiring, const TokenClaims& claims, const Reply& callback) {
        // Every changing route asks this before it touches the store, as the comment on
        // refuseUnknownProject requires; a new one must do the same.
        if (auto refused = refuseUnknownProject(wiring, project)) return callback(refused);
        auto result = wiring.store->deleteNote(project, id, claims.username, isDeveloper(wiring, claims));
        if (!result.ok()) return callback(storeErrorReply(result));
        auditTrendChange(wiring, claims, req, "TREND_NOTE_DELETE", project + "/" + id);
        callback(nlohmannReply(200, {{"deleted", id}}));
    });
}

}  // namespace ostrel::api
