// Construction, admission, message dispatch, sign-in, the notifier queue and notices.
#include "websocket/WebSocketServer.h"

#include <algorithm>
#include <chrono>
#include <format>

#include <json/json.h>
#include <spdlog/spdlog.h>

#include "core/AlarmRecord.h"
#include "core/IAlarmManager.h"
#include "platform/LogText.h"
#include "platform/Utf8.h"
#include "websocket/ClientJson.h"
#include "websocket/ProtocolVersion.h"

namespace ostrel::api {

namespace {

// Runs the server side of a live-data WebSocket: it admits connections, answers their JSON
// messages, signs them in and pushes tag changes, alarm events and notices to them. A handshake
// passes the origin, protocol and token checks before its record enters clients_, which
// clientsLock_ guards; later messages go from handleMessage through dispatchMessage to a handler.
// Tag changes and alarm events arrive on other threads and are only queued under queueMutex_, and
// one notifier thread takes them out in small batches and delivers them with that mutex released.
// Replies, notices and closes are posted to the connection's outbox in the delivery pool instead
// of being written to the socket here, so a close is posted after the frames that explain it.
bool isLoopbackText(const std::string& ip) {
    return ip.starts_with("127.") || ip == "::1" || ip.starts_with("::ffff:127.");
}

std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Monotonic, so the time between two origin mismatches is not distorted when the system clock is
// set; wallMs gives the matching time of day.
std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void WebSocketServer::WsClient::signIn(const TokenClaims& claims) {
    authenticated = true;
    user = claims.username;
    role = claims.role;
    tokenExpiry = claims.expiresAt;
    authSource = claims.authSource;
    tokenIssuedAt = claims.issuedAt;
    tokenId = claims.tokenId;
    tokenStamp = claims.credentialStamp;
    // An answer about RuntimeAccess belongs to the identity it was asked for, so a new sign-in
    // wipes the old one. Callers that already know the new answer must call noteRights after
    // signIn, not before, or this store erases it.
    rights->store(0);
}

// An empty clock falls back to core::nowTicks. The delivery pool gets a quarter of the hardware
// threads, held between 2 and 4: 8 threads give 2, 12 give 3, 32 give 4, and an unknown count,
// reported as 0, gives 2.
WebSocketServer::WebSocketServer(core::TagManager* tags, const ITokenVerifier* auth, Clock clock)
    : tags_(tags),
      auth_(auth),
      clock_(clock ? std::move(clock) : Clock(&core::nowTicks)),
      evaluator_(std::make_shared<core::TransformEvaluator>(nullptr)),
      hub_([this](const core::AlarmFolder& folder, bool publicOnly) { return summarizeAlarmFolder(folder, publicOnly); }),
      delivery_(WsDeliveryPool::create(std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u))) {
    // Started in the body, when every member is constructed, because the loop uses the queue, its
    // mutex and delivery_ at once.
    notifier_ = std::thread([this] { notifierLoop(); });
}

// The order matters: the notifier posts frames to delivery_, so it is joined before the pool is
// stopped. Work already queued is still handled, since notifierLoop leaves only once the queue is
// empty.
WebSocketServer::~WebSocketServer() {
    stopTokenWatchdog();
    {
        std::lock_guard lock(queueMutex_);
        // Set under the mutex so the notifier cannot miss it between testing its wait condition
        // and going to sleep. From here on enqueue and onTagChange drop what they are given.
        queueStop_ = true;
    }
    queueWake_.notify_all();
    if (notifier_.joinable()) notifier_.join();
    delivery_->stop();
}

// The evaluator is replaced whole instead of being changed in place, so an evaluation that holds
// the previous shared_ptr finishes with the engine it started with.
void WebSocketServer::setScriptEngine(scripting::IScriptEngine* engine) {
    scripts_.store(engine);
    evaluator_.store(std::make_shared<core::TransformEvaluator>(engine));
}

void WebSocketServer::setTagGroupManager(core::TagGroupManager* groups) {
    groups_.store(groups);
}

void WebSocketServer::setAlarmManager(core::IAlarmManager* alarms) {
    // Stored before the refresh, so that summaries worked out by the refresh can already see the
    // new manager.
    alarms_.store(alarms);
    hub_.refreshAll();
}

void WebSocketServer::setAuditSink(AuditSink sink) {
    audit_ = std::move(sink);
}

// These callbacks are plain members assigned without a lock, so they have to be installed before
// other threads can call them.
void WebSocketServer::setTagReadPolicy(PublicReadCheck isPublicRead, PolicyReload reload,
                                       std::function<bool()> anonymousRuntime) {
    publicRead_ = std::move(isPublicRead);
    policyReload_ = std::move(reload);
    anonymousRuntime_ = std::move(anonymousRuntime);
}

void WebSocketServer::setTagPolicyGeneration(std::function<std::uint64_t()> generation) {
    // Starts from the generation in force now, so the policy that is already loaded does not count
    // as a change later.
    if (generation) policySeen_.store(generation());
    policyGeneration_ = std::move(generation);
}

bool WebSocketServer::isTagPublicRead(const std::string& path) const {
    return publicRead_ ? publicRead_(path) : false;
}

// ---- Admission --------------------------------------------------------------

void WebSocketServer::handleNewConnection(const WsConnectionPtr& connection, const WsHandshake& request) {
    WsClient record;
    record.connection = connection;
    record.connectedAt = clock_();
    record.lastMessageAt = std::make_shared<std::atomic<core::Ticks>>(record.connectedAt);
    record.evaluationsInFlight = std::make_shared<std::atomic<std::int32_t>>(0);
    record.fromLoopback = isLoopbackText(request.peerIp);
    record.secure = request.secure;
    record.peerIp = request.peerIp;
    // Opened ahead of all the checks below, because a refusal is also delivered as a frame and a
    // close through an outbox.
    record.outbox = WsDeliveryPool::open(connection, request.peerIp);

    // Browsers send an Origin with a WebSocket handshake, while other clients often send none;
    // without one there is no page address to compare and the check is skipped.
    if (!request.origin.empty()) {
        std::string devOrigin;
        std::vector<std::string> allowed;
        OriginCheckMode mode;
        {
            // The settings are copied out so that the comparison runs without originMutex_.
            std::lock_guard lock(originMutex_);
            devOrigin = devOrigin_;
            allowed = allowedOrigins_;
            mode = originMode_;
        }
        if (!isOriginAllowed(request.origin, request.host, request.forwardedHost, devOrigin, allowed)) {
            const bool refused = mode == OriginCheckMode::Enforce;
            std::pair<bool, std::int64_t> note;
            {
                std::lock_guard lock(originMutex_);
                // Called with originMutex_ held, since it updates the shared list of warnings. The
                // answer says whether to log this time and how many mismatches went unlogged
                // before it; the logging itself happens after the lock is released.
                note = noteOriginMismatch(request.origin, refused, steadyNs(), wallMs());
            }
            const auto& [logNow, unlogged] = note;
            // In warn-only mode the connection is reported at most and then goes on through the
            // protocol and token checks like any other.
            if (!refused) {
                if (logNow) {
                    spdlog::warn(
                        "[WebSocketServer] Origin check is set to warn only: allowing a WebSocket from {} although "
                        "Origin '{}' does not match this gateway (Host '{}', X-Forwarded-Host '{}'). It will be "
                        "refused once the check is set to Enforce. If it is a legitimate address for this gateway "
                        "(e.g. behind a reverse proxy), add '{}' under Vestrin > Kestor Settings > Allowed origins, "
                        "or have the proxy pass the client's Host (proxy_set_header Host $host) or "
                        "X-Forwarded-Host.{}",
                        request.peerIp, platform::sanitizedForLog(request.origin), platform::sanitizedForLog(request.host),
                        platform::sanitizedForLog(request.forwardedHost), platform::sanitizedForLog(request.origin),
                        unlogged > 0 ? std::format(" ({} more from this origin since the last warning.)", unlogged)
                                     : std::string());
                }
            } else {
                if (logNow) {
                    spdlog::warn(
                        "[WebSocketServer] Refusing a WebSocket from {} - Origin '{}' does not match this gateway "
                        "(Host '{}', X-Forwarded-Host '{}'). If it is a legitimate address for this gateway (e.g. "
                        "behind a reverse proxy), add '{}' under Vestrin > Kestor Settings > Allowed origins, or have "
                        "the proxy pass the client's Host (proxy_set_header Host $host) or X-Forwarded-Host.{}",
                        request.peerIp, platform::sanitizedForLog(request.origin), platform::sanitizedForLog(request.host),
                        platform::sanitizedForLog(request.forwardedHost), platform::sanitizedForLog(request.origin),
                        unlogged > 0
                            ? std::format(" ({} more refused from this origin since the last warning.)", unlogged)
                            : std::string());
                }
                Json::Value m(Json::objectValue);
                m["type"] = "error";
                m["reason"] = "origin_refused";
                // The origin is a raw header value and may hold bytes that are not UTF-8, which a
                // JSON text frame must not carry; such an origin is shown as "?".
                m["detail"] = "This gateway does not accept connections from pages served at '" +
                              (platform::isValidUtf8(request.origin) ? request.origin : std::string("?")) +
                              "'. If that is a legitimate address for this gateway, an administrator can add it under "
                              "Vestrin > Kestor Settings > Allowed origins, or have the reverse proxy pass the "
                              "original Host or X-Forwarded-Host header.";
                sendFrame(*connection, writeCompactJson(m));
                // Posted after the error frame, so the client can learn the reason before the
                // socket ends. The record is not in clients_ yet and no session is open, so a
                // plain return leaves nothing to undo.
                closeAfterFrames(*connection, kCloseNormal, "");
                return;
            }
        }
    }

    const auto check = checkProtocolVersion(request.protocol, kTagProtocolVersion);
    if (!check.compatible) {
        spdlog::warn("[WebSocketServer] Refusing client from {} \u2014 {} ({}).", request.peerIp, check.detail,
                     protocolVerdictName(check.verdict));
        Json::Value m(Json::objectValue);
        m["type"] = "error";
        m["reason"] = "protocol_mismatch";
        m["detail"] = check.detail;
        // Tells the client which protocol number this side speaks, so that it can report the
        // mismatch or adapt.
        m["protocol"] = kTagProtocolVersion;
        sendFrame(*connection, writeCompactJson(m));
        closeAfterFrames(*connection, kCloseNormal, "");
        return;
    }

    if (!request.token.empty()) {
        // Without an account manager a token cannot be checked; refusing it
        // tells the client so instead of letting it believe it is signed in.
        const std::uint64_t generation = auth_ ? auth_->accessGeneration() : 0;
        std::optional<TokenClaims> claims = auth_ ? auth_->verifyToken(request.token) : std::nullopt;
        if (!claims) {
            spdlog::info("[WebSocketServer] Refusing a connection from {}: its handshake token is invalid, revoked or "
                         "expired.",
                         request.peerIp);
            sendFrame(*connection, buildTokenInvalidMessage());
            closeAfterFrames(*connection, kCloseNormal, "");
            return;
        }
        record.signIn(*claims);
        // The generation was read before the token was verified. If access changed in between, the
        // answer is filed under the older generation and counts as out of date, so it is asked
        // again instead of being trusted.
        noteRights(record, generation, lacksRightsNow(*claims));
    }

    // Opened only after every refusal above, so a rejected handshake leaves no session behind.
    ClientSessionRequest session;
    session.sessionId = request.sessionId;
    // A counter that starts at 1 gives each socket its own text, which tells apart several sockets
    // that declare the same session id.
    session.connectionText = std::to_string(nextConnection_.fetch_add(1));
    session.kind = parseClientKind(request.client);
    session.username = record.authenticated ? record.user : std::string();
    session.remoteAddress = request.peerIp;
    session.project = request.project;
    const ClientSessionTicket ticket = sessions_.open(session);
    record.sessionKey = ticket.key;
    record.sessionGeneration = ticket.generation;
    // Kept because the handshake is gone by the time the client signs in over the open socket;
    // noteSessionSignIn builds its request from these.
    record.sessionConnection = session.connectionText;
    record.sessionProject = session.project;
    record.clientKind = session.kind;

    bool shutting = false;
    {
        std::unique_lock lock(clientsLock_);
        // Testing the flag and inserting the record under one exclusive lock leaves no gap in
        // which a socket could enter the table after the flag was set under the same lock.
        shutting = shuttingDown_;
        if (!shutting) clients_[connection.get()] = std::move(record);
    }
    if (shutting) {
        // The session was opened before the flag was known, so it is given back here; the closing
        // handler would find no record for this connection.
        sessions_.release(ticket);
        closeAfterFrames(*connection, kCloseGoingAway, "Kestor is shutting down");
    }
}

// ---- Dispatch ---------------------------------------------------------------

void WebSocketServer::handleMessage(const WsConnectionPtr& connection, const std::string& text) {
    // Nothing a client sends may raise past this point: the parse is inside
    // the guard, and a message that cannot be read ends the connection.
    try {
        Json::Value message;
        if (const auto error = parseClientJson(text, message); error != ClientJsonError::None) {
            sendFrame(*connection, buildErrorMessage(clientJsonErrorText(error)));
            closeAfterFrames(*connection, kCloseNormal, "");
            return;
        }
        // Noted only after a successful parse, so unreadable input does not count as activity.
        noteClientMessage(connection.get());
        dispatchMessage(connection, message);
    } catch (const std::exception& e) {
        // Unlike unreadable JSON, a request that fails while being served leaves the connection
        // open: the client gets an error and may go on. The text is cleaned for the log because it
        // may repeat what the client sent.
        spdlog::error("[WebSocketServer] Exception handling message: {}", platform::sanitizedForLog(e.what()));
        sendFrame(*connection, buildErrorMessage(std::string("Request failed: ") + e.what()));
    } catch (...) {
        spdlog::error("[WebSocketServer] Unknown exception handling message.");
        sendFrame(*connection, buildErrorMessage("Request failed: unknown error"));
    }
}

void WebSocketServer::noteClientMessage(const IWsConnection* connection) {
    std::shared_lock lock(clientsLock_);
    auto it = clients_.find(connection);
    if (it != clients_.end() && it->second.lastMessageAt) it->second.lastMessageAt->store(clock_());
}

void WebSocketServer::dispatchMessage(const WsConnectionPtr& connection, const Json::Value& message) {
    // This test has to come first, because looking up a member by name in a JSON array or string
    // raises in JsonCpp. Messages that are not objects, or have no text "type", are ignored
    // without a reply.
    if (!message.isObject()) return;
    const Json::Value& typeValue = message["type"];
    if (!typeValue.isString()) return;
    const std::string type = typeValue.asString();

    // Answered ahead of the token check below, so a ping gets its pong even when the token has
    // lapsed.
    if (type == "ping") {
        Json::Value pong(Json::objectValue);
        pong["type"] = "pong";
        // A timing token comes back; a bulky one does not, or every ping would
        // make the gateway hold and send that much again.
        if (message.isMember("t") && writeCompactJson(message["t"]).size() <= kMaxPingEchoBytes) pong["t"] = message["t"];
        sendFrame(*connection, writeCompactJson(pong));
        return;
    }
    // These act with the connection's rights, which lapse with its token, not with the next sweep.
    if ((type == "subscribe" || type == "browse" || type == "evalTransform" || type == "evalScriptBinding") &&
        endIfTokenLapsed(connection))
        return;
    // Not subject to the lapsed-token check above, so a client whose token has run out can present
    // a new one on the same socket.
    if (type == "auth") {
        // The close is posted here, after handleAuth has returned and let go of the clients lock,
        // and so behind the frames that tell the client its token was refused.
        if (handleAuth(connection, message)) closeAfterFrames(*connection, kCloseNormal, "");
        return;
    }
    if (type == "subscribe") return handleSubscribe(connection, message);
    if (type == "unsubscribe" || type == "unsubscribe_all") {
        // These two handlers expect the lock to be held already, exclusively, because they change
        // the record and the subscriber index. The other handlers are given the connection and do
        // their own locking, so they must not be called from inside this block.
        std::unique_lock lock(clientsLock_);
        auto it = clients_.find(connection.get());
        if (it == clients_.end()) return;
        if (type == "unsubscribe") handleUnsubscribe(it->second, message);
        else handleUnsubscribeAll(it->second);
        return;
    }
    if (type == "evalTransform") return handleEvalTransform(connection, message);
    if (type == "evalScriptBinding") return handleEvalScriptBinding(connection, message);
    if (type == "browse") return handleBrowse(connection);
    // A type of 200 bytes comes back as its first 64; a shorter one comes back whole.
    sendFrame(*connection, buildErrorMessage("Unknown message type: " + type.substr(0, kMaxEchoedTypeBytes)));
}

bool WebSocketServer::handleAuth(const WsConnectionPtr& connection, const Json::Value& message) {
    const Json::Value& token = message["token"];
    // A message without a token is a malformed request, not a failed sign-in: the connection keeps
    // the identity it has and stays open.
    if (!token.isString()) {
        std::shared_lock lock(clientsLock_);
        if (clients_.contains(connection.get())) sendFrame(*connection, buildErrorMessage("Auth missing token"));
        return false;
    }
    // The token, the role and the policy are asked without the clients lock, all again when the
    // access changed meanwhile: a revocation pass then would have found the connection without it.
    std::optional<TokenClaims> claims;
    bool lacks = false;
    bool closeAfter = false;
    // A new sign-in may read less than the old one, even as the same user and role (rights
    // taken away meanwhile), and the revocation pass leaves a connection that signed in again
    // to it: what it holds is checked now. A failed one leaves the connection anonymous.
    const auto held = [&](const WsClient& record, std::vector<std::string>& paths) {
        // Names the paths whose public-read answer is needed. A valid token with RuntimeAccess
        // needs none, as it keeps what it holds. A valid token without it needs all of them, and
        // so does a refused token on a signed-in connection, which falls back to anonymous. A
        // refused token on an anonymous connection changes nothing.
        if (claims ? lacks : record.authenticated)
            for (const auto& [path, ids] : record.idsByPath) paths.push_back(path);
    };
    // Separates "not asked yet" from "asked and refused", which both leave claims empty.
    bool checked = false;
    std::uint64_t decidedUnder = 0;
    const auto decide = [&] {
        // Read before the token is verified, so a change in between makes the answer look old,
        // never newer than it is.
        decidedUnder = auth_ ? auth_->accessGeneration() : 0;
        // A refused token stays refused; an accepted one may have been revoked since.
        if (!checked || claims) claims = auth_ ? auth_->verifyToken(token.asString()) : std::nullopt;
        checked = true;
        lacks = claims && lacksRuntimeAccess(true, *claims);
    };
    // Runs decide, then asks about the paths held names, then applies the outcome under the
    // exclusive lock. decide can run several times when access keeps changing, so it must only
    // overwrite its results, not add to them. If the connection has gone, the outcome is not
    // applied and closeAfter stays false.
    applyWithPolicyAsked(
        connection.get(), held,
        [&](WsClient& record, const core::StringSet& closed) {
            if (claims) {
                // The identity is replaced first, because the steps after it read the record: the
                // rights noted next would be wiped by signIn, the session takes its user name, and
                // designer transforms are judged by the new identity.
                record.signIn(*claims);
                noteRights(record, decidedUnder, lacks);
                noteSessionSignIn(record);
                clearDesignerTransforms(record);
                if (lacks) {
                    const int dropped = dropNonPublicSubscriptions(record, closed);
                    if (dropped > 0)
                        spdlog::info("[WebSocketServer] Dropped {} subscription(s) of '{}': its role no longer holds "
                                     "RuntimeAccess.",
                                     dropped, platform::sanitizedForLog(record.user));
                }
                Json::Value ok(Json::objectValue);
                ok["type"] = "authOk";
                sendFrame(*record.connection, writeCompactJson(ok));
                return;
            }
            // An anonymous connection has no sign-in to take away, so a refused token costs it
            // nothing but the close that follows.
            if (record.authenticated) deauthenticate(record, closed);
            Json::Value failed(Json::objectValue);
            failed["type"] = "authFailed";
            sendFrame(*record.connection, writeCompactJson(failed));
            sendFrame(*record.connection, buildTokenInvalidMessage());
            spdlog::info("[WebSocketServer] Closing a connection from {}: its auth token is invalid, revoked or "
                         "expired.",
                         record.peerIp);
            // Only noted here, because this runs under the clients lock; dispatchMessage posts the
            // close once handleAuth returns.
            closeAfter = true;
        },
        decide);
    return closeAfter;
}

void WebSocketServer::noteSessionSignIn(WsClient& record) {
    ClientSessionRequest request;
    request.connectionText = record.sessionConnection;
    request.kind = record.clientKind;
    request.username = record.user;
    request.remoteAddress = record.peerIp;
    request.project = record.sessionProject;
    // The key and generation say which session this socket has now. The registry may answer with
    // another one, so both are written back; a stale pair would make later calls refer to the
    // wrong session.
    const ClientSessionTicket ticket = sessions_.signIn({record.sessionKey, record.sessionGeneration}, request);
    record.sessionKey = ticket.key;
    record.sessionGeneration = ticket.generation;
}

// ---- Identity ---------------------------------------------------------------

TokenClaims WebSocketServer::claimsOf(const WsClient& r) const {
    // The reverse of WsClient::signIn. A claim added there must be added here too, or the verifier
    // is asked about an incomplete token when rights or revocation are checked.
    TokenClaims c;
    c.username = r.user;
    c.role = r.role;
    c.expiresAt = r.tokenExpiry;
    c.authSource = r.authSource;
    c.issuedAt = r.tokenIssuedAt;
    c.tokenId = r.tokenId;
    c.credentialStamp = r.tokenStamp;
    return c;
}

scripting::ScriptCaller WebSocketServer::scriptCallerOf(const WsClient& r) const {
    scripting::ScriptCaller caller;
    // Without a sign-in the caller keeps its default values, so a script sees no user and no role.
    if (r.authenticated) {
        caller.kind = 1;
        caller.anonymous = false;
        caller.user = r.user;
        caller.role = r.role;
    }
    return caller;
}

scripting::ScriptCaller WebSocketServer::scriptCallerForConnection(const IWsConnection* connection) const {
    std::shared_lock lock(clientsLock_);
    auto it = clients_.find(connection);
    // A connection that has gone gives the same default caller as one that is not signed in, so a
    // late evaluation gains no rights from a former user.
    if (it == clients_.end()) return {};
    return scriptCallerOf(it->second);
}

bool WebSocketServer::hasDesignerAuthority(const WsClient& r) const {
    if (!r.authenticated || !auth_) return false;
    return hasDesignerAuthority(true, claimsOf(r));
}

// Expiry, revocation and capability are asked afresh on each call, so designer authority ends as
// soon as one of them fails. A token that expires at tick 1000 still counts at 999 and no longer
// at 1000. Without a verifier nobody has it.
bool WebSocketServer::hasDesignerAuthority(bool authenticated, const TokenClaims& claims) const {
    if (!authenticated || !auth_) return false;
    if (clock_() >= claims.expiresAt) return false;
    if (auth_->isTokenRevoked(claims)) return false;
    return auth_->hasCapability(claims, Capability::DesignerAccess);
}

// False for an anonymous connection means only that no sign-in lacks the right, not that it may
// read everything; readsPublicOnly puts the two questions together. A signed-in record with no
// verifier to ask counts as lacking the right.
bool WebSocketServer::lacksRuntimeAccess(const WsClient& r) const {
    if (!r.authenticated) return false;
    if (!auth_) return true;
    return lacksRuntimeAccess(true, claimsOf(r));
}

// Asks the capability alone, not the expiry or revocation that hasDesignerAuthority checks itself.
bool WebSocketServer::lacksRuntimeAccess(bool authenticated, const TokenClaims& claims) const {
    if (!authenticated) return false;
    if (!auth_) return true;
    return !auth_->hasCapability(claims, Capability::RuntimeAccess);
}

std::vector<ClientSession> WebSocketServer::listClientSessions() const {
    return sessions_.list();
}

std::size_t WebSocketServer::connectionCount() const {
    std::shared_lock lock(clientsLock_);
    return clients_.size();
}

// ---- Notifier queue ---------------------------------------------------------

void WebSocketServer::enqueue(std::function<void()> work) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(queueMutex_);
        if (queueStop_) return;
        wasEmpty = queue_.empty();
        // The empty path marks an entry that carries a function; tag changes are queued the other
        // way round, with a path and no function.
        queue_.push_back({{}, std::move(work)});
    }
    // A wake-up is needed only when the queue was empty: otherwise the notifier is already awake
    // or has been woken, and it tests the queue again before it sleeps.
    if (wasEmpty) queueWake_.notify_one();
}

