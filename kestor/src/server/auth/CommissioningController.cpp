/*
 * Reports over HTTP whether a gateway still lacks its first administrator, and creates that
 * account for a caller who presents the one-time token. A request is judged step by step before
 * any account work: users file, token and failure count, transport, then credentials. What passes
 * is queued for a worker, where createFirstAdminNow leaves the last word to the account manager,
 * since another request may have got there first. The account manager and the audit log are
 * reached through process-wide pointers, so wire has to run before an account can be created.
 */
#include "server/auth/CommissioningController.h"

#include <atomic>
#include <memory>

#include <json/json.h>
#include <spdlog/spdlog.h>

#include "core/KestorServices.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "security/CredentialRules.h"
#include "server/BlockingWork.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestRules.h"
#include "server/auth/CommissioningRules.h"

namespace ostrel::api {

namespace {

// Not owned. Handlers and queued jobs use the raw pointer, so the account manager must outlive
// both. Until wire has stored one, createFirstAdmin answers 503.
std::atomic<security::AuthManager*> g_commissioningAuth{nullptr};
// May stay null: auditCommissioning then writes no row and the request goes on as usual.
std::atomic<security::AuditLogger*> g_commissioningAudit{nullptr};

// The exact text "success" selects the write that is waited for; a result with other text takes
// the queued path. A call that passes "success" therefore belongs on a worker.
void auditCommissioning(const std::string& ip, const std::string& result, const std::string& target) {
    auto* log = g_commissioningAudit.load();
    if (!log) return;
    // Refusals cost the sender nothing: their rows are queued, not waited for, and
    // limited per address. The one success is written before it is answered (on a worker).
    if (result == "success") log->log("(anonymous)", "(none)", "COMMISSION_GATEWAY", target, result, ip);
    else log->logAnonymousAsync("(anonymous)", "(none)", "COMMISSION_GATEWAY", target, result, ip);
}

// A status outside the list goes out as 500, so a new one must be added to the list first: 404
// would reach the client as 500. A 500 is not listed either, but maps to itself.
drogon::HttpResponsePtr commissioningJsonReply(const Json::Value& body, int status) {
    static constexpr int kKnown[] = {200, 201, 400, 401, 403, 409, 429, 503};
    if (std::ranges::find(kKnown, status) == std::end(kKnown)) status = 500;
    auto resp = jsonReply(status, body);
    // The state changes once the first account exists, so a cached answer could show a
    // commissioned gateway as open.
    resp->addHeader("Cache-Control", "no-store");
    return resp;
}

drogon::HttpResponsePtr commissioningErrorReply(int status, const std::string& code, const std::string& message) {
    Json::Value body(Json::objectValue);
    body["code"] = code;
    body["error"] = message;
    return commissioningJsonReply(body, status);
}

// A missing member, a member of another type and a body that is no object all give an empty
// string, so {"username": 5} reads like no username at all. The object test comes first because
// jsoncpp raises an error when a member is looked up in an array.
std::string textMember(const Json::Value& body, const char* name) {
    if (!body.isObject() || !body.isMember(name) || !body[name].isString()) return {};
    return body[name].asString();
}

// On a worker: the credentials passed their checks.
drogon::HttpResponsePtr createFirstAdminNow(security::AuthManager& auth, const std::string& ip,
                                            const std::string& username, const std::string& password, bool overTls) {
    // addFirstUser decides, not the checks made before queueing: two requests with the right token
    // can both pass those while no account exists. The token is cleared only after success, so
    // after a failed attempt it can still be presented again.
    if (auth.addFirstUser(username, password, "Admin")) {
        clearCommissioningToken();
        spdlog::warn(
            "[Commissioning] Kestor commissioned from {} — administrator '{}' created. Delete ostrel_first_boot.txt "
            "from the data directory; its token is now inert.",
            ip, platform::sanitizedForLog(username));
        if (!overTls && !isLoopbackAddressText(ip)) {
            spdlog::warn(
                "[Commissioning] The administrator password was submitted over PLAIN HTTP from {}. Anyone on that "
                "network path could have read it. Change it after connecting over HTTPS if this Kestor is on a shared "
                "network.",
                ip);
            auditCommissioning(ip, "success-cleartext", username);
        }
        auditCommissioning(ip, "success", username);
        Json::Value out(Json::objectValue);
        out["commissioned"] = true;
        out["username"] = username;
        return commissioningJsonReply(out, 201);
    }
    // addFirstUser failed although an account exists now, so the request lost the race. It gets
    // the same 409 answer as one that arrives after commissioning. With still no account, the
    // failure is the gateway's own and ends in the 500 below.
    if (auth.userCount() > 0) {
        spdlog::warn(
            "[Commissioning] Refused a first-admin request from {} ({}): another request created the first account "
            "first.",
            ip, "COMMISSIONING_CLOSED");
        auditCommissioning(ip, "failure", "COMMISSIONING_CLOSED");
        const auto closed = CommissioningDecision::Closed;
        return commissioningErrorReply(commissioningStatus(closed), commissioningCode(closed),
                                       commissioningMessage(closed));
    }
    spdlog::error("[Commissioning] Could not create the first administrator '{}'.",
                  platform::sanitizedForLog(username));
    auditCommissioning(ip, "failure", "addUser");
    return commissioningErrorReply(500, "COMMISSIONING_FAILED",
                                   "The administrator account could not be created. Check Kestor log.");
}

}  // namespace

// Holding no account is not enough: without the corrupt-file test, a gateway whose accounts could
// not be read might pass for a new one and hand out a new administrator.
bool isCommissioningOpen(const security::AuthManager* auth) {
    return auth && auth->userCount() == 0 && !auth->usersFileCorrupt();
}

void CommissioningController::wire(const core::KestorServices& services, const ControllerConfig&) {
    g_commissioningAuth.store(services.authManager);
    g_commissioningAudit.store(services.auditLogger);
}

void CommissioningController::setCommissioningToken(const std::string& token) {
    // The api:: prefix is needed. Without it the name would resolve to this member function, which
    // would call itself without end.
    api::setCommissioningToken(token);
}

void CommissioningController::getState(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    auto* auth = g_commissioningAuth.load();
    const bool open = isCommissioningOpen(auth);
    Json::Value body(Json::objectValue);
    // This is the negation of "open", so it is also true when no account manager is set or the
    // users file is corrupt. The corrupt case is told apart by the extra member below.
    body["commissioned"] = !open;
    if (auth && auth->usersFileCorrupt()) body["usersFileCorrupt"] = true;
    if (open) {
        body["tokenRequired"] = true;
        // auth can be dereferenced here because isCommissioningOpen returns true only for a
        // non-null manager.
        body["minPasswordLength"] = Json::UInt(auth->minPasswordLength());
    }
    callback(commissioningJsonReply(body, 200));
}

void CommissioningController::createFirstAdmin(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    if (auto refused = refuseLargeBody(req)) return callback(refused);
    const std::string ip = clientAddress(req);
    auto* auth = g_commissioningAuth.load();
    if (!auth) {
        return callback(
            commissioningErrorReply(503, "AUTH_UNAVAILABLE", "Authentication is not initialized on this Kestor."));
    }
    // Tested before the token, so a corrupt file gives 503 with its own code instead of the 409
    // that decideCommissioning would lead to. No failure is counted against the address.
    if (auth->usersFileCorrupt()) {
        spdlog::error(
            "[Commissioning] Refused a first-admin request from {}: the users file is corrupt. See the [AuthManager] "
            "lines in the Kestor log to recover.",
            ip);
        auditCommissioning(ip, "failure", "USERS_FILE_CORRUPT");
        return callback(commissioningErrorReply(
            503, "USERS_FILE_CORRUPT",
            "This Kestor could not read its user accounts file, so first-run setup is disabled. Restore the file "
            "from a backup; the Kestor log has the details."));
    }

    // The attempt is a snapshot: token age, failure count and expected token are each read under
    // their own lock, and decideCommissioning then works on these values alone.
    CommissioningAttempt attempt;
    attempt.presentedToken = req->getHeader("x-ostrel-commissioning-token");
    attempt.tokenAgeSeconds = commissioningTokenAgeSeconds();
    attempt.recentFailures = recentCommissioningFailures(ip);
    // Parsed before the decision because the token may be in the body. A body that does not parse
    // becomes a null value, from which textMember reads empty strings; the header token still
    // counts then.
    const Json::Value body = parseRequestJson(req).value_or(Json::Value());
    // The header wins: the body's "token" is read only when the header is absent or empty.
    if (attempt.presentedToken.empty()) attempt.presentedToken = textMember(body, "token");
    const std::string expected = commissioningToken();
    const bool alreadyCommissioned = auth->userCount() > 0 || auth->usersFileCorrupt();
    const auto decision = decideCommissioning(alreadyCommissioned, attempt, expected);

    // A commissioned gateway answers 409 over plain HTTP too. In the other cases the transport
    // refusal comes before the token result, so a wrong token sent in clear from another host gets
    // 403 and is not counted as a failure.
    if (decision != CommissioningDecision::Closed) {
        // Refused before the token is looked at: it came in clear too.
        if (auto refusal = plainHttpCommissioningRefusal(requestIsOverTls(req), isLoopbackAddressText(ip),
                                                         boundHttpsPort())) {
            spdlog::warn("[Commissioning] Refused a first-admin request from {} ({}).", ip,
                         kCommissioningHttpsRequired);
            auditCommissioning(ip, "failure", kCommissioningHttpsRequired);
            return callback(commissioningErrorReply(403, kCommissioningHttpsRequired, *refusal));
        }
    }
    if (decision != CommissioningDecision::Allowed) {
        // Only a missing, wrong or expired token counts. TooManyAttempts is left out, so knocking
        // again while refused does not lengthen the wait.
        if (decision == CommissioningDecision::TokenRequired || decision == CommissioningDecision::TokenInvalid ||
            decision == CommissioningDecision::TokenExpired) {
            recordCommissioningFailure(ip);
        }
        const std::string code = commissioningCode(decision);
        spdlog::warn("[Commissioning] Refused a first-admin request from {} ({}).", ip, code);
        auditCommissioning(ip, "failure", code);
        return callback(commissioningErrorReply(commissioningStatus(decision), code, commissioningMessage(decision)));
    }

    const std::string username = textMember(body, "username");
    const std::string password = textMember(body, "password");
    const auto minLength = auth->minPasswordLength();
    // Reached only with an accepted token. A refusal here neither uses up the token nor counts as
    // a failure, so the caller can correct the username or password and send again.
    const auto problem = security::validateNewCredentials(username, password, minLength);
    if (problem != security::CredentialProblem::Acceptable) {
        return callback(commissioningErrorReply(400, "COMMISSIONING_CREDENTIALS_INVALID",
                                                security::credentialProblemText(problem, minLength)));
    }
    // The password hash costs many rounds, the users file is flushed and the success row
    // is waited for: never on an event loop, and on the sign-in lane, where no device browse waits.
    auto answer = std::make_shared<Callback>(std::move(callback));
    // The callback was moved into a shared pointer because this lambda and the job both need it;
    // `callback` itself must not be used from here on.
    const auto busy = [answer] {
        (*answer)(commissioningErrorReply(503, "BUSY", "The gateway is busy; try again shortly"));
    };
    // The job gets copies of the strings and the TLS flag, so it does not depend on the request
    // object. The key holds the client address, the same form the signature endpoint uses on this
    // lane.
    const bool queued = runInTurn(ProjectLane::SignIns, "address:" + ip,
                                  [answer, auth, ip, username, password, overTls = requestIsOverTls(req)] {
        // Stays null if createFirstAdminNow throws, and the test after the try block turns that
        // into a 500. The answer is sent outside the try, so an exception from sending it cannot
        // lead to a second answer.
        drogon::HttpResponsePtr reply;
        try {
            reply = createFirstAdminNow(*auth, ip, username, password, overTls);
        } catch (const std::exception& e) {
            spdlog::error("[Commissioning] The first administrator could not be created: {}",
                          platform::sanitizedForLog(e.what()));
        } catch (...) {
        }
        if (!reply) {
            reply = commissioningErrorReply(500, "COMMISSIONING_FAILED",
                                            "The administrator account could not be created. Check Kestor log.");
        }
        (*answer)(reply);
    }, busy);
    if (!queued) busy();
}

}  // namespace ostrel::api
