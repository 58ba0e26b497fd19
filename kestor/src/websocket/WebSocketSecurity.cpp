// Connection security: closing, token expiry and revocation, policy drops,
// session termination, HTTPS only and shutdown.
#include <algorithm>
#include <optional>
#include <utility>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::api {

namespace {

// Closes connections or takes away what they may read when a token, a role or the tag policy
// changes, and when an admin or shutdown ends them. A watchdog thread looks for policy and access
// changes about once a second and runs the full revocation and expiry passes after sixty such
// waits. The passes copy what they need from clients_ under the shared clientsLock_, ask auth or
// policy without it, then find each record again before changing it, because it may have closed or
// signed in again. narrowingPasses_ tells work in progress that its answers may be out of date.
constexpr std::int64_t kAnonymousMaxAgeMs = 86'400'000;
// An anonymous connection that holds nothing and says nothing for this long
// only takes a descriptor.
constexpr std::int64_t kAnonymousIdleMs = 600'000;
// Counted as one-second waits in tokenExpiryWatchdog, so this spaces the full passes only;
// generation changes are still noticed about every second.
constexpr int kWatchdogIntervalSeconds = 60;
// How many times a pass or a message looks again for what changed while it asked the policy. Bounded
// so a stream of subscribes or policy changes cannot hold it off.
constexpr int kPolicyLooks = 8;

// Every field counts, so the same user with a newer token is a different sign-in. An answer asked
// for the old token is then not applied to the new one.
bool sameClaims(const TokenClaims& a, const TokenClaims& b) {
    return a.username == b.username && a.role == b.role && a.expiresAt == b.expiresAt &&
           a.authSource == b.authSource && a.issuedAt == b.issuedAt && a.tokenId == b.tokenId &&
           a.credentialStamp == b.credentialStamp;
}

// Whether the record is signed in as it was when its rights were asked.
template <class Record, class Asked, class ClaimsOf>
bool signedInAsAsked(const Record& record, const Asked& asked, ClaimsOf&& claimsOf) {
    // Two anonymous states match without comparing claims, since the answer did not depend on
    // them.
    return record.authenticated == asked.authenticated &&
           (!asked.authenticated || sameClaims(claimsOf(record), asked.claims));
}

// The record, when it is still signed in as it was seen; one that signed in again
// meanwhile had its rights checked by that sign-in.
template <class Clients, class Seen, class ClaimsOf>
auto recordAsSeen(Clients& clients, const Seen& seen, ClaimsOf&& claimsOf) -> decltype(&clients.begin()->second) {
    // The pointer returned points into the map, so it may be used only while the caller holds
    // clientsLock_. A const map gives a const pointer, which suits callers holding just the shared
    // lock; those that change the record pass the plain map under the exclusive lock.
    auto it = clients.find(seen.connection.get());
    if (it == clients.end() || it->second.connection != seen.connection ||
        it->second.authenticated != seen.authenticated || !sameClaims(claimsOf(it->second), seen.claims))
        return nullptr;
    return &it->second;
}

// A subscription with a binding key takes its normal chain from the registry, so only its preview
// chain came from the client. Without a key the client supplied transforms itself.
// clearDesignerTransforms makes the same choice, and the two must stay in step.
bool suppliesScriptChain(const WebSocketServer::WsClient& record) {
    for (const auto& [id, sub] : record.subscriptions)
        if (core::TransformEvaluator::hasScriptStep(sub.bindingKey.empty() ? sub.transforms : sub.previewTransforms))
            return true;
    return false;
}

}  // namespace

// Takes the exclusive lock itself, so the caller must not hold clientsLock_. A second call for the
// same connection finds no record and does nothing, which lets shutdown call it ahead of the
// socket's own close.
void WebSocketServer::handleConnectionClosed(const IWsConnection* connection) {
    ClientSessionTicket session;
    {
        std::unique_lock lock(clientsLock_);
        auto it = clients_.find(connection);
        if (it == clients_.end()) return;
        WsClient& record = it->second;
        // Leases, path subscribers and hub entries are found through the record, so they go before
        // it is erased; erased first, they would be left behind with nothing pointing to them.
        releaseSubscriptionLeases(record);
        for (const auto& [path, ids] : record.idsByPath)
            for (const auto& id : ids) removeSubscriber(path, record.connection.get(), id);
        hub_.removeConnection(connection);
        // Copied out before the erase because the session is released after the lock is gone, when
        // the record no longer exists.
        session = {record.sessionKey, record.sessionGeneration};
        clients_.erase(it);
    }
    sessions_.release(session);
}

