// Subscriptions, tag metadata, tag updates and browsing.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include <json/json.h>
#include <spdlog/spdlog.h>

#include "platform/LogText.h"

#include "core/IAlarmManager.h"
#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "core/TagPropertyCatalogue.h"
#include "websocket/WebSocketServer.h"

#include "core/TagPath.h"

namespace ostrel::api {

namespace {

// Returns a reference, so the fallback has to be a static string that outlives the call. For a
// signed-in client the reference points into the record and is good only as long as the record is.
const std::string& userOrAnonymous(const WebSocketServer::WsClient& r) {
    static const std::string anonymous = "anonymous";
    return r.authenticated ? r.user : anonymous;
}

// Two steps are the same when they hold the same kind of config with equal fields.
// deliverTagChange relies on this, through sameChain, to give several subscriptions one computed
// result, so a field that affects the result must be compared here or subscribers would receive
// each other's values.
bool sameStep(const core::TransformConfig& a, const core::TransformConfig& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&b](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // Cannot throw: the index check above has shown that b holds the same alternative as
            // a.
            const auto& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, core::MapTransformConfig>) {
                if (x.entries.size() != y.entries.size()) return false;
                // Entries are compared by position, so the same entries in another order count as
                // a different map. That costs a second evaluation but never shares a wrong result.
                for (std::size_t i = 0; i < x.entries.size(); ++i)
                    if (x.entries[i].from != y.entries[i].from || x.entries[i].to != y.entries[i].to) return false;
                return x.fallback == y.fallback && x.hasFallback == y.hasFallback && x.outputType == y.outputType;
            } else if constexpr (std::is_same_v<T, core::FormatTransformConfig>) {
                return x.pattern == y.pattern;
            } else if constexpr (std::is_same_v<T, core::ExpressionTransformConfig>) {
                return x.expression == y.expression;
            } else if constexpr (std::is_same_v<T, core::ScriptTransformConfig>) {
                return x.source == y.source;
            } else {
                // Taken by every alternative not named above; such a config must have type, code
                // and message, or this does not compile.
                return x.type == y.type && x.code == y.code && x.message == y.message;
            }
        },
        a);
}

// Steps are compared in order, and two empty chains are equal. The address test spares the walk
// when a subscription is compared with itself.
bool sameChain(const std::vector<core::TransformConfig>& a, const std::vector<core::TransformConfig>& b) {
    if (&a == &b) return true;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameStep(a[i], b[i])) return false;
    return true;
}

// Every change of a tag runs the chains of all its subscriptions on the one notifier thread, so a
// chain sent by a client is bounded, and so are all the chains of one connection together. The
// figures are far above what a screen's bindings come to.
constexpr std::size_t kMaxChainSteps = 64;
// Holds for the largest single map of a chain, while kMaxConnectionMapEntries is held against the
// sum over the connection.
constexpr std::size_t kMaxMapEntries = 1024;
// Holds for the longest single text in a chain, in bytes: 8 * 1024 = 8192.
constexpr std::size_t kMaxStepText = 8 * 1024;
// Room for 312 chains of the full 64 steps (19,968); one more such chain would come to 20,032 and
// be refused.
constexpr std::size_t kMaxConnectionSteps = 20'000;
constexpr std::size_t kMaxConnectionMapEntries = 100'000;
// 8,388,608 bytes, which is 1024 step texts of the greatest length allowed.
constexpr std::size_t kMaxConnectionText = 8 * 1024 * 1024;

// Which bound the chain breaks, or nothing; `others` is what the connection's other subscriptions sent.
std::optional<std::string> overChainBound(const core::ChainWeight& chain, const core::ChainWeight& others) {
    // The bounds are inclusive: 64 steps pass and 65 do not. The chain's own bounds come before
    // those of the connection, and the first one broken is the one reported.
    if (chain.steps > kMaxChainSteps) return "more than " + std::to_string(kMaxChainSteps) + " steps";
    if (chain.mostMapEntries > kMaxMapEntries)
        return "a map of more than " + std::to_string(kMaxMapEntries) + " entries";
    if (chain.longestText > kMaxStepText) return "a text of more than " + std::to_string(kMaxStepText) + " bytes";
    // The new chain is added to the others before comparing, so a connection may reach 20,000
    // steps exactly but not pass it.
    if (others.steps + chain.steps > kMaxConnectionSteps)
        return "more than " + std::to_string(kMaxConnectionSteps) + " steps on the connection";
    if (others.mapEntries + chain.mapEntries > kMaxConnectionMapEntries)
        return "more than " + std::to_string(kMaxConnectionMapEntries) + " map entries on the connection";
    if (others.textBytes + chain.textBytes > kMaxConnectionText)
        return "more than " + std::to_string(kMaxConnectionText) + " bytes of step text on the connection";
    return std::nullopt;
}

