/*
 * Takes a signed tag write over HTTP: the signed-in user repeats their password, states a meaning,
 * and the signature service checks and carries out the write. signAndExecute validates the body
 * and ties the signer to the session, then reserves the idempotency key, if there is one, and
 * queues the slow part for a worker. A reserved key must end in store or abandon on each path out,
 * or later repeats would be told the request is still running. The services are shared through
 * process-wide pointers set by wire.
 */
#include "server/auth/ESignatureController.h"

#include <atomic>

#include <json/json.h>
#include <spdlog/spdlog.h>

#include "core/KestorServices.h"
#include "core/TagPath.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "security/CryptoUtils.h"
#include "security/ESignatureService.h"
#include "server/BlockingWork.h"
#include "server/ClientConnection.h"
#include "server/IdempotencyCache.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "websocket/WsMessages.h"

namespace ostrel::api {

namespace {

using security::SignatureStatus;

std::atomic<security::AuthManager*> g_eSignatureAuth{nullptr};
std::atomic<security::AuditLogger*> g_eSignatureAudit{nullptr};
// Not owned. A queued job keeps the raw pointer, so the service must outlive the jobs on the lane;
// while it is null, requests get 503.
std::atomic<security::ESignatureService*> g_service{nullptr};

// Only `ok` maps to 200. The switch has no default, so a compiler with the usual warnings can
// point out a new status; at run time an unknown one falls through to 500.
int httpStatusOf(SignatureStatus status) {
    switch (status) {
    case SignatureStatus::ok: return 200;
    case SignatureStatus::signerAuthFailed:
    case SignatureStatus::witnessAuthFailed: return 401;
    case SignatureStatus::witnessRequired:
    case SignatureStatus::witnessIsSigner:
    case SignatureStatus::invalid: return 400;
    case SignatureStatus::witnessNotAuthorized:
    case SignatureStatus::forbidden: return 403;
    case SignatureStatus::notFound: return 404;
    case SignatureStatus::throttled: return 429;
    case SignatureStatus::failed:
    case SignatureStatus::notRecorded: return 500;
    }
    return 500;
}

std::optional<core::TagValue> valueFromJson(const Json::Value& v) {
    if (v.isBool()) return core::TagValue(v.asBool());
    if (v.isInt()) return core::TagValue(static_cast<std::int32_t>(v.asInt()));
    if (v.isInt64()) return core::TagValue(static_cast<std::int64_t>(v.asInt64()));
    if (v.isNumeric()) return core::TagValue(v.asDouble());
    if (v.isString()) return core::TagValue(v.asString());
    return std::nullopt;
}

// The value and `pending` are sent only on success, while the signature record is sent whenever
// the result has one, so a failed outcome can carry a record too.
Json::Value resultJson(const security::SignatureResult& r) {
    Json::Value out(Json::objectValue);
    const bool ok = r.status == SignatureStatus::ok;
    out["outcome"] = ok ? "success" : "failure";
    out["message"] = r.message;
    if (!r.code.empty()) out["code"] = r.code;
    if (ok) {
        out["pending"] = r.pending;
        if (r.value) {
            out["dataType"] = core::tagValueTypeName(*r.value);
            out["value"] = tagValueToJson(*r.value);
        }
    }
    if (r.record) {
        Json::Value rec(Json::objectValue);
        rec["entryId"] = Json::Int64(r.record->entryId);
        rec["timestamp"] = r.record->timestamp;
        rec["signer"] = r.record->signerUsername;
        rec["witness"] = r.record->witnessUsername;
        rec["action"] = security::signedActionKindName(r.record->action);
        rec["targetPath"] = r.record->targetPath;
        rec["meaning"] = r.record->meaning;
        rec["result"] = r.record->result;
        rec["currentHash"] = r.record->currentHash;
        out["record"] = rec;
    }
    return out;
}

// Sends the stored text as it is, so the body equals the first answer's. The added header is what
// tells a client that nothing was executed this time.
drogon::HttpResponsePtr replay(const IdempotentAnswer& answer) {
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setStatusCode(static_cast<drogon::HttpStatusCode>(answer.status));
    resp->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    resp->setBody(answer.body);
    resp->addHeader("Idempotent-Replay", "true");
    return resp;
}

}  // namespace

void ESignatureController::wire(const core::KestorServices& services, const ControllerConfig&) {
    g_eSignatureAuth.store(services.authManager);
    g_eSignatureAudit.store(services.auditLogger);
    g_service.store(services.eSignatureService);
}

void ESignatureController::signAndExecute(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    // Four times the small-body limit, for a request that carries a value, a comment and up to two
    // sets of credentials.
    if (auto refused = refuseLargeBody(req, 4 * kSmallBodyLimit)) return callback(refused);
    const std::string ip = clientAddress(req);
    TokenClaims session;
    // Fills `session` when the request is allowed. The signer check and the idempotency key below
    // both rely on that username, so this has to come first.
    if (auto refused = requireCapability(g_eSignatureAuth.load(), req, Capability::TagWrite, &session)) {
        if (auto* log = g_eSignatureAudit.load())
            log->logAnonymousAsync("anonymous", "anonymous", "ESIGNATURE_SIGN_UNAUTHORIZED",
                                   "audit:sign-and-execute", "failure", ip);
        return callback(*refused);
    }
    auto* service = g_service.load();
    if (!service) return callback(jsonError(503, "E-signature subsystem not available"));

    const auto body = parseRequestJson(req);
    // The object test guards the member lookups below: jsoncpp raises an error when a name is
    // looked up in an array or a string.
    if (!body || !body->isObject()) return callback(jsonError(400, "Request body must be JSON"));
    // Through a const reference a missing member reads as null and is not inserted. The type tests
    // below therefore cover absence as well, and the body stays unchanged for the fingerprint.
    const Json::Value& b = *body;
    if (!b["action"].isString()) return callback(jsonError(400, "Request body must include 'action'"));
    if (b["action"].asString() != "tagWrite") return callback(jsonError(400, "Unknown 'action'"));
    if (!b["meaning"].isString()) return callback(jsonError(400, "Request body must include 'meaning'"));
    const auto meaning = security::parseSignatureMeaning(b["meaning"].asString());
    if (!meaning) {
        return callback(
            jsonError(400, "Unknown signature 'meaning' — must be one of: approved, reviewed, responsibility"));
    }
    if (!b["targetPath"].isString() || b["targetPath"].asString().empty()) {
        return callback(jsonError(400, "Request body must include a non-empty 'targetPath'"));
    }
    // Tested by presence, so an absent value and an explicit null get different messages; null is
    // refused by valueFromJson.
    if (!b.isMember("value")) return callback(jsonError(400, "Request body must include 'value'"));
    const auto value = valueFromJson(b["value"]);
    if (!value) return callback(jsonError(400, "Unsupported 'value' type"));
    if (!b["username"].isString() || b["username"].asString().empty() || !b["password"].isString()) {
        return callback(jsonError(400, "Request body must include 'username' and 'password'"));
    }
    const std::string targetPath = b["targetPath"].asString();
    // The session alone does not sign: the body must name the same user, compared exactly, and the
    // service gets that user's password. Otherwise one user's session could carry another user's
    // signature. The audit row names the session's user, not the name that was claimed.
    if (b["username"].asString() != session.username) {
        // Answered on the event loop, and repeatable at will: the row is queued, not waited for.
        if (auto* log = g_eSignatureAudit.load()) {
            log->logAsync(session.username, session.role, "ESIGNATURE_SIGNER_MISMATCH", targetPath, "failure", ip, {});
        }
        return callback(jsonError(403, "'username' must match the authenticated session's own username"));
    }

    security::SignatureRequest request;
    request.action = security::SignedActionKind::tagWrite;
    request.targetPath = targetPath;
    request.value = *value;
    request.meaning = *meaning;
    request.comment = b["comment"].isString() ? b["comment"].asString() : std::string();
    request.username = b["username"].asString();
    request.password = b["password"].asString();
    // Optional members of another type count as absent: "requireWitness" has to be a JSON true,
    // and the text "true" reads as false. Whether the witness given is enough is left to the
    // service.
    request.requireWitness = b["requireWitness"].isBool() && b["requireWitness"].asBool();
    request.witnessUsername = b["witnessUsername"].isString() ? b["witnessUsername"].asString() : std::string();
    request.witnessPassword = b["witnessPassword"].isString() ? b["witnessPassword"].asString() : std::string();
    request.clientIp = ip;

    // The key names who writes where; the whole request, values at full
    // precision, must match before an answer is replayed.
    auto& cache = sharedIdempotencyCache();
    // An empty key means the request runs without replay protection, which is why each later use
    // of the cache tests for it. The user name in the key keeps two users who send the same header
    // value apart.
    const std::string key = makeIdempotencyKey(req->getHeader("idempotency-key"), session.username,
                                               core::normalizeTagPath(targetPath), "signed");
    if (!key.empty()) {
        // The digest covers the passwords too, so a repeat with another password is a mismatch and
        // does not get the stored success. jsoncpp keeps members sorted by name, so their order
        // and the spacing in the request make no difference.
        const std::string fingerprint = security::CryptoUtils::sha256Hex(compactJson(b));
        IdempotentAnswer earlier;
        // Only Begun goes on. From that point the key is reserved for this request, and a repeat
        // that comes in meanwhile gets 409 instead of writing a second time.
        switch (cache.lookupOrBegin(key, fingerprint, earlier, IdempotencyCache::Clock::now())) {
        case IdempotencyLookup::Replay:
            return callback(replay(earlier));
        case IdempotencyLookup::InProgress:
            return callback(jsonError(409, "A request with this Idempotency-Key is still in progress"));
        case IdempotencyLookup::Mismatch:
            return callback(
                jsonError(422, "This Idempotency-Key was already used with a different request; use a new key"));
        case IdempotencyLookup::Begun:
            break;
        }
    }

    // Re-checking the passwords and waiting for the chain's and the audit
    // trail's commits takes tens of milliseconds: never on an event loop, and
    // on the sign-in lane, where no device browse waits.
    auto answer = std::make_shared<Callback>(std::move(callback));
    // Gives the key back before answering, so the client can retry with the same key once the
    // gateway is less busy.
    const auto busy = [answer, key] {
        if (!key.empty()) sharedIdempotencyCache().abandon(key);
        (*answer)(jsonError(503, "The gateway is busy; try again shortly"));
    };
    // The job takes the parsed request and copies what its log line needs, so it does not hold the
    // HTTP request. `request` is moved from and must not be read after this call.
    const bool queued = runInTurn(ProjectLane::SignIns, "address:" + ip,
                                  [answer, service, key, request = std::move(request), method = req->methodString(),
                                   path = req->path()] {
        auto& idempotency = sharedIdempotencyCache();
        try {
            // Password checks, the write and its record all happen in this one call; a refusal
            // comes back as a status, not as an exception.
            const security::SignatureResult result = service->signAndExecute(request);
            const int status = httpStatusOf(result.status);
            // Built once and used both for the cache and for the reply, which keeps a replay
            // identical to the first answer.
            const std::string text = compactJson(resultJson(result));
            if (!key.empty()) {
                // Only a success is stored. After a 401 for a mistyped password, say, the key is
                // released, and the corrected request can use it again without being a mismatch.
                if (result.status == SignatureStatus::ok)
                    idempotency.store(key, {status, text}, IdempotencyCache::Clock::now());
                else idempotency.abandon(key);
            }
            auto resp = drogon::HttpResponse::newHttpResponse();
            resp->setStatusCode(static_cast<drogon::HttpStatusCode>(status));
            resp->setContentTypeCode(drogon::CT_APPLICATION_JSON);
            resp->setBody(text);
            (*answer)(resp);
        } catch (const std::exception& e) {
            // The outcome is unknown to the client, so no answer is kept for replay. The exception
            // text goes to the log only, and the client gets a plain 500.
            if (!key.empty()) idempotency.abandon(key);
            spdlog::error("[RestServer] Unhandled exception for {} {}: {}", method, platform::sanitizedForLog(path),
                          platform::sanitizedForLog(e.what()));
            (*answer)(jsonError(500, "Internal error"));
        } catch (...) {
            // For exceptions not derived from std::exception; without it the client would get no
            // answer and the key would stay reserved.
            if (!key.empty()) idempotency.abandon(key);
            (*answer)(jsonError(500, "Internal error"));
        }
    }, busy);
    // The job was not accepted, so neither store nor abandon will happen on a worker; the key has
    // to be released here before the 503.
    if (!queued) {
        if (!key.empty()) cache.abandon(key);
        (*answer)(jsonError(503, "The gateway is busy; try again shortly"));
    }
}

}  // namespace ostrel::api
