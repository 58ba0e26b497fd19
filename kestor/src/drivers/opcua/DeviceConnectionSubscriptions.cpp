/*
 * Keeps the server's OPC UA subscription in step with the tags bound to this device and carries
 * each data change into the tag manager. Bindings are copied from the registry into a snapshot;
 * applyConfiguredSubscriptions compares them with the subscription records, and monitored items
 * are then created asynchronously, with replies coming back through static callbacks. A change
 * passes from onDataChange to ingest when its binding is current, and is held otherwise. The
 * records are shared under several mutexes, copied out before network or tag manager work where
 * possible. A lost subscription clears the server ids but keeps the records, so a new one can be
 * filled from them.
 */
#include <algorithm>
#include <format>

#include <open62541/client_subscriptions.h>
#include <spdlog/spdlog.h>

#include "core/DeviceTagRegistry.h"
#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "drivers/opcua/DeviceConnection.h"
#include "drivers/opcua/DeviceConnectionRecords.h"
#include "opcua/BrowsePath.h"
#include "opcua/UaClient.h"
#include "platform/LogText.h"

namespace ostrel::drivers {

// The library's C callbacks, turned back into calls on the connection.
struct DeviceConnectionCallbacks {
    // Travels as userdata with one monitored-item create request. It remembers which server
    // subscription the item was asked for, because that subscription may be gone or replaced when
    // the reply arrives.
    struct ItemRequest {
        DeviceConnection* self;
        std::uint64_t id;
        std::uint32_t subscriptionId;
    };

    // The item context is the record id packed into a pointer, not an address, so a notification
    // for a record already removed just finds nothing in the map. The subscription context is the
    // connection itself, handed over in recreateSubscription.
    static void dataChange(UA_Client*, UA_UInt32 subId, void* subContext, UA_UInt32 monId, void* monContext,
                           UA_DataValue* value) {
        auto* self = static_cast<DeviceConnection*>(subContext);
        if (!self || !value) return;
        // The caller is C code, which an exception must not unwind through, so it ends here as a
        // log line.
        try {
            self->onDataChange(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(monContext)), subId, monId,
                               *value);
        } catch (const std::exception& e) {
            spdlog::error("[DeviceConnection] Device '{}': data change handling threw: {}", self->name_,
                          platform::sanitizedForLog(e.what()));
        }
    }

    static void subscriptionDeleted(UA_Client*, UA_UInt32 subId, void* subContext) {
        if (auto* self = static_cast<DeviceConnection*>(subContext)) self->onSubscriptionDeleted(subId);
    }

    static void subscriptionCreated(UA_Client*, void* userdata, UA_UInt32, void* response) {
        auto* self = static_cast<DeviceConnection*>(userdata);
        auto* r = static_cast<UA_CreateSubscriptionResponse*>(response);
        if (!self) return;
        // A missing response is turned into a bad status with subscription id 0, so
        // onSubscriptionCreated has a single failure path to handle.
        const UA_StatusCode status = r ? r->responseHeader.serviceResult : UA_STATUSCODE_BADUNEXPECTEDERROR;
        self->onSubscriptionCreated(status, r ? r->subscriptionId : 0);
    }

    static void itemsCreated(UA_Client*, void* userdata, UA_UInt32, void* response) {
        // Takes ownership back from the raw pointer released in createMonitoredItem, so the
        // request is freed on each way out, a throw included.
        std::unique_ptr<ItemRequest> request(static_cast<ItemRequest*>(userdata));
        auto* r = static_cast<UA_CreateMonitoredItemsResponse*>(response);
        UA_StatusCode status = r ? r->responseHeader.serviceResult : UA_STATUSCODE_BADUNEXPECTEDERROR;
        std::uint32_t monId = 0;
        // A null response has already given a bad status, so r can be dereferenced inside this
        // branch. One item was requested, so a reply with any other number of results is treated
        // as an error instead of reading past the array.
        if (!opcua::isBad(status)) {
            if (r->resultsSize != 1) status = UA_STATUSCODE_BADUNEXPECTEDERROR;
            else {
                status = r->results[0].statusCode;
                monId = r->results[0].monitoredItemId;
            }
        }
        request->self->onItemCreated(request->id, request->subscriptionId, status, monId);
    }

