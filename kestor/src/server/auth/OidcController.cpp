/*
 * Carries a browser through single sign-on: login redirects it to the identity provider, the
 * callback turns the provider's answer into gateway tokens, and redeem hands those tokens over for
 * a short code. Login and callback first pass a per-address limit, then wait for the provider on a
 * worker under a small cap; redeem and revokeAll share that lane without the cap. The handlers
 * reach the service, the auth manager and the audit logger through process-wide pointers, so
 * setServices has to run before sign-on can work. A binding cookie ties the two browser steps
 * together: login sets it, the callback passes it to completeLogin, and the callback's redirects
 * clear it.
 */
#include "server/auth/OidcController.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <json/json.h>
#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "security/AccountNames.h"
#include "security/AuditLogger.h"
#include "security/AuthClocks.h"
#include "security/AuthManager.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/BlockingWork.h"
#include "server/RequestAuthorization.h"
#include "server/auth/OidcCrypto.h"
#include "server/auth/OidcService.h"

namespace ostrel::api {

namespace {

using Clock = std::chrono::steady_clock;

// Login, the callback's read and the clearing header must agree on this name, or the binding is
// lost between the two steps.
constexpr const char* kCookie = "ostrel_oidc_binding";
constexpr std::int32_t kSignInLimit = 30;
// With ten failures on record, the address's next redeem is refused until the window that began at
// its first failure has run out.
constexpr std::int32_t kRedeemLimit = 10;
// Stands in for the lockout policy's window only while no auth manager is set.
constexpr std::int64_t kDefaultWindowSeconds = 300;
// An entry untouched for longer than this is dropped at the next redeem from whatever address, its
// failures with it.
constexpr std::chrono::seconds kRedeemIdle{600};
constexpr std::size_t kRedeemTableCap = 10000;

// Sign-on requests waiting on the identity provider at once (anyone may start
// one): the rest are turned away, so an unreachable provider holds at most this
// many of the sign-in workers, never every password sign-in.
constexpr int kMaxProviderWork = 2;
// Slots taken by offTheLoop. Each path out of it has to give its slot back once: a missed release
// would shrink the cap until restart, and a double one would raise it.
std::atomic<int> g_providerWork{0};

// Plain pointers that own nothing. Queued work keeps the service pointer it was given, so the
// object has to outlive the work still on the lane.
std::atomic<OidcService*> g_oidcService{nullptr};
std::atomic<security::AuthManager*> g_oidcAuth{nullptr};
std::atomic<security::AuditLogger*> g_oidcAudit{nullptr};

// Redeem failures of one address in a fixed window that starts at the first failure and does not
// slide with later ones.
struct RedeemEntry {
    // Zero means that no window is open; the next failure then sets firstFailure.
    std::int32_t failures = 0;
    Clock::time_point firstFailure;
    // Moved on by every redeem that reaches the table, even a refused one. It serves pruning only,
    // not the length of the block.
    Clock::time_point lastSeen;
};
// Guards the table below, which is used both when a redeem arrives and later from its step on the
// lane.
std::mutex g_redeemMutex;
std::unordered_map<std::string, RedeemEntry> g_redeemFailures;

void auditOidc(const std::string& user, const std::string& role, const std::string& action, const std::string& target,
           const std::string& result, const std::string& ip) {
    if (auto* log = g_oidcAudit.load()) log->log(user, role, action, target, result, ip);
}

std::int64_t windowSeconds() {
    auto* auth = g_oidcAuth.load();
    return auth ? auth->lockoutPolicy().windowSeconds : kDefaultWindowSeconds;
}

// Minutes are rounded up, so the text does not promise too short a wait: 119 gives "119 seconds",
// 121 gives (121 + 59) / 60 = "3 minutes", 300 gives "5 minutes".
std::string waitText(std::int64_t seconds) {
    if (seconds < 120) return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    return std::to_string((seconds + 59) / 60) + " minutes";
}

// The audit rows carry only this prefix, which lets a login row be matched with its redeem row
// without writing out a longer code.
std::string codePrefix(const std::string& code) {
    return code.substr(0, std::min<std::size_t>(8, code.size()));
}

// An empty value with maxAge 0 makes the browser delete the cookie, which works only because name
// and path are the same as when it was set. SameSite=Lax still lets the cookie travel on the
// provider's top-level redirect back; Strict would withhold it.
std::string cookieHeader(const std::string& value, int maxAge, bool secure) {
    std::string c = std::string(kCookie) + "=" + value + "; Path=/api/auth/oidc; Max-Age=" + std::to_string(maxAge) +
                    "; HttpOnly; SameSite=Lax";
    // Added only over TLS, as browsers generally reject a Secure cookie that arrives over plain
    // HTTP.
    if (secure) c += "; Secure";
    return c;
}

drogon::HttpResponsePtr redirect(const std::string& location) {
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setStatusCode(drogon::k302Found);
    resp->addHeader("Location", location);
    return resp;
}

// The per-address limit of login and callback requests: every admitted
// request counts, not only failures.
std::optional<drogon::HttpResponsePtr> signInRateLimit(const std::string& route, const std::string& ip) {
    auto* auth = g_oidcAuth.load();
    if (!auth) return std::nullopt;
    // The route is part of the key, so login and callback are counted apart and one full sign-on
    // takes one from each count.
    const std::string key = "oidc-" + route + "|" + ip;
    if (auth->isThrottled(key, kSignInLimit)) {
        spdlog::warn("[OidcController] /{} blocked for IP {} (rate limited)", route, ip);
        return jsonError(429, "Too many sign-in attempts. Try again in " + waitText(windowSeconds()) + ".");
    }
    // The manager's failure counter serves here as a plain request counter. A refused request
    // returns above and is not added.
    auth->recordThrottleFailure(key);
    return std::nullopt;
}

// Negative once the expiry has passed. Part seconds are cut off, and the argument must be on the
// same tick scale as systemWallTicks.
std::int64_t secondsUntilOidc(std::int64_t expiresAtTicks) {
    return (expiresAtTicks - security::systemWallTicks()) / security::kTicksPerSecond;
}

// The caller must hold g_redeemMutex, and must not keep a reference to an entry across this call,
// since that entry may be erased.
void pruneRedeemTable(Clock::time_point now) {
    std::erase_if(g_redeemFailures, [&](const auto& e) { return now - e.second.lastSeen > kRedeemIdle; });
    if (g_redeemFailures.size() <= kRedeemTableCap) return;
    std::vector<std::pair<Clock::time_point, std::string>> order;
    for (const auto& [ip, e] : g_redeemFailures) order.emplace_back(e.lastSeen, ip);
    // Pairs compare by time first, so the addresses seen longest ago come to the front.
    std::ranges::sort(order);
    // Removing a quarter at once spares a sort at every insert when the table is full: 10001
    // entries lose 2500 and leave 7501.
    for (std::size_t i = 0; i < order.size() / 4; ++i) g_redeemFailures.erase(order[i].second);
}

// Declared ahead because login uses it before its definition. Both unnamed namespace blocks are
// the same namespace within one translation unit.
void loginNow(const drogon::HttpRequestPtr& req, OidcService* service, const std::string& ip,
              const OidcController::Callback& callback);
void callbackNow(const drogon::HttpRequestPtr& req, OidcService* service, const std::string& ip,
                 const OidcController::Callback& callback);

// A request's one answer: the busy answer after a failure that came once the work had
// answered is dropped, not sent a second time.
OidcController::Callback answerOnce(OidcController::Callback&& callback) {
    // Held through a shared pointer because std::function can be copied: all copies must see one
    // flag, or each could answer once. The exchange picks a single winner even if two threads
    // answer together.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [answered, callback = std::move(callback)](const drogon::HttpResponsePtr& resp) {
        if (!answered->exchange(true)) callback(resp);
    };
}

// The provider's answers can take many seconds: wait for them on a worker, never
// on the web server's event loop, and on the sign-in lane, in turn by address, where
// no device browse waits. `busy` answers when no slot or worker is free.
void offTheLoop(const std::string& ip, std::function<void()> work, const std::function<void()>& busy) {
    // fetch_add returns the count before the addition, so 0 and 1 are admitted and 2 is turned
    // away. Adding first and checking after keeps two requests from both taking the last slot.
    if (g_providerWork.fetch_add(1) >= kMaxProviderWork) {
        g_providerWork.fetch_sub(1);
        spdlog::warn("[OidcController] sign-on request turned away: {} are waiting on the identity provider",
                     kMaxProviderWork);
        return busy();
    }
    const auto release = [] { g_providerWork.fetch_sub(1); };
    const bool queued = runInTurn(
        ProjectLane::SignIns, "address:" + ip,
        [work = std::move(work), busy, release] {
            // Nothing thrown by the work may skip the release below. If the work had already
            // answered, the callers' answerOnce wrapper drops this busy answer.
            try {
                work();
            } catch (const std::exception& e) {
                spdlog::error("[OidcController] sign-on request failed: {}", platform::sanitizedForLog(e.what()));
                busy();
            } catch (...) {
                busy();
            }
            release();
        },
        [busy, release] {
            // This is the other outcome handed to runInTurn. The work's own release is not reached
            // then, so the slot is given back here.
            release();
            busy();
        });
    // Relies on a false result meaning that neither lambda will run; otherwise the slot would be
    // released twice.
    if (!queued) {
        release();
        busy();
    }
}

// Redeems and revocations wait for their audit rows and rewrite the users and token files:
// on the sign-in lane, in turn by address, never on an event loop.
void onOidcSignInLane(const std::string& ip, OidcController::Callback&& callback,
                      std::function<void(const OidcController::Callback&)> step) {
    // Shared by the step, its error answers and the busy path, so whichever comes first is the
    // request's only answer.
    auto answer = std::make_shared<OidcController::Callback>(answerOnce(std::move(callback)));
    // 503 tells the client that the step did not run and a retry makes sense, while a step that
    // throws is answered with 500.
    const auto busy = [answer] { (*answer)(jsonError(503, "The gateway is busy; try again shortly")); };
    const bool queued = runInTurn(ProjectLane::SignIns, "address:" + ip, [answer, step = std::move(step)] {
        try {
            step(*answer);
        } catch (const std::exception& e) {
            spdlog::error("[OidcController] A sign-on request failed: {}", platform::sanitizedForLog(e.what()));
            (*answer)(jsonError(500, "Internal error"));
        } catch (...) {
            (*answer)(jsonError(500, "Internal error"));
        }
    }, busy);
    if (!queued) busy();
}

}  // namespace