void WebSocketServer::notifierLoop() {
    // Work is taken a few items at a time: one trip through the queue's lock
    // and one wake-up of the delivery workers per batch. Small batches keep
    // the delay before the workers see a change short.
    constexpr std::size_t kBatch = 8;
    std::vector<QueuedWork> batch;
    std::vector<core::TagChange> changes;
    std::unique_lock lock(queueMutex_);
    while (true) {
        queueWake_.wait(lock, [this] { return queueStop_ || !queue_.empty(); });
        // Stopping alone does not end the loop; whatever is still queued is delivered first.
        if (queue_.empty() && queueStop_) break;
        batch.clear();
        changes.clear();
        while (!queue_.empty() && batch.size() < kBatch) {
            QueuedWork& item = batch.emplace_back(std::move(queue_.front()));
            queue_.pop_front();
            if (!item.path.empty()) {
                // The change leaves latestChange_ under the same lock as its queue entry, so a
                // newer change of the tag that arrives during delivery gets an entry of its own.
                // If no change is waiting, the path is cleared and the item is passed over below,
                // which keeps the changes in step with the items that have a path.
                if (auto node = latestChange_.extract(item.path)) changes.push_back(std::move(node.mapped()));
                else item.path.clear();
            }
        }
        // Set before the lock is released, or waitIdle would see an empty queue and return while
        // this batch is still undelivered.
        queueBusy_ = true;
        lock.unlock();
        std::size_t nextChange = 0;
        // Runs without queueMutex_, so tag threads can go on queueing and the deliveries may take
        // clientsLock_. Each item has its own guard: one failure costs neither the rest of the
        // batch nor the thread, which an escaping exception would end together with the process.
        for (auto& item : batch) {
            try {
                // For a batch of tag A, a function and tag B, changes holds A and B: the first
                // item takes index 0, the function takes none and the third item takes index 1.
                // The index moves on before the delivery runs, so a throw does not shift the ones
                // that follow.
                if (!item.path.empty()) deliverTagChange(changes[nextChange++]);
                else if (item.work) item.work();
            } catch (const std::exception& e) {
                spdlog::error("[WebSocketServer] Tag update delivery failed: {}", platform::sanitizedForLog(e.what()));
            } catch (...) {
                spdlog::error("[WebSocketServer] Tag update delivery failed.");
            }
        }
        // One wake-up covers the whole batch, and it comes even when some items failed, so frames
        // that were posted do not sit waiting.
        delivery_->wake(wakeList_);
        lock.lock();
        queueBusy_ = false;
        if (queue_.empty()) queueIdle_.notify_all();
    }
    queueIdle_.notify_all();
}