    static void itemDeleted(UA_Client*, void* userdata, UA_UInt32, void* response) {
        auto* self = static_cast<DeviceConnection*>(userdata);
        auto* r = static_cast<UA_DeleteMonitoredItemsResponse*>(response);
        (void)self;
        (void)r;
    }
};

namespace {

// Asks the server to drop one item without waiting for the answer. The request borrows the address
// of the by-value parameter, so it must not be cleared with the library's clear function, which
// would try to free stack memory.
void deleteItem(opcua::UaClient& client, std::uint32_t subscriptionId, std::uint32_t monitoredItemId) {
    UA_DeleteMonitoredItemsRequest request;
    UA_DeleteMonitoredItemsRequest_init(&request);
    request.subscriptionId = subscriptionId;
    request.monitoredItemIds = &monitoredItemId;
    request.monitoredItemIdsSize = 1;
    UA_Client_MonitoredItems_delete_async(client.raw(), request, &DeviceConnectionCallbacks::itemDeleted, nullptr,
                                          nullptr);
}

// Splits a leading provider in brackets from the rest: "[Plant]Line/Speed" has its bracket at
// index 6 and gives {"Plant", "Line/Speed"}. A path without brackets, or with an opening bracket
// that is not closed, is returned whole under "DEFAULT".
std::pair<std::string, std::string> splitTagPath(const std::string& tagPath) {
    if (tagPath.size() > 1 && tagPath.front() == '[') {
        const auto close = tagPath.find(']');
        if (close != std::string::npos) return {tagPath.substr(1, close - 1), tagPath.substr(close + 1)};
    }
    return {"DEFAULT", tagPath};
}

}  // namespace

// Tag paths are normalized here because the snapshot, the subscription records and the rate
// listener all compare them as plain strings. Without a registry the list is empty.
std::vector<core::DeviceTagBinding> DeviceConnection::boundTags() const {
    auto* registry = tagRegistry_.load();
    if (!registry) return {};
    auto bindings = registry->bindingsForDevice(name_);
    for (auto& b : bindings) b.tagPath = core::DeviceTagRegistry::normalizePath(b.tagPath);
    return bindings;
}

// Locks are taken in the order refresh, held, bindings. The refresh lock spans both the registry
// read and the swap, so when two refreshes overlap, an older reading cannot overwrite a newer one.
void DeviceConnection::refreshBindingSnapshot() {
    std::lock_guard refresh(records_->refreshMutex);
    std::map<std::string, std::string> next;
    // try_emplace keeps the first address when the registry lists the same tag twice for this
    // device.
    for (const auto& b : boundTags()) next.try_emplace(b.tagPath, b.address);
    // Writers of the snapshot hold both mutexes, so a reader is protected by holding either one.
    // Holding heldMutex also means a binding cannot change between a caller's check and the tag
    // update that follows it.
    std::lock_guard held(records_->heldMutex);
    std::lock_guard bindings(records_->bindingsMutex);
    records_->boundAddresses.swap(next);
}

// Takes no lock itself: the caller must hold heldMutex, and keep it for as long as it acts on the
// answer. The address is compared as well, so a tag moved to another node of the same device does
// not count as current.
bool DeviceConnection::isCurrentBinding(const std::string& tagPath, const std::string& address) const {
    auto it = records_->boundAddresses.find(tagPath);
    return it != records_->boundAddresses.end() && it->second == address;
}

// Replaces the registry and moves the listener along with it. The listener captures this
// connection, so the old registration is removed before a new one is made; passing null leaves the
// connection without one.
void DeviceConnection::setTagRegistry(core::DeviceTagRegistry* registry) {
    auto* previous = tagRegistry_.exchange(registry);
    if (previous && registryListenerId_ != 0) {
        previous->removeListener(registryListenerId_);
        registryListenerId_ = 0;
    }
    if (!registry) return;
    // The listener refreshes the snapshot at once, so old readings stop being published
    // immediately, but raises a flag for the slower resubscribing instead of doing network work on
    // the registry's calling thread.
    registryListenerId_ = registry->addListener([this](const std::string& device) {
        if (device != name_) return;
        refreshBindingSnapshot();
        ingressPending_ = true;
    });
    // Runs after the listener is in place, so a binding changed in between is caught by one or the
    // other.
    refreshBindingSnapshot();
    ingressPending_ = true;
}

