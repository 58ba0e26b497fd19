/*
 * Turns AuthManager results for sign-in, refresh, sign-out and two-step requests into JSON
 * replies, audit rows and log lines. A handler does the cheap checks at once (preflight, body
 * size, manager present, needed fields), then moves its callback into shared ownership and queues
 * the slow part on the sign-in lane; mfaStatus alone answers directly. A two-step sign-in spans
 * two requests: login returns a challenge and mfaVerify trades it, with a code, for tokens. The
 * manager and logger pointers are shared by all requests and must be set before any can be served.
 * Each path has to call the callback once, or the client waits without a reply.
 */
#include "server/auth/AuthController.h"

#include <atomic>
#include <memory>

#include <json/json.h>
#include <spdlog/spdlog.h>

#include "core/KestorServices.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "security/AuthClocks.h"
#include "security/AuthManager.h"
#include "server/BlockingWork.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"

namespace ostrel::api {

namespace {

using security::TwoStepError;
using security::TwoStepOutcome;

// Stored by setServices and read by request threads, hence atomic. Neither object is owned here:
// both must outlive the requests, including work still waiting on the lane, which holds a plain
// pointer to the manager.
std::atomic<security::AuthManager*> g_auth{nullptr};
std::atomic<security::AuditLogger*> g_audit{nullptr};

// With no logger set this does nothing, so callers need no null check of their own.
void audit(const std::string& user, const std::string& role, const std::string& action, const std::string& target,
           const std::string& result, const std::string& ip) {
    if (auto* log = g_audit.load()) log->log(user, role, action, target, result, ip);
}

// Both values must count the same ticks from the same start. The division drops the fraction, so
// 59.9 seconds left gives 59, and a time already past gives zero or less.
std::int64_t secondsUntil(std::int64_t expiresAtTicks) {
    return (expiresAtTicks - security::systemWallTicks()) / security::kTicksPerSecond;
}

// OPTIONS first, then the AuthManager; null when the request was answered.
security::AuthManager* preamble(const drogon::HttpRequestPtr& req, AuthController::Callback& callback) {
    // Preflight requests carry no token and no body, so they are answered before a later check
    // could refuse them.
    if (req->method() == drogon::Options) {
        callback(emptyOk());
        return nullptr;
    }
    // Comes before any handler parses the body, so an oversized one does not reach the JSON
    // reader.
    if (auto refused = refuseLargeBody(req)) {
        callback(refused);
        return nullptr;
    }
    // Loaded once per request: the handler and the work it queues keep using this pointer even if
    // setServices stores another one meanwhile.
    auto* auth = g_auth.load();
    // After the 503 the null pointer is returned as well, so a caller's single null check covers
    // all three early exits. On null the caller must simply return, because the callback has been
    // used.
    if (!auth) callback(jsonError(503, "AuthManager not set"));
    return auth;
}

// The raw body as JSON whatever its content type; a parse error gives null.
Json::Value readJsonBody(const drogon::HttpRequestPtr& req) {
    // Null is not an object, so stringMember gives empty strings for it, and a malformed body ends
    // in the caller's "Required: ..." reply instead of an error of its own.
    return parseRequestJson(req).value_or(Json::Value());
}

// A missing member, a value of another type and a body that is no object all give an empty string,
// so callers only test for empty. {"code": 123456} therefore counts as no code, since the value is
// a number. The isObject test has to come first: jsoncpp raises an error when isMember is asked of
// an array or a plain value.
std::string stringMember(const Json::Value& value, const char* name) {
    if (!value.isObject() || !value.isMember(name) || !value[name].isString()) return {};
    return value[name].asString();
}

// Starting from an array value makes an empty list come out as [] and not as null.
Json::Value stringListToJson(const std::vector<std::string>& list) {
    Json::Value out(Json::arrayValue);
    for (const auto& s : list) out.append(s);
    return out;
}

drogon::HttpResponsePtr throttledReply(const std::string& prefix, std::int64_t wait) {
    // A wait of zero or less would tell the client to come back at once, so it is raised to 1. The
    // text may be rounded but the header keeps the seconds: 150 gives "3 minutes" and Retry-After
    // 150.
    wait = std::max<std::int64_t>(wait, 1);
    auto resp = jsonError(429, prefix + formatWaitDuration(wait) + ".");
    resp->addHeader("Retry-After", std::to_string(wait));
    return resp;
}

// Maps each outcome to a status and a text. signInMode is true while the caller is still proving
// who they are with a challenge, and false when they already hold a valid token; only the
// wrong-code case looks at it. The switch has no default, so a compiler can warn when a new
// outcome lacks a case.
drogon::HttpResponsePtr twoStepErrorResponse(const TwoStepError& error, bool signInMode) {
    switch (error.outcome) {
    case TwoStepOutcome::unavailable:
        return jsonError(503, "Two-step sign-in cannot be set up on this gateway (no secret store).");
    case TwoStepOutcome::notEnrolled:
        return jsonError(409, "Two-step sign-in is not on for this account.");
    case TwoStepOutcome::alreadyEnrolled:
        return jsonError(409, "Two-step sign-in is already on for this account.");
    case TwoStepOutcome::noPendingEnrollment:
        return jsonError(409, "The enrollment expired or was not started. Start it again.");
    case TwoStepOutcome::wrongCode: {
        const std::string text =
            "That code is not right, or it was already used. Enter the current code from your authenticator app, or "
            "one of your recovery codes.";
        // 400 and not 401 for a signed-in caller: the token is still good and only the code was
        // wrong.
        if (!signInMode) return jsonError(400, text);
        // With 2 attempts left the body says attemptsRemaining 2 and challengeExpired false. With
        // 0 or a negative count it says 0 and true, and the text sends the user back to the
        // password step.
        const bool expired = error.attemptsLeft < 1;
        Json::Value body(Json::objectValue);
        body["error"] = expired ? "Too many wrong codes for this sign-in. Sign in again." : text;
        body["attemptsRemaining"] = std::max(error.attemptsLeft, 0);
        body["challengeExpired"] = expired;
        return jsonReply(401, body);
    }
    case TwoStepOutcome::unknownChallenge:
    // Both outcomes get the same reply, so the client is not told that the account changed.
    // challengeExpired tells it to drop the challenge and start over with the password.
    case TwoStepOutcome::accountChanged: {
        Json::Value body(Json::objectValue);
        body["error"] = "This sign-in has expired. Sign in again.";
        body["challengeExpired"] = true;
        return jsonReply(401, body);
    }
    case TwoStepOutcome::throttled:
        return throttledReply("Too many wrong codes. Try again in ", error.retryAfterSeconds);
    case TwoStepOutcome::requiredByPolicy:
        return jsonError(409, "This gateway requires two-step sign-in for local accounts, so it cannot be turned off.");
    case TwoStepOutcome::noSuchUser:
        return jsonError(404, "No local account by that name.");
    }
    // Reached only by a value that none of the cases names.
    return jsonError(400, "Two-step sign-in failed");
}

// Wrong codes and throttled checks leave a row; other outcomes do not.
void auditCodeFailure(const TwoStepError& error, const std::string& user, const std::string& role,
                      const std::string& target, const std::string& ip) {
    // The filter sits here so that callers can pass on any failure without looking at its kind
    // first.
    if (error.outcome != TwoStepOutcome::wrongCode && error.outcome != TwoStepOutcome::throttled) return;
    audit(user, role, "MFA_CODE_FAILURE", target, "failure", ip);
}

// The bearer token of a local account, or the answer already sent.
std::optional<TokenClaims> requireLocalAccount(security::AuthManager* auth, const drogon::HttpRequestPtr& req,
                                               AuthController::Callback& callback) {
    TokenClaims claims;
    if (auto refused = requireAuthenticated(auth, req, &claims)) {
        callback(*refused);
        return std::nullopt;
    }
    // Anything but the exact word "local" is refused, an empty source included, so code behind
    // this check can hand the user name to AuthManager as one of the gateway's own accounts.
    if (claims.authSource != "local") {
        callback(jsonError(400, "Single sign-on accounts set up two-step sign-in with their identity provider, not "
                                "here."));
        return std::nullopt;
    }
    return claims;
}

// A signed-in local account presenting a two-step code, or the answer already sent.
struct CodeRequest {
    // The pointer comes from preamble and is not owned. The other members are values of the
    // struct's own, so queued work can carry it after the handler has returned.
    security::AuthManager* auth;
    TokenClaims caller;
    std::string ip;
    std::string code;
};

// The order decides which error the client sees: preflight, size and a missing manager first, then
// the token, then the body. A request with neither a valid token nor a code gets the
// authentication error, not "Required: code". On an empty result the callback has already been
// called.
std::optional<CodeRequest> requireCodeRequest(const drogon::HttpRequestPtr& req, AuthController::Callback& callback) {
    auto* auth = preamble(req, callback);
    if (!auth) return std::nullopt;
    auto caller = requireLocalAccount(auth, req, callback);
    if (!caller) return std::nullopt;
    std::string code = stringMember(readJsonBody(req), "code");
    if (code.empty()) {
        callback(jsonError(400, "Required: code"));
        return std::nullopt;
    }
    return CodeRequest{auth, std::move(*caller), clientAddress(req), std::move(code)};
}

// Two-step requests check codes against the users file, rewrite it and wait for their audit rows:
// on the sign-in lane, in turn by address, never on an event loop. Answers 503 when the lane is
// full and 500 when the request throws.
void onSignInLane(const std::string& ip, AuthController::Callback&& callback,
                  std::function<void(AuthController::Callback&)> step) {
    // The queued work and busy both need the callback, so they share it. The caller's callback has
    // been moved from and must not be used after this.
    auto answer = std::make_shared<AuthController::Callback>(std::move(callback));
    // Handed to runInTurn and also called below when it reports that nothing was queued.
    const auto busy = [answer] { (*answer)(jsonError(503, "The gateway is busy; try again shortly")); };
    const bool queued = runInTurn(ProjectLane::SignIns, "address:" + ip, [answer, step = std::move(step)] {
        // An exception that left this block would leave the request unanswered, so both handlers
        // reply. step should answer as its last action, because an exception thrown after that
        // would lead to a second reply.
        try {
            step(*answer);
        } catch (const std::exception& e) {
            // The cause goes to the log alone, cleaned first because it may quote request data;
            // the client gets a fixed sentence.
            spdlog::error("[AuthController] A two-step request failed: {}", platform::sanitizedForLog(e.what()));
            (*answer)(jsonError(500, "The request could not be completed. Try again."));
        } catch (...) {
            (*answer)(jsonError(500, "The request could not be completed. Try again."));
        }
    }, busy);
    if (!queued) busy();
}

// Checks the password and answers; runs on a blocking-work thread.
void signInNow(security::AuthManager* auth, const std::string& username, const std::string& password,
               const std::string& ip, const AuthController::Callback& callback) {
    // The name is whatever the client sent, so log lines use this cleaned copy. AuthManager, the
    // audit row and the reply get the name unchanged.
    const std::string logged = platform::sanitizedForLog(username, 128);
    // The result is tested from the special cases down to the general one: challenge, two-step
    // unavailable, success, throttled, then a plain refusal for everything that is left. Each
    // branch returns, so one reply goes out.
    const auto result = auth->signIn(username, password, ip);

    // The challenge is tested along with the failure kind because it is dereferenced next.
    if (result.failure == security::SignInFailure::twoStepRequired && result.challenge) {
        const auto& c = *result.challenge;
        const bool enroll = c.kind == security::ChallengeKind::enrollment;
        Json::Value out(Json::objectValue);
        // The status is 200 although nobody is signed in yet, so a client must look at mfaRequired
        // before it expects a token. It goes on by sending mfaChallenge back with a code, which
        // mfaVerify handles.
        out["mfaRequired"] = true;
        out["mfaChallenge"] = c.challengeId;
        out["mfaMethod"] = enroll ? "enroll" : "code";
        out["username"] = username;
        out["expiresInSeconds"] = Json::Int64(c.expiresInSeconds);
        // Only an account that still has to set up its authenticator gets the secret and the URI.
        // For an enrolled account the reply leaves them out, since its authenticator already holds
        // the secret.
        if (enroll) {
            out["secret"] = c.secret;
            out["otpauthUri"] = c.otpauthUri;
        }
        spdlog::info("[AuthController] Password accepted for '{}' from IP {}; waiting for the two-step {}", logged,
                     ip, enroll ? "enrollment" : "code");
        return callback(jsonReply(200, out));
    }
    if (result.failure == security::SignInFailure::twoStepUnavailable) {
        return callback(jsonError(503, "Two-step sign-in is required, but this gateway cannot set it up (no secret "
                                       "store). Contact your administrator."));
    }
    if (result.ok) {
        // A token that cannot be read back starts no refresh chain.
        const auto claims = auth->verifyToken(result.accessToken);
        if (!claims) {
            spdlog::error("[AuthController] The new token for '{}' could not be verified; sign-in refused", logged);
            return callback(jsonError(500, "The sign-in could not be completed. Try again."));
        }
        // Done before the audit row and the log line, so a sign-in that fails here leaves no LOGIN
        // row behind.
        const auto refreshToken = auth->issueRefreshChain(username, claims->role, "local");
        if (!refreshToken) return callback(jsonError(500, "The sign-in could not be completed. Try again."));
        audit(username, claims->role, "LOGIN", "session", "success", ip);
        spdlog::info("[AuthController] User '{}' logged in from IP {}", logged, ip);
        Json::Value out(Json::objectValue);
        out["token"] = result.accessToken;
        out["refreshToken"] = *refreshToken;
        out["username"] = username;
        // Role and lifetime are read from the token's own claims, so the reply cannot disagree
        // with the token it delivers.
        out["role"] = claims->role;
        out["expiresInSeconds"] = Json::Int64(secondsUntil(claims->expiresAt));
        return callback(jsonReply(200, out));
    }
    if (result.failure == security::SignInFailure::throttled) {
        spdlog::warn("[AuthController] Login blocked for '{}' from IP {} (rate limited)", logged, ip);
        return callback(throttledReply("Too many login attempts. Try again in ", result.retryAfterSeconds));
    }
    // Whatever failure remains gets one status and one text, so the reply does not show whether
    // the name or the password was wrong.
    spdlog::warn("[AuthController] Failed login attempt for '{}' from IP {}", logged, ip);
    callback(jsonError(401, "Invalid username or password"));
}


}  // namespace

// Below 120 the exact seconds are given; from there on minutes are rounded up, so that nobody is
// told to come back too early. 1 gives "1 second", 119 gives "119 seconds", 120 gives "2 minutes",
// and 121 gives (121 + 59) / 60 = "3 minutes". Minutes start at 2 and so need no singular.
std::string formatWaitDuration(std::int64_t seconds) {
    if (seconds < 120) return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    return std::to_string((seconds + 59) / 60) + " minutes";
}

// Has to run before requests arrive: the manager becomes visible to handlers in the first line and
// gets its secret store only in the second. The config is left unnamed because nothing here reads
// it.
void AuthController::wire(const core::KestorServices& services, const ControllerConfig&) {
    setServices(services.authManager, services.auditLogger);
    if (services.authManager) services.authManager->setSecretStore(services.secretStore);
}

namespace {

// Trades a refresh token for a new pair, on a lane thread. The client must keep the new refresh
// token, since presenting a spent one can be taken for reuse. key is the throttle key that refresh
// has already checked.
void refreshNow(security::AuthManager* auth, const std::string& token, const std::string& ip, const std::string& key,
                const AuthController::Callback& callback) {
    const auto grant = auth->rotateRefreshToken(token);
    if (!grant) {
        // A storage failure is no fault of the client, so it returns before a failure is counted
        // against the address.
        if (grant.error() == security::RefreshFailure::notStored)
            return callback(jsonError(503, "The refresh could not be stored; try again."));
        // Every other refusal counts, under the same key that refresh tests before it queues
        // anything.
        auth->recordThrottleFailure(key);
        if (grant.error() == security::RefreshFailure::reuseDetected ||
            grant.error() == security::RefreshFailure::reuseNotStored) {
            // The two reuse outcomes differ only in whether the revocation reached the disk, and
            // the row's target records which it was. The user is given as "unknown" because the
            // error carries no name.
            const bool stored = grant.error() == security::RefreshFailure::reuseDetected;
            audit("unknown", "", "REFRESH_TOKEN_REUSE_DETECTED", stored ? "session" : "session (revocation not stored)",
                  "failure", ip);
            spdlog::warn("[AuthController] Refresh token reuse detected from IP {} — chain revoked", ip);
        } else {
            spdlog::info("[AuthController] Refresh rejected for IP {} (expired/unknown)", ip);
        }
        // Reuse, expiry and an unknown token get the same answer; the difference shows only in the
        // audit log and the server log.
        return callback(jsonError(401, "Invalid refresh token"));
    }
    // A good refresh wipes the count, so earlier failures from this address no longer use up its
    // budget.
    auth->clearThrottleKey(key);
    spdlog::info("[AuthController] Refresh token rotated for user '{}' from IP {}",
                 platform::sanitizedForLog(grant->username), ip);
    Json::Value out(Json::objectValue);
    out["token"] = grant->accessToken;
    out["refreshToken"] = grant->refreshToken;
    out["username"] = grant->username;
    out["role"] = grant->role;
    out["expiresInSeconds"] = Json::Int64(grant->expiresInSeconds);
    callback(jsonReply(200, out));
}

// Ends whichever of the two tokens the client sent; an empty string means that one was not sent
// and is skipped.
void logoutNow(security::AuthManager* auth, const std::string& refreshToken, const std::string& accessToken,
               const std::string& ip, const AuthController::Callback& callback) {
    // revoked means that at least one token was ended now, stillValid that at least one could not
    // be. Both can be true: if the refresh chain is revoked but the access token's revocation is
    // not stored, a LOGOUT row is written and the client still gets the 500.
    bool revoked = false;
    bool stillValid = false;
    if (!refreshToken.empty()) revoked = auth->logoutRefreshChain(refreshToken, &stillValid) || revoked;
    if (!accessToken.empty()) {
        // A token that is no good, or was signed out already (by a sign-out that
        // ran at the same time, too), has nothing to revoke; only a revocation
        // that could not be stored leaves the session valid.
        bool notStored = false;
        // The call stands to the left of ||, so it runs even when the refresh chain was already
        // revoked. With revoked on the left, a true value would skip it and the access token would
        // stay valid.
        revoked = auth->revokeAccessToken(accessToken, &notStored) || revoked;
        // Added to the earlier value, not assigned over it, so a refresh chain that could not be
        // ended is still reported.
        stillValid = stillValid || notStored;
    }
    if (revoked) audit("unknown", "", "LOGOUT", "session", "success", ip);
    if (stillValid)
        return callback(jsonError(500, "The sign-out could not be stored; the session is still valid. Try again."));
    // Also the answer when no token was sent or nothing was left to revoke, so repeating a
    // sign-out succeeds.
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setStatusCode(drogon::k204NoContent);
    callback(resp);
}

}  // namespace

// Either pointer may be null: without a manager preamble answers 503, and without a logger audit
// does nothing. The two stores are separate, so a request running at the same moment can see one
// new pointer and one old.
void AuthController::setServices(security::AuthManager* authManager, security::AuditLogger* auditLogger) {
    g_auth.store(authManager);
    g_audit.store(auditLogger);
}

// Only parses and checks the fields here; the password check and the reply are left to signInNow
// on the lane.
void AuthController::login(const drogon::HttpRequestPtr& req, Callback&& callback) {
    auto* auth = preamble(req, callback);
    if (!auth) return;
    const std::string ip = clientAddress(req);
    const auto body = parseRequestJson(req);
    // The isObject test must come first, because jsoncpp raises an error when an array or a number
    // is searched by name. A missing member reads as null and so fails isString. Empty strings
    // pass and are left for signIn to refuse.
    if (!body || !body->isObject() || !(*body)["username"].isString() || !(*body)["password"].isString()) {
        return callback(jsonError(400, "Missing username or password"));
    }
    // A password check costs many hash rounds: never on an event loop, where a
    // burst of sign-ins would stall every other request, and on the sign-in lane,
    // where no device browse waits.
    auto answer = std::make_shared<Callback>(std::move(callback));
    const auto busy = [answer] { (*answer)(jsonError(503, "The gateway is busy; try again shortly")); };
    // The strings are copied into the work because body is a local that is gone once the handler
    // returns.
    const bool queued = runInTurn(ProjectLane::SignIns, "address:" + ip,
                                  [answer, auth, ip, username = (*body)["username"].asString(),
                                   password = (*body)["password"].asString()] {
        try {
            signInNow(auth, username, password, ip, *answer);
        } catch (const std::exception& e) {
            spdlog::error("[AuthController] Sign-in failed: {}", platform::sanitizedForLog(e.what()));
            (*answer)(jsonError(500, "The sign-in could not be completed. Try again."));
        } catch (...) {
            (*answer)(jsonError(500, "The sign-in could not be completed. Try again."));
        }
    }, busy);
    if (!queued) busy();
}

void AuthController::refresh(const drogon::HttpRequestPtr& req, Callback&& callback) {
    auto* auth = preamble(req, callback);
    if (!auth) return;
    const std::string ip = clientAddress(req);
    // refreshNow must be given this very string: it records failures and clears them under it, and
    // the test below reads the same count.
    const std::string key = "refresh|" + ip;
    const auto policy = auth->lockoutPolicy();
    // Tested before the body is parsed and before anything is queued, so a blocked address takes
    // no place on the lane.
    if (auth->isThrottled(key, policy.addressBudget)) {
        spdlog::warn("[AuthController] Refresh blocked for IP {} (rate limited)", ip);
        // The text names the policy's whole window, not the time that is left, because isThrottled
        // is asked only for a yes or no.
        return callback(
            jsonError(429, "Too many attempts. Try again in " + formatWaitDuration(policy.windowSeconds) + "."));
    }
    const auto body = parseRequestJson(req);
    if (!body || !body->isObject() || !(*body)["refreshToken"].isString()) {
        return callback(jsonError(400, "Missing refreshToken"));
    }
    // The token file is rewritten and flushed, and a reuse waits for its audit
    // row: off the event loops, as a sign-in.
    auto answer = std::make_shared<Callback>(std::move(callback));
    const auto busy = [answer] { (*answer)(jsonError(503, "The gateway is busy; try again shortly")); };
    // The same key as in login and logout, so sign-ins, refreshes and sign-outs from one address
    // take turns with each other.
    const bool queued = runInTurn(ProjectLane::SignIns, "address:" + ip,
                                  [answer, auth, ip, key, token = (*body)["refreshToken"].asString()] {
        try {
            refreshNow(auth, token, ip, key, *answer);
        } catch (const std::exception& e) {
            spdlog::error("[AuthController] Refresh failed: {}", platform::sanitizedForLog(e.what()));
            (*answer)(jsonError(500, "Internal error"));
        } catch (...) {
            (*answer)(jsonError(500, "Internal error"));
        }
    }, busy);
    if (!queued) busy();
}

// requireAuthenticated is not called, so a client whose access token has run out can still end its
// refresh chain.
void AuthController::logout(const drogon::HttpRequestPtr& req, Callback&& callback) {
    auto* auth = preamble(req, callback);
    if (!auth) return;
    std::string refreshToken;
    const auto body = parseRequestJson(req);
    // A missing or malformed body is no error here: refreshToken stays empty and the access token
    // from the header can still be revoked.
    if (body && body->isObject() && (*body)["refreshToken"].isString()) refreshToken = (*body)["refreshToken"].asString();
    std::string accessToken;
    const std::string& header = req->getHeader("authorization");
    // "Bearer " is 7 characters long, so "Bearer abc" gives "abc". A header that holds only the
    // prefix gives an empty token, which logoutNow skips.
    if (header.size() >= 7 && header.compare(0, 7, "Bearer ") == 0) accessToken = header.substr(7);
    // Revocations rewrite and flush the token file and wait for the audit row.
    const std::string ip = clientAddress(req);
    auto answer = std::make_shared<Callback>(std::move(callback));
    const auto busy = [answer] { (*answer)(jsonError(503, "The gateway is busy; try again shortly")); };
    const bool queued = runInTurn(ProjectLane::SignIns, "address:" + ip,
                                  [answer, auth, ip, refreshToken, accessToken] {
        try {
            logoutNow(auth, refreshToken, accessToken, ip, *answer);
        } catch (const std::exception& e) {
            // How far the revocation got before the exception is not known here, so the reply
            // assumes that the session still stands and asks for another try.
            spdlog::error("[AuthController] Sign-out failed: {}", platform::sanitizedForLog(e.what()));
            (*answer)(jsonError(500, "The sign-out could not be stored; the session is still valid. Try again."));
        } catch (...) {
            (*answer)(jsonError(500, "The sign-out could not be stored; the session is still valid. Try again."));
        }
    }, busy);
    if (!queued) busy();
}

// Second half of a sign-in that login answered with mfaRequired. No bearer token is asked for,
// since none has been issued yet; the challenge id links this request to the password that was
// accepted.
void AuthController::mfaVerify(const drogon::HttpRequestPtr& req, Callback&& callback) {
    auto* auth = preamble(req, callback);
    if (!auth) return;
    const std::string ip = clientAddress(req);
    const auto body = readJsonBody(req);
    const std::string challenge = stringMember(body, "challenge");
    const std::string code = stringMember(body, "code");
    if (challenge.empty() || code.empty()) return callback(jsonError(400, "Required: challenge, code"));
    // The lambda's callback parameter hides the handler's own, which has been moved away by the
    // time the work runs.
    onSignInLane(ip, std::move(callback), [auth, ip, challenge, code](AuthController::Callback& callback) {
        const auto done = auth->completeTwoStepSignIn(challenge, code, ip);
        if (!done) {
            // Without a name there is no account to file the row under. The role stays empty
            // because nobody is signed in yet.
            if (!done.error().username.empty()) {
                const bool throttled = done.error().outcome == TwoStepOutcome::throttled;
                auditCodeFailure(done.error(), done.error().username, "",
                                 throttled ? "sign-in (throttled)" : "sign-in", ip);
            }
            return callback(twoStepErrorResponse(done.error(), true));
        }
        // The code has been accepted at this point. An unreadable token and a chain that could not
        // be issued both leave refreshToken empty, and one test further down turns either into the
        // 500, after the rows for what did happen have been written.
        const auto claims = auth->verifyToken(done->accessToken);
        if (!claims)
            spdlog::error("[AuthController] The new token for '{}' could not be verified; sign-in refused",
                          platform::sanitizedForLog(done->username));
        const auto refreshToken =
            claims ? auth->issueRefreshChain(done->username, done->role, "local") : std::optional<std::string>();
        // An enrolment whose recovery codes cannot be shown is taken back, so the next sign-in enrols
        // again: kept, it would leave codes nobody saw and a user told the sign-in failed. The spent
        // recovery code stays spent.
        const bool enrolled = done->enrolledNow && (refreshToken || !auth->withdrawTwoStepEnrollment(done->username));
        // enrolled says whether the enrolment stands. With a refresh token the withdrawal is not
        // even tried; without one it is, and enrolled is then true only if taking it back failed.
        // MFA_ENROLL is therefore written only for an enrolment that remains, while the
        // REVOKE_TOKENS row is written either way.
        if (done->enrolledNow) {
            if (enrolled) audit(done->username, done->role, "MFA_ENROLL", "at sign-in", "success", ip);
            audit(done->username, done->role, "REVOKE_TOKENS", done->username,
                  done->earlierTokensRevoked ? "success" : "failure", ip);
        }
        // Comes before the test for the refresh token, because the recovery code is used up even
        // if the sign-in then fails.
        if (done->recoveryUsed) {
            audit(done->username, done->role, "MFA_RECOVERY_CODE_USED",
                  std::to_string(done->recoveryCodesRemaining) + " left", "success", ip);
        }
        // Stands between the rows for completed steps and the LOGIN row, so a sign-in that yields
        // no tokens is not recorded as one.
        if (!refreshToken) return callback(jsonError(500, "The sign-in could not be completed. Try again."));
        audit(done->username, done->role, "LOGIN", "session (two-step)", "success", ip);
        spdlog::info("[AuthController] User '{}' completed two-step sign-in from IP {}",
                     platform::sanitizedForLog(done->username), ip);
        Json::Value out(Json::objectValue);
        out["token"] = done->accessToken;
        out["refreshToken"] = *refreshToken;
        out["username"] = done->username;
        out["role"] = done->role;
        // claims can be dereferenced here: refreshToken is filled only when claims could be read,
        // and an empty refreshToken has already returned.
        out["expiresInSeconds"] = Json::Int64(secondsUntil(claims->expiresAt));
        out["recoveryCodeUsed"] = done->recoveryUsed;
        out["recoveryCodesRemaining"] = Json::UInt64(done->recoveryCodesRemaining);
        // The codes themselves go out only with a new enrolment; any other sign-in gets just the
        // count of those left.
        if (done->enrolledNow) out["recoveryCodes"] = stringListToJson(done->recoveryCodes);
        callback(jsonReply(200, out));
    });
}

// Open to every signed-in account, so it uses requireAuthenticated and not requireLocalAccount: a
// single sign-on user gets available false with a reason instead of a 400. No code or password is
// checked, and the reply is made without the lane.
void AuthController::mfaStatus(const drogon::HttpRequestPtr& req, Callback&& callback) {
    auto* auth = preamble(req, callback);
    if (!auth) return;
    TokenClaims claims;
    if (auto refused = requireAuthenticated(auth, req, &claims)) return callback(*refused);
    Json::Value out(Json::objectValue);
    out["username"] = claims.username;
    out["required"] = auth->requireTwoStepForLocalAccounts();
    if (claims.authSource == "local") {
        const auto status = auth->twoStepStatus(claims.username);
        // A valid token whose user has no status here is answered with 404. The 0 and the -1 only
        // fill the error value; the noSuchUser case does not read them.
        if (!status) return callback(twoStepErrorResponse({TwoStepOutcome::noSuchUser, 0, -1, claims.username}, false));
        out["available"] = true;
        out["enrolled"] = status->enrolled;
        out["enrolledAt"] = Json::Int64(status->enrolledAtMs);
        out["recoveryCodesRemaining"] = Json::UInt64(status->recoveryCodesLeft);
    } else {
        // The gateway handles no two-step setup for these accounts. enrolled false says nothing
        // about what their identity provider asks of them.
        out["available"] = false;
        out["reason"] = "sso";
        out["enrolled"] = false;
    }
    callback(jsonReply(200, out));
}

// Starts an enrolment for a signed-in local user. The password is asked for again, so holding a
// token is not enough to bind a new authenticator. Two-step sign-in is not on yet after this:
// mfaEnrollConfirm has to follow with a code before the pending enrolment expires.
void AuthController::mfaEnroll(const drogon::HttpRequestPtr& req, Callback&& callback) {
    auto* auth = preamble(req, callback);
    if (!auth) return;
    const auto caller = requireLocalAccount(auth, req, callback);
    if (!caller) return;
    const std::string ip = clientAddress(req);
    const std::string password = stringMember(readJsonBody(req), "password");
    if (password.empty()) return callback(jsonError(400, "Required: password"));
    // The password check costs many hash rounds: off the event loop, as for sign-in.
    auto answer = std::make_shared<Callback>(std::move(callback));
    const auto busy = [answer] { (*answer)(jsonError(503, "The gateway is busy; try again shortly")); };
    const bool queued = runInTurn(ProjectLane::SignIns, "address:" + ip,
                                  [answer, auth, ip, password, username = caller->username] {
        try {
            // Filled by verifyPassword and used only for the throttled reply, where throttledReply
            // raises a 0 to 1 second.
            std::int32_t retry = 0;
            const auto verified = auth->verifyPassword(username, password, ip, &retry);
            if (!verified) {
                if (verified.error() == security::SignInFailure::throttled)
                    return (*answer)(twoStepErrorResponse({TwoStepOutcome::throttled, retry, -1, username}, false));
                // 403 and not 401, because the caller's token is still good. Every failure other
                // than throttling ends here.
                return (*answer)(jsonError(403, "Incorrect password. Nothing was changed."));
            }
            // Reached only after the password has passed, so a wrong password neither starts an
            // enrolment nor disturbs a pending one.
            const auto started = auth->beginTwoStepEnrollment(username);
            if (!started) return (*answer)(twoStepErrorResponse(started.error(), false));
            Json::Value out(Json::objectValue);
            out["secret"] = started->secret;
            out["otpauthUri"] = started->otpauthUri;
            out["expiresInSeconds"] = Json::Int64(started->expiresInSeconds);
            (*answer)(jsonReply(200, out));
        } catch (const std::exception& e) {
            spdlog::error("[AuthController] Two-step enrolment failed: {}", platform::sanitizedForLog(e.what()));
            (*answer)(jsonError(500, "The request could not be completed. Try again."));
        } catch (...) {
            (*answer)(jsonError(500, "The request could not be completed. Try again."));
        }
    }, busy);
    if (!queued) busy();
}

// Completes what mfaEnroll began: the code shows that the authenticator really holds the secret,
// and only then is two-step sign-in on.
void AuthController::mfaEnrollConfirm(const drogon::HttpRequestPtr& req, Callback&& callback) {
    auto request = requireCodeRequest(req, callback);
    if (!request) return;
    onSignInLane(request->ip, std::move(callback), [request = std::move(*request)](AuthController::Callback& callback) {
        // These names refer to the request captured by the lambda, so they stay valid for as long
        // as the work runs.
        auto* auth = request.auth;
        const auto* caller = &request.caller;
        const std::string& ip = request.ip;
        const std::string& code = request.code;
        const auto codes = auth->confirmTwoStepEnrollment(caller->username, code, ip);
        if (!codes) {
            auditCodeFailure(codes.error(), caller->username, caller->role, "enrollment", ip);
            return callback(twoStepErrorResponse(codes.error(), false));
        }
        // Written before the tokens are touched: two-step sign-in is on from here, whatever
        // becomes of the revocation.
        audit(caller->username, caller->role, "MFA_ENROLL", "account page", "success", ip);
        spdlog::info("[AuthController] User '{}' turned on two-step sign-in", platform::sanitizedForLog(caller->username));
        bool revoked = false;
        // Ends the sessions that were opened before two-step sign-in was on. That includes the
        // caller's own, so a fresh access token is needed for the client to carry on.
        const auto fresh = auth->revokeAllTokensAndReissue(caller->username, &revoked);
        // Not stored, the earlier tokens still work: the row says so.
        audit(caller->username, caller->role, "REVOKE_TOKENS", caller->username, revoked ? "success" : "failure", ip);
        Json::Value out(Json::objectValue);
        out["enrolled"] = true;
        out["recoveryCodes"] = stringListToJson(*codes);
        // Without a stored chain the answer carries no tokens, as when none could be made: the
        // client signs in again, and the recovery codes still reach it.
        if (fresh) {
            // The steps are nested instead of returning early, so a failed one just leaves the
            // fields out and the 200 with the recovery codes still goes out. token, refreshToken
            // and expiresInSeconds appear together or not at all.
            if (const auto claims = auth->verifyToken(*fresh)) {
                if (const auto refreshToken = auth->issueRefreshChain(caller->username, claims->role, "local")) {
                    out["token"] = *fresh;
                    out["refreshToken"] = *refreshToken;
                    out["expiresInSeconds"] = Json::Int64(secondsUntil(claims->expiresAt));
                }
            }
        }
        callback(jsonReply(200, out));
    });
}

// Takes a bearer token and a two-step code, so a session alone cannot turn the protection off.
void AuthController::mfaDisable(const drogon::HttpRequestPtr& req, Callback&& callback) {
    auto request = requireCodeRequest(req, callback);
    if (!request) return;
    onSignInLane(request->ip, std::move(callback), [request = std::move(*request)](AuthController::Callback& callback) {
        auto* auth = request.auth;
        const auto* caller = &request.caller;
        const std::string& ip = request.ip;
        const std::string& code = request.code;
        // A gateway that demands two-step sign-in refuses here with requiredByPolicy, which
        // becomes a 409 and leaves no audit row.
        const auto done = auth->disableTwoStep(caller->username, code, ip);
        if (!done) {
            auditCodeFailure(done.error(), caller->username, caller->role, "turning off", ip);
            return callback(twoStepErrorResponse(done.error(), false));
        }
        // A recovery code is accepted in place of one from the app, and its use gets a row of its
        // own ahead of the MFA_DISABLE row.
        if (done->recoveryUsed) audit(caller->username, caller->role, "MFA_RECOVERY_CODE_USED", "turning off", "success", ip);
        audit(caller->username, caller->role, "MFA_DISABLE", caller->username, "success", ip);
        spdlog::info("[AuthController] User '{}' turned off two-step sign-in", platform::sanitizedForLog(caller->username));
        Json::Value out(Json::objectValue);
        out["enrolled"] = false;
        callback(jsonReply(200, out));
    });
}

// Issues a new set of recovery codes to a caller who presents a valid code.
void AuthController::mfaRecoveryCodes(const drogon::HttpRequestPtr& req, Callback&& callback) {
    auto request = requireCodeRequest(req, callback);
    if (!request) return;
    onSignInLane(request->ip, std::move(callback), [request = std::move(*request)](AuthController::Callback& callback) {
        auto* auth = request.auth;
        const auto* caller = &request.caller;
        const std::string& ip = request.ip;
        const std::string& code = request.code;
        const auto codes = auth->regenerateRecoveryCodes(caller->username, code, ip);
        if (!codes) {
            // The target names the action, so a wrong code here can be told apart in the audit log
            // from one given at sign-in, at enrolment or when turning two-step off.
            auditCodeFailure(codes.error(), caller->username, caller->role, "new recovery codes", ip);
            return callback(twoStepErrorResponse(codes.error(), false));
        }
        audit(caller->username, caller->role, "MFA_RECOVERY_CODES_REGENERATED", caller->username, "success", ip);
        Json::Value out(Json::objectValue);
        // mfaStatus later reports only how many codes are left, so a client that loses this reply
        // has to ask for another set.
        out["recoveryCodes"] = stringListToJson(*codes);
        callback(jsonReply(200, out));
    });
}

}  // namespace ostrel::api