// The notifier is waited for first, because it produces the frames the pool then sends; the other
// way round, the pool could look idle with changes still to come. Work running on the notifier
// thread must not call this, since it would wait for itself.
void WebSocketServer::waitIdle() {
    {
        std::unique_lock lock(queueMutex_);
        queueIdle_.wait(lock, [this] { return (queue_.empty() && !queueBusy_) || queueStop_; });
    }
    delivery_->waitIdle();
}

// Several waiting changes of one tag count once. The batch the notifier has in hand is not counted
// until it turns into frames.
std::size_t WebSocketServer::queuedWork() const {
    std::lock_guard lock(queueMutex_);
    return queue_.size() + delivery_->waitingFrames();
}

void WebSocketServer::onTagChange(const core::TagChangeEvent& change) {
    if (change.commanded) return;
    // Nobody to tell: no wake-up of the notifier for every write. The value is stored before
    // this runs, and a subscription counted after it reads that value as its first.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (tagSubscribers_.load() == 0) return;
    bool wasEmpty = false;
    {
        std::lock_guard lock(queueMutex_);
        if (queueStop_) return;
        // While the notifier is behind, a newer change of a tag replaces its
        // waiting one in place: the queue holds at most one change per tag
        // whatever the change rate, and the newest value is never dropped.
        // Providers name their changes "[NAME]..." in capitals, as subscriptions are kept.
        auto [it, fresh] = latestChange_.try_emplace(std::string(change.fullPath), core::TagChange::of(change));
        // The tag already has an entry in the queue and keeps its place there. If it goes through
        // 1, 2 and 3 before the notifier gets to it, one entry remains and it delivers 3.
        if (!fresh) {
            it->second = core::TagChange::of(change);
            return;
        }
        wasEmpty = queue_.empty();
        queue_.push_back({it->first, {}});
    }
    if (wasEmpty) queueWake_.notify_one();
}