// Examples: " 8080" and "+8080" give 8080, "80 " and "8a" give nothing. Only the 32-bit range is
// checked, so "-5" and "70000" are parsed as numbers too.
std::optional<std::int32_t> parsePortParameter(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    text.remove_prefix(i);
    // The sign is taken off by hand because std::from_chars accepts a minus but not a plus.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Asking for a digit here also stops a second sign: after the first minus of "--5", from_chars
    // would accept the remaining "-5".
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // The 64-bit value has room for 2147483648, so "-2147483648" can be negated and still pass the
    // range check. Longer numbers that overflow even this come back as an error from from_chars.
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// For a Tessan client on port 5000 with code "abc" and state "x", the target is the loopback
// address with "/sso?code=abc&state=x". The web target takes neither port nor state.
std::string oidcRedirectTarget(bool tessan, std::int32_t tessanPort, const std::string& publicBaseUrl, bool success,
                               const std::string& value, const std::string& tessanState) {
    if (tessan) {
        std::string target = "http://127.0.0.1:" + std::to_string(tessanPort) +
                             (success ? "/sso?code=" : "/sso?error=") + urlEncode(value);
        if (!tessanState.empty()) target += "&state=" + urlEncode(tessanState);
        return target;
    }
    // One trailing slash is removed so that the path does not begin with two. An empty base leaves
    // "/login#...", which the browser resolves against the current host.
    std::string base = publicBaseUrl;
    if (!base.empty() && base.back() == '/') base.pop_back();
    // The value goes into the fragment, which browsers do not send to the server when they load
    // the page.
    return base + (success ? "/login#sso=" : "/login#ssoError=") + urlEncode(value);
}

void OidcController::setServices(OidcService* service, security::AuthManager* authManager,
                                 security::AuditLogger* auditLogger) {
    g_oidcService.store(service);
    g_oidcAuth.store(authManager);
    g_oidcAudit.store(auditLogger);
}

void OidcController::status(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    Json::Value body(Json::objectValue);
    auto* service = g_oidcService.load();
    // A service that is present but not usable gets the same reply as none at all, and all three
    // fields are filled either way.
    if (service && service->isUsable()) {
        const auto settings = service->getConfig();
        body["enabled"] = true;
        body["displayName"] = settings.displayName;
        body["loginPresentation"] = settings.loginPresentation;
    } else {
        body["enabled"] = false;
        body["displayName"] = "SSO";
        body["loginPresentation"] = "local";
    }
    callback(jsonReply(200, body));
}

void OidcController::login(const drogon::HttpRequestPtr& req, Callback&& callback) {
    auto* service = g_oidcService.load();
    if (!service) return callback(jsonError(503, "SSO is not configured"));
    const std::string ip = clientAddress(req);
    // The limit comes before offTheLoop, so a refused address takes neither a provider slot nor a
    // place in the lane.
    if (auto refused = signInRateLimit("login", ip)) return callback(*refused);
    // Both lambdas below need the callback, and whichever runs later must not answer again.
    auto answer = std::make_shared<Callback>(answerOnce(std::move(callback)));
    offTheLoop(ip, [req, service, ip, answer] { loginNow(req, service, ip, *answer); },
               [answer] { (*answer)(jsonError(503, "SSO is not available")); });
}

namespace {

void loginNow(const drogon::HttpRequestPtr& req, OidcService* service, const std::string& ip,
              const OidcController::Callback& callback) {
    // A missing parameter reads as an empty string, which counts as the web client.
    const std::string client = req->getParameter("client");
    OidcClientKind kind;
    if (client.empty() || client == "web") kind = OidcClientKind::Web;
    else if (client == "tessan") kind = OidcClientKind::Tessan;
    else return callback(jsonError(400, "client must be 'web' or 'tessan'"));

    // Stays 0 for a web client, whose tessanPort parameter is not read.
    std::int32_t port = 0;
    if (kind == OidcClientKind::Tessan) {
        const std::string text = req->getParameter("tessanPort");
        if (text.empty()) return callback(jsonError(400, "tessanPort is required for client=tessan"));
        const auto parsed = parsePortParameter(text);
        if (!parsed) return callback(jsonError(400, "tessanPort must be an integer"));
        port = *parsed;
    }
    const std::string tessanState = req->getParameter("tessanState");
    // Runs for both client kinds; an absent state goes through the check as an empty string.
    if (!OidcService::isValidTessanState(tessanState)) return callback(jsonError(400, "Invalid request"));

    const auto begun = service->beginLogin(kind, port, tessanState);
    if (!begun) {
        // Only failures of beginLogin get an audit row; the parameter errors above are answered
        // with 400 alone.
        auditOidc("anonymous", "", "SSO_LOGIN_FAILURE", "begin_login", "failure", ip);
        spdlog::warn("[OidcController] beginLogin failed: {}", platform::sanitizedForLog(begun.error().message));
        // The detailed message goes to the log, while the client sees one of three general
        // answers.
        switch (begun.error().code) {
        case OidcErrorCode::NotConfigured:
        case OidcErrorCode::DiscoveryFailed:
            return callback(jsonError(503, "SSO is not available"));
        case OidcErrorCode::InvalidRequest:
            return callback(jsonError(400, "Invalid request"));
        default:
            return callback(jsonError(500, "Internal error"));
        }
    }
    auto resp = redirect(begun->authorizationUrl);
    // The browser keeps the binding for 300 seconds. If the user comes back later than that, the
    // callback finds no cookie and passes an empty binding to completeLogin.
    resp->addHeader("Set-Cookie", cookieHeader(begun->browserBinding, 300, requestIsOverTls(req)));
    callback(resp);
}

}  // namespace

void OidcController::callback(const drogon::HttpRequestPtr& req, Callback&& callback) {
    auto* service = g_oidcService.load();
    if (!service) return callback(jsonError(503, "SSO is not configured"));
    const std::string ip = clientAddress(req);
    if (auto refused = signInRateLimit("callback", ip)) return callback(*refused);
    auto answer = std::make_shared<Callback>(answerOnce(std::move(callback)));
    // A browser is navigating here, so the busy answer is a redirect to the login page and not a
    // JSON error. It uses the web target because the client kind is only learnt from
    // completeLogin.
    const auto busy = [req, service, answer] {
        const auto settings = service->getConfig();
        auto resp = redirect(oidcRedirectTarget(false, 0, settings.publicBaseUrl, false, "server_error"));
        resp->addHeader("Set-Cookie", cookieHeader("", 0, requestIsOverTls(req)));
        (*answer)(resp);
    };
    offTheLoop(ip, [req, service, ip, answer] { callbackNow(req, service, ip, *answer); }, busy);
}

namespace {

// Each step must pass before the next: provider error, completeLogin, name checks, access token,
// refresh chain, handoff. The redirect carries only the handoff code, never the tokens.
void callbackNow(const drogon::HttpRequestPtr& req, OidcService* service, const std::string& ip,
                 const OidcController::Callback& callback) {
    const auto settings = service->getConfig();
    const bool secure = requestIsOverTls(req);
    // Captures by reference, so it must not outlive this call. Every redirect sent through it also
    // clears the binding cookie.
    auto answer = [&](bool tessan, std::int32_t port, bool success, const std::string& value,
                      const std::string& tessanState = {}) {
        auto resp = redirect(oidcRedirectTarget(tessan, port, settings.publicBaseUrl, success, value, tessanState));
        resp->addHeader("Set-Cookie", cookieHeader("", 0, secure));
        callback(resp);
    };

    const std::string error = req->getParameter("error");
    // Comes before completeLogin, so the client kind is unknown and the answer goes to the web
    // login page. The provider's own text reaches only the log; the redirect uses a fixed word.
    if (!error.empty()) {
        auditOidc("anonymous", "", "SSO_LOGIN_FAILURE", "access_denied", "failure", ip);
        spdlog::warn("[OidcController] IdP callback carried error='{}'", platform::sanitizedForLog(error));
        return answer(false, 0, false, "access_denied");
    }

    const std::string binding = req->getCookie(kCookie);
    // Without a cookie the binding is an empty string, not a null pointer.
    const auto done = service->completeLogin(req->getParameter("state"), req->getParameter("code"), &binding);
    if (!done) {
        const auto code = done.error().code;
        // Folds the error codes into three words for the login page: TokenExchangeFailed becomes
        // "invalid_token", AccessDenied "not_authorized", and one not named here, such as
        // DiscoveryFailed, "server_error".
        const char* reason = code == OidcErrorCode::InvalidRequest || code == OidcErrorCode::TokenExchangeFailed ||
                                     code == OidcErrorCode::InvalidIdToken
                                 ? "invalid_token"
                             : code == OidcErrorCode::AccessDenied ? "not_authorized"
                                                                   : "server_error";
        auditOidc("anonymous", "", "SSO_LOGIN_FAILURE", reason, "failure", ip);
        spdlog::warn("[OidcController] completeLogin failed ({}): {}", reason,
                     platform::sanitizedForLog(done.error().message));
        return answer(false, 0, false, reason);
    }

    // From here on the client kind is known, so failures too go back to the client that began the
    // login.
    const bool tessan = done->clientKind == static_cast<std::int32_t>(OidcClientKind::Tessan);
    const std::string& user = done->username;
    const std::string& role = done->role;
    // The audit row keeps the exact reason, while the client gets "not_authorized" for each of
    // them.
    auto refuse = [&](const char* target) {
        auditOidc(user, role, "SSO_LOGIN_FAILURE", target, "failure", ip);
        answer(tessan, done->tessanPort, false, "not_authorized", done->tessanState);
    };
    // Checked before registerFederatedUser, so this path does not register a reserved name.
    if (security::isReservedUserName(user)) {
        spdlog::warn("[OidcController] SSO user '{}' refused: the name is reserved.", platform::sanitizedForLog(user));
        return refuse("reserved_username");
    }
    auto* auth = g_oidcAuth.load();
    if (auth) {
        const auto recorded = auth->registerFederatedUser(user);
        // A name that could not be recorded is a server error, not a verdict on the user. Other
        // refusals are taken below as a clash with a local account.
        if (!recorded && recorded.error() == security::AuthManager::FederatedNameRefusal::notRecorded) {
            auditOidc(user, role, "SSO_LOGIN_FAILURE", "name_not_recorded", "failure", ip);
            return answer(tessan, done->tessanPort, false, "server_error", done->tessanState);
        }
        if (!recorded) {
            spdlog::warn("[OidcController] SSO user '{}' refused: a local account has that name.",
                         platform::sanitizedForLog(user));
            return refuse("name_collides_with_local_user");
        }
    }
    // A null auth manager also ends up without a token and is refused, which is why auth can be
    // used unchecked further down.
    const auto token = auth ? auth->issueTokenFor(user, role) : std::nullopt;
    if (!token) {
        spdlog::warn("[OidcController] issueTokenFor failed for user '{}' role '{}'", platform::sanitizedForLog(user),
                     platform::sanitizedForLog(role));
        return refuse("not_authorized");
    }
    const auto refreshToken = auth->issueRefreshChain(user, role, "oidc");
    // Without a stored refresh chain the whole sign-on fails before a handoff exists, so no client
    // receives half a session.
    if (!refreshToken) {
        auditOidc(user, role, "SSO_LOGIN_FAILURE", "refresh_not_stored", "failure", ip);
        return answer(tessan, done->tessanPort, false, "server_error", done->tessanState);
    }
    // The tokens wait in the service under this code until redeem asks for them.
    const std::string code = service->storeHandoff({*token, user, role, *refreshToken});
    auditOidc(user, role, "SSO_LOGIN_SUCCESS", codePrefix(code), "success", ip);
    spdlog::info("[OidcController] SSO login succeeded for user '{}' (role '{}')", platform::sanitizedForLog(user),
                 platform::sanitizedForLog(role));
    answer(tessan, done->tessanPort, true, code, done->tessanState);
}

}  // namespace

void OidcController::redeem(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    auto* service = g_oidcService.load();
    if (!service) return callback(jsonError(503, "SSO is not configured"));
    const std::string ip = clientAddress(req);
    {
        const auto now = Clock::now();
        std::lock_guard lock(g_redeemMutex);
        // Must come before the lookup, as pruning could erase the entry that the reference below
        // points to.
        pruneRedeemTable(now);
        // Creates an entry even for an address that has never failed, which is why pruning has to
        // bound the table.
        auto& entry = g_redeemFailures[ip];
        entry.lastSeen = now;
        if (entry.failures >= kRedeemLimit) {
            const auto window = windowSeconds();
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - entry.firstFailure).count();
            if (elapsed < window) {
                spdlog::warn("[OidcController] Redeem blocked for IP {} (rate limited)", ip);
                return callback(jsonError(429, "Too many attempts. Try again in " + waitText(window) + "."));
            }
            // The window is over, so the count starts afresh and this request goes on.
            entry.failures = 0;
            entry.firstFailure = now;
        }
    }
    const auto parsed = parseRequestJson(req);
    // A malformed body is answered without counting as a failure; only a code that redeemHandoff
    // rejects counts.
    if (!parsed) return callback(jsonError(400, "Invalid JSON body"));
    const Json::Value& body = *parsed;
    if (!body.isObject() || !body.isMember("code") || !body["code"].isString()) {
        return callback(jsonError(400, "Missing code"));
    }
    const std::string code = body["code"].asString();
    // The lambda's own callback parameter is the answer-once wrapper; the outer callback has been
    // moved from and must not be used again.
    onOidcSignInLane(ip, std::move(callback), [service, ip, code](const Callback& callback) {
        const auto handoff = service->redeemHandoff(code);
        if (!handoff) {
            {
                const auto now = Clock::now();
                std::lock_guard lock(g_redeemMutex);
                // Looked up again because the lock was released in between: the entry may have
                // been pruned or erased, and is then created anew.
                auto& entry = g_redeemFailures[ip];
                if (entry.failures == 0) entry.firstFailure = now;
                ++entry.failures;
                entry.lastSeen = now;
            }
            auditOidc("anonymous", "", "SSO_REDEEM_FAILURE", codePrefix(code), "failure", ip);
            spdlog::warn("[OidcController] Redeem failed for IP {}", ip);
            return callback(jsonError(401, "invalid or expired code"));
        }
        {
            std::lock_guard lock(g_redeemMutex);
            // One good redeem wipes the address's earlier failures.
            g_redeemFailures.erase(ip);
        }
        auditOidc(handoff->username, handoff->role, "SSO_REDEEM_SUCCESS", codePrefix(code), "success", ip);
        spdlog::info("[OidcController] Redeemed SSO handoff code for user '{}'",
                     platform::sanitizedForLog(handoff->username));
        // Remains 0 when there is no auth manager or the token does not verify; the reply is sent
        // all the same.
        std::int64_t expiresIn = 0;
        if (auto* auth = g_oidcAuth.load()) {
            if (const auto claims = auth->verifyToken(handoff->token)) {
                expiresIn = secondsUntilOidc(claims->expiresAt);
                auth->rememberKnownAddress(handoff->username, ip);
            }
        }
        Json::Value out(Json::objectValue);
        out["token"] = handoff->token;
        out["refreshToken"] = handoff->refreshToken;
        out["username"] = handoff->username;
        out["role"] = handoff->role;
        out["expiresInSeconds"] = Json::Int64(expiresIn);
        callback(jsonReply(200, out));
    });
}