void DeviceConnection::setTagGroupManager(core::TagGroupManager* manager) {
    tagGroupManager_ = manager;
    if (!manager) return;
    // Rates are announced with the group manager's spelling of the path, so it is normalized
    // before it is matched against the records.
    rateListenerId_ = manager->addRateListener([this](const std::string& tagPath, long rateMs) {
        onTagRateChanged(core::DeviceTagRegistry::normalizePath(tagPath), rateMs);
    });
}

// Brings the records in line with the bindings: first removes what is no longer wanted, then adds
// what is missing, then releases held readings. Running it again with unchanged bindings adds and
// removes nothing, while a tag whose node was not found has no record and is tried again.
void DeviceConnection::applyConfiguredSubscriptions() {
    if (!tagRegistry_.load()) {
        spdlog::info("[DeviceConnection] Device '{}': no tag registry wired — no ingress.",
                     platform::sanitizedForLog(name_));
        return;
    }
    const auto bindings = boundTags();
    std::map<std::string, std::string> wanted;
    for (const auto& b : bindings) wanted.try_emplace(b.tagPath, b.address);
    // Ids are collected first because unsubscribe takes the same mutex and erases from the map
    // being walked.
    std::vector<std::uint64_t> removal;
    {
        std::lock_guard lock(records_->subscriptionMutex);
        for (const auto& [id, r] : records_->subscriptions) {
            auto it = wanted.find(r.tagPath);
            // A changed address counts as removal too: a tag moved from node A to node B loses its
            // record for A here and gets a new one for B below.
            if (it == wanted.end() || it->second != r.address) removal.push_back(id);
        }
    }
    for (auto id : removal) unsubscribe(id);
    int added = 0, failed = 0;
    for (const auto& b : bindings) {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(records_->subscriptionMutex);
            const bool exists = std::any_of(records_->subscriptions.begin(), records_->subscriptions.end(),
                                            [&](const auto& kv) {
                                                return kv.second.tagPath == b.tagPath && kv.second.address == b.address;
                                            });
            if (exists) continue;
            // The id is reserved under the lock but used after it is released, since subscribe
            // makes network calls and locks the mutex again. An id whose subscribe fails is simply
            // skipped.
            id = records_->nextSubscriptionId++;
        }
        const auto [provider, path] = splitTagPath(b.tagPath);
        if (subscribe(id, provider, path, b.address, b.tagPath)) ++added;
        else ++failed;
    }
    // Comes after the new records exist, because a held reading is released by comparing its
    // address with the record of the same id.
    publishHeldNotifications();
    if (added || !removal.empty() || failed)
        spdlog::info(
            "[DeviceConnection] Device '{}': wired {} new subscription(s), removed {} no longer bound here, {} "
            "failed ({} tag(s) bound).",
            platform::sanitizedForLog(name_), added, removal.size(), failed, bindings.size());
    else if (bindings.empty())
        spdlog::info("[DeviceConnection] Device '{}': no tags bound to it — no ingress wired.",
                     platform::sanitizedForLog(name_));
}

// Returns false only when the node cannot be resolved, and leaves no record then. True means the
// record exists, not that the server has accepted the item: that answer comes later in
// onItemCreated.
bool DeviceConnection::subscribe(std::uint64_t id, const std::string& provider, const std::string& path,
                                 const std::string& address, const std::string& tagPath) {
    const auto root = UA_NODEID_NUMERIC(0, UA_NS0ID_ROOTFOLDER);
    // The browse path is resolved before any lock is taken, so a slow server does not block the
    // threads that need the subscription records.
    auto nodeId = opcua::resolveBrowsePath(*client_, root, address);
    if (!nodeId) {
        spdlog::warn("[DeviceConnection] Device '{}': cannot subscribe — OPC-UA node '{}' (tag '{}') not found.",
                     platform::sanitizedForLog(name_), address, platform::sanitizedForLog(tagPath));
        return false;
    }
    {
        std::lock_guard lock(records_->subscriptionMutex);
        TagSubscription r;
        r.id = id;
        r.provider = provider;
        r.path = path;
        r.tagPath = tagPath;
        r.nodeId = std::move(*nodeId);
        r.address = address;
        records_->subscriptions.emplace(id, std::move(r));
    }
    {
        // Its first reading is committed even when it equals the value the tag held.
        std::lock_guard lock(records_->badMutex);
        records_->recovering.insert(tagPath);
    }
    // The record must be in the map before this call, which looks it up by id. With no server
    // subscription yet it does nothing, and onSubscriptionCreated registers the item later from
    // the same record.
    createMonitoredItem(id);
    registerWriteForwarding(id, tagPath);
    return true;
}

