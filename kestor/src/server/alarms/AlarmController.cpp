/*
 * Answers the alarm requests: active, shelved and journal lists, the shelve log, and
 * acknowledging, shelving and unshelving one alarm. A public handler queues its work on a request
 * lane; there a matching function establishes the caller, fetches the alarm manager, does the work
 * and answers with JSON. Actions on an alarm also write an audit row before the answer. The
 * handlers share the service pointers and configuration path that wire stores, so wire has to run
 * first; without an alarm manager, requests that pass the caller checks get 503.
 */
#include "server/alarms/AlarmController.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>

#include <json/json.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "alarms/AlarmManager.h"
#include "config/SharedConfigDocument.h"
#include "core/KestorServices.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/alarms/AlarmApiRules.h"
#include "server/workspaces/WorkspaceController.h"
#include "tagapi/TagAccessPolicy.h"

namespace ostrel::api {

namespace {

// The pointers are not owned here, so the services must outlive the requests that use them. They
// are atomic because lane work loads them independently of wire; the path is a string and needs
// the mutex instead.
std::atomic<security::AuthManager*> g_alarmAuth{nullptr};
std::atomic<security::AuditLogger*> g_alarmAudit{nullptr};
std::atomic<core::AlarmManager*> g_alarms{nullptr};
std::mutex g_pathLock;
std::string g_configPath;

constexpr std::size_t kMaxBodyBytes = 64 * 1024;
constexpr double kMaxShelveMinutes = 1440;
constexpr const char* kNoManager = "AlarmManager not available";

using Callback = AlarmController::Callback;

// Returns a copy, so the lock is released before the file behind the path is read.
std::string configPath() {
    std::lock_guard l(g_pathLock);
    return g_configPath;
}

void auditAlarm(const std::string& user, const std::string& role, const std::string& action, const std::string& target,
           const std::string& result, const std::string& ip) {
    // Without a logger the row is dropped and the request goes on.
    if (auto* logger = g_alarmAudit.load()) logger->log(user, role, action, target, result, ip);
}

// A refusal of a caller without a valid sign-in costs that caller nothing: a few rows a
// minute per address, the rest counted.
void auditAnonymous(const std::string& action, const std::string& target, const std::string& result,
                    const std::string& ip) {
    if (auto* logger = g_alarmAudit.load()) logger->logAnonymous("anonymous", "anonymous", action, target, result, ip);
}

// The URL's id, cut: it is the caller's text.
std::string alarmTarget(const std::string& id) { return "alarm:" + sanitizedForLog(id, 200); }

// The caller of a request: anonymous, or the verified token's user.
struct Caller {
    // A default Caller is anonymous but has empty names. anonymousCaller fills them in, so that
    // audit rows and acknowledgements carry a readable user and role.
    bool anonymous = true;
    bool anonymousRightOnly = false;  // signed in, acting on what anonymous callers may do
    TokenClaims claims;
    const std::string& user() const { return claims.username; }
    const std::string& role() const { return claims.role; }
};

Caller anonymousCaller() {
    Caller c;
    c.claims.username = "anonymous";
    c.claims.role = "anonymous";
    return c;
}

// Token and capability; a refusal is audited under the action code. A caller
// without the capability still passes, marked `anonymousRightOnly`, when
// `anonymousMay` says an anonymous caller could do the same: no signed-in
// role ranks below a caller who has not signed in.
ErrorResponse authorizeCaller(const drogon::HttpRequestPtr& req, Capability capability, const char* action,
                              Caller& caller, const std::function<bool()>& anonymousMay = {}) {
    auto* auth = g_alarmAuth.load();
    TokenClaims claims;
    // An ErrorResponse that holds a value is the refusal to send, and an empty one means go on.
    // The claims are filled by this call and may be used only after it has passed.
    if (auto error = requireAuthenticated(auth, req, &claims)) {
        if (auth) auditAnonymous(action, "alarm", "failure", clientAddress(req));
        return error;
    }
    if (!auth->hasCapability(claims, capability)) {
        // Asked only after the capability turned out to be missing, so a caller who holds it never
        // pays for the check. An empty function counts as no, which makes the capability mandatory
        // for routes that pass none.
        if (!anonymousMay || !anonymousMay()) {
            auditAlarm(claims.username, claims.role, action, "alarm", "failure", clientAddress(req));
            return jsonError(403, "Forbidden");
        }
        // The claims below still become the caller's, so the audit names the real user even though
        // the right used is the anonymous one. Handlers must look at this flag and restrict the
        // action to what an anonymous caller could reach.
        caller.anonymousRightOnly = true;
    }
    caller.anonymous = false;
    caller.claims = std::move(claims);
    return std::nullopt;
}

// The caller, then whether the alarm workspace is installed.
ErrorResponse authorize(const drogon::HttpRequestPtr& req, Capability capability, const char* action, Caller& caller,
                        const std::function<bool()>& anonymousMay = {}) {
    if (auto error = authorizeCaller(req, capability, action, caller, anonymousMay)) return error;
    // Comes last, so a caller who fails the token or capability check gets that refusal and not
    // the state of the workspace.
    return WorkspaceController::gate("alarm-pipeline");
}

// A present, non-empty Authorization header makes a signed-in request; a bad
// token is refused, never read as anonymous.
ErrorResponse identify(const drogon::HttpRequestPtr& req, Capability capability, const char* action, Caller& caller,
                       const std::function<bool()>& anonymousMay = {}) {
    // Reset first, so the caller is a named anonymous one when no header is present. That path
    // skips the capability check altogether: whoever uses identify has to limit what an anonymous
    // caller sees or does, by visibleTo or by a check of its own.
    caller = anonymousCaller();
    if (req->getHeader("authorization").empty()) return WorkspaceController::gate("alarm-pipeline");
    return authorize(req, capability, action, caller, anonymousMay);
}

bool visibleTo(const Caller& caller, const std::string& tagPath) {
    return !caller.anonymous || isTagPublicRead(tagPath);
}

// As the files hold it now, for each anonymous acknowledgement: the readers' copy, parsed
// again only after a change, so anonymous requests cannot make the lane parse the project
// each time. Without a readable configuration the switch is off: nothing then says
// anonymous sessions may act.
bool anonymousAckSwitchOn() {
    const std::string path = configPath();
    // An empty path, as before wire has run, also leaves the switch off.
    if (path.empty()) return false;
    try {
        return anonymousAlarmAckAllowed(*config::sharedConfigDocument(path));
    } catch (const std::exception& e) {
        spdlog::warn("[AlarmController] Anonymous alarm acknowledge refused: the configuration could not be read: {}",
                     sanitizedForLog(e.what()));
        return false;
    }
}

// No exception leaves a handler.
template <typename Body>
void guarded(const drogon::HttpRequestPtr& req, Callback& callback, const char* name, Body&& body) {
    // A preflight is answered before the body runs, so it needs no token and leaves no audit row.
    // The body runs before guarded returns, which is what lets the handlers' lambdas capture their
    // locals by reference. It should answer as its last step: an exception thrown after the answer
    // would invoke the callback a second time.
    if (req->method() == drogon::Options) return callback(emptyOk());
    try {
        body();
    } catch (const std::exception& e) {
        spdlog::error("[AlarmController] {} failed: {}", name, sanitizedForLog(e.what()));
        callback(jsonError(500, "Internal error"));
    } catch (...) {
        spdlog::error("[AlarmController] {} failed: unknown exception", name);
        callback(jsonError(500, "Internal error"));
    }
}

Json::Value emptyArray() { return Json::Value(Json::arrayValue); }

Json::Value okBody() {
    Json::Value ok(Json::objectValue);
    ok["ok"] = true;
    return ok;
}

}  // namespace

void AlarmController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_alarmAuth.store(services.authManager);
    g_alarmAudit.store(services.auditLogger);
    g_alarms.store(services.alarmManager);
    std::lock_guard l(g_pathLock);
    g_configPath = config.configPath;
}