void WebSocketServer::broadcastAlarmEvent(const core::AlarmRecord& record) {
    // The record is captured by value, because the caller's reference may be gone by the time the
    // notifier runs this.
    enqueue([this, record] { deliverAlarmEvent(record); });
}

// ---- Frames out --------------------------------------------------------------

void WebSocketServer::sendFrame(const IWsConnection& connection, std::string text) {
    delivery_->postText(connection.outbox(), std::string(), std::move(text));
}

void WebSocketServer::closeAfterFrames(const IWsConnection& connection, int code, std::string reason) {
    delivery_->postClose(connection.outbox(), code, std::move(reason));
}

// Static and given a weak pointer, so an evaluation that finishes late touches no member of a
// server that may be gone and does not keep the pool alive.
void WebSocketServer::postSend(const std::weak_ptr<WsDeliveryPool>& pool, const WsConnectionPtr& connection,
                               std::string text) {
    // A reply that comes back after the connection or the server has gone is dropped.
    if (!connection || !connection->connected()) return;
    if (auto delivery = pool.lock()) delivery->postText(connection->outbox(), std::string(), std::move(text));
}

// ---- Notices ----------------------------------------------------------------

void WebSocketServer::broadcastText(const std::string& text) {
    // The shared lock is held over the whole loop, which is acceptable because sendFrame only
    // posts to an outbox and does not wait for the client to read.
    std::shared_lock lock(clientsLock_);
    for (const auto& [key, record] : clients_)
        if (record.connection->connected()) sendFrame(*record.connection, text);
}