// Adds up what the connection's subscriptions sent, leaving out the one under this id, because
// subscribing again under an id replaces it. With 19,990 steps held, 40 of them under "a", a new
// chain for "a" is weighed against 19,950, so 50 steps fit and 51 do not.
core::ChainWeight sentByOthers(const WebSocketServer::WsClient& record, const std::string& id) {
    core::ChainWeight total;
    for (const auto& [key, sub] : record.subscriptions) {
        if (key == id) continue;
        // The per-chain figures mostMapEntries and longestText are left at their defaults, since
        // overChainBound reads just the three sums from the others.
        total.steps += sub.sent.steps;
        total.mapEntries += sub.sent.mapEntries;
        total.textBytes += sub.sent.textBytes;
    }
    return total;
}

// Whether a tag's values may go to connections that read public tags only (not signed in, or signed
// in without RuntimeAccess), asked once per delivery and only when one of them is among its
// subscribers: a tag may turn private, or a role lose RuntimeAccess, after such a connection
// subscribed, and it must not hear of the tag before its subscription is dropped.
template <class Ask>
struct AnonymousReadCheck {
    Ask ask;
    // Empty until open() first asks. The object is a local of one delivery, so an answer is not
    // carried over to the next one, when the policy may have changed.
    std::optional<bool> answer;
    bool open() {
        if (!answer) answer = ask();
        return *answer;
    }
};

}  // namespace

// A script result posted under the hold's mutex is either in the outbox before
// the subscription ends, where the end drops it, or finds it ended.
struct WebSocketServer::SubscriptionHold {
    // Guards held, and is kept locked by the script callback from its test of held until the text
    // is posted.
    std::mutex mutex;
    bool held = true;
};

// The hold is shared rather than owned outright, because a running script's callback keeps a
// reference to it and may finish after the subscription has been erased.
WebSocketServer::WsSubscription::WsSubscription() : hold(std::make_shared<SubscriptionHold>()) {}

// Taking the mutex waits for a script result that is just being posted. Once this returns, no
// further result can be posted under this hold, so a drop of the outbox entry that follows is
// final.
void WebSocketServer::endHold(const WsSubscription& sub) {
    if (!sub.hold) return;
    std::lock_guard lock(sub.hold->mutex);
    sub.hold->held = false;
}

// Cuts off scripts already running for a subscription that itself stays: their callbacks hold the
// old, ended hold and discard their results, while evaluations started from now on capture the new
// one.
void WebSocketServer::renewHold(WsSubscription& sub) {
    endHold(sub);
    sub.hold = std::make_shared<SubscriptionHold>();
}

// The pointer is loaded once, so the test and the call see the same manager. Without a manager,
// leases are simply not kept.
void WebSocketServer::acquireLease(const std::string& path) {
    if (auto* groups = groups_.load()) groups->acquireLease(path);
}

// Leases are counted per subscription, not per path: each acquireLease made for a subscription
// must be matched by one call here.
void WebSocketServer::releaseLease(const std::string& path) {
    if (auto* groups = groups_.load()) groups->releaseLease(path);
}