// Sends the create request for one record and returns without waiting. It quietly does nothing if
// the record is gone or there is no server subscription.
void DeviceConnection::createMonitoredItem(std::uint64_t id) {
    opcua::NodeId nodeId;
    std::uint32_t subscriptionId = 0;
    double samplingMs = 0;
    {
        std::lock_guard lock(records_->subscriptionMutex);
        auto it = records_->subscriptions.find(id);
        if (!records_->serverSubscriptionId || it == records_->subscriptions.end()) return;
        auto& r = it->second;
        nodeId = r.nodeId;
        subscriptionId = *records_->serverSubscriptionId;
        // The rate is looked up once and stored, so a later subscription reuses it. A tag with a
        // group rate of 250 samples at 250 ms; one with no positive rate falls back to the
        // publishing interval, which is not stored, so the group is asked again next time.
        if (r.samplingMs < 1)
            if (auto* groups = tagGroupManager_.load())
                if (auto rate = groups->scanRateFor(r.tagPath); rate > 0) r.samplingMs = rate;
        samplingMs = r.samplingMs >= 1 ? r.samplingMs : publishingIntervalMs_.load();
    }
    // The item borrows the identifier held by the local nodeId, a copy made under the lock, which
    // therefore has to stay alive until the request has been sent.
    UA_MonitoredItemCreateRequest item = UA_MonitoredItemCreateRequest_default(*nodeId);
    item.requestedParameters.samplingInterval = samplingMs;
    // With a queue of one and the oldest value discarded, the server keeps just the newest sample
    // between two publishes.
    item.requestedParameters.queueSize = 1;
    item.requestedParameters.discardOldest = true;
    UA_CreateMonitoredItemsRequest request;
    UA_CreateMonitoredItemsRequest_init(&request);
    request.subscriptionId = subscriptionId;
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
    request.itemsToCreate = &item;
    request.itemsToCreateSize = 1;
    void* context = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id));
    UA_Client_DataChangeNotificationCallback callback = &DeviceConnectionCallbacks::dataChange;
    UA_Client_DeleteMonitoredItemCallback deleteCallback = nullptr;
    // Ownership passes to itemsCreated once the request is under way; if sending fails at once, it
    // is deleted below instead.
    auto* pending = new DeviceConnectionCallbacks::ItemRequest{this, id, subscriptionId};
    const UA_StatusCode status = UA_Client_MonitoredItems_createDataChanges_async(
        client_->raw(), request, &context, &callback, &deleteCallback, &DeviceConnectionCallbacks::itemsCreated,
        pending, nullptr);
    if (opcua::isBad(status)) {
        delete pending;
        spdlog::warn("[DeviceConnection] Device '{}': monitored-item create for id {} failed ({}).",
                     platform::sanitizedForLog(name_), id, opcua::statusName(status));
    }
}

// Completes a record with the item id the server assigned. The record may have been unsubscribed,
// or the server subscription lost, while the request was in flight.
void DeviceConnection::onItemCreated(std::uint64_t id, std::uint32_t subscriptionId, UA_StatusCode status,
                                     std::uint32_t monitoredItemId) {
    if (!opcua::isGood(status)) {
        spdlog::warn("[DeviceConnection] Device '{}': monitored-item create for id {} failed ({}).",
                     platform::sanitizedForLog(name_), id, opcua::statusName(status));
        return;
    }
    bool kept = false;
    {
        std::lock_guard lock(records_->subscriptionMutex);
        auto it = records_->subscriptions.find(id);
        // An empty optional compares unequal to the id, so a reply arriving after the subscription
        // was lost is rejected as well.
        if (it != records_->subscriptions.end() && records_->serverSubscriptionId == subscriptionId) {
            it->second.monitoredItemId = monitoredItemId;
            kept = true;
        }
    }
    if (kept) spdlog::debug("[DeviceConnection] MonitoredItem created (id={}, mon={}).", id, monitoredItemId);
    else deleteItem(*client_, subscriptionId, monitoredItemId);
}

