#pragma once
// What a DeviceConnection keeps about the tags bound to it; shared by its source files only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "core/TagValue.h"
#include "drivers/opcua/DeviceConnection.h"
#include "opcua/UaTypes.h"
#include "opcua/ValueConversion.h"

namespace ostrel::drivers {

struct TagSubscription {
    std::uint64_t id = 0;
    std::string provider;
    std::string path;
    std::string tagPath;
    opcua::NodeId nodeId;
    std::optional<std::uint32_t> monitoredItemId;
    std::optional<opcua::OpcScalarType> writeDataType;
    std::optional<std::uint64_t> writeForwardingId;
    std::int32_t samplingMs = 0;
    std::string address;
};

struct HeldNotification {
    std::string tagPath;
    std::string address;
    core::TagChange event;
};

struct DeviceConnection::Records {
    std::mutex subscriptionMutex;
    std::unordered_map<std::uint64_t, TagSubscription> subscriptions;
    std::optional<std::uint32_t> serverSubscriptionId;
    std::uint64_t nextSubscriptionId = 4294967296ull;

    std::mutex refreshMutex;
    std::mutex heldMutex;
    std::mutex bindingsMutex;
    std::map<std::string, std::string> boundAddresses;
    std::unordered_map<std::uint64_t, HeldNotification> held;

    std::mutex unconvertibleMutex;
    std::set<std::string> unconvertibleTags;
    std::atomic<std::size_t> unconvertibleCount{0};

    // badTags: marked Bad by this connection (marked once). recovering: the next reading is
    // committed even when it equals the value held (after Bad, and the first of a record).
    std::mutex badMutex;
    std::set<std::string, std::less<>> badTags;
    std::set<std::string, std::less<>> recovering;

    // A refused or server-deleted subscription is asked for again after a growing pause.
    // I/O thread only.
    std::optional<std::chrono::steady_clock::time_point> subscriptionRetryAt;
    std::int32_t subscriptionBackoffMs = 1000;
};

}  // namespace ostrel::drivers