// Keyed by the normalised path, as changes arrive: "[Default]X" must match "[DEFAULT]X".
void WebSocketServer::addSubscriber(const std::string& path, const WsClient& record, const WsSubscription& sub) {
    // The entry keeps plain pointers to the record and the stored subscription, which deliveries
    // follow under the clients lock. It must be taken out with removeSubscriber before either of
    // them is destroyed or moved.
    subscribersByPath_[core::normalizeTagPath(path)].push_back(Subscriber{record.connection.get(), sub.id, &record, &sub});
    // Counted before the first value is read, so a change the count missed is in that value.
    tagSubscribers_.fetch_add(1);
    // Keeps the increment from being ordered after the read of the tag's value that the caller
    // makes next.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// The match needs both connection and id: two clients may use the same id, and one client may
// watch a path under several ids. A pair that is not listed changes nothing.
void WebSocketServer::removeSubscriber(const std::string& path, IWsConnection* connection, const std::string& id) {
    auto it = subscribersByPath_.find(core::normalizeTagPath(path));
    if (it == subscribersByPath_.end()) return;
    auto& list = it->second;
    auto pos = std::find_if(list.begin(), list.end(),
                            [&](const Subscriber& s) { return s.connection == connection && s.id == id; });
    if (pos != list.end()) {
        list.erase(pos);
        // Lowered only when an entry was really erased, so a repeated removal cannot drive the
        // count below the number of entries.
        tagSubscribers_.fetch_sub(1);
    }
    // A path without subscribers has no entry, which lets the deliveries return on a failed find
    // before converting any value.
    if (list.empty()) subscribersByPath_.erase(it);
}

// Undoes what subscribeAsked set up for one id: the path index, the subscriber entry, the lease,
// the hold and any waiting update. An unknown id is ignored, so it can be called before storing a
// new subscription without asking whether an old one exists.
void WebSocketServer::removeSubscription(WsClient& record, const std::string& id) {
    auto it = record.subscriptions.find(id);
    if (it == record.subscriptions.end()) return;
    const std::string path = it->second.path;
    if (auto ids = record.idsByPath.find(path); ids != record.idsByPath.end()) {
        ids->second.erase(id);
        if (ids->second.empty()) record.idsByPath.erase(ids);
    }
    removeSubscriber(path, record.connection.get(), id);
    releaseLease(path);
    // The hold ends before the outbox is cleared. The other way round, a script could post its
    // result between the two steps and the client would get an update for an ended subscription.
    endHold(it->second);
    delivery_->drop(record.outbox, id);
    // Last, because the hold is reached through this entry and the subscriber list pointed to it
    // until removeSubscriber ran.
    record.subscriptions.erase(it);
}

// Releases one lease per id: a path watched under three ids gives back three. The index is left as
// it is, so the caller has to clear it or discard the record, or a second call would release the
// same leases again.
void WebSocketServer::releaseSubscriptionLeases(WsClient& record) {
    for (const auto& [path, ids] : record.idsByPath)
        for (std::size_t i = 0; i < ids.size(); ++i) releaseLease(path);
}

// Checks the message and splits the path into tag and member without holding the clients lock,
// then lets applyWithPolicyAsked run subscribeAsked with the policy and rights already known. The
// record is looked up again at that point, as the connection may have gone or changed its user in
// between.
void WebSocketServer::handleSubscribe(const WsConnectionPtr& connection, const Json::Value& message) {
    // Who is asking; the rights asked for it are asked again for whoever it is when the access changes.
    RuntimeAsked seen;
    {
        // Only a connection still in the table is answered.
        std::shared_lock lock(clientsLock_);
        auto it = clients_.find(connection.get());
        if (it == clients_.end()) return;
        seen = identityOf(it->second);
    }
    const Json::Value& pathValue = message["path"];
    if (!pathValue.isString()) {
        spdlog::warn("[WebSocketServer] Ignoring subscribe with no 'path'.");
        return;
    }
    const std::string sent = pathValue.asString();
    const Json::Value& idValue = message["id"];
    if (!idValue.isString()) {
        spdlog::warn("[WebSocketServer] Ignoring subscribe to '{}' with no 'id' \u2014 the id is required and is the key "
                     "tagUpdate is delivered under.",
                     platform::sanitizedForLog(sent));
        return;
    }
    const std::string id = idValue.asString();
    // Decided before the bracket checks below, so an alarm summary path is not held to the form of
    // a tag path.
    if (isAlarmSummaryPath(sent)) return handleAlarmSummarySubscribe(connection, id, sent, std::move(seen));

    auto& conn = *connection;
    // A tag path starts with its provider in brackets, as in "[Default]Pump/Speed". The empty test
    // comes first because front() on an empty string is undefined.
    if (sent.empty() || sent.front() != '[') {
        spdlog::warn("[WebSocketServer] Rejected subscribe for invalid path: '{}'", platform::sanitizedForLog(sent));
        return sendFrame(conn, buildErrorMessage("Invalid tag path: " + sent));
    }
    const auto close = sent.find(']');
    if (close == std::string::npos) {
        spdlog::warn("[WebSocketServer] Rejected subscribe for malformed path: '{}'", platform::sanitizedForLog(sent));
        return sendFrame(conn, buildErrorMessage("Invalid tag path (missing closing ']' after the provider name): " + sent));
    }
    // The opening bracket is at 0, so a closing one at 1 means nothing stands between them, as in
    // "[]Pump"; in "[Default]Pump" it is at 8.
    if (close == 1) {
        spdlog::warn("[WebSocketServer] Rejected subscribe with an empty provider: '{}'", platform::sanitizedForLog(sent));
        return sendFrame(conn, buildErrorMessage("Invalid tag path (empty provider name): " + sent));
    }

    // Stays as sent, with an empty member, when the path does not resolve to a property of a tag.
    // A tag that does not exist can therefore be subscribed to, and gets its first update when it
    // appears.
    std::string path = sent;
    std::string member;
    if (tags_) {
        const auto resolved = core::resolvePropertyMember(
            sent, [this](const std::string& p) { return tags_->hasTag(p); },
            [this](const std::string& p, const std::string& n) { return tags_->hasTagProperty(p, n); });
        if (resolved.resolved) {
            path = resolved.tagPath;
            member = resolved.member;
        }
    }

    // The policy and the rights are asked without the clients lock, which delivery to every
    // connection shares.
    RuntimeAsked rights;
    // Designer authority matters only for a chain sent by the client, so it is asked for only when
    // the message carries one.
    const bool withDesigner = message.isMember("transforms");
    // The first callback names the tag whose policy is needed and notes the current identity, the
    // last asks the rights of that identity, and the middle one applies the subscription with both
    // answers. seen is refreshed in the first because the user may have changed since the lookup
    // at the top.
    applyWithPolicyAsked(
        connection.get(),
        [&](const WsClient& record, std::vector<std::string>& paths) {
            paths.push_back(path);
            seen = identityOf(record);
        },
        [&](WsClient& record, const core::StringSet& closed) {
            subscribeAsked(record, message, id, sent, path, member, !closed.contains(path), rights);
        },
        [&] { rights = askRights(seen, withDesigner); });
}

// Each refusal returns before removeSubscription is reached, so a client whose new request is
// denied keeps the subscription it already had under that id. Keep new checks above that call.
void WebSocketServer::subscribeAsked(WsClient& record, const Json::Value& message, const std::string& id,
                                     const std::string& sent, const std::string& path, const std::string& member,
                                     bool publicRead, const RuntimeAsked& rights) {
    auto& conn = *record.connection;
    if (!record.authenticated && !publicRead) {
        spdlog::debug("[WebSocketServer] Denied anonymous subscribe to non-public tag '{}'.", platform::sanitizedForLog(path));
        return sendFrame(conn, buildAuthenticationRequiredMessage(id, path));
    }
    // For a client that is not signed in, a public tag is not enough: the property itself must be
    // visible too. The reply carries the path as sent, with its member, since the tag alone would
    // have been allowed.
    if (!record.authenticated && !member.empty() && !isPropertyVisibleToAnonymous(member)) {
        spdlog::debug("[WebSocketServer] Denied anonymous subscribe to member '{}' of '{}'.", platform::sanitizedForLog(member), platform::sanitizedForLog(path));
        return sendFrame(conn, buildAuthenticationRequiredMessage(id, sent));
    }
    if (lacksRuntimeAccess(record, rights) && !publicRead) {
        spdlog::debug("[WebSocketServer] Denied subscribe to '{}' for '{}': no RuntimeAccess.",
                      platform::sanitizedForLog(path), platform::sanitizedForLog(record.user));
        return sendFrame(conn, buildForbiddenMessage(id, path));
    }
    // Only a new id counts against the cap. A client with 100 subscriptions at a cap of 100 can
    // still subscribe again under an id it holds, as the number does not grow.
    if (!record.subscriptions.contains(id)) {
        const std::int64_t cap = subscriptionCap();
        if (static_cast<std::int64_t>(record.subscriptions.size()) >= cap) {
            spdlog::warn("[WebSocketServer] Refused subscribe: client '{}' at cap ({}), id '{}' path '{}'.",
                         platform::sanitizedForLog(record.user), cap, platform::sanitizedForLog(id),
                         platform::sanitizedForLog(path));
            return sendFrame(conn, buildSubscriptionLimitMessage(id, path));
        }
    }

    // Built aside and moved into the record at the end, so a refusal further down leaves nothing
    // half stored.
    WsSubscription sub;
    sub.id = id;
    // The id is turned into JSON text once here; deliverTagChange then joins it to a shared
    // message tail on each change.
    sub.idJson = jsonStringText(id);
    sub.path = path;
    sub.member = member;
    Chain chain;
    if (message.isMember("transforms")) {
        // Weighed and checked for script and node steps before any step is compiled.
        const Json::Value& sentChain = message["transforms"];
        // Kept with the subscription, because sentByOthers adds it up when the connection sends
        // its next chain.
        sub.sent = core::TransformEvaluator::weighChain(sentChain);
        if (auto over = overChainBound(sub.sent, sentByOthers(record, id))) {
            spdlog::warn("[WebSocketServer] Refused subscribe: client '{}' sent a transform chain with {}, id '{}' "
                         "path '{}'.",
                         platform::sanitizedForLog(userOrAnonymous(record)), *over, platform::sanitizedForLog(id),
                         platform::sanitizedForLog(path));
            return sendFrame(conn, buildSubscriptionLimitMessage(id, path));
        }
        // A chain without designer-only steps is accepted from any client that got this far; one
        // with such steps needs a live designer.
        if (!sub.sent.designerOnly || hasDesignerAuthority(record, rights)) {
            chain = core::TransformEvaluator::parseSteps(sentChain);
        } else {
            // The chain is dropped but the subscription goes on, so its weight is cleared too and
            // does not use up the connection's allowance.
            sub.sent = {};
            // With a binding key there is nothing to warn about, since the chain to run is then
            // looked up by that key.
            if (!message["bindingKey"].isString() && !record.warnedScriptChain) {
                record.warnedScriptChain = true;
                spdlog::warn("[WebSocketServer] Ignored a script/node transform chain sent on subscribe by '{}': only "
                             "a live designer session may supply one. (logged once per connection)",
                             platform::sanitizedForLog(userOrAnonymous(record)));
            }
        }
    }
    // With a binding key, the chain sent is kept as a preview and resolveBindingChain returns the
    // one that runs. It also reports whether the binding is registered, which decides the limits
    // and the warning below.
    if (message["bindingKey"].isString()) {
        sub.bindingKey = message["bindingKey"].asString();
        sub.previewTransforms = std::move(chain);
        // True only when a preview chain arrived and its sender has the authority; a designer who
        // sends no chain is treated like any other client here.
        const bool designer = !sub.previewTransforms.empty() && hasDesignerAuthority(record, rights);
        bool registered = false;
        sub.transforms = resolveBindingChain(sub, designer, registered);
        if (!registered && !designer) sub.limits = kClientChainLimits;
        if (!registered && !designer && !record.warnedUnknownBinding) {
            record.warnedUnknownBinding = true;
            spdlog::warn("[WebSocketServer] Subscribe by '{}' named binding '{}', which the saved project does not "
                         "hold: the value is sent without its registered transform chain. (logged once per "
                         "connection)",
                         platform::sanitizedForLog(userOrAnonymous(record)), keyForLog(sub.bindingKey));
        }
    } else {
        // Without a binding key the client's own chain runs directly. It gets the tighter client
        // limits unless a designer sent it; an empty chain evaluates nothing and needs none.
        sub.transforms = std::move(chain);
        if (!sub.transforms.empty() && !hasDesignerAuthority(record, rights)) sub.limits = kClientChainLimits;
    }

    // The old subscription under this id goes first, with its lease, hold and waiting update.
    // Overwriting it in place would leave its subscriber entry behind and its lease never
    // released.
    removeSubscription(record, id);
    // The reference is to the stored object, whose address addSubscriber keeps; sub itself has
    // been moved from and must not be used below.
    auto& stored = record.subscriptions[id] = std::move(sub);
    record.idsByPath[path].insert(id);
    addSubscriber(path, record, stored);
    acquireLease(path);

    sendTagMeta(record, stored);
    sendFirstValue(record, stored);
}

void WebSocketServer::sendTagMeta(WsClient& record, const WsSubscription& sub) {
    if (auto frame = tagMetaFrame(record, sub)) sendFrame(*record.connection, std::move(*frame));
}

// Gives nothing for a subscription to a single member, which receives that property's value as its
// update instead. There is no frame either when tagMetaProperties finds nothing to send.
std::optional<std::string> WebSocketServer::tagMetaFrame(const WsClient& record, const WsSubscription& sub) const {
    if (!tags_ || !sub.member.empty()) return std::nullopt;
    const auto properties = tags_->listTagProperties(sub.path);
    // Sign-in is passed along so that the properties listed can depend on it.
    const auto members = tagMetaProperties(properties, record.authenticated);
    if (!members) return std::nullopt;
    std::optional<std::string> limits;
    // The alarm manager is optional; without one the metadata goes out with no limits.
    if (auto* alarms = alarms_.load()) limits = alarmLimitsJson(alarms->getAlarmConfig(sub.path));
    return buildTagMetaMessage(sub.id, sub.path, *members, limits);
}

void WebSocketServer::sendFirstValue(WsClient& record, const WsSubscription& sub) {
    if (!tags_) return;
    const auto sample = tags_->readTag(sub.path);
    // An unreadable tag gets no first value and no error; the client hears of it with the first
    // change.
    if (!sample) return;
    ChangeRecord change{sub.path, static_cast<std::int32_t>(sample->quality), sample->timestamp};
    Json::Value value;
    if (!sub.member.empty()) {
        const auto prop = tags_->getTagProperty(sub.path, sub.member);
        // A property that does not exist is sent as null, together with the quality and timestamp
        // of its tag.
        value = prop ? tagValueToJson(*prop) : Json::Value(Json::nullValue);
    } else {
        value = tagValueToJson(sample->value);
    }
    // Script steps finish later, so their result goes through the outbox by way of
    // dispatchTagUpdate. Other chains are evaluated here and sent straight on the connection,
    // after the metadata.
    if (scripts_.load() && core::TransformEvaluator::hasScriptStep(sub.transforms))
        return dispatchTagUpdate(change, value, sub, record);
    auto evaluator = evaluator_.load();
    core::TransformEvaluator::TransformError error;
    const Json::Value result =
        core::TransformEvaluator::applySteps(value, sub.transforms, &error, evaluator->timeZone(), sub.limits);
    sendFrame(*record.connection, buildTagUpdateMessage(change, sub.id, result, error));
}

void WebSocketServer::handleUnsubscribe(WsClient& record, const Json::Value& message) {
    const Json::Value& id = message["id"];
    if (!id.isString()) return;
    // The id is passed to hub_ as well as to the tag subscriptions, since the message does not say
    // which kind it was; removeSubscription ignores an id it does not hold.
    hub_.unsubscribe(record.connection.get(), id.asString());
    removeSubscription(record, id.asString());
}

void WebSocketServer::handleUnsubscribeAll(WsClient& record) {
    // Must come before idsByPath is cleared, as the number of leases to release is read from it.
    releaseSubscriptionLeases(record);
    for (const auto& [path, ids] : record.idsByPath)
        for (const auto& id : ids) {
            removeSubscriber(path, record.connection.get(), id);
            // Ended before the drop below for the same reason as in removeSubscription: a script
            // result must not slip into the outbox after it was emptied.
            if (auto sub = record.subscriptions.find(id); sub != record.subscriptions.end()) endHold(sub->second);
            delivery_->drop(record.outbox, id);
        }
    hub_.removeConnection(record.connection.get());
    // Cleared only now, because the subscriber entries removed above pointed at these objects.
    record.subscriptions.clear();
    record.idsByPath.clear();
}

void WebSocketServer::postUpdateText(const WsClient& record, const std::string& key, std::string text) {
    delivery_->postText(record.outbox, key, std::move(text));
}

// Sends one update for one subscription by either of two routes: a chain with script steps is
// handed to evaluateFinal and posted from its callback, any other is evaluated here and posted at
// once.
void WebSocketServer::dispatchTagUpdate(const ChangeRecord& change, const Json::Value& value,
                                        const WsSubscription& sub, const WsClient& record) {
    auto evaluator = evaluator_.load();
    if (scripts_.load() && core::TransformEvaluator::hasScriptStep(sub.transforms)) {
        // Weak, so a long script does not keep the pool or a closed connection's outbox alive; if
        // either is gone, the result is discarded.
        std::weak_ptr<WsDeliveryPool> pool = delivery_;
        std::weak_ptr<WsDeliveryPool::Outbox> box = record.outbox;
        evaluator->evaluateFinal(
            value, sub.transforms,
            [pool, box, change, id = sub.id, hold = sub.hold](
                Json::Value result, std::optional<core::TransformEvaluator::TransformError> e) {
                auto p = pool.lock();
                auto b = box.lock();
                if (!p || !b) return;
                // Written before the lock is taken, so an unsubscribe waiting in endHold does not
                // wait for the formatting.
                std::string text = buildTagUpdateMessage(change, id, result, e);
                // The subscription may have ended while the script ran; its client was told so.
                std::lock_guard lock(hold->mutex);
                if (hold->held) p->postText(b, id, std::move(text));
            },
            scriptCallerOf(record));
        return;
    }
    core::TransformEvaluator::TransformError error;
    const Json::Value result = sub.transforms.empty()
                                   ? value
                                   : core::TransformEvaluator::applySteps(value, sub.transforms, &error,
                                                                          evaluator->timeZone(), sub.limits);
    postUpdateText(record, sub.id, buildTagUpdateMessage(change, sub.id, result, error));
}

// Runs on the notifier thread: no tag-manager or alarm-manager lock is held here.
// The message of a change is written once per distinct chain and shared by every
// subscription with that chain; only the id is joined on per connection, by the
// delivery workers.
void WebSocketServer::deliverTagChange(const core::TagChange& event) {
    // Fetched before the clients lock is taken, as in the other deliveries, and then used for the
    // whole loop.
    const std::uint64_t rights = refreshRights();
    // Held through the loop, since the entries point into records and subscriptions that could
    // otherwise be removed meanwhile.
    std::shared_lock lock(clientsLock_);
    auto it = subscribersByPath_.find(event.fullPath);
    if (it == subscribersByPath_.end()) return;
    const Json::Value converted = tagValueToJson(event.value);
    const ChangeRecord change{event.fullPath, static_cast<std::int32_t>(event.quality), event.timestamp};
    const bool scripts = scripts_.load() != nullptr;
    const auto evaluator = evaluator_.load();
    // Bounds the list searched for each subscriber. A 17th distinct chain is still evaluated and
    // delivered, just not remembered: ten subscriptions sharing it mean ten evaluations.
    constexpr std::size_t kSharedChains = 16;
    std::vector<std::pair<const WsSubscription*, std::shared_ptr<const std::string>>> tails;
    // Limits can change the outcome of a chain, so equal chains share a result only under equal
    // limits. Where the chain is empty the limits play no part and are not compared.
    auto sameLimits = [](const core::EvalLimits& a, const core::EvalLimits& b) {
        return a.textBytes == b.textBytes && a.operations == b.operations;
    };
    // Returns the message without its id for this subscription's chain, evaluating the chain if no
    // remembered one matches. The pointer is shared, so the workers can go on reading the text
    // after this method has returned.
    auto tailFor = [&](const WsSubscription& sub) {
        const Chain& chain = sub.transforms;
        for (const auto& [known, tail] : tails)
            if (sameChain(known->transforms, chain) && (chain.empty() || sameLimits(known->limits, sub.limits)))
                return tail;
        core::TransformEvaluator::TransformError error;
        const Json::Value result =
            chain.empty() ? converted
                          : core::TransformEvaluator::applySteps(converted, chain, &error, evaluator->timeZone(),
                                                                 sub.limits);
        auto tail = std::make_shared<const std::string>(buildTagUpdateTail(change, result, error));
        if (tails.size() < kSharedChains) tails.emplace_back(&sub, tail);
        return tail;
    };
    AnonymousReadCheck anonymous{[&] { return isTagPublicRead(event.fullPath); }};
    for (const Subscriber& entry : it->second) {
        const WsClient& record = *entry.record;
        const WsSubscription& sub = *entry.sub;
        // Skipped silently; ending the subscription and telling the client happen elsewhere.
        if (readsPublicOnly(record, rights) && !anonymous.open()) continue;
        if (!sub.member.empty()) {
            // The event carries the tag's value and not its properties, so the member is read anew
            // for each such subscriber.
            const auto prop = tags_ ? tags_->getTagProperty(event.fullPath, sub.member) : std::nullopt;
            dispatchTagUpdate(change, prop ? tagValueToJson(*prop) : Json::Value(Json::nullValue), sub, record);
        } else if (scripts && core::TransformEvaluator::hasScriptStep(sub.transforms)) {
            dispatchTagUpdate(change, converted, sub, record);
        } else {
            delivery_->postUpdate(record.outbox, sub.id, sub.idJson.empty() ? jsonStringText(sub.id) : sub.idJson,
                                  tailFor(sub), &wakeList_);
        }
    }
}

// Announces a property on two routes: subscriptions to that member get its value through their
// chain, and those to the whole tag get a metadata message holding just this property.
void WebSocketServer::refreshTag(const std::string& tagPath, const std::string& member) {
    if (!tags_) return;
    const auto prop = tags_->getTagProperty(tagPath, member);
    const Json::Value value = prop ? tagValueToJson(*prop) : Json::Value(Json::nullValue);
    // Quality and timestamp stay 0 if the tag cannot be read, and the member's value is still
    // sent.
    ChangeRecord change{tagPath, 0, 0};
    if (const auto sample = tags_->readTag(tagPath)) {
        change.quality = static_cast<std::int32_t>(sample->quality);
        change.timestamp = sample->timestamp;
    }
    auto evaluator = evaluator_.load();
    const std::uint64_t rights = refreshRights();
    std::shared_lock lock(clientsLock_);
    // Looked up as given, so the caller has to pass the normalised path that addSubscriber uses as
    // key.
    auto it = subscribersByPath_.find(tagPath);
    if (it == subscribersByPath_.end()) return;
    AnonymousReadCheck anonymous{[&] { return isTagPublicRead(tagPath); }};
    for (const Subscriber& entry : it->second) {
        const WsClient& record = *entry.record;
        const WsSubscription& sub = *entry.sub;
        if (readsPublicOnly(record, rights) && !anonymous.open()) continue;
        if (sub.member == member) {
            core::TransformEvaluator::TransformError error;
            const Json::Value result =
                core::TransformEvaluator::applySteps(value, sub.transforms, &error, evaluator->timeZone(), sub.limits);
            postUpdateText(record, sub.id, buildTagUpdateMessage(change, sub.id, result, error));
        } else if (sub.member.empty() && prop) {
            // Filtered by sign-in, so the result can be empty for one subscriber and not for the
            // next; an empty one is not sent.
            const auto members = metaProperties({{member, *prop}}, record.authenticated);
            if (!members.empty()) postUpdateText(record, {}, buildTagMetaMessage(sub.id, tagPath, members));
        }
    }
}

void WebSocketServer::onTagsReplaced(std::vector<std::string> tagPaths) {
    // Nothing is queued without a tag manager, which is why deliverTagsReplaced uses tags_
    // unchecked.
    if (tagPaths.empty() || !tags_) return;
    // After the tag changes already queued, so an older value never follows the new state.
    enqueue([this, paths = std::move(tagPaths)] { deliverTagsReplaced(paths); });
}

// Runs on the notifier thread. Each tag is looked at now, so a tag that came back in the
// meantime is sent as it is, not as gone.
void WebSocketServer::deliverTagsReplaced(const std::vector<std::string>& tagPaths) {
    const std::uint64_t rights = refreshRights();
    std::shared_lock lock(clientsLock_);
    for (const auto& raw : tagPaths) {
        // The paths come as the caller wrote them, while the index is keyed by normalised ones.
        const std::string path = core::normalizeTagPath(raw);
        auto it = subscribersByPath_.find(path);
        if (it == subscribersByPath_.end()) continue;
        const auto sample = tags_->readTag(path);
        if (!sample) {
            // A missing tag is reported as a null value of bad quality, stamped with the present
            // time because there is no sample to take one from. Transform chains are not run on
            // it.
            const ChangeRecord gone{path, static_cast<std::int32_t>(core::TagQuality::Bad), clock_()};
            const std::string tail = buildTagUpdateTail(gone, Json::Value(Json::nullValue), std::nullopt);
            for (const Subscriber& entry : it->second)
                postUpdateText(*entry.record, entry.sub->id, joinTagUpdate(jsonStringText(entry.sub->id), tail));
            // The subscription stays in place, so the client gets values again if the tag returns.
            continue;
        }
        const ChangeRecord change{path, static_cast<std::int32_t>(sample->quality), sample->timestamp};
        const Json::Value converted = tagValueToJson(sample->value);
        AnonymousReadCheck anonymous{[&] { return isTagPublicRead(path); }};
        for (const Subscriber& entry : it->second) {
            const WsClient& record = *entry.record;
            const WsSubscription& sub = *entry.sub;
            if (readsPublicOnly(record, rights) && !anonymous.open()) continue;
            // Metadata first, as on subscribing: a value still waiting would otherwise overtake it.
            delivery_->drop(record.outbox, sub.id);
            if (auto meta = tagMetaFrame(record, sub)) postUpdateText(record, {}, std::move(*meta));
            if (sub.member.empty()) {
                dispatchTagUpdate(change, converted, sub, record);
            } else {
                const auto prop = tags_->getTagProperty(path, sub.member);
                dispatchTagUpdate(change, prop ? tagValueToJson(*prop) : Json::Value(Json::nullValue), sub, record);
            }
        }
    }
}

// Builds the listing from a copy of the record with no lock held, subscribing the copy to the tags
// as it goes, and then carries those subscriptions over to the live record. Leases are taken in
// the first part, so each way out has to release those that did not become subscriptions.
void WebSocketServer::handleBrowse(const WsConnectionPtr& connection) {
    WsClient copy;
    {
        std::shared_lock lock(clientsLock_);
        auto it = clients_.find(connection.get());
        if (it == clients_.end()) return;
        if (!it->second.authenticated) return sendFrame(*connection, buildErrorMessage("browse requires authentication"));
        copy = it->second;
    }
    RuntimeAsked seen = identityOf(copy);
    // The role is asked with no lock, here and before the listing is applied.
    if (lacksRuntimeAccess(copy)) return sendFrame(*connection, buildErrorMessage("forbidden"));
    // Read once, so the listing and the later transfer work with the same cap.
    const std::int64_t cap = subscriptionCap();
    std::vector<std::string> added;
    std::unordered_map<std::string, core::TagSample> listed;
    std::size_t unsubscribed = 0;
    Json::Value response(Json::objectValue);
    response["type"] = "browseResponse";
    Json::Value list(Json::arrayValue);
    const auto all = tags_ ? tags_->listAllTags() : std::vector<std::pair<std::string, core::TagSample>>{};
    for (const auto& [path, sample] : all) {
        Json::Value data(Json::objectValue);
        data["path"] = path;
        data["value"] = tagValueToJson(sample.value);
        data["quality"] = std::string(qualityName(static_cast<std::int32_t>(sample.quality)));
        data["timestamp"] = static_cast<Json::Int64>(ticksToMs(sample.timestamp));
        Json::Value entry(Json::objectValue);
        entry["path"] = path;
        entry["data"] = std::move(data);
        list.append(std::move(entry));
        // Browsing subscribes under the path as id. A subscription the client already has under
        // that id is left alone, with its chain.
        if (copy.subscriptions.contains(path)) continue;
        // The per-client cap holds for browse too: past it, tags are listed without live updates.
        if (static_cast<std::int64_t>(copy.subscriptions.size()) >= cap) {
            ++unsubscribed;
            continue;
        }
        WsSubscription sub;
        sub.id = path;
        sub.idJson = jsonStringText(path);
        sub.path = path;
        copy.subscriptions.emplace(path, std::move(sub));
        copy.idsByPath[path].insert(path);
        added.push_back(path);
        // The sample as listed, kept to find out later whether the tag has moved since.
        listed.emplace(path, sample);
        acquireLease(path);
    }
    response["tags"] = std::move(list);
    std::string text = writeCompactJson(response);
    // For the exits where nothing was subscribed: a lapsed token, rights lost meanwhile, or a
    // connection that is gone. The transfer loop releases one by one instead, and no path may go
    // through both.
    auto releaseAdded = [this, &added] {
        for (const auto& path : added) releaseLease(path);
    };
    // The listing takes a while, and the rights may have ended meanwhile: they are checked
    // again before anything is sent or subscribed. A lapse in the short gap before the lock
    // leaves ordinary subscriptions, which the watchdog ends with the rest.
    if (endIfTokenLapsed(connection)) return releaseAdded();

    RuntimeAsked rights;
    // No path is named for the policy, since browsing requires sign-in and RuntimeAccess whether
    // or not a tag is public.
    const bool present = applyWithPolicyAsked(
        connection.get(), [&](const WsClient& record, std::vector<std::string>&) { seen = identityOf(record); },
        [&](WsClient& live, const core::StringSet&) {
            // Asked of the live record, not the copy: the user may have signed out or lost the
            // role while the listing was built.
            if (!live.authenticated || lacksRuntimeAccess(live, rights)) {
                releaseAdded();
                return sendFrame(*connection, buildErrorMessage(live.authenticated ? "forbidden"
                                                                                   : "browse requires authentication"));
            }
            // Under the lock, so no update of a new subscription goes out before the listing.
            sendFrame(*connection, std::move(text));
            spdlog::info("[WebSocketServer] User '{}' browsed {} tags", platform::sanitizedForLog(copy.user),
                         all.size());
            if (unsubscribed > 0)
                spdlog::warn("[WebSocketServer] Browse by '{}' reached the subscription cap ({}): {} tag(s) listed "
                             "without live updates.",
                             platform::sanitizedForLog(copy.user), cap, unsubscribed);
            for (const auto& path : added) {
                // The live record may have gained subscriptions since it was copied. A path now
                // taken as id, or one past the cap, is passed over and its lease given back,
                // although the listing has already been sent.
                if (live.subscriptions.contains(path) ||
                    static_cast<std::int64_t>(live.subscriptions.size()) >= cap) {
                    releaseLease(path);
                    continue;
                }
                // The pointer given to addSubscriber must be to the entry in the live record, as
                // the copy ends with this method.
                const auto entry = live.subscriptions.emplace(path, copy.subscriptions.at(path)).first;
                live.idsByPath[path].insert(path);
                addSubscriber(path, live, entry->second);
                // A change between the listing and this subscription reached nobody: send the value again if it moved.
                const auto& was = listed.at(path);
                const auto now = tags_ ? tags_->readTag(path) : std::nullopt;
                // Any difference in timestamp, quality or value counts. An unchanged tag is not
                // sent twice, since the client has it from the listing.
                if (now &&
                    (now->timestamp != was.timestamp || now->quality != was.quality || !(now->value == was.value)))
                    sendFirstValue(live, entry->second);
            }
        },
        [&] { rights = askRights(seen); });
    // The connection left the table before the apply step, which therefore never ran and released
    // nothing itself.
    if (!present) releaseAdded();
}

}  // namespace ostrel::api