// Starts over with a new server subscription. Item ids belong to the old one, so they are cleared,
// while the records with their node ids, rates and write forwarding stay and are registered again
// once the reply comes.
void DeviceConnection::recreateSubscription() {
    {
        std::lock_guard lock(records_->subscriptionMutex);
        records_->serverSubscriptionId.reset();
        for (auto& [_, r] : records_->subscriptions) r.monitoredItemId.reset();
    }
    {
        std::lock_guard lock(records_->heldMutex);
        // Readings held from the earlier subscription would be stale by the time a binding
        // matched; a new item brings its own first value.
        records_->held.clear();
    }
    UA_CreateSubscriptionRequest request = UA_CreateSubscriptionRequest_default();
    request.requestedPublishingInterval = publishingIntervalMs_.load();
    const UA_StatusCode status = UA_Client_Subscriptions_create_async(
        client_->raw(), request, this, nullptr, &DeviceConnectionCallbacks::subscriptionDeleted,
        &DeviceConnectionCallbacks::subscriptionCreated, this, nullptr);
    // When the request cannot even be sent there will be no callback, so the failure is passed on
    // directly and gets the same log line and retry.
    if (opcua::isBad(status)) onSubscriptionCreated(status, 0);
}

// Sets the time of the next attempt, then doubles the wait for the one after. Starting from 1000
// ms the waits are 1000, 2000, 4000, 8000, 16000 and then 30000, where the cap replaces 32000.
void DeviceConnection::scheduleSubscriptionRetry() {
    auto& backoff = records_->subscriptionBackoffMs;
    records_->subscriptionRetryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(backoff);
    backoff = std::min(backoff * 2, 30000);
}

// Handles both outcomes of a create. A retry is planned only while the session is active; success
// resets the wait to one second and registers the records with the new subscription.
void DeviceConnection::onSubscriptionCreated(UA_StatusCode status, std::uint32_t subscriptionId) {
    if (!opcua::isGood(status)) {
        spdlog::error("[DeviceConnection] Device '{}': failed to create OPC-UA subscription ({}).",
                      platform::sanitizedForLog(name_), opcua::statusName(status));
        if (sessionActive_) scheduleSubscriptionRetry();
        return;
    }
    records_->subscriptionBackoffMs = 1000;
    // The records are copied out so that subscriptionMutex is released before heldMutex is taken,
    // and because unsubscribe and createMonitoredItem lock it again themselves.
    std::vector<std::pair<std::uint64_t, std::pair<std::string, std::string>>> snapshot;
    {
        std::lock_guard lock(records_->subscriptionMutex);
        records_->serverSubscriptionId = subscriptionId;
        for (const auto& [id, r] : records_->subscriptions) snapshot.push_back({id, {r.tagPath, r.address}});
    }
    std::vector<std::uint64_t> kept, dropped;
    {
        std::lock_guard lock(records_->heldMutex);
        for (const auto& [id, binding] : snapshot)
            (isCurrentBinding(binding.first, binding.second) ? kept : dropped).push_back(id);
    }
    // Records whose binding changed while there was no subscription are removed before
    // registration, so no item is created just to be deleted. They have no item id at this point,
    // so nothing is sent to the server for them.
    for (auto id : dropped) unsubscribe(id);
    spdlog::info("[DeviceConnection] Device '{}': OPC-UA subscription {} created; registering {} monitored item(s), "
                 "removed {} no longer bound here.",
                 platform::sanitizedForLog(name_), subscriptionId, kept.size(), dropped.size());
    for (auto id : kept) createMonitoredItem(id);
}

// Reacts to the loss of the current subscription. A late notice about a previous one fails the id
// comparison and changes nothing, so it cannot wipe the state of its successor.
void DeviceConnection::onSubscriptionDeleted(std::uint32_t subscriptionId) {
    {
        std::lock_guard lock(records_->subscriptionMutex);
        if (!records_->serverSubscriptionId || *records_->serverSubscriptionId != subscriptionId) return;
        records_->serverSubscriptionId.reset();
        for (auto& [_, r] : records_->subscriptions) r.monitoredItemId.reset();
    }
    spdlog::warn("[DeviceConnection] Device '{}': OPC-UA subscription {} deleted by server.",
                 platform::sanitizedForLog(name_), subscriptionId);
    {
        std::lock_guard lock(records_->heldMutex);
        records_->held.clear();
    }
    // Without a subscription no tag of this device would ever update again in this session.
    if (sessionActive_) scheduleSubscriptionRetry();
}