void OidcController::revokeAll(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    auto* auth = g_oidcAuth.load();
    TokenClaims caller;
    // Fills in caller, whose name and role go into the audit rows below. The check is done before
    // a place in the lane is taken.
    if (auto refused = requireCapability(auth, req, Capability::UserManagement, &caller)) return callback(*refused);
    const std::string ip = clientAddress(req);
    // Everything is captured by value because the handler has returned by the time the step runs.
    onOidcSignInLane(ip, std::move(callback), [auth, caller, ip](const Callback& callback) {
        // Not stored, the revocation would not hold: the sessions go on, and the caller is told.
        if (!auth->revokeFederatedTokens()) {
            auditOidc(caller.username, caller.role, "SSO_REVOKE_ALL", "all-federated-sessions", "failure", ip);
            return callback(jsonError(500, "The revocation could not be stored; single sign-on sessions are still "
                                           "valid. Try again."));
        }
        auditOidc(caller.username, caller.role, "SSO_REVOKE_ALL", "all-federated-sessions", "success", ip);
        spdlog::info("[OidcController] All federated SSO sessions revoked by '{}'",
                     platform::sanitizedForLog(caller.username));
        Json::Value out(Json::objectValue);
        out["revoked"] = true;
        callback(jsonReply(200, out));
    });
}

}  // namespace ostrel::api