void WebSocketServer::broadcastProposalChanged(std::int64_t id, const std::string& state) {
    Json::Value m(Json::objectValue);
    m["type"] = "aiProposalChanged";
    m["id"] = static_cast<Json::Int64>(id);
    m["state"] = state;
    broadcastText(writeCompactJson(m));
}

void WebSocketServer::broadcastProjectTreeChanged(std::uint64_t generation) {
    Json::Value m(Json::objectValue);
    m["type"] = "projectTreeChanged";
    m["generation"] = static_cast<Json::UInt64>(generation);
    broadcastText(writeCompactJson(m));
}

void WebSocketServer::broadcastProjectSaved(std::uint64_t generation, const std::string& project,
                                            const std::string& revision, const std::string& savedBy,
                                            bool bySourceControl) {
    Json::Value m(Json::objectValue);
    m["type"] = "projectTreeChanged";
    // Uses the same type as the plain project notice, with more fields, so a client that knows
    // only the generation can handle both.
    m["generation"] = static_cast<Json::UInt64>(generation);
    m["project"] = project;
    m["updatedAt"] = revision;
    m["savedBy"] = savedBy;
    if (bySourceControl) m["source"] = "sourceControl";
    const std::string text = writeCompactJson(m);
    std::shared_lock lock(clientsLock_);
    // Authority is worked out for each connection at the moment of sending, so a designer whose
    // token has expired or been revoked is left out even before a sweep drops that sign-in.
    for (const auto& [key, record] : clients_)
        if (record.connection->connected() && hasDesignerAuthority(record)) sendFrame(*record.connection, text);
}

void WebSocketServer::broadcastReloadClient() {
    broadcastText(R"({"type":"reloadClient"})");
}

void WebSocketServer::broadcastWorkspacesChanged() {
    broadcastText(R"({"type":"workspacesChanged"})");
}

void WebSocketServer::broadcastScriptError(const std::string& script, const std::string& message) {
    // Python error texts can carry paths, code and values; only signed-in
    // connections see them.
    Json::Value full(Json::objectValue);
    full["type"] = "script_error";
    full["script"] = script;
    full["message"] = message;
    // Copied after all fields are set and then given a neutral message, so connections that are
    // not signed in still learn which script failed, but not why.
    Json::Value generic = full;
    generic["message"] = "A project script failed.";
    // Both versions are written out once, ahead of the lock, instead of once per connection under
    // it.
    const std::string fullText = writeCompactJson(full);
    const std::string genericText = writeCompactJson(generic);
    std::shared_lock lock(clientsLock_);
    for (const auto& [key, record] : clients_)
        if (record.connection->connected()) sendFrame(*record.connection, record.authenticated ? fullText : genericText);
}

}  // namespace ostrel::api