// Removes one record and everything hanging from it: the held reading, the write forwarding and
// the item on the server. The ids are copied and the record erased first, so later notifications
// find no record and the remaining calls run without the lock.
void DeviceConnection::unsubscribe(std::uint64_t id) {
    std::optional<std::uint32_t> monitoredItemId, serverSubscriptionId;
    std::optional<std::uint64_t> forwardingId;
    {
        std::lock_guard lock(records_->subscriptionMutex);
        auto it = records_->subscriptions.find(id);
        if (it == records_->subscriptions.end()) {
            spdlog::warn("[DeviceConnection] unsubscribe: unknown id {}", id);
            return;
        }
        monitoredItemId = it->second.monitoredItemId;
        forwardingId = it->second.writeForwardingId;
        serverSubscriptionId = records_->serverSubscriptionId;
        records_->subscriptions.erase(it);
    }
    {
        std::lock_guard lock(records_->heldMutex);
        records_->held.erase(id);
    }
    if (forwardingId) {
        std::shared_ptr<core::TagManager> tagManager;
        {
            std::lock_guard lock(tagManagerMutex_);
            tagManager = tagManager_.lock();
        }
        if (tagManager) tagManager->unsubscribe(*forwardingId);
    }
    // If the item's create is still in flight there is no id to delete yet; onItemCreated then
    // finds the record missing and deletes the item itself.
    if (monitoredItemId && serverSubscriptionId) deleteItem(*client_, *serverSubscriptionId, *monitoredItemId);
}

// Turns a notification into a tag change and either ingests or holds it. The record's fields are
// copied under the lock, so a removal during conversion does no harm; an unknown id is ignored.
void DeviceConnection::onDataChange(std::uint64_t id, std::uint32_t subscriptionId, std::uint32_t monitoredItemId,
                                    const UA_DataValue& value) {
    // Checked first because the arguments would otherwise be formatted on each notification, even
    // with debug logging off.
    if (spdlog::should_log(spdlog::level::debug))
        spdlog::debug("[DeviceConnection] Data change sub={} mon={} value={} status={}", subscriptionId,
                      monitoredItemId, platform::sanitizedForLog(opcua::printedShort(value.value, 200), 200),
                      opcua::statusName(value.hasStatus ? value.status : UA_STATUSCODE_GOOD));
    std::string tagPath, address, provider, path;
    {
        std::lock_guard lock(records_->subscriptionMutex);
        auto it = records_->subscriptions.find(id);
        if (it == records_->subscriptions.end()) return;
        tagPath = it->second.tagPath;
        address = it->second.address;
        provider = it->second.provider;
        path = it->second.path;
    }
    const auto result = opcua::convertDataValue(value);
    if (result.converted) {
        // The atomic count lets the usual case, with no unconvertible tags, skip the mutex on each
        // reading.
        if (records_->unconvertibleCount.load() != 0) {
            std::lock_guard lock(records_->unconvertibleMutex);
            records_->unconvertibleTags.erase(tagPath);
            records_->unconvertibleCount = records_->unconvertibleTags.size();
        }
    } else if (result.unconvertible) {
        bool fresh = false;
        {
            std::lock_guard lock(records_->unconvertibleMutex);
            // The second member is true only when the path was not in the set yet, which limits
            // the warning to the first of a run of unconvertible values.
            fresh = records_->unconvertibleTags.insert(tagPath).second;
            records_->unconvertibleCount = records_->unconvertibleTags.size();
        }
        if (fresh)
            spdlog::warn(
                "[DeviceConnection] Device '{}': data change for '{}' carried an unconvertible OPC-UA value ({}) "
                "— publishing Bad quality. Logged once until the node converts again.",
                platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath),
                value.hasValue ? opcua::describeVariant(value.value) : std::string("empty"));
    }
    core::TagChange event;
    event.fullPath = tagPath;
    event.provider = provider;
    event.path = path;
    event.value = result.value;
    event.quality = result.quality;
    // Readings are stamped with this machine's time on arrival, not with the source or server time
    // of the notification.
    event.timestamp = core::nowTicks();
    bool heldBack = false;
    {
        std::lock_guard lock(records_->heldMutex);
        if (isCurrentBinding(tagPath, address)) {
            // Drops an older held reading of the same item, which would otherwise be published
            // after this newer one.
            records_->held.erase(id);
            ingest(event);
        } else {
            // One reading is kept per record id and a later one replaces it, so at most the newest
            // value waits for the binding to match.
            records_->held[id] = HeldNotification{tagPath, address, std::move(event)};
            heldBack = true;
        }
    }
    if (heldBack)
        spdlog::debug("[DeviceConnection] Device '{}': holding a data-change notification for '{}' from '{}' — not its "
                      "current binding here.",
                      platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath), address);
}

