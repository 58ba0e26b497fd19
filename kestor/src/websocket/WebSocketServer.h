#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <json/value.h>
#include <nlohmann/json_fwd.hpp>

#include "core/StringHash.h"
#include "core/TagValue.h"
#include "expressions/TransformEvaluator.h"
#include "scriptdefs/ScriptCaller.h"
#include "security/ITokenVerifier.h"
#include "websocket/AlarmSummaryHub.h"
#include "websocket/ClientSessionRegistry.h"
#include "websocket/IWsConnection.h"
#include "websocket/OriginRules.h"
#include "websocket/WsDeliveryPool.h"
#include "websocket/WsMessages.h"

namespace ostrel::core {
class TagManager;
class TagGroupManager;
class IAlarmManager;
struct AlarmRecord;
}  // namespace ostrel::core
namespace ostrel::scripting {
class IScriptEngine;
}

namespace ostrel::api {

// Evaluations one connection may have waiting for their answer; more are answered "busy".
inline constexpr std::int32_t kMaxEvaluationsPerConnection = 32;

// The most of a ping's "t" (as JSON) and of an unknown message type that is sent back.
inline constexpr std::size_t kMaxPingEchoBytes = 256;
inline constexpr std::size_t kMaxEchoedTypeBytes = 64;

// The work one evaluation of a chain a client sent may do, for every change of its tag, on the
// one notifier thread: a few milliseconds at most. Chains of the saved project and of a designer
// are not bounded so.
inline constexpr core::EvalLimits kClientChainLimits{.textBytes = 4 * 1024 * 1024, .operations = 100'000};

// The live-data WebSocket at /ws/tags, protocol 1: admission, subscriptions
// and tag updates, connection security, binding evaluation, alarm summaries
// and notices. The web framework reaches it through IWsConnection.
//
// Locks, in the order they may be taken:
//   clientsLock_ (connection table, WsClient records, subscribersByPath_)
//     -> capLock_ / registryLock_ / the tag-group manager's lease lock /
//        tag-manager locks / the alarm hub's mutex (-> the alarm manager's lock)
// never two of the inner ones together. originMutex_ is never held with
// clientsLock_, and the session registry is called without clientsLock_.
// Tag changes and alarm events arrive on threads that may hold tag-manager or
// alarm-manager locks, so they only queue their work; the notifier thread
// takes clientsLock_ with none of those held. The delivery pool's workers
// take none of these locks, only the outboxes' own. A subscription's hold is
// taken under clientsLock_ or alone, and before an outbox's lock, never after.
class WebSocketServer {
public:
    using Clock = std::function<core::Ticks()>;
    using PublicReadCheck = std::function<bool(const std::string&)>;
    using PolicyReload = std::function<void(const nlohmann::json&)>;
    using AuditSink = std::function<void(const std::string& user, const std::string& role, const std::string& action,
                                         const std::string& target, const std::string& result,
                                         const std::string& address)>;
    using TransformDone = std::function<void(Json::Value, std::optional<core::TransformEvaluator::TransformError>)>;
    using ScriptBindingDone = std::function<void(Json::Value, std::vector<std::string> deps, std::string error,
                                                 std::string code)>;

    // Whether a subscription is still held, for a value that is worked out after it was asked for.
    struct SubscriptionHold;

    struct WsSubscription {
        WsSubscription();
        std::string id;
        std::string path;
        std::string member;
        std::vector<core::TransformConfig> transforms;
        std::string bindingKey;
        std::vector<core::TransformConfig> previewTransforms;
        std::string idJson;  // the id as a JSON string, written once
        std::shared_ptr<SubscriptionHold> hold;
        core::ChainWeight sent;  // of the chain the client sent, counted against the connection's budget
        core::EvalLimits limits;  // of one evaluation of `transforms`
    };

    struct WsClient {
        WsConnectionPtr connection;
        bool authenticated = false;
        std::string user;
        std::string role;
        core::Ticks tokenExpiry = 0;
        std::string authSource;
        core::Ticks tokenIssuedAt = 0;
        std::string tokenId;
        std::string tokenStamp;
        bool warnedScriptChain = false;
        bool warnedUnknownBinding = false;
        bool secure = true;
        bool fromLoopback = false;
        core::Ticks connectedAt = 0;
        // When the client last sent a message; shared so readers under the
        // shared lock can update it.
        std::shared_ptr<std::atomic<core::Ticks>> lastMessageAt;
        // Binding and transform evaluations asked for and not yet answered.
        std::shared_ptr<std::atomic<std::int32_t>> evaluationsInFlight;
        std::string sessionKey;
        std::uint64_t sessionGeneration = 0;
        // What the handshake declared, for placing the socket once it signs in.
        std::string sessionConnection;
        std::string sessionProject;
        ClientKind clientKind = ClientKind::Unknown;
        std::string peerIp;
        std::unordered_map<std::string, WsSubscription> subscriptions;
        std::unordered_map<std::string, std::unordered_set<std::string>> idsByPath;
        WsDeliveryPool::OutboxPtr outbox;
        // Whether this sign-in lacks RuntimeAccess (or its token was revoked), with the access
        // generation that was asked under; shared so a delivery under the shared lock can note it.
        std::shared_ptr<std::atomic<std::uint64_t>> rights = std::make_shared<std::atomic<std::uint64_t>>(0);

        // Takes the identity and token facts of a verified token.
        void signIn(const TokenClaims& claims);
    };

    WebSocketServer(core::TagManager* tags, const ITokenVerifier* auth, Clock clock = {});
    ~WebSocketServer();
    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    void setScriptEngine(scripting::IScriptEngine* engine);
    void setTagGroupManager(core::TagGroupManager* groups);
    void setAlarmManager(core::IAlarmManager* alarms);
    void setAuditSink(AuditSink sink);
    // The tag access policy's anonymous-read answer and its reload; until set,
    // no tag is public.
    void setTagReadPolicy(PublicReadCheck isPublicRead, PolicyReload reload = {},
                          std::function<bool()> anonymousRuntime = {});
    // Changes whenever the tag access policy may have changed; the watchdog
    // then drops what the new policy no longer lets a connection read.
    void setTagPolicyGeneration(std::function<std::uint64_t()> generation);

    // Connection events from the web framework.
    void handleNewConnection(const WsConnectionPtr& connection, const WsHandshake& request);
    void handleMessage(const WsConnectionPtr& connection, const std::string& text);
    void handleConnectionClosed(const IWsConnection* connection);

    // Tag engine and alarm events; queued for the notifier thread.
    void onTagChange(const core::TagChangeEvent& change);
    void refreshTag(const std::string& tagPath, const std::string& member);
    // Tags that a change of the tag tree removed, made or made anew (UDT members), which
    // raises no change event: each subscriber gets the tag's state now, its metadata and
    // value, or quality Bad and no value when the tag has gone. Queued for the notifier.
    void onTagsReplaced(std::vector<std::string> tagPaths);
    void broadcastAlarmEvent(const core::AlarmRecord& record);
    // Blocks until every queued tag change and alarm event has been handled
    // and handed to its connections (or left waiting on a stalled one).
    void waitIdle();
    // Tag changes waiting for the notifier plus frames waiting for their connection.
    std::size_t queuedWork() const;

    // Notices to every connection.
    void broadcastProposalChanged(std::int64_t id, const std::string& state);
    void broadcastProjectTreeChanged(std::uint64_t generation);
    // A designer saved a whole project: the project notice, naming the project, its new
    // revision and who saved it, to the connections that may design (only they act on it).
    // A revision stamped by a source-control write says so: designers word it differently.
    void broadcastProjectSaved(std::uint64_t generation, const std::string& project, const std::string& revision,
                               const std::string& savedBy, bool bySourceControl = false);
    void broadcastReloadClient();
    void broadcastScriptError(const std::string& script, const std::string& message);
    void broadcastWorkspacesChanged();

    // Connection security.
    void startTokenWatchdog();
    void stopTokenWatchdog();
    void runRevocationPass();
    void runExpirySweep();
    int onTokenRevoked();
    int clearAllDesignerTransforms();
    int dropDisallowedAnonymousSubscriptions();
    int dropSubscriptionsWithoutRuntimeAccess();
    // Tag subscriptions of anonymous connections and of roles without
    // RuntimeAccess to tags no longer public-read, once per policy change.
    int applyTagPolicyChange();
    // How many times applyTagPolicyChange has looked through the subscriptions.
    std::uint64_t tagPolicyRescans() const { return policyRescans_.load(); }
    bool terminateSession(const std::string& key, const std::string& adminUser, const std::string& adminRole,
                          const std::string& adminAddress);
    void closeAllForShutdown();
    int closePlainHttpSockets();
    std::vector<ClientSession> listClientSessions() const;

    // Binding registry and evaluation.
    void loadBindingRegistry(const nlohmann::json& document);
    int reloadBindings();
    void evalTransform(const std::string& key, const Json::Value& value, TransformDone done,
                       const scripting::ScriptCaller& caller);
    void evalScriptBinding(const std::string& key, const scripting::ScriptCaller& caller, ScriptBindingDone done);

    // Access settings.
    void reloadPolicy(const nlohmann::json& document);
    void loadAllowedOrigins(const nlohmann::json& document);
    void setAllowedOrigins(std::vector<std::string> origins);
    OriginCheckMode setOriginCheckMode(OriginCheckMode mode);
    std::pair<bool, std::int64_t> noteOriginMismatch(const std::string& origin, bool refused, std::int64_t steadyNs,
                                                      std::int64_t wallMs);
    std::vector<OriginWarning> originWarnings() const;
    std::int64_t subscriptionCap() const;
    std::size_t connectionCount() const;

    scripting::ScriptCaller scriptCallerForConnection(const IWsConnection* connection) const;

private:
    struct ScriptBinding {
        std::string source;
        std::vector<std::string> deps;
    };
    using Chain = std::vector<core::TransformConfig>;
    // One subscription of subscribersByPath_. It points at its record and its
    // subscription so a change does not look them up again; both live in
    // node-based maps and are erased only after the entry is removed.
    struct Subscriber {
        IWsConnection* connection;
        std::string id;
        const WsClient* record;
        const WsSubscription* sub;
    };

    // A connection's identity and its rights, asked with no lock: `lacks` RuntimeAccess, and the
    // designer authority when it was asked for.
    struct RuntimeAsked {
        bool authenticated = false;
        TokenClaims claims;
        bool lacks = false;
        std::optional<bool> designer;
    };

    // Dispatch
    void dispatchMessage(const WsConnectionPtr& connection, const Json::Value& message);
    // Both ask the tag access policy without the clients lock; true when the connection is to close.
    bool handleAuth(const WsConnectionPtr& connection, const Json::Value& message);
    void noteSessionSignIn(WsClient& record);
    void handleSubscribe(const WsConnectionPtr& connection, const Json::Value& message);
    // The rest of a tag subscribe, under the exclusive lock, with the policy's answer for `path`
    // and the rights asked for the connection.
    void subscribeAsked(WsClient& record, const Json::Value& message, const std::string& id, const std::string& sent,
                        const std::string& path, const std::string& member, bool publicRead,
                        const RuntimeAsked& rights);
    // Asks the role and, for the first summary, the tag access policy without the clients lock.
    void handleAlarmSummarySubscribe(const WsConnectionPtr& connection, const std::string& id, const std::string& path,
                                     RuntimeAsked seen);
    void handleUnsubscribe(WsClient& record, const Json::Value& message);
    void handleUnsubscribeAll(WsClient& record);
    void handleBrowse(const WsConnectionPtr& connection);
    void handleEvalTransform(const WsConnectionPtr& connection, const Json::Value& message);
    void handleEvalScriptBinding(const WsConnectionPtr& connection, const Json::Value& message);
    void noteClientMessage(const IWsConnection* connection);
    // Ends a signed-in connection whose token has expired or was revoked since
    // the last sweep; true when it did, and the message must not be served.
    bool endIfTokenLapsed(const WsConnectionPtr& connection);

    // Subscriptions (clientsLock_ held exclusively)
    void removeSubscription(WsClient& record, const std::string& id);
    void addSubscriber(const std::string& path, const WsClient& record, const WsSubscription& sub);
    void removeSubscriber(const std::string& path, IWsConnection* connection, const std::string& id);
    void sendTagMeta(WsClient& record, const WsSubscription& sub);
    std::optional<std::string> tagMetaFrame(const WsClient& record, const WsSubscription& sub) const;
    void sendFirstValue(WsClient& record, const WsSubscription& sub);
    void dispatchTagUpdate(const ChangeRecord& change, const Json::Value& value, const WsSubscription& sub,
                           const WsClient& record);
    void postUpdateText(const WsClient& record, const std::string& key, std::string text);
    // Every frame and close to a client goes through its outbox (WsDeliveryPool).
    void sendFrame(const IWsConnection& connection, std::string text);
    void closeAfterFrames(const IWsConnection& connection, int code, std::string reason);
    static void postSend(const std::weak_ptr<WsDeliveryPool>& pool, const WsConnectionPtr& connection,
                         std::string text);
    void acquireLease(const std::string& path);
    void releaseLease(const std::string& path);
    void releaseSubscriptionLeases(WsClient& record);

    // Security helpers
    // A connection as a pass saw it under the shared lock. Holding the connection
    // keeps its address from being reused by another one meanwhile.
    struct Seen {
        WsConnectionPtr connection;
        bool authenticated = false;
        TokenClaims claims;
    };
    // What such a connection held then.
    struct Holding {
        Seen seen;
        std::vector<std::string> paths;
        bool summaries = false;
    };
    Holding holdingOf(const WsClient& record, Seen seen) const;
    // The connections `gathered` picks under the shared lock that `kept`, asked without it,
    // keeps, with what each holds.
    std::vector<Holding> heldBy(const std::function<bool(const WsClient&)>& gathered,
                                const std::function<bool(const Seen&)>& kept);
    // Ends, on each connection still signed in (or not) as it was seen, its subscriptions to
    // tags anonymous clients may not read and, with `summaries`, its alarm summaries, telling
    // the client of each; `dropped` hears how many tag subscriptions each lost. The policy is
    // asked without the clients lock, which is taken exclusively only to drop.
    int dropNonPublicHeld(std::vector<Holding>& holding, bool summaries,
                          const std::function<void(const WsClient&, int)>& dropped);
    // The access in force: what a policy answer was asked against.
    struct AccessStamp {
        std::uint64_t generation = 0;
        std::uint64_t passes = 0;  // narrowing passes begun
        std::uint64_t revocations = 0;  // the token verifier's revocation generation
        bool operator==(const AccessStamp&) const = default;
    };
    AccessStamp accessStamp() const;
    // Asks the policy, with no lock held, about each of `paths` not in `asked`, noting the closed ones.
    void askPolicy(const std::vector<std::string>& paths, core::StringSet& asked, core::StringSet& closed) const;
    // Runs `apply` on the connection's record under the exclusive lock, with the policy's answer
    // (`closed`) for every path `held` names, each asked without a lock against the access still in
    // force; `decide`, when given, runs without a lock before each round of asking (under it when
    // the rounds run out on an access that keeps changing). False when the connection has gone.
    bool applyWithPolicyAsked(const IWsConnection* connection,
                              const std::function<void(const WsClient&, std::vector<std::string>&)>& held,
                              const std::function<void(WsClient&, const core::StringSet& closed)>& apply,
                              const std::function<void()>& decide = {});
    // Ends the subscriptions to the closed paths, telling the client of each.
    int dropClosedPaths(WsClient& record, const core::StringSet& closed);
    // `designer`, when given, is the answer already found for the record's identity.
    int clearDesignerTransforms(WsClient& record, std::optional<bool> designer = std::nullopt);
    int dropNonPublicSubscriptions(WsClient& record, const core::StringSet& closed);
    // Ends every alarm-summary subscription of the connection, telling the client each was refused.
    void dropAlarmSummaries(const WsClient& record);
    // Ends the given subscriptions, telling the client each tag may no longer be read.
    int dropRefusedSubscriptions(WsClient& record, const std::vector<std::string>& ids);
    void deauthenticate(WsClient& record, const core::StringSet& closed);
    void tokenExpiryWatchdog(std::uint64_t generation);
    TokenClaims claimsOf(const WsClient& record) const;
    scripting::ScriptCaller scriptCallerOf(const WsClient& record) const;
    bool hasDesignerAuthority(const WsClient& record) const;
    bool hasDesignerAuthority(bool authenticated, const TokenClaims& claims) const;
    bool lacksRuntimeAccess(const WsClient& record) const;
    bool lacksRuntimeAccess(bool authenticated, const TokenClaims& claims) const;
    // The identity the record is signed in with, its rights not asked yet.
    RuntimeAsked identityOf(const WsClient& record) const;
    // The rights of `identity`, which takes no lock (and must be called with none held, or under
    // the clients lock as a last resort); the designer authority only `withDesigner`.
    RuntimeAsked askRights(RuntimeAsked identity, bool withDesigner = false) const;
    // Under the clients lock: the asked answer while the record is signed in as it was asked for,
    // else asked now.
    bool lacksRuntimeAccess(const WsClient& record, const RuntimeAsked& asked) const;
    bool hasDesignerAuthority(const WsClient& record, const RuntimeAsked& asked) const;
    // RuntimeAccess at delivery: a role may lose it, or a token be revoked, before the pass that
    // drops what such a connection holds. refreshRights asks, with no lock held, every sign-in
    // not asked since the access generation moved and answers that generation; a delivery asks
    // lacksRuntimeAccessNow with it, which asks again only a record signed in since.
    std::uint64_t refreshRights();
    bool lacksRuntimeAccessNow(const WsClient& record, std::uint64_t generation) const;
    // Not signed in, or signed in without RuntimeAccess: only public tags reach it.
    bool readsPublicOnly(const WsClient& record, std::uint64_t generation) const {
        return !record.authenticated || lacksRuntimeAccessNow(record, generation);
    }
    bool lacksRightsNow(const TokenClaims& claims) const;
    static void noteRights(const WsClient& record, std::uint64_t generation, bool lacks);
    static void endHold(const WsSubscription& sub);
    // Ends the hold of what was worked out so far and starts a new one for what follows.
    static void renewHold(WsSubscription& sub);
    bool isTagPublicRead(const std::string& path) const;
    Chain resolveBindingChain(const WsSubscription& sub, bool designer, bool& registered) const;
    core::AlarmFolderSummary summarizeAlarmFolder(const core::AlarmFolder& folder, bool publicOnly) const;
    void broadcastText(const std::string& text);

    // Notifier thread
    void enqueue(std::function<void()> work);
    void notifierLoop();
    void deliverTagChange(const core::TagChange& change);
    void deliverAlarmEvent(const core::AlarmRecord& record);
    void deliverTagsReplaced(const std::vector<std::string>& tagPaths);

    core::TagManager* tags_;
    const ITokenVerifier* auth_;
    Clock clock_;
    std::atomic<scripting::IScriptEngine*> scripts_{nullptr};
    std::atomic<core::TagGroupManager*> groups_{nullptr};
    std::atomic<core::IAlarmManager*> alarms_{nullptr};
    AuditSink audit_;
    PublicReadCheck publicRead_;
    PolicyReload policyReload_;
    std::function<bool()> anonymousRuntime_;
    std::function<std::uint64_t()> policyGeneration_;
    std::atomic<std::uint64_t> policySeen_{0};
    std::atomic<std::uint64_t> policyRescans_{0};
    std::atomic<std::uint64_t> narrowingPasses_{0};
    std::atomic<std::uint64_t> rightsRefreshed_{0};  // one past the access generation refreshRights last asked under
    std::atomic<std::shared_ptr<core::TransformEvaluator>> evaluator_;

    mutable std::shared_mutex registryLock_;
    std::unordered_map<std::string, Chain> transformChains_;
    std::unordered_map<std::string, ScriptBinding> scriptBindings_;

    mutable std::shared_mutex capLock_;
    std::int64_t cap_ = 5000;

    mutable std::shared_mutex clientsLock_;
    std::unordered_map<const IWsConnection*, WsClient> clients_;
    bool shuttingDown_ = false;
    core::StringMap<std::vector<Subscriber>> subscribersByPath_;
    // Entries of subscribersByPath_, read without clientsLock_ by the tag-change hook.
    std::atomic<std::size_t> tagSubscribers_{0};
    std::atomic<std::uint64_t> nextConnection_{1};

    ClientSessionRegistry sessions_;
    AlarmSummaryHub hub_;

    std::thread watchdog_;
    std::atomic<bool> watchdogRunning_{false};
    std::mutex watchdogMutex_;
    std::condition_variable watchdogWake_;

    mutable std::mutex originMutex_;
    std::string devOrigin_;
    std::vector<std::string> allowedOrigins_;
    OriginCheckMode originMode_ = OriginCheckMode::Enforce;
    std::vector<OriginWarning> originWarnings_;

    // A tag's entry holds its path and its newest change waits in
    // latestChange_; other work carries its function.
    struct QueuedWork {
        std::string path;
        std::function<void()> work;
    };
    mutable std::mutex queueMutex_;
    std::condition_variable queueWake_;
    std::condition_variable queueIdle_;
    std::deque<QueuedWork> queue_;
    core::StringMap<core::TagChange> latestChange_;
    WsDeliveryPool::WakeList wakeList_;  // notifier thread only
    bool queueBusy_ = false;
    bool queueStop_ = false;
    std::thread notifier_;
    std::shared_ptr<WsDeliveryPool> delivery_;
};

}  // namespace ostrel::api
