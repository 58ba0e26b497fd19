/*
 * Carries tag changes made in the gateway out to the device, and lists the device's nodes for
 * browsing. forwardWrite filters and numbers a change and queues it for the I/O thread;
 * forwardWriteNow decides there whether it may still be sent and converts the value;
 * writeThenMaybeReadBack writes it and can read the node again. A change that was accepted but not
 * delivered normally leaves the tag Uncertain. The write numbers let one unanswered request cancel
 * the writes queued behind it without affecting later ones.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <format>

#include <spdlog/spdlog.h>

#include "core/TagGroupManager.h"
#include "core/TagManager.h"
#include "drivers/opcua/DeviceConnection.h"
#include "drivers/opcua/DeviceConnectionRecords.h"
#include "opcua/BrowsePath.h"
#include "opcua/UaClient.h"
#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

// As long as a writer once waited for the I/O thread to take its write: a write that waited
// longer is not sent.
constexpr auto kWriteStaleAfter = std::chrono::seconds(5);
// What is queued when the connection stops is sent for this long at most.
constexpr auto kStopSendFor = std::chrono::seconds(30);

}  // namespace

bool applyingSafeStatesOnThisThread();

// Subscribes to the tag's changes and stores the handle in the record, where unsubscribe finds it.
// The callback captures this connection, so the handle must not be lost.
void DeviceConnection::registerWriteForwarding(std::uint64_t id, const std::string& tagPath) {
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    if (!tagManager) return;
    const auto subscription = tagManager->subscribe(
        tagPath, [this, tagPath](const core::TagChangeEvent& event) { forwardWrite(tagPath, event); });
    bool stored = false;
    {
        std::lock_guard lock(records_->subscriptionMutex);
        if (auto it = records_->subscriptions.find(id); it != records_->subscriptions.end()) {
            it->second.writeForwardingId = subscription;
            stored = true;
        }
    }
    // The record can be removed while the tag manager is being called without the lock. The handle
    // then has no owner, so the forwarding is ended here.
    if (!stored) tagManager->unsubscribe(subscription);
}

// Entry point for each change of a forwarded tag, on whatever thread made it. Skipping changes
// that came from the source keeps a reading from being written straight back to the device.
void DeviceConnection::forwardWrite(const std::string& tagPath, const core::TagChangeEvent& event) {
    // Readings and read-backs of this device, and safe states applied as its session ends, stay local.
    if (event.fromSource || event.qualityOnly) return;
    if (applyingSafeStatesOnThisThread()) return;
    // Sent from the I/O loop and never waited for: the writer may be a web server event loop, and
    // the loop may be held by a call to a stalled server for seconds. (A write announced on the I/O
    // thread's turn, inside a client callback where the client takes no new request, goes out
    // right after the callback.) Not running, stopping or too far behind: refused at once.
    constexpr std::size_t kMaxQueuedTasks = 1024;
    // Numbers follow the order in which writes were taken, so noteIfUnanswered can mark everything
    // taken so far with a single value.
    const auto number = ++writesTaken_;
    // The event is a reference that ends with this call, so the task keeps its own copy, together
    // with the time it was taken for the lateness check.
    const auto send = [this, tagPath, kept = core::TagChange::of(event), number,
                       takenAt = std::chrono::steady_clock::now()] {
        try {
            forwardWriteNow(tagPath, kept.event(), number, takenAt);
        } catch (const std::exception& e) {
            // Whether it reached the device is not known: marked as a failed write is.
            spdlog::error("[DeviceConnection] Device '{}': write to '{}' failed: {}", platform::sanitizedForLog(name_),
                          platform::sanitizedForLog(tagPath), platform::sanitizedForLog(e.what()));
            std::shared_ptr<core::TagManager> tagManager;
            {
                std::lock_guard lock(tagManagerMutex_);
                tagManager = tagManager_.lock();
            }
            if (tagManager) tagManager->setQuality(tagPath, core::TagQuality::Uncertain);
        }
    };
    if (queueForIoThread(send, kMaxQueuedTasks)) return;
    // Without an I/O thread there is nothing to queue on. The direct call ends at the first check
    // of forwardWriteNow, which logs the reason and marks the tag Uncertain.
    if (ioThreadId_.load() == std::thread::id{}) return forwardWriteNow(tagPath, event);
    spdlog::error("[DeviceConnection] Device '{}': write to '{}' was not executed.", platform::sanitizedForLog(name_),
                  platform::sanitizedForLog(tagPath));
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    if (tagManager) tagManager->setQuality(tagPath, core::TagQuality::Uncertain);
}

// Runs the checks in order, from no I/O thread to waited too long, and sends only if all pass. The
// state is looked at now and not when the write was queued, because the binding, the stop or the
// device may have changed meanwhile. A number of 0 skips the silence and lateness checks.
void DeviceConnection::forwardWriteNow(const std::string& tagPath, const core::TagChangeEvent& event,
                                       std::uint64_t number, std::chrono::steady_clock::time_point takenAt) {
    std::shared_ptr<core::TagManager> tagManager;
    {
        std::lock_guard lock(tagManagerMutex_);
        tagManager = tagManager_.lock();
    }
    if (ioThreadId_.load() == std::thread::id{}) {
        // The value was taken by the gateway but never reached the device.
        spdlog::warn("[DeviceConnection] Device '{}': write to '{}' not forwarded — the device is not connected; marking "
                     "Uncertain.",
                     platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath));
        if (tagManager) tagManager->setQuality(tagPath, core::TagQuality::Uncertain);
        return;
    }
    {
        std::lock_guard lock(records_->bindingsMutex);
        if (!records_->boundAddresses.contains(tagPath)) {
            spdlog::debug("[DeviceConnection] Device '{}': not forwarding a write to '{}' — the tag is no longer bound to "
                          "this device.",
                          platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath));
            // Leaves the quality alone, unlike the other refusals: the tag is not this device's
            // any more, so its state is not for this connection to change.
            return;
        }
    }
    // Once the device has failed to answer during a stop, the rest of the queue is given up at
    // once; otherwise each write could wait for its own timeout.
    if (stopping_ && stopUnanswered_) {
        spdlog::error("[DeviceConnection] Device '{}': write to '{}' not sent — the device does not answer as the "
                      "connection stops; marking Uncertain.",
                      platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath));
        if (tagManager) tagManager->setQuality(tagPath, core::TagQuality::Uncertain);
        return;
    }
    if (stopping_) {
        // A server that answers, only slowly, holds the stop no longer than a polled device does.
        bool over = false;
        {
            // stopBegan_ is read under taskMutex_, here and in the lateness check below.
            std::lock_guard lock(taskMutex_);
            over = std::chrono::steady_clock::now() - stopBegan_ > kStopSendFor;
        }
        if (over) {
            spdlog::error("[DeviceConnection] Device '{}': write to '{}' not sent — the connection's stop has sent "
                          "for {} s; marking Uncertain.",
                          platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath), kStopSendFor.count());
            if (tagManager) tagManager->setQuality(tagPath, core::TagQuality::Uncertain);
            return;
        }
    }
    // Suppose writes 1 to 5 are taken and write 2 gets no answer: the mark becomes 5, so 3, 4 and
    // 5 are refused here, while write 6, made afterwards, is tried again.
    if (number != 0 && number <= unansweredThrough_) {
        // The exchange limits this general warning to one per silence, while each lost write still
        // gets its own error line.
        if (!silenceTold_.exchange(true))
            spdlog::warn("[DeviceConnection] Device '{}' does not answer; the writes made before it left one "
                         "unanswered are not sent.",
                         platform::sanitizedForLog(name_));
        spdlog::error("[DeviceConnection] Device '{}': write to '{}' not sent — the device does not answer; marking "
                      "Uncertain.",
                      platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath));
        if (tagManager) tagManager->setQuality(tagPath, core::TagQuality::Uncertain);
        return;
    }
    if (number != 0) {
        // The time of the stop's own sending does not count: what was queued then is still sent.
        auto until = std::chrono::steady_clock::now();
        if (stopping_) {
            std::lock_guard lock(taskMutex_);
            // A write taken at 0 s, with the stop beginning at 3 s and its turn coming at 20 s,
            // counts as 3 s old and is sent. Without a stop it would be 20 s old and refused.
            until = std::min(until, stopBegan_);
        }
        if (until - takenAt > kWriteStaleAfter) {
            if (!lateTold_.exchange(true))
                spdlog::warn("[DeviceConnection] Device '{}': write to '{}' waited {} ms to be sent; writes that late "
                             "are not sent.",
                             platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath),
                             std::chrono::duration_cast<std::chrono::milliseconds>(until - takenAt).count());
            spdlog::error("[DeviceConnection] Device '{}': write to '{}' was not executed.",
                          platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath));
            if (tagManager) tagManager->setQuality(tagPath, core::TagQuality::Uncertain);
            return;
        }
        // A write that came in time ends the late spell, so the next late one is announced again.
        lateTold_ = false;
    }
    core::TagValue deviceValue = event.value;
    bool clamped = false;
    if (tagManager) {
        // The tag's value may differ in scale or range from what the device expects. With no tag
        // manager the value is sent as it is.
        const auto converted = tagManager->toDeviceValue(tagPath, event.value);
        deviceValue = converted.value;
        clamped = converted.clamped;
    }
    // After clamping, the device receives a value other than the one the tag shows, so reading it
    // back brings the two together. Otherwise the tag's group decides.
    bool readBack = event.commanded || clamped;
    if (!readBack)
        if (auto* groups = tagGroupManager_.load()) readBack = groups->groupFor(tagPath).readAfterWrite;
    if (!writeThenMaybeReadBack(tagPath, deviceValue, readBack)) {
        spdlog::error("[DeviceConnection] Device '{}': write to '{}' failed.", platform::sanitizedForLog(name_),
                      platform::sanitizedForLog(tagPath));
        if (tagManager) tagManager->setQuality(tagPath, core::TagQuality::Uncertain);
    }
}

// Returns true once the server has accepted the write, even if the read-back then fails, as that
// case marks the tag itself. False covers an unmonitored tag, a missing connection, an unknown or
// unsuitable type, a refused write and a task that did not run.
bool DeviceConnection::writeThenMaybeReadBack(const std::string& tagPath, const core::TagValue& value, bool readBack) {
    std::string address;
    {
        std::lock_guard lock(records_->bindingsMutex);
        if (auto it = records_->boundAddresses.find(tagPath); it != records_->boundAddresses.end()) address = it->second;
    }
    // Shared between this call and the I/O task, so it stays valid for the task even if this call
    // returns first. The node id is copied in, which makes the task independent of the record.
    struct WriteTask {
        opcua::NodeId nodeId;
        std::optional<opcua::OpcScalarType> dataType;
        std::uint64_t id = 0;
        bool result = false;
    };
    auto task = std::make_shared<WriteTask>();
    bool found = false;
    if (!address.empty()) {
        std::lock_guard lock(records_->subscriptionMutex);
        for (const auto& [id, r] : records_->subscriptions)
            if (r.tagPath == tagPath && r.address == address) {
                task->nodeId = r.nodeId;
                task->dataType = r.writeDataType;
                task->id = id;
                found = true;
                break;
            }
    }
    if (!found) {
        spdlog::error("[DeviceConnection] Device '{}': write to '{}' failed — not a currently monitored tag.",
                      platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath));
        return false;
    }
    const bool ran = runOnIoThread([this, task, tagPath, value, readBack, address] {
        if (!client_->isConnected()) {
            spdlog::error("[DeviceConnection] Device '{}': write to '{}' failed: {}", platform::sanitizedForLog(name_),
                          platform::sanitizedForLog(tagPath), opcua::statusName(UA_STATUSCODE_BADDISCONNECT));
            return;
        }
        // The node's type is needed to encode the value. It is read from the server on the first
        // write and kept in the record, which saves later writes a round trip.
        if (!task->dataType) {
            try {
                auto dv = client_->readAttribute(*task->nodeId, UA_ATTRIBUTEID_DATATYPE);
                if (dv->hasStatus && opcua::isBad(dv->status)) throw opcua::UaError(dv->status, "read DataType");
                if (!dv->hasValue || !UA_Variant_hasScalarType(&dv->value, &UA_TYPES[UA_TYPES_NODEID]))
                    throw opcua::UaError(UA_STATUSCODE_BADTYPEMISMATCH, "read DataType");
                task->dataType = opcua::scalarTypeOf(*static_cast<UA_NodeId*>(dv->value.data));
            } catch (const opcua::UaError& e) {
                spdlog::error(
                    "[DeviceConnection] Device '{}': write to '{}' failed — could not resolve OPC-UA data "
                    "type: {}",
                    platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath), opcua::statusName(e.code()));
                noteIfUnanswered(e.code());
                return;
            }
            std::lock_guard lock(records_->subscriptionMutex);
            // Looked up again by id because the record may have been removed during the read; the
            // write then goes on with the task's own copy.
            if (auto it = records_->subscriptions.find(task->id); it != records_->subscriptions.end())
                it->second.writeDataType = task->dataType;
        }
        opcua::Variant variant;
        // Stops a value that cannot be represented in the node's type before anything is sent.
        // This is not a sign of silence, so the writes queued behind are unaffected.
        if (!opcua::tagValueToVariant(value, *task->dataType, *variant)) {
            spdlog::error(
                "[DeviceConnection] Device '{}': write to '{}' failed — value does not match the node's "
                "OPC-UA type.",
                platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath));
            return;
        }
        const UA_StatusCode status = client_->writeValue(*task->nodeId, *variant);
        if (opcua::isBad(status)) {
            spdlog::error("[DeviceConnection] Device '{}': write to '{}' failed: {}", platform::sanitizedForLog(name_),
                          platform::sanitizedForLog(tagPath), opcua::statusName(status));
            noteIfUnanswered(status);
            return;
        }
        spdlog::debug("[DeviceConnection] Device '{}': wrote tag '{}'.", platform::sanitizedForLog(name_),
                      platform::sanitizedForLog(tagPath));
        if (readBack) {
            std::optional<core::TagSample> sample;
            // Filled when no sample could be obtained, and used below to complete the error
            // message.
            std::string reason;
            try {
                auto dv = client_->readAttribute(*task->nodeId, UA_ATTRIBUTEID_VALUE);
                const UA_StatusCode readStatus = dv->hasStatus ? dv->status : UA_STATUSCODE_GOOD;
                core::TagValue read;
                if (opcua::isBad(readStatus)) {
                    reason = "failed: " + opcua::statusName(readStatus);
                    noteIfUnanswered(readStatus);
                } else if (!dv->hasValue || !opcua::variantToTagValue(dv->value, read))
                    reason = "returned an unconvertible OPC-UA type";
                else
                    sample = core::TagSample{read,
                                             opcua::isUncertain(readStatus) ? core::TagQuality::Uncertain
                                                                            : core::TagQuality::Good,
                                             core::nowTicks()};
            } catch (const opcua::UaError& e) {
                reason = std::string("failed: ") + e.what();
                noteIfUnanswered(e.code());
            } catch (const std::exception& e) {
                reason = std::string("failed: ") + e.what();
            }
            // Taken after the network read and held through the update, so the tag cannot be
            // rebound between the check and the moment its value is set.
            std::lock_guard held(records_->heldMutex);
            if (!isCurrentBinding(tagPath, address)) {
                spdlog::debug("[DeviceConnection] Device '{}': dropping the read-back of '{}' from '{}' — the tag was "
                              "rebound while the write was in flight.",
                              platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath), address);
            } else {
                std::shared_ptr<core::TagManager> tagManager;
                {
                    std::lock_guard lock(tagManagerMutex_);
                    tagManager = tagManager_.lock();
                }
                if (tagManager) {
                    if (sample) {
                        tagManager->updateFromSource(tagPath, *sample);
                    } else {
                        spdlog::error("[DeviceConnection] Device '{}': read-back of '{}' {} — marking Uncertain.",
                                      platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath), reason);
                        tagManager->setQuality(tagPath, core::TagQuality::Uncertain);
                    }
                }
            }
        }
        // Reached only after an accepted write; the early returns above leave the result false.
        task->result = true;
    });
    if (!ran) {
        spdlog::error("[DeviceConnection] Device '{}': write to '{}' was not executed.",
                      platform::sanitizedForLog(name_), platform::sanitizedForLog(tagPath));
        return false;
    }
    // Read only when the task is known to have run, so the I/O thread is no longer writing to it.
    return task->result;
}

// A server that does not answer is told apart from one that refused the value: only the first
// holds back the writes queued behind.
void DeviceConnection::noteIfUnanswered(std::uint32_t status) {
    switch (status) {
    case UA_STATUSCODE_BADTIMEOUT:
    case UA_STATUSCODE_BADREQUESTTIMEOUT:
    case UA_STATUSCODE_BADCONNECTIONCLOSED:
    case UA_STATUSCODE_BADSECURECHANNELCLOSED:
    case UA_STATUSCODE_BADSERVERNOTCONNECTED:
    case UA_STATUSCODE_BADDISCONNECT:
    case UA_STATUSCODE_BADNOTCONNECTED:
    case UA_STATUSCODE_BADCOMMUNICATIONERROR:
        break;
    default:
        return;
    }
    if (!stopping_) {
        // Covers the writes queued up to this moment and none made later, so the device is tried
        // again by the next new write. Clearing silenceTold_ allows one warning for this silence.
        unansweredThrough_ = writesTaken_.load();
        silenceTold_ = false;
        return;
    }
    // The exchange returns the earlier value, so the warning appears once per stop however many
    // requests go unanswered.
    if (stopUnanswered_.exchange(true)) return;
    spdlog::warn("[DeviceConnection] Device '{}' does not answer; the writes still queued as the connection stops "
                 "are not sent.",
                 platform::sanitizedForLog(name_));
}

// Lists the objects and variables directly under a path, without descending. An empty path means
// the Objects folder; any other is resolved from the root folder. Errors are not reported to the
// caller: an unknown path or a lost connection gives an empty list, and a failure midway gives
// what was collected.
std::vector<DeviceNodeInfo> DeviceConnection::browseNodeOnce(const std::string& path) {
    auto result = std::make_shared<std::vector<DeviceNodeInfo>>();
    // Each child costs round trips on the connection's one I/O thread: once the caller has
    // stopped waiting, a wide level is not walked on to the end for nobody, holding the
    // device's writes and subscription work behind it.
    auto givenUp = std::make_shared<std::atomic<bool>>(false);
    const bool ran = runOnIoThread([this, result, givenUp, path] {
        try {
            if (!client_->isConnected()) return;
            opcua::NodeId start(UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER));
            std::string base = "Objects";
            if (!path.empty()) {
                auto found = opcua::resolveBrowsePath(*client_, UA_NODEID_NUMERIC(0, UA_NS0ID_ROOTFOLDER), path);
                if (!found) return;
                start = std::move(*found);
                base = path;
            }
            for (auto& ref : client_->browseChildren(*start)) {
                // Checked before each child, since a child costs two reads, or three for a
                // variable.
                if (givenUp->load()) return;
                try {
                    // A nonzero server index points to a node on another server, which this
                    // connection cannot read.
                    if (ref->nodeId.serverIndex != 0) continue;
                    const UA_NodeId& child = ref->nodeId.nodeId;
                    auto nodeClass = client_->readAttribute(child, UA_ATTRIBUTEID_NODECLASS);
                    // An enumeration travels as Int32.
                    if ((nodeClass->hasStatus && opcua::isBad(nodeClass->status)) || !nodeClass->hasValue ||
                        !(UA_Variant_hasScalarType(&nodeClass->value, &UA_TYPES[UA_TYPES_NODECLASS]) ||
                          UA_Variant_hasScalarType(&nodeClass->value, &UA_TYPES[UA_TYPES_INT32])))
                        continue;
                    // UA_NodeClass is an enumeration stored in 32 bits, so the same read serves
                    // both variant types accepted above.
                    const auto cls = static_cast<UA_NodeClass>(*static_cast<UA_Int32*>(nodeClass->value.data));
                    if (cls != UA_NODECLASS_OBJECT && cls != UA_NODECLASS_VARIABLE) continue;
                    auto displayName = client_->readAttribute(child, UA_ATTRIBUTEID_DISPLAYNAME);
                    if ((displayName->hasStatus && opcua::isBad(displayName->status)) || !displayName->hasValue ||
                        !UA_Variant_hasScalarType(&displayName->value, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]))
                        continue;
                    DeviceNodeInfo info;
                    info.name = opcua::toStdString(static_cast<UA_LocalizedText*>(displayName->value.data)->text);
                    // The path is built so that it can be passed back to browse one level deeper:
                    // "Speed" under "Objects/Pump" becomes "Objects/Pump/Speed".
                    info.path = base + "/" + info.name;
                    info.isFolder = cls == UA_NODECLASS_OBJECT;
                    if (cls == UA_NODECLASS_VARIABLE) {
                        info.dataType = "Unknown";
                        // Has its own try so that a variable whose type cannot be read is still
                        // listed, as "Unknown", instead of being dropped by the outer handler.
                        try {
                            auto dt = client_->readAttribute(child, UA_ATTRIBUTEID_DATATYPE);
                            if (!(dt->hasStatus && opcua::isBad(dt->status)) && dt->hasValue &&
                                UA_Variant_hasScalarType(&dt->value, &UA_TYPES[UA_TYPES_NODEID]))
                                info.dataType = opcua::scalarTypeName(*static_cast<UA_NodeId*>(dt->value.data));
                        } catch (const std::exception&) {
                        }
                    }
                    result->push_back(std::move(info));
                } catch (const std::exception&) {
                    // this child only
                }
            }
        } catch (const std::exception&) {
            // an empty or shortened list
        }
    });
    if (!ran) givenUp->store(true);
    // When the task did not finish in time it may still be adding to the shared list, so an empty
    // one is returned instead of reading it.
    return ran ? *result : std::vector<DeviceNodeInfo>{};
}

}  // namespace ostrel::drivers