namespace {

void readActive(const drogon::HttpRequestPtr& req, const LaneCallback& answer) {
    // A local copy, because guarded takes a modifiable reference and the lane's callback arrives
    // as const.
    AlarmController::Callback callback = answer;
    guarded(req, callback, "getActive", [&] {
        Caller caller;
        if (auto denied = identify(req, Capability::RuntimeAccess, "ALARM_READ", caller)) return callback(*denied);
        auto* alarms = g_alarms.load();
        if (!alarms) return callback(jsonError(503, kNoManager));
        // Only the exact text "true" includes shelved alarms; "1", "TRUE" or a missing parameter
        // leaves them out.
        const auto live = alarms->getActiveAlarms(req->getParameter("includeShelved") == "true");
        Json::Value list = emptyArray();
        std::size_t hidden = 0;
        for (const auto& record : live) {
            if (visibleTo(caller, record.tagPath))
                list.append(alarmJson(record));
            else
                ++hidden;
        }
        // Tells an empty list caused by the public-read filter from one with no alarms: 0 of 12
        // visible with 12 filtered out means the policy hid them.
        if (caller.anonymous)
            spdlog::debug("[AlarmController] Anonymous active-alarm read: {} of {} visible under the public-read "
                          "policy ({} filtered out).",
                          list.size(), live.size(), hidden);
        callback(jsonReply(200, list));
    });
}

void readJournal(const drogon::HttpRequestPtr& req, const LaneCallback& answer) {
    AlarmController::Callback callback = answer;
    guarded(req, callback, "getJournal", [&] {
        Caller caller;
        if (auto denied = identify(req, Capability::RuntimeAccess, "ALARM_JOURNAL_READ", caller))
            return callback(*denied);
        auto* alarms = g_alarms.load();
        if (!alarms) return callback(jsonError(503, kNoManager));
        const std::int32_t limit = parseAlarmPageLimit(req->getParameter("limit"));
        const std::int64_t from = parseAlarmTimeBound(req->getParameter("from"));
        const std::int64_t to = parseAlarmTimeBound(req->getParameter("to"));
        // An anonymous page is filtered, so more rows are fetched to fill it.
        const std::int32_t fetch = caller.anonymous ? std::min<std::int32_t>(limit * 4, 5000) : limit;
        const auto rows = alarms->queryJournal(fetch, from, to);
        Json::Value list = emptyArray();
        std::size_t hidden = 0;
        for (const auto& row : rows) {
            // Cuts the surplus of the larger fetch, so an anonymous caller gets no more than the
            // limit asked for. Rows after the cut are not examined, and the hidden count below
            // covers only those before it.
            if (caller.anonymous && list.size() >= static_cast<Json::ArrayIndex>(limit)) break;
            if (visibleTo(caller, row.tagPath))
                list.append(alarmJson(row));
            else
                ++hidden;
        }
        if (caller.anonymous)
            spdlog::debug("[AlarmController] Anonymous alarm-journal read: {} of {} fetched visible under the "
                          "public-read policy ({} filtered out).",
                          list.size(), rows.size(), hidden);
        callback(jsonReply(200, list));
    });
}

}  // namespace