void WebSocketServer::startTokenWatchdog() {
    {
        std::shared_lock lock(clientsLock_);
        if (shuttingDown_) return;
    }
    // The exchange lets one caller through, so a second start leaves the running thread alone.
    if (watchdogRunning_.exchange(true)) return;
    // Read before the thread exists: an access change while it is starting differs from this value
    // and is caught on its first look.
    const std::uint64_t generation = auth_ ? auth_->accessGeneration() : 0;
    watchdog_ = std::thread([this, generation] { tokenExpiryWatchdog(generation); });
}

void WebSocketServer::stopTokenWatchdog() {
    {
        // The flag changes under the mutex the watchdog waits with. Otherwise the store and notify
        // could fall between its check and its sleep, and the stop would be noticed only when the
        // wait ran out.
        std::lock_guard lock(watchdogMutex_);
        watchdogRunning_.store(false);
    }
    watchdogWake_.notify_all();
    // A thread cannot join itself, so a stop that comes from the watchdog only sets the flag and
    // lets its loop end.
    if (watchdog_.joinable() && watchdog_.get_id() != std::this_thread::get_id()) watchdog_.join();
}

// Narrowing and closing are separate: a connection whose token still holds but whose role lost
// rights stays open with what it may still have, and only revoked tokens are closed by the last
// step.
void WebSocketServer::runRevocationPass() {
    clearAllDesignerTransforms();
    dropSubscriptionsWithoutRuntimeAccess();
    onTokenRevoked();
}

void WebSocketServer::tokenExpiryWatchdog(std::uint64_t generation) {
    spdlog::debug("[WebSocketServer] Token expiry watchdog started ({}s interval).", kWatchdogIntervalSeconds);
    while (watchdogRunning_.load()) {
        bool stopped = false;
        // Sixty waits of a second rather than one of sixty, so policy and access changes are acted
        // on soon after they happen. The predicate makes a stray wake-up go back to waiting.
        for (int i = 0; i < kWatchdogIntervalSeconds; ++i) {
            {
                std::unique_lock lock(watchdogMutex_);
                watchdogWake_.wait_for(lock, std::chrono::seconds(1), [this] { return !watchdogRunning_.load(); });
            }
            if (!watchdogRunning_.load()) {
                stopped = true;
                break;
            }
            applyTagPolicyChange();
            if (auth_) {
                const auto now = auth_->accessGeneration();
                if (now != generation) {
                    // Stored before the pass runs. If access changes again during the pass, the
                    // next look sees another generation and runs a new one.
                    generation = now;
                    runRevocationPass();
                }
            }
        }
        if (stopped || !watchdogRunning_.load()) break;
        // Runs after each full interval even when the access generation has not moved.
        runRevocationPass();
        {
            std::shared_lock lock(clientsLock_);
            if (shuttingDown_) break;
        }
        runExpirySweep();
    }
    spdlog::debug("[WebSocketServer] Token expiry watchdog stopped.");
}