// Goes through the held readings after a binding change. Each is dropped if its record is gone or
// has another address, published if its binding is now current, or left waiting.
void DeviceConnection::publishHeldNotifications() {
    std::unordered_map<std::uint64_t, std::string> addresses;
    {
        std::lock_guard lock(records_->subscriptionMutex);
        for (const auto& [id, r] : records_->subscriptions) addresses.emplace(id, r.address);
    }
    int published = 0;
    {
        std::lock_guard lock(records_->heldMutex);
        for (auto it = records_->held.begin(); it != records_->held.end();) {
            auto a = addresses.find(it->first);
            if (a == addresses.end() || a->second != it->second.address) {
                it = records_->held.erase(it);
            } else if (isCurrentBinding(it->second.tagPath, it->second.address)) {
                ingest(it->second.event);
                it = records_->held.erase(it);
                ++published;
            } else {
                ++it;
            }
        }
    }
    if (published)
        spdlog::debug("[DeviceConnection] Device '{}': published {} notification(s) held across a binding change.",
                      platform::sanitizedForLog(name_), published);
}

// The last step of a reading into the tag manager. It runs with heldMutex held by its callers, so
// the binding they checked stays valid until the value is in. A missing tag manager means the
// reading is dropped.
void DeviceConnection::ingest(const core::TagChange& event) {
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    if (!tagManager) return;
    try {
        if (event.quality == core::TagQuality::Bad) {
            // Bad readings change the quality only: the tag keeps its last value, and its
            // history never records a made-up false.
            bool fresh = false;
            {
                std::lock_guard lock(records_->badMutex);
                fresh = records_->badTags.insert(event.fullPath).second;
                records_->recovering.insert(event.fullPath);
            }
            // Repeated bad readings reach the tag manager once per bad spell, since badTags still
            // contains the path until a good or uncertain reading erases it.
            if (fresh) tagManager->setQuality(event.fullPath, core::TagQuality::Bad);
            return;
        }
        bool recovering = false;
        {
            std::lock_guard lock(records_->badMutex);
            records_->badTags.erase(event.fullPath);
            // True for the first usable reading after subscribing or after a bad spell. With
            // readings 5, Bad, 5 the second 5 goes through updateFromSource, which also clears the
            // Bad quality although the value is unchanged; a further 5 takes the ordinary
            // ingestReading path.
            recovering = records_->recovering.erase(event.fullPath) > 0;
        }
        const core::TagSample sample{event.value, event.quality, event.timestamp};
        if (recovering) tagManager->updateFromSource(event.fullPath, sample);
        else tagManager->ingestReading(event.fullPath, sample);
    } catch (const std::exception& e) {
        spdlog::error("[DeviceConnection] Device '{}': ingestTag('{}') threw: {}", platform::sanitizedForLog(name_),
                      platform::sanitizedForLog(event.fullPath), platform::sanitizedForLog(e.what()));
    }
}

// Marks each bound tag Bad, whether or not it has a subscription record. The paths are copied so
// that bindingsMutex is not held during calls into the tag manager.
void DeviceConnection::markTagsBad() {
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    if (!tagManager) return;
    std::vector<std::string> paths;
    {
        std::lock_guard lock(records_->bindingsMutex);
        for (const auto& [path, _] : records_->boundAddresses) paths.push_back(path);
    }
    for (const auto& path : paths) {
        {
            std::lock_guard lock(records_->badMutex);
            // Recorded before the quality is set, so following bad readings are not reported again
            // and the next good one is treated as a recovery.
            records_->badTags.insert(path);
            records_->recovering.insert(path);
        }
        // Caught per tag, so one failure does not leave the remaining tags looking good.
        try {
            tagManager->setQuality(path, core::TagQuality::Bad);
        } catch (const std::exception& e) {
            spdlog::error("[DeviceConnection] Device '{}': setQuality('{}') threw: {}",
                          platform::sanitizedForLog(name_), platform::sanitizedForLog(path),
                          platform::sanitizedForLog(e.what()));
        }
    }
}