// The journal is read from its database, up to thousands of rows: on the query lane, off the event loops.
void AlarmController::getJournal(const drogon::HttpRequestPtr& req, Callback&& callback) {
    // Answered before queueing, so a preflight does not wait behind journal queries.
    if (req->method() == drogon::Options) return callback(emptyOk());
    // The request is captured by value: the shared pointer keeps it alive until the lane runs the
    // work, which may be after this handler has returned.
    inTurn(ProjectLane::Queries, g_alarmAuth.load(), req, std::move(callback),
           [req](const LaneCallback& answer) { readJournal(req, answer); });
}

namespace {

void readShelved(const drogon::HttpRequestPtr& req, const LaneCallback& answer) {
    AlarmController::Callback callback = answer;
    guarded(req, callback, "getShelved", [&] {
        Caller caller;
        if (auto denied = identify(req, Capability::RuntimeAccess, "ALARM_SHELVED_READ", caller))
            return callback(*denied);
        auto* alarms = g_alarms.load();
        if (!alarms) return callback(jsonError(503, kNoManager));
        Json::Value list = emptyArray();
        // Anonymous callers get the shelves of publicly readable tags only, the same filter as for
        // active alarms, but without a count of what was left out.
        for (const auto& shelf : alarms->getShelvedAlarms())
            if (visibleTo(caller, shelf.tagPath)) list.append(shelfJson(shelf));
        callback(jsonReply(200, list));
    });
}

void readShelveLog(const drogon::HttpRequestPtr& req, const LaneCallback& answer) {
    AlarmController::Callback callback = answer;
    guarded(req, callback, "getShelveLog", [&] {
        Caller caller;
        // authorize and not identify: a request without a token goes through the token check too,
        // instead of passing as anonymous. That is why the entries below are listed without the
        // visibleTo filter; switching to identify would require adding it.
        if (auto denied = authorize(req, Capability::RuntimeAccess, "ALARM_SHELVE_LOG_READ", caller))
            return callback(*denied);
        auto* alarms = g_alarms.load();
        if (!alarms) return callback(jsonError(503, kNoManager));
        Json::Value list = emptyArray();
        for (const auto& entry : alarms->getShelveLog(parseAlarmPageLimit(req->getParameter("limit"))))
            list.append(shelveLogJson(entry));
        callback(jsonReply(200, list));
    });
}

}  // namespace

