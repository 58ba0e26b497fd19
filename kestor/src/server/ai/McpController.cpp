// The MCP endpoint's gate (switch, transport, origin, key) and its answers.
#include "server/ai/McpController.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <variant>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <spdlog/spdlog.h>

#include "ai/AiService.h"
#include "ai/mcp/McpKeyStore.h"
#include "ai/mcp/McpServer.h"
#include "ai/mcp/RefusalAuditThrottle.h"
#include "core/KestorServices.h"
#include "platform/LogText.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestLanes.h"
#include "server/ai/AiReplies.h"

namespace ostrel::api {

using nlohmann::json;

namespace {

// A body of exactly 1048576 bytes is still accepted.
constexpr std::size_t kMaxMcpBody = 1048576;

// False until wire runs, so plain HTTP is refused by default. Atomic because requests read it on
// lane threads.
std::atomic<bool> g_mcpCleartextAllowed{false};
// Shared by all requests, since the throttle has to count a peer's refusals across them.
ai::RefusalAuditThrottle g_refusalAudit;

// Wall-clock time since the Unix epoch in units of 100 ns: one second is 1,000,000,000 ns / 100 =
// 10,000,000 ticks. Key verification receives this value.
std::int64_t mcpNowTicks() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() /
           100;
}

// Lowers ASCII letters only and strips every trailing slash, so "Panel//" becomes "panel". Both
// the header and the configured entries go through it, otherwise they could differ in form alone.
std::string normalisedOrigin(std::string origin) {
    for (char& c : origin)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin;
}

// Refusals of unknown callers: one row at once, then one per peer and action a minute with the count.
void auditRefusal(ai::AiService* service, const std::string& action, const std::string& target,
                  const std::string& result, const std::string& address) {
    // No value means this refusal is held back and writes no row. The throttle is keyed by address
    // and action, not by target, so refusals that differ only in target share one count.
    const auto count = g_refusalAudit.admit(address, action, std::chrono::steady_clock::now());
    if (!count) return;
    // The count is added after the text has been sanitized, so that step cannot alter it. A count
    // of 12 gives "... count=12"; a count of 1 adds nothing.
    const std::string text = platform::sanitizedForLog(target, 300);
    auditAi(service, "anonymous", "anonymous", action, *count > 1 ? text + " count=" + std::to_string(*count) : text,
            result, address);
}

// The caller as a Principal, or the answer that refuses it.
std::variant<ai::Principal, AiResponse> authenticate(const drogon::HttpRequestPtr& req) {
    ai::AiService* service = ondiraService();
    if (!service) return aiErrorBody(503, "UNAVAILABLE", "Ondira is not available.");
    // One local copy serves the whole check, so the switch and the origin list come from the same
    // read.
    const ai::McpSettings settings = service->mcpKeys().settings();
    if (!settings.enabled)
        return aiErrorBody(503, "MCP_DISABLED",
                           "The MCP server is not enabled on this gateway. An administrator turns it on in Vestrin > "
                           "Ondira MCP.");
    const std::string address = clientAddress(req);
    // Tested before the Authorization header is read: over plain HTTP even a valid key is refused
    // without being looked up.
    if (!requestIsOverTls(req) && !g_mcpCleartextAllowed.load()) {
        spdlog::warn("[McpServer] Refused an MCP request over plain HTTP from {}: API keys are accepted over HTTPS "
                     "only. If a key was sent, rotate it.",
                     platform::sanitizedForLog(address));
        auditRefusal(service, "MCP_CLEARTEXT_REFUSED", "/api/mcp", "denied", address);
        return aiErrorBody(403, "TLS_REQUIRED", "API keys are accepted over HTTPS only. Use this gateway's https:// address.");
    }
    // A request without an Origin header, as clients other than browsers usually send, skips this
    // check. When the header is present it must match an entry, so an empty list refuses every
    // origin.
    if (const std::string origin = req->getHeader("Origin"); !origin.empty()) {
        const std::string normal = normalisedOrigin(origin);
        bool allowed = false;
        // Browsers send "null" for opaque origins such as sandboxed frames, which many unrelated
        // pages share. It is refused even if the list contains it.
        if (normal != "null")
            for (const auto& o : settings.allowedOrigins)
                if (normalisedOrigin(o) == normal) allowed = true;
        if (!allowed) {
            auditRefusal(service, "MCP_ORIGIN_REFUSED", origin, "denied", address);
            return aiErrorBody(403, "ORIGIN_NOT_ALLOWED", "This browser origin is not allowed to call the MCP server.");
        }
    }
    // Without a "Bearer " prefix the key stays empty and the request falls through to the 401
    // below.
    const std::string authorization = req->getHeader("Authorization");
    std::optional<ai::McpApiKey> key;
    std::string target = "/api/mcp";
    if (authorization.starts_with("Bearer ")) {
        const std::string token = authorization.substr(7);
        key = service->mcpKeys().verify(token, mcpNowTicks());
        // The audit row names the key by its id, never by the token itself. A token that cannot be
        // parsed leaves the target at "/api/mcp".
        if (const auto id = ai::parseMcpToken(token)) target = "key:" + *id;
    }
    if (!key) {
        auditRefusal(service, "MCP_AUTH_FAILURE", target, "failure", address);
        auto resp = aiErrorBody(401, "UNAUTHORIZED", "A valid Ondira API key is required.");
        // HTTP requires a 401 to carry a WWW-Authenticate challenge.
        resp->addHeader("WWW-Authenticate", "Bearer realm=\"ostrel-mcp\"");
        return resp;
    }
    // A key holds no more than the person who created it holds now, and nothing once they are gone.
    const auto standing = service->grantorStanding(key->createdBy, key->role);
    if (standing.gone) {
        auditRefusal(service, "MCP_AUTH_FAILURE", target + " creator-gone", "failure", address);
        auto resp = aiErrorBody(401, "KEY_DISABLED",
                                "This Ondira API key is disabled: the account that created it no longer exists.");
        resp->addHeader("WWW-Authenticate", "Bearer realm=\"ostrel-mcp\"");
        return resp;
    }
    // The key's own role and the creator's current cap travel as separate fields. Code that
    // decides on rights has to consider both, as nothing is narrowed here.
    ai::Principal p;
    p.grantor = key->createdBy;
    p.grantorRole = standing.cap;
    p.kind = ai::PrincipalKind::McpKey;
    p.name = key->name;
    p.role = key->role;
    p.keyId = key->id;
    p.tools = key->tools;
    p.allowWrites = key->allowWrites;
    p.clientAddress = address;
    p.surface = "mcp";
    return p;
}

std::string compactReplyJson(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

// The streamed form always answers 200 and carries neither reply.status nor the session id, so a
// reply that needs either must leave eventStream false. Otherwise the reply's own status is used,
// with an empty body when it has none.
drogon::HttpResponsePtr mcpResponse(const ai::McpReply& reply, bool streamed) {
    drogon::HttpResponsePtr resp;
    if (streamed) {
        // One event, sent whole once the tool has answered.
        resp = drogon::HttpResponse::newHttpResponse();
        resp->setStatusCode(drogon::k200OK);
        resp->setContentTypeString("text/event-stream");
        resp->addHeader("Cache-Control", "no-cache");
        resp->setBody("event: message\ndata: " + (reply.body ? compactReplyJson(*reply.body) : "{}") + "\n\n");
        return resp;
    }
    if (reply.body) {
        resp = nlohmannReply(reply.status, *reply.body);
    } else {
        resp = drogon::HttpResponse::newHttpResponse();
        resp->setStatusCode(static_cast<drogon::HttpStatusCode>(reply.status));
    }
    if (!reply.sessionId.empty()) resp->addHeader("Mcp-Session-Id", reply.sessionId);
    resp->addHeader("Cache-Control", "no-store");
    return resp;
}

// The framework's callback, called at most once whichever thread answers first.
class AnswerOnce {
public:
    explicit AnswerOnce(McpController::Callback callback) : callback_(std::move(callback)) {}
    void send(const drogon::HttpResponsePtr& resp) {
        // exchange returns the old value: the first caller sees false and goes on, any later one
        // sees true and leaves. A separate load and store would let two threads through.
        if (sent_.exchange(true)) return;
        callback_(resp);
    }

private:
    McpController::Callback callback_;
    std::atomic<bool> sent_{false};
};

}  // namespace

namespace {

// The key check, the message and the audit rows they wait for (a refusal's, a tool call's
// turned away) on the lane of such waits, off the event loop: a held audit trail or a slow
// message holds up neither that loop's other clients nor the project reads. The answer goes
// back to the request's loop through the framework's callback.
void authenticatedOffLoop(const drogon::HttpRequestPtr& req, const std::shared_ptr<AnswerOnce>& answer,
                          std::function<void(const ai::Principal&)> serve) {
    // No auth manager is passed, because the caller is identified by the API key inside the work
    // and not by a user login. An answer from the lane itself and one from the work both go
    // through the same AnswerOnce, which is why the LaneCallback argument is unused.
    inTurn(ProjectLane::Audited, nullptr, req, [answer](const drogon::HttpResponsePtr& r) { answer->send(r); },
           [req, answer, serve = std::move(serve)](const LaneCallback&) {
               auto gate = authenticate(req);
               if (auto* refused = std::get_if<AiResponse>(&gate)) return answer->send(*refused);
               // Covers what serve throws while it runs on the lane. A reply that is completed
               // later, on another thread, is outside this block and needs its own handling, as in
               // post.
               try {
                   serve(std::get<ai::Principal>(gate));
               } catch (const std::exception& e) {
                   spdlog::error("[McpServer] An MCP request failed: {}", platform::sanitizedForLog(e.what()));
                   answer->send(aiErrorBody(500, "INTERNAL", "The request failed."));
               } catch (...) {
                   spdlog::error("[McpServer] An MCP request failed.");
                   answer->send(aiErrorBody(500, "INTERNAL", "The request failed."));
               }
           });
}

}  // namespace

void McpController::post(const drogon::HttpRequestPtr& req, Callback&& callback) {
    // Held from the start so that every path, a throw included, answers exactly once.
    const auto answer = std::make_shared<AnswerOnce>(std::move(callback));
    try {
        // The lambda holds the request and the answer by shared pointer, so both outlive this
        // function, which returns before the work is done.
        authenticatedOffLoop(req, answer, [req, answer](const ai::Principal& principal) {
            // Checked after authentication, so an unknown caller with a large body gets the 401
            // and not the 413.
            if (req->body().size() > kMaxMcpBody)
                return answer->send(aiErrorBody(413, "PAYLOAD_TOO_LARGE", "An MCP message is limited to 1 MB."));
            const std::string sessionId = req->getHeader("Mcp-Session-Id");
            const std::string version = req->getHeader("MCP-Protocol-Version");
            std::string accept = req->getHeader("Accept");
            // Media types are case-insensitive, so the header is lowered before the search.
            for (char& c : accept)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            const bool acceptsEvents = accept.find("text/event-stream") != std::string::npos;
            // The body is copied, so the message does not depend on the request's buffer. The
            // principal is valid only during this call as far as the lambda is concerned, and the
            // reply handler does not capture it.
            ondiraService()->mcpServer().handle(
                principal, std::string(req->body()), sessionId, version, [answer, acceptsEvents](ai::McpReply reply) {
                    drogon::HttpResponsePtr resp;
                    // The reply may arrive after the surrounding try blocks have ended, so a
                    // failure to build it is turned into a 500 here; without this the client could
                    // be left without an answer.
                    try {
                        resp = mcpResponse(reply, acceptsEvents && reply.eventStream);
                    } catch (const std::exception& e) {
                        spdlog::error("[McpServer] An MCP reply could not be written: {}",
                                      platform::sanitizedForLog(e.what()));
                        resp = aiErrorBody(500, "INTERNAL", "The request failed.");
                    }
                    answer->send(resp);
                });
        });
    } catch (const std::exception& e) {
        spdlog::error("[McpServer] An MCP request failed: {}", platform::sanitizedForLog(e.what()));
        answer->send(aiErrorBody(500, "INTERNAL", "The request failed."));
    }
}

// Answers without a key check or a lane, since the reply is the same for everyone and touches no
// service.
void McpController::get(const drogon::HttpRequestPtr&, Callback&& callback) {
    auto resp = aiErrorBody(405, "METHOD_NOT_ALLOWED",
                            "This server does not open a server-to-client stream. POST JSON-RPC messages.");
    // HTTP requires a 405 to list the methods that are allowed.
    resp->addHeader("Allow", "POST, DELETE");
    callback(resp);
}

void McpController::remove(const drogon::HttpRequestPtr& req, Callback&& callback) {
    const auto answer = std::make_shared<AnswerOnce>(std::move(callback));
    try {
        authenticatedOffLoop(req, answer, [req, answer](const ai::Principal& principal) {
            const std::string sessionId = req->getHeader("Mcp-Session-Id");
            // The key's id goes along with the session id, so the session is closed on behalf of
            // this key. A missing header and a refused close get the same 404, which does not tell
            // them apart.
            if (!sessionId.empty() && ondiraService()->mcpServer().closeSession(sessionId, principal.keyId)) {
                auto resp = drogon::HttpResponse::newHttpResponse();
                resp->setStatusCode(drogon::k204NoContent);
                return answer->send(resp);
            }
            answer->send(aiErrorBody(404, "SESSION_NOT_FOUND", "No such session for this key."));
        });
    } catch (const std::exception& e) {
        spdlog::error("[McpServer] An MCP request failed: {}", platform::sanitizedForLog(e.what()));
        answer->send(aiErrorBody(500, "INTERNAL", "The request failed."));
    }
}

// Sets the service pointer that the other assistant handlers read too, not just this controller.
// If aiService is null, they answer 503.
void McpController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    setOndiraService(services.aiService);
    // Either setting is enough to admit plain HTTP: with TLS enabled and devMode on, the result is
    // still true.
    g_mcpCleartextAllowed.store(config.tlsDisable || config.devMode);
}

}  // namespace ostrel::api