// Reports as read the tags whose item the server has confirmed. An unchanged value sends no
// notification, so a quiet tag would otherwise look as if nobody was reading it.
void DeviceConnection::noteLiveReads() {
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    if (!tagManager) return;
    std::vector<std::string> live;
    {
        std::lock_guard lock(records_->subscriptionMutex);
        if (!records_->serverSubscriptionId) return;
        for (const auto& [_, r] : records_->subscriptions)
            if (r.monitoredItemId) live.push_back(r.tagPath);
    }
    for (const auto& path : live) tagManager->noteTagRead(path);
}

// Stores a tag's new rate and, if its item exists, changes the item on the server. A rate of zero
// or less is ignored, and an equal rate ends early without a request.
void DeviceConnection::onTagRateChanged(const std::string& tagPath, long rateMs) {
    if (rateMs <= 0) return;
    // Clamped before the cast, because where long is 64 bits a larger value would not fit the
    // 32-bit rate.
    const auto rate = static_cast<std::int32_t>(std::min<long>(rateMs, 2147483647L));
    std::uint64_t id = 0;
    std::optional<std::uint32_t> monitoredItemId, subscriptionId;
    {
        std::lock_guard lock(records_->subscriptionMutex);
        auto it = std::find_if(records_->subscriptions.begin(), records_->subscriptions.end(),
                               [&](const auto& kv) { return kv.second.tagPath == tagPath; });
        if (it == records_->subscriptions.end() || it->second.samplingMs == rate) return;
        it->second.samplingMs = rate;
        id = it->first;
        monitoredItemId = it->second.monitoredItemId;
        subscriptionId = records_->serverSubscriptionId;
    }
    const auto interval = publishingIntervalMs_.load();
    // For example, a 100 ms rate under a 500 ms publishing interval is still requested, but with a
    // queue of one only the last sample of each interval arrives.
    if (rate < interval)
        spdlog::warn("[DeviceConnection] Device '{}': tag '{}' wants {} ms but the subscription publishes every {} ms — "
                     "updates cannot arrive faster than the publishing interval.",
                     platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath), rate, interval);
    // With no item to change, the stored rate is enough: createMonitoredItem reads it when the
    // item is created.
    if (!monitoredItemId || !subscriptionId) return;
    // The modify call waits for the server's answer, so it is moved to the I/O thread. The ids are
    // captured by value, since the record may change or vanish before the task runs.
    postToIoThread([this, id, sub = *subscriptionId, mon = *monitoredItemId, rate, tagPath] {
        UA_MonitoredItemModifyRequest item;
        UA_MonitoredItemModifyRequest_init(&item);
        item.monitoredItemId = mon;
        item.requestedParameters.samplingInterval = rate;
        item.requestedParameters.queueSize = 1;
        item.requestedParameters.discardOldest = true;
        UA_ModifyMonitoredItemsRequest request;
        UA_ModifyMonitoredItemsRequest_init(&request);
        request.subscriptionId = sub;
        request.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
        request.itemsToModify = &item;
        request.itemsToModifySize = 1;
        UA_ModifyMonitoredItemsResponse raw = UA_Client_MonitoredItems_modify(client_->raw(), request);
        // Adopting the raw response gives it an owner that frees its result array when the task
        // ends.
        auto response = opcua::Owned<UA_ModifyMonitoredItemsResponse, UA_TYPES_MODIFYMONITOREDITEMSRESPONSE>::adopt(raw);
        UA_StatusCode status = response->responseHeader.serviceResult;
        double revised = rate;
        if (!opcua::isBad(status)) {
            if (response->resultsSize != 1) status = UA_STATUSCODE_BADUNEXPECTEDERROR;
            else {
                status = response->results[0].statusCode;
                // The server may settle on another interval than the one requested, so the log
                // shows what it actually granted.
                revised = response->results[0].revisedSamplingInterval;
            }
        }
        if (opcua::isBad(status))
            spdlog::warn("[DeviceConnection] Device '{}': could not retune '{}' to {} ms ({}).",
                         platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath), rate,
                         opcua::statusName(status));
        else
            spdlog::debug("[DeviceConnection] Device '{}': tag '{}' (item {}) now samples at {} ms.",
                          platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath), id, revised);
    });
}

}  // namespace ostrel::drivers