// The log is read from the alarm database: on the query lane, as the journal is.
void AlarmController::getShelveLog(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    inTurn(ProjectLane::Queries, g_alarmAuth.load(), req, std::move(callback),
           [req](const LaneCallback& answer) { readShelveLog(req, answer); });
}

namespace {

void acknowledgeAlarm(const drogon::HttpRequestPtr& req, const LaneCallback& answer, const std::string& id) {
    AlarmController::Callback callback = answer;
    guarded(req, callback, "ackAlarm", [&] {
        const std::string ip = clientAddress(req);
        const std::string target = alarmTarget(id);
        Caller caller;
        std::optional<bool> switchOn;
        // The configuration is consulted on first need and the answer kept for the rest of the
        // request. A signed-in caller with TagWrite gets through without it being read.
        const auto anonymousMay = [&] {
            if (!switchOn) switchOn = anonymousAckSwitchOn();
            return *switchOn;
        };
        if (auto denied = identify(req, Capability::TagWrite, "ALARM_ACK", caller, anonymousMay))
            return callback(*denied);
        // identify lets a request without an Authorization header through without asking the
        // switch, so it has to be asked here. A signed-in caller relying on the anonymous right
        // was already checked inside identify.
        if (caller.anonymous && !anonymousMay()) {
            auditAnonymous("ALARM_ACK", target, "denied", ip);
            return callback(jsonError(401, "Alarm acknowledge from anonymous sessions is disabled - sign in"));
        }
        auto* alarms = g_alarms.load();
        if (!alarms) return callback(jsonError(503, kNoManager));
        bool done = false;
        if (caller.anonymous || caller.anonymousRightOnly) {
            // Only an alarm that the anonymous lists show.
            for (const auto& record : alarms->getActiveAlarms(true)) {
                if (record.id != id) continue;
                // An alarm whose tag is not publicly readable leaves done false and ends in the
                // same 404 as an unknown id, so the answer does not reveal that it exists.
                if (isTagPublicRead(record.tagPath)) done = alarms->acknowledge(id, caller.user());
                break;
            }
        } else {
            done = alarms->acknowledge(id, caller.user());
        }
        // Written for both outcomes and before the answer goes out. A caller using the anonymous
        // right is recorded under the signed-in name, a caller without a token as "anonymous".
        auditAlarm(caller.user(), caller.role(), "ALARM_ACK", target, done ? "success" : "failure", ip);
        if (done) return callback(jsonReply(200, okBody()));
        spdlog::warn("[AlarmController] Ack failed \u2014 alarm '{}' not found (user '{}')", sanitizedForLog(id),
                     sanitizedForLog(caller.user()));
        callback(jsonError(404, "Alarm not found or not active"));
    });
}

void shelve(const drogon::HttpRequestPtr& req, const LaneCallback& answer, const std::string& id) {
    AlarmController::Callback callback = answer;
    guarded(req, callback, "shelveAlarm", [&] {
        const std::string ip = clientAddress(req);
        const std::string target = alarmTarget(id);
        // Checked ahead of authorize so that the refusal is audited with the alarm's id as its
        // target; the refusals inside authorize record just "alarm". The anonymous-acknowledge
        // switch plays no part in shelving.
        if (req->getHeader("authorization").empty()) {
            auditAnonymous("ALARM_SHELVE", target, "denied", ip);
            return callback(jsonError(401, "Sign in to shelve an alarm"));
        }
        Caller caller;
        if (auto denied = authorize(req, Capability::TagWrite, "ALARM_SHELVE", caller)) return callback(*denied);
        auto* alarms = g_alarms.load();
        if (!alarms) return callback(jsonError(503, kNoManager));
        const auto body = req->body();
        // An oversized body is never parsed: it becomes a discarded value, the same thing the
        // parser yields for malformed text with exceptions turned off. Both therefore end in the
        // 400 below.
        const nlohmann::json doc = body.size() > kMaxBodyBytes
                                       ? nlohmann::json(nlohmann::json::value_t::discarded)
                                       : nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
        if (doc.is_discarded() || !doc.is_object())
            return callback(jsonError(400, "Body must be a JSON object with minutes and reason"));
        auto minutesIt = doc.find("minutes");
        if (minutesIt == doc.end() || !minutesIt->is_number())
            return callback(jsonError(400, "minutes is required and must be a number"));
        const double minutes = minutesIt->get<double>();
        // Written as a negated comparison so that a value which compares false with everything,
        // such as NaN, is refused too. Exactly 1440 is accepted.
        if (!(minutes > 0) || minutes > kMaxShelveMinutes)
            return callback(jsonError(400, "minutes must be more than 0 and at most 1440"));
        auto reasonIt = doc.find("reason");
        // Only presence and type are checked here. Limits on the text come back from the manager
        // as InvalidReason.
        if (reasonIt == doc.end() || !reasonIt->is_string()) return callback(jsonError(400, "reason is required"));

        // 1.5 minutes become 90000 ms and the maximum of 1440 becomes 86400000, so the range check
        // above keeps the cast well inside 64 bits. A tiny value such as 0.00001 passes that check
        // and truncates to 0 ms; the manager then decides about it.
        const auto durationMs = static_cast<std::int64_t>(std::trunc(minutes * 60000.0));
        const core::ShelveResult result =
            alarms->shelve(id, caller.user(), reasonIt->get<std::string>(), durationMs);
        // One row is written whatever the result, with every refusal by the manager recorded as
        // "failure". Requests turned away for a bad body return earlier and leave no row here.
        auditAlarm(caller.user(), caller.role(), "ALARM_SHELVE", target,
              result == core::ShelveResult::Shelved ? "success" : "failure", ip);
        // There is no default, and each case returns. A result without a case of its own falls
        // through to the 500 at the end, so a new enumerator needs its own answer here.
        switch (result) {
        case core::ShelveResult::Shelved: return callback(jsonReply(200, okBody()));
        case core::ShelveResult::NotFound: return callback(jsonError(404, "Alarm not found"));
        case core::ShelveResult::NotActive:
            return callback(jsonError(409, "Only an alarm that is in alarm can be shelved"));
        case core::ShelveResult::AlreadyShelved: return callback(jsonError(409, "Alarm is already shelved"));
        case core::ShelveResult::InvalidDuration: return callback(jsonError(400, "Invalid shelve duration"));
        case core::ShelveResult::InvalidReason:
            return callback(jsonError(400, "reason is required and at most 500 characters"));
        }
        callback(jsonError(500, "Internal error"));
    });
}

void unshelve(const drogon::HttpRequestPtr& req, const LaneCallback& answer, const std::string& id) {
    AlarmController::Callback callback = answer;
    guarded(req, callback, "unshelveAlarm", [&] {
        const std::string ip = clientAddress(req);
        const std::string target = alarmTarget(id);
        // As with shelving, a missing header is refused early so that the audit row names the
        // alarm.
        if (req->getHeader("authorization").empty()) {
            auditAnonymous("ALARM_UNSHELVE", target, "denied", ip);
            return callback(jsonError(401, "Sign in to unshelve an alarm"));
        }
        Caller caller;
        if (auto denied = authorize(req, Capability::TagWrite, "ALARM_UNSHELVE", caller)) return callback(*denied);
        auto* alarms = g_alarms.load();
        if (!alarms) return callback(jsonError(503, kNoManager));
        // The manager reports only yes or no, so an unknown id and an alarm that is not shelved
        // get the same 404.
        const bool done = alarms->unshelve(id, caller.user());
        auditAlarm(caller.user(), caller.role(), "ALARM_UNSHELVE", target, done ? "success" : "failure", ip);
        if (done) return callback(jsonReply(200, okBody()));
        callback(jsonError(404, "Alarm is not shelved"));
    });
}

// An operator's action on one alarm waits for its audit row, and an acknowledgement for the
// configuration (which waits out a save); a list read with a bad token waits for its refusal's
// row: off the loop, on the lane of such waits, so a stalled audit trail holds up no project read.
void onAlarmLane(const drogon::HttpRequestPtr& req, AlarmController::Callback&& callback,
                 std::function<void(const LaneCallback&)> work) {
    // guarded has the same test, but this one keeps a preflight from taking a turn on the lane.
    if (req->method() == drogon::Options) return callback(emptyOk());
    inTurn(ProjectLane::Audited, g_alarmAuth.load(), req, std::move(callback), std::move(work));
}

}  // namespace

void AlarmController::getActive(const drogon::HttpRequestPtr& req, Callback&& callback) {
    // The list goes through the lane although it comes from the manager's active alarms, because
    // checking the caller may write an audit row.
    onAlarmLane(req, std::move(callback), [req](const LaneCallback& answer) { readActive(req, answer); });
}

void AlarmController::getShelved(const drogon::HttpRequestPtr& req, Callback&& callback) {
    onAlarmLane(req, std::move(callback), [req](const LaneCallback& answer) { readShelved(req, answer); });
}

void AlarmController::ackAlarm(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    // The id is copied into the closure along with the request: the parameter is a reference and
    // may no longer be valid when the lane gets to the work. The shelve and unshelve handlers
    // depend on the same copy.
    onAlarmLane(req, std::move(callback), [req, id](const LaneCallback& answer) { acknowledgeAlarm(req, answer, id); });
}

void AlarmController::shelveAlarm(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    onAlarmLane(req, std::move(callback), [req, id](const LaneCallback& answer) { shelve(req, answer, id); });
}

void AlarmController::unshelveAlarm(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id) {
    onAlarmLane(req, std::move(callback), [req, id](const LaneCallback& answer) { unshelve(req, answer, id); });
}

}  // namespace ostrel::api