// Sorts connections into three lists under the shared lock and sends and closes after it is
// released. A signed-in connection is judged by its token expiry alone; the two anonymous limits
// do not touch it.
void WebSocketServer::runExpirySweep() {
    const core::Ticks now = clock_();
    std::vector<WsConnectionPtr> expired;
    std::vector<std::pair<WsConnectionPtr, std::pair<std::string, std::string>>> idle;
    std::vector<WsConnectionPtr> silent;
    {
        std::shared_lock lock(clientsLock_);
        if (shuttingDown_) return;
        for (const auto& [key, r] : clients_) {
            if (r.authenticated) {
                // A token whose expiry equals the current tick already counts as expired, as it
                // does in endIfTokenLapsed.
                if (r.tokenExpiry <= now) expired.push_back(r.connection);
            } else if (ageReached(now / 10000, r.connectedAt / 10000, kAnonymousMaxAgeMs)) {
                idle.push_back({r.connection, {r.sessionKey, r.peerIp}});
            } else if (r.subscriptions.empty() && r.lastMessageAt &&
                       ageReached(now / 10000, r.lastMessageAt->load() / 10000, kAnonymousIdleMs) &&
                       hub_.countForConnection(r.connection.get()) == 0) {
                // Reached only with no tag subscription, no alarm summary in the hub and a last
                // message old enough. A record without lastMessageAt is never listed here.
                silent.push_back(r.connection);
            }
        }
    }
    for (const auto& c : expired) {
        spdlog::info("[WebSocketServer] Closing expired token connection.");
        sendFrame(*c, buildErrorMessage("token_expired"));
        closeAfterFrames(*c, kCloseNormal, "");
    }
    if (!silent.empty()) {
        spdlog::info("[WebSocketServer] Closing {} anonymous connection(s) with no subscription and no message for "
                     "{} minutes.",
                     silent.size(), kAnonymousIdleMs / 60'000);
        for (const auto& c : silent) {
            sendFrame(*c, buildErrorMessage("session_idle"));
            closeAfterFrames(*c, kCloseNormal, "");
        }
    }
    if (!idle.empty()) {
        // The 24 is kAnonymousMaxAgeMs in hours (86,400,000 / 3,600,000) written by hand, so a
        // change to the constant has to be made here too.
        spdlog::info("[WebSocketServer] Recycling {} anonymous connection(s) older than {}h with no other clock to "
                     "expire.",
                     idle.size(), 24);
        for (const auto& [c, info] : idle) {
            sendFrame(*c, buildErrorMessage("session_idle"));
            closeAfterFrames(*c, kCloseNormal, "");
            // Only recycling by age is audited. The session key and address were copied with the
            // connection, so this does not need the record, which may be gone by now.
            if (audit_)
                audit_("anonymous", "", "CLIENT_SESSION_RECYCLED", info.first.empty() ? "unknown" : info.first,
                       "success", info.second);
        }
    }
}

// Returns how many connections it closed. Claims are copied under the shared lock and each token
// is asked about without it, so a slow answer does not hold up work that needs the exclusive lock.
int WebSocketServer::onTokenRevoked() {
    if (!auth_) return 0;
    std::vector<std::pair<WsConnectionPtr, TokenClaims>> candidates;
    {
        std::shared_lock lock(clientsLock_);
        if (shuttingDown_) return 0;
        for (const auto& [key, r] : clients_)
            if (r.authenticated && r.connection->connected()) candidates.emplace_back(r.connection, claimsOf(r));
    }
    int closed = 0;
    for (const auto& [c, claims] : candidates) {
        if (!auth_->isTokenRevoked(claims)) continue;
        spdlog::info("[WebSocketServer] Closing a connection for '{}' - its token was revoked.",
                     platform::sanitizedForLog(claims.username));
        sendFrame(*c, buildErrorMessage("token_revoked"));
        closeAfterFrames(*c, kCloseNormal, "");
        ++closed;
    }
    return closed;
}

// Checks one connection at once instead of waiting for the watchdog. True means it was told why
// and is being closed, so the caller should stop working for it; false covers a token still good,
// an anonymous connection and one already gone. Expiry is tested first, so a token both expired
// and revoked is reported as expired.
bool WebSocketServer::endIfTokenLapsed(const WsConnectionPtr& connection) {
    TokenClaims claims;
    bool expired = false;
    {
        std::shared_lock lock(clientsLock_);
        auto it = clients_.find(connection.get());
        if (it == clients_.end() || !it->second.authenticated) return false;
        expired = it->second.tokenExpiry <= clock_();
        claims = claimsOf(it->second);
    }
    if (expired) {
        spdlog::info("[WebSocketServer] Closing expired token connection.");
        sendFrame(*connection, buildErrorMessage("token_expired"));
    } else if (auth_ && auth_->isTokenRevoked(claims)) {
        spdlog::info("[WebSocketServer] Closing a connection for '{}' - its token was revoked.",
                     platform::sanitizedForLog(claims.username));
        sendFrame(*connection, buildErrorMessage("token_revoked"));
    } else {
        return false;
    }
    closeAfterFrames(*connection, kCloseNormal, "");
    return true;
}

// Needs the exclusive clientsLock_, as it changes the record. Pass designer when the answer is
// already known; left empty, it is asked at the first script chain found, so a record without one
// costs no question. Returns how many chains were cleared, 0 when the authority still holds.
int WebSocketServer::clearDesignerTransforms(WsClient& record, std::optional<bool> designer) {
    int count = 0;
    for (auto& [id, sub] : record.subscriptions) {
        const bool keyed = !sub.bindingKey.empty();
        const Chain& supplied = keyed ? sub.previewTransforms : sub.transforms;
        if (!core::TransformEvaluator::hasScriptStep(supplied)) continue;
        if (!designer) designer = hasDesignerAuthority(record);
        if (*designer) return 0;
        if (keyed) {
            // The whole preview chain goes, plain steps included, and the subscription falls back
            // to the chain registered for its key, or to an empty one if none is. registryLock_ is
            // taken here inside clientsLock_; code that takes both must keep that order.
            sub.previewTransforms.clear();
            std::shared_lock lock(registryLock_);
            auto it = transformChains_.find(sub.bindingKey);
            sub.transforms = it != transformChains_.end() ? it->second : Chain{};
        } else {
            sub.transforms.clear();
        }
        // A script step still running belongs to the chain just cleared: its value is not sent.
        renewHold(sub);
        ++count;
    }
    if (count > 0)
        spdlog::info("[WebSocketServer] Cleared {} script/node transform chain(s) on '{}': the connection no longer "
                     "holds designer authority.",
                     count, platform::sanitizedForLog(record.authenticated ? record.user : "anonymous"));
    return count;
}

int WebSocketServer::clearAllDesignerTransforms() {
    // Counted first: a subscribe that asked for designer authority before this asks again.
    narrowingPasses_.fetch_add(1);
    // Gathered under the shared lock, which delivery shares, and decided without it:
    // only the connections that lose a chain wait for the exclusive lock.
    std::vector<Seen> lapsed;
    {
        std::shared_lock lock(clientsLock_);
        for (const auto& [key, record] : clients_)
            if (record.connection && suppliesScriptChain(record))
                lapsed.push_back({record.connection, record.authenticated, claimsOf(record)});
    }
    std::erase_if(lapsed, [this](const Seen& s) { return hasDesignerAuthority(s.authenticated, s.claims); });
    if (lapsed.empty()) return 0;
    int total = 0;
    // The wait for this lock leaves time for a new sign-in, so each record is matched again. False
    // is passed on because the authority was already asked for exactly these claims.
    std::unique_lock lock(clientsLock_);
    for (const auto& seen : lapsed)
        if (auto* record = recordAsSeen(clients_, seen, [this](const WsClient& r) { return claimsOf(r); }))
            total += clearDesignerTransforms(*record, false);
    return total;
}

// The count covers tag subscriptions only; dropped alarm summaries are not in it.
int WebSocketServer::dropNonPublicSubscriptions(WsClient& record, const core::StringSet& closed) {
    const int dropped = dropClosedPaths(record, closed);
    dropAlarmSummaries(record);
    return dropped;
}

int WebSocketServer::dropClosedPaths(WsClient& record, const core::StringSet& closed) {
    // Ids are gathered across all closed paths first, so nothing is removed while idsByPath is
    // being walked. Closed paths this record does not hold are passed over.
    std::vector<std::string> ids;
    for (const auto& path : closed)
        if (auto it = record.idsByPath.find(path); it != record.idsByPath.end())
            ids.insert(ids.end(), it->second.begin(), it->second.end());
    return dropRefusedSubscriptions(record, ids);
}

// Three counters that together date an answer about access. If one moves, the stamps differ: an
// answer asked at {3, 7, 2} is out of date once a pass makes it {3, 8, 2}. A missing policy or
// auth source counts as 0.
WebSocketServer::AccessStamp WebSocketServer::accessStamp() const {
    return {policyGeneration_ ? policyGeneration_() : 0, narrowingPasses_.load(),
            auth_ ? auth_->accessGeneration() : 0};
}

void WebSocketServer::askPolicy(const std::vector<std::string>& paths, core::StringSet& asked,
                                core::StringSet& closed) const {
    // A path in asked but not in closed is public. Both sets carry over between calls, so each
    // path is asked about once until the caller clears them, and they must be cleared together.
    for (const auto& path : paths)
        if (!asked.contains(path)) {
            if (!isTagPublicRead(path)) closed.insert(path);
            asked.insert(path);
        }
}

// Asks the policy without the lock, then takes the exclusive lock and applies only if the access
// stamp has not moved and every path now held was asked about. held may run several times and must
// only add to the list it is given; apply runs at most once. Returns false, with nothing applied,
// if the connection has gone.
bool WebSocketServer::applyWithPolicyAsked(const IWsConnection* connection,
                                           const std::function<void(const WsClient&, std::vector<std::string>&)>& held,
                                           const std::function<void(WsClient&, const core::StringSet&)>& apply,
                                           const std::function<void()>& decide) {
    // An answer asked against an access since narrowed is asked again: a pass that began after
    // it was asked may have looked before the result was applied, and would not look again.
    core::StringSet asked;
    core::StringSet closed;
    std::optional<AccessStamp> askedAt;
    std::vector<std::string> paths;
    for (int look = 0;; ++look) {
        // The stamp is read before anything is asked, so a change during the questions shows up as
        // a mismatch below. askedAt starts empty, which makes the first turn always differ and run
        // decide.
        if (const AccessStamp now = accessStamp(); now != askedAt) {
            asked.clear();
            closed.clear();
            askedAt = now;
            if (decide) decide();
        }
        paths.clear();
        {
            std::shared_lock lock(clientsLock_);
            auto it = clients_.find(connection);
            if (it == clients_.end()) return false;
            held(it->second, paths);
        }
        askPolicy(paths, asked, closed);

        std::unique_lock lock(clientsLock_);
        auto it = clients_.find(connection);
        if (it == clients_.end()) return false;
        // Listed again because a subscribe may have added a path between the two locks.
        paths.clear();
        held(it->second, paths);
        const bool current = accessStamp() == askedAt;
        const bool answered =
            std::all_of(paths.begin(), paths.end(), [&asked](const std::string& p) { return asked.contains(p); });
        if (!current || !answered) {
            // Looks 0 to 7 may start over; look 8, the ninth, settles the matter under the lock.
            if (look < kPolicyLooks) continue;
            // Out of looks: what is left is asked here, under the lock, rather than not at all.
            if (!current) {
                // decide and the policy questions run here with the exclusive lock held, so
                // neither may take clientsLock_. held runs again after decide, in case the paths
                // it lists depend on what was decided. If the stamp still held, the earlier
                // answers stay and only missing paths are asked.
                asked.clear();
                closed.clear();
                if (decide) {
                    decide();
                    paths.clear();
                    held(it->second, paths);
                }
            }
            askPolicy(paths, asked, closed);
        }
        apply(it->second, closed);
        return true;
    }
}

namespace {

// An answer about RuntimeAccess with the access generation it was asked under; 0 is none.
std::uint64_t packRights(std::uint64_t generation, bool lacks) { return ((generation + 1) << 1) | (lacks ? 1 : 0); }
bool rightsAskedUnder(std::uint64_t packed, std::uint64_t generation) { return (packed >> 1) == generation + 1; }

}  // namespace

// Uses auth_ without checking it, so callers must have made sure it is set.
bool WebSocketServer::lacksRightsNow(const TokenClaims& claims) const {
    return auth_->isTokenRevoked(claims) || !auth_->hasCapability(claims, Capability::RuntimeAccess);
}

void WebSocketServer::noteRights(const WsClient& record, std::uint64_t generation, bool lacks) {
    // The store goes through a pointer to a shared value, so it works on a const record and under
    // the shared lock.
    record.rights->store(packRights(generation, lacks));
}

// Brings the stored answers of signed-in connections up to the current access generation and
// returns that generation, to be handed to lacksRuntimeAccessNow. Without auth it returns 0.
std::uint64_t WebSocketServer::refreshRights() {
    if (!auth_) return 0;
    const std::uint64_t generation = auth_->accessGeneration();
    // Kept as generation plus one, like the packed answers, so that generation 0 also counts as
    // not yet refreshed.
    if (rightsRefreshed_.load() == generation + 1) return generation;
    // Gathered under the shared lock and asked without it, like every pass.
    std::vector<Seen> stale;
    {
        std::shared_lock lock(clientsLock_);
        for (const auto& [key, record] : clients_)
            if (record.authenticated && record.connection && !rightsAskedUnder(record.rights->load(), generation))
                stale.push_back({record.connection, true, claimsOf(record)});
    }
    std::vector<char> lacks;
    lacks.reserve(stale.size());
    // lacks[i] answers stale[i]; the two lists must keep the same order. If access moves while
    // these are asked, the answers are filed under the older generation and the next call asks
    // again.
    for (const auto& s : stale) lacks.push_back(lacksRightsNow(s.claims) ? 1 : 0);
    {
        std::shared_lock lock(clientsLock_);
        for (std::size_t i = 0; i < stale.size(); ++i)
            if (const auto* record = recordAsSeen(std::as_const(clients_), stale[i], [this](const WsClient& r) {
                    return claimsOf(r);
                }))
                noteRights(*record, generation, lacks[i] != 0);
    }
    rightsRefreshed_.store(generation + 1);
    return generation;
}

// An anonymous connection is reported as not lacking, since it has no role to ask about. A
// signed-in one lacks the right when there is no auth to confirm it. Otherwise a stored answer is
// used only if it was asked under this generation.
bool WebSocketServer::lacksRuntimeAccessNow(const WsClient& record, std::uint64_t generation) const {
    if (!record.authenticated) return false;
    if (!auth_) return true;
    if (const std::uint64_t seen = record.rights->load(); rightsAskedUnder(seen, generation)) return (seen & 1) != 0;
    // Signed in since refreshRights looked: asked here, under the shared lock, as a last resort.
    const bool lacks = lacksRightsNow(claimsOf(record));
    noteRights(record, generation, lacks);
    return lacks;
}

// identityOf reads the record, while askRights works on this copy alone, so the questions do not
// need the record or its lock.
WebSocketServer::RuntimeAsked WebSocketServer::identityOf(const WsClient& record) const {
    RuntimeAsked identity;
    identity.authenticated = record.authenticated;
    if (record.authenticated) identity.claims = claimsOf(record);
    return identity;
}

WebSocketServer::RuntimeAsked WebSocketServer::askRights(RuntimeAsked identity, bool withDesigner) const {
    identity.lacks = lacksRuntimeAccess(identity.authenticated, identity.claims);
    // Cleared so an old answer is not carried along. Left unset, it makes hasDesignerAuthority ask
    // for itself.
    identity.designer.reset();
    if (withDesigner) identity.designer = hasDesignerAuthority(identity.authenticated, identity.claims);
    return identity;
}

// Uses the answer asked earlier only if the record is still signed in the same way; otherwise the
// question is asked again for who it is now.
bool WebSocketServer::lacksRuntimeAccess(const WsClient& record, const RuntimeAsked& asked) const {
    const auto claimsOfRecord = [this](const WsClient& r) { return claimsOf(r); };
    if (signedInAsAsked(record, asked, claimsOfRecord)) return asked.lacks;
    return lacksRuntimeAccess(record);
}

bool WebSocketServer::hasDesignerAuthority(const WsClient& record, const RuntimeAsked& asked) const {
    const auto claimsOfRecord = [this](const WsClient& r) { return claimsOf(r); };
    if (asked.designer && signedInAsAsked(record, asked, claimsOfRecord)) return *asked.designer;
    return hasDesignerAuthority(record);
}

void WebSocketServer::dropAlarmSummaries(const WsClient& record) {
    // Told as a refused alarm-summary subscribe, or the client would go on showing the last counts.
    for (const auto& [id, path] : hub_.removeConnection(record.connection.get()))
        sendFrame(*record.connection, buildAlarmSummaryRefusedMessage(id, path, "forbidden"));
}

// Needs the exclusive clientsLock_. An id that is not held is skipped and not counted, so a
// repeated id counts once.
int WebSocketServer::dropRefusedSubscriptions(WsClient& record, const std::vector<std::string>& ids) {
    int dropped = 0;
    const core::Ticks now = clock_();
    for (const auto& id : ids) {
        auto it = record.subscriptions.find(id);
        if (it == record.subscriptions.end()) continue;
        // Copied before the removal, which ends the subscription this iterator points to; both
        // frames below need the path.
        const std::string path = it->second.path;
        removeSubscription(record, id);
        ++dropped;
        // Without a word the client would go on showing the last value as good: the value
        // goes bad, as for a tag that has gone, and the refusal a subscribe would get says why.
        // Neither is keyed, so no later frame replaces them.
        const ChangeRecord refused{path, static_cast<std::int32_t>(core::TagQuality::Bad), now};
        sendFrame(*record.connection,
                  joinTagUpdate(jsonStringText(id), buildTagUpdateTail(refused, Json::Value(Json::nullValue),
                                                                         std::nullopt)));
        sendFrame(*record.connection, record.authenticated ? buildForbiddenMessage(id, path)
                                                           : buildAuthenticationRequiredMessage(id, path));
    }
    return dropped;
}

// Anonymous connections have no role to ask about, so all that were gathered are kept and the tag
// policy alone decides what they lose. Alarm summaries go as well.
int WebSocketServer::dropDisallowedAnonymousSubscriptions() {
    const auto anonymous = [](const WsClient& record) { return !record.authenticated && record.connection; };
    auto holding = heldBy(anonymous, [](const Seen&) { return true; });
    const int total = dropNonPublicHeld(holding, true, [](const WsClient&, int) {});
    if (total > 0)
        spdlog::info("[WebSocketServer] Dropped {} anonymous subscription(s) the tightened policy no longer allows.",
                     total);
    return total;
}

// Losing RuntimeAccess does not cost a connection everything: tags the policy makes public stay
// subscribed, while the others and its alarm summaries are dropped.
int WebSocketServer::dropSubscriptionsWithoutRuntimeAccess() {
    auto holding = heldBy([](const WsClient& record) { return record.authenticated && record.connection; },
                          [this](const Seen& s) { return lacksRuntimeAccess(true, s.claims); });
    return dropNonPublicHeld(holding, true, [](const WsClient& record, int dropped) {
        if (dropped > 0)
            spdlog::info("[WebSocketServer] Dropped {} subscription(s) of '{}': its role no longer holds RuntimeAccess.",
                         dropped, platform::sanitizedForLog(record.user));
    });
}

// gathered runs under the shared lock and should only look at the record; kept runs without it and
// may ask auth. The result lists what each remaining connection holds, leaving out those that
// closed or signed in differently in between.
std::vector<WebSocketServer::Holding> WebSocketServer::heldBy(const std::function<bool(const WsClient&)>& gathered,
                                                              const std::function<bool(const Seen&)>& kept) {
    // Counted before anything is gathered: a subscribe or sign-in that asked before this asks again.
    narrowingPasses_.fetch_add(1);
    // Gathered under the shared lock, which delivery shares, and the roles asked without it.
    std::vector<Seen> seen;
    {
        std::shared_lock lock(clientsLock_);
        for (const auto& [key, record] : clients_)
            if (gathered(record)) seen.push_back({record.connection, record.authenticated, claimsOf(record)});
    }
    std::erase_if(seen, [&kept](const Seen& s) { return !kept(s); });
    std::vector<Holding> holding;
    if (seen.empty()) return holding;
    std::shared_lock lock(clientsLock_);
    for (auto& s : seen)
        if (const auto* record = recordAsSeen(std::as_const(clients_), s, [this](const WsClient& r) {
                return claimsOf(r);
            }))
            holding.push_back(holdingOf(*record, std::move(s)));
    return holding;
}

// Reads the record's paths and hub entries, so the caller must hold clientsLock_, shared at least.
// Each path is listed once however many ids share it.
WebSocketServer::Holding WebSocketServer::holdingOf(const WsClient& record, Seen seen) const {
    Holding h;
    h.summaries = hub_.countForConnection(record.connection.get()) > 0;
    for (const auto& [path, ids] : record.idsByPath) h.paths.push_back(path);
    h.seen = std::move(seen);
    return h;
}

// Works holding down to the connections that lose something, then drops under the exclusive lock.
// summaries chooses whether alarm summaries go too. The callback runs with that lock held, also
// for a connection that lost no tag, and the return value counts tags only.
int WebSocketServer::dropNonPublicHeld(std::vector<Holding>& holding, bool summaries,
                                       const std::function<void(const WsClient&, int)>& dropped) {
    // The policy is asked with no lock held, once a path; a path subscribed to while it is
    // asked is found by looking again under the shared lock, until a look finds none. The
    // looks are bounded so a stream of subscribes cannot hold the pass: what comes after the
    // last was checked by its own subscribe, against the access this pass applies.
    if (holding.empty()) return 0;
    const auto claimsOfRecord = [this](const WsClient& r) { return claimsOf(r); };
    core::StringSet asked;
    core::StringSet closed;
    for (int look = 0;; ++look) {
        for (const auto& h : holding) askPolicy(h.paths, asked, closed);
        if (look == kPolicyLooks) break;
        bool fresh = false;
        {
            std::shared_lock lock(clientsLock_);
            // One that signed in, or in again, meanwhile had its rights checked by that sign-in.
            std::erase_if(holding, [&](Holding& h) {
                const auto* record = recordAsSeen(std::as_const(clients_), h.seen, claimsOfRecord);
                if (!record) return true;
                // Rebuilt from the record, so paths subscribed to since are added and those given
                // up meanwhile disappear.
                h = holdingOf(*record, std::move(h.seen));
                fresh = fresh || std::any_of(h.paths.begin(), h.paths.end(),
                                             [&asked](const std::string& p) { return !asked.contains(p); });
                return false;
            });
        }
        if (!fresh) break;
    }
    // A reload meanwhile may have opened some again.
    std::erase_if(closed, [this](const std::string& path) { return isTagPublicRead(path); });
    // Connections with nothing to lose are let go here, and if none is left the exclusive lock is
    // not taken. For example, with tag B closed, a holder of A alone is removed and a holder of A
    // and B stays to lose B.
    std::erase_if(holding, [&closed, summaries](const Holding& h) {
        return !(summaries && h.summaries) && std::none_of(h.paths.begin(), h.paths.end(), [&closed](const std::string& p) {
                   return closed.contains(p);
               });
    });
    if (holding.empty()) return 0;

    int total = 0;
    std::unique_lock lock(clientsLock_);
    for (const auto& h : holding) {
        auto* record = recordAsSeen(clients_, h.seen, claimsOfRecord);
        if (!record) continue;
        const int n = dropClosedPaths(*record, closed);
        if (summaries) dropAlarmSummaries(*record);
        dropped(*record, n);
        total += n;
    }
    return total;
}

int WebSocketServer::applyTagPolicyChange() {
    if (!policyGeneration_) return 0;
    const std::uint64_t generation = policyGeneration_();
    // The exchange gives each new generation to one caller; a repeated look at the same value
    // returns at once, which keeps the watchdog's check every second cheap.
    if (policySeen_.exchange(generation) == generation) return 0;
    policyRescans_.fetch_add(1);
    // Connections whose tag reads the policy decides: anonymous ones and roles without RuntimeAccess.
    auto holding = heldBy([](const WsClient& record) { return record.connection && !record.idsByPath.empty(); },
                          [this](const Seen& s) { return !s.authenticated || lacksRuntimeAccess(true, s.claims); });
    // Summaries are left in place on a policy change and recounted by the refresh below.
    const int total = dropNonPublicHeld(holding, false, [](const WsClient&, int) {});
    // Summaries for anonymous connections count public tags only, which may now be fewer.
    hub_.refreshAll();
    if (total > 0)
        spdlog::info("[WebSocketServer] Dropped {} subscription(s) to tags the changed tag access policy no longer "
                     "lets their connection read.",
                     total);
    return total;
}

// Needs the exclusive clientsLock_, with the closed paths already worked out by the caller. The
// identity is wiped before anything is dropped, so the refusals ask for authentication and
// designer authority is judged for an anonymous connection.
void WebSocketServer::deauthenticate(WsClient& record, const core::StringSet& closed) {
    const std::string former = record.user;
    record.authenticated = false;
    record.user.clear();
    record.role.clear();
    record.tokenExpiry = 0;
    record.authSource.clear();
    record.tokenIssuedAt = 0;
    record.tokenId.clear();
    record.tokenStamp.clear();
    const int dropped = dropNonPublicSubscriptions(record, closed);
    clearDesignerTransforms(record);
    spdlog::info("[WebSocketServer] Re-auth failed for '{}' - connection is anonymous now, {} non-public "
                 "subscription(s) dropped.",
                 platform::sanitizedForLog(former), dropped);
}

// Returns false for an empty key, during shutdown, or when the session store does not end the
// session; no socket is touched then. One session may have several sockets, and true is returned
// even if it has none. The audit entry is written only on success.
bool WebSocketServer::terminateSession(const std::string& key, const std::string& adminUser,
                                       const std::string& adminRole, const std::string& adminAddress) {
    if (key.empty()) return false;
    {
        std::shared_lock lock(clientsLock_);
        if (shuttingDown_) return false;
    }
    if (!sessions_.terminate(key)) return false;
    std::vector<WsConnectionPtr> targets;
    {
        std::shared_lock lock(clientsLock_);
        if (!shuttingDown_)
            for (const auto& [k, r] : clients_)
                if (r.sessionKey == key) targets.push_back(r.connection);
    }
    for (const auto& c : targets) {
        sendFrame(*c, buildErrorMessage("session_terminated"));
        closeAfterFrames(*c, kCloseNormal, "");
    }
    spdlog::info("[WebSocketServer] Session '{}' terminated by '{}' \u2014 {} socket(s) closed.", key,
                 platform::sanitizedForLog(adminUser), targets.size());
    if (audit_) audit_(adminUser, adminRole, "CLIENT_SESSION_TERMINATED", key, "success", adminAddress);
    return true;
}

void WebSocketServer::closeAllForShutdown() {
    std::vector<WsConnectionPtr> all;
    {
        std::unique_lock lock(clientsLock_);
        if (shuttingDown_) return;
        // Set under the same exclusive lock that lists the connections. Passes that check it
        // afterwards stop early, and a second shutdown call returns without doing anything.
        shuttingDown_ = true;
        for (const auto& [k, r] : clients_) all.push_back(r.connection);
    }
    // Must come after the lock is released: the watchdog takes clientsLock_ in its passes, so
    // joining it with the lock held could wait forever.
    stopTokenWatchdog();
    // Records are taken down before the sockets are closed. The list still has the connections to
    // close once clients_ no longer does.
    for (const auto& c : all) handleConnectionClosed(c.get());
    for (const auto& c : all)
        if (c->connected()) c->close(kCloseGoingAway, "Kestor is shutting down");  // at once, not queued
    if (!all.empty()) spdlog::info("[WebSocketServer] Closed {} client connection(s) for shutdown.", all.size());
}

// Loopback connections may stay on plain HTTP. The others are closed with the policy code and a
// reason rather than an error frame, and the number of them is returned.
int WebSocketServer::closePlainHttpSockets() {
    std::vector<WsConnectionPtr> plain;
    {
        std::shared_lock lock(clientsLock_);
        if (shuttingDown_) return 0;
        for (const auto& [k, r] : clients_)
            if (!r.secure && !r.fromLoopback) plain.push_back(r.connection);
    }
    for (const auto& c : plain) closeAfterFrames(*c, kClosePolicy, "HTTPS only");
    if (!plain.empty())
        spdlog::info("[WebSocketServer] Closed {} plain-HTTP socket(s): HTTPS only is on.", plain.size());
    return static_cast<int>(plain.size());
}

}  // namespace ostrel::api
