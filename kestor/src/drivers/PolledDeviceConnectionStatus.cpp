/*
 * Builds the JSON and browse views of one polled device. The methods copy what they need under the
 * lock that guards it: statsMutex_ for the poll statistics, driverLock_ for the driver,
 * bindingsLock_ for the bindings. The blocks here take one of these locks at a time, so there is
 * no lock order to keep between them, but the parts of one answer can come from slightly different
 * moments. leafName gives the browse nodes their short label.
 */
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "drivers/PolledDeviceConnection.h"
#include "drivers/ab/ABDriver.h"
#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

constexpr int kBrowseTimeoutMs = 3000;

}  // namespace

// Starts after the last dot or at the last bracket, whichever is later, so an array element keeps
// its index as the label. "Data[2].Value" gives "Value" (8 against 4), and "Line.Speeds[3]" gives
// "[3]" (5 against 11). An address ending in a dot would leave nothing and is returned whole.
std::string PolledDeviceConnection::leafName(const std::string& address) {
    auto dot = address.rfind('.');
    auto bracket = address.rfind('[');
    std::size_t d = dot == std::string::npos ? 0 : dot + 1;
    std::size_t b = bracket == std::string::npos ? 0 : bracket;
    std::size_t start = std::max(d, b);
    return start < address.size() ? address.substr(start) : address;
}

nlohmann::json PolledDeviceConnection::pollStatsJson() const {
    std::lock_guard lock(statsMutex_);
    return stats_.toJson();
}

nlohmann::ordered_json PolledDeviceConnection::statusJson() const {
    nlohmann::ordered_json status = {{"name", name_},
                             {"driver", cachedDriverType_},
                             {"connected", isConnected()},
                             {"lastError", lastError()},
                             {"lastAttemptMs", lastAttemptMs()}};
    {
        std::shared_lock lock(driverLock_);
        // The cast gives null for another driver type and also when there is no driver, so
        // pollDiagnostics appears for an ABDriver alone. The lock must cover the whole use of ab,
        // which points into driver_.
        if (const auto* ab = dynamic_cast<const ABDriver*>(driver_.get())) {
            const auto d = ab->pollDiagnostics();
            auto slowest = nlohmann::ordered_json::array();
            for (const auto& [address, ms] : d.slowestLastCycle) slowest.push_back({{"address", address}, {"ms", ms}});
            // Keys in the order the status is documented in, not sorted.
            nlohmann::ordered_json diag = nlohmann::ordered_json::object();
            diag["lastCycleDurationMs"] = d.lastCycleDurationMs;
            diag["avgCycleDurationMs"] = d.avgCycleDurationMs;
            diag["cipRequestsLastCycle"] = d.cipRequestsLastCycle;
            diag["cipRequestsPerSec"] = d.cipRequestsPerSec;
            diag["tagsPerRequestLastCycle"] = d.tagsPerRequestLastCycle;
            diag["readErrorsTotal"] = d.readErrorsTotal;
            diag["cycles"] = d.cycles;
            diag["slotsLastCycle"] = d.slotsLastCycle;
            diag["aggregateReadsLastCycle"] = d.aggregateReadsLastCycle;
            diag["individualReadsLastCycle"] = d.individualReadsLastCycle;
            diag["dedupedSlotsLastCycle"] = d.dedupedSlotsLastCycle;
            diag["bytesLastCycle"] = d.bytesLastCycle;
            diag["handlesCreatedLastCycle"] = d.handlesCreatedLastCycle;
            diag["handleCreateMsLastCycle"] = d.handleCreateMsLastCycle;
            diag["requestsTotal"] = d.requestsTotal;
            diag["timeoutsTotal"] = d.timeoutsTotal;
            diag["requestLatencySamples"] = d.requestLatencySamples;
            diag["lastRequestMs"] = d.lastRequestMs;
            diag["meanRequestMs"] = d.meanRequestMs;
            diag["p95RequestMs"] = d.p95RequestMs;
            diag["maxRequestMs"] = d.maxRequestMs;
            diag["slowestLastCycle"] = std::move(slowest);
            status["pollDiagnostics"] = std::move(diag);
        }
    }
    // Fetched after driverLock_ is released, because pollStatsJson takes statsMutex_.
    status["pollStats"] = pollStatsJson();
    return status;
}

nlohmann::json PolledDeviceConnection::configJson() const {
    auto bound = nlohmann::json::array();
    {
        std::shared_lock lock(bindingsLock_);
        for (const auto& b : bindings_) bound.push_back({{"address", b.address}, {"tag", b.tagPath}});
    }
    return {{"name", name_},
            {"driver", cachedDriverType_},
            {"pollRateMs", pollRateMs_.load()},
            {"reconnectDelayMs", reconnectDelayMs_.load()},
            {"boundTags", bound}};
}

// True once there is an outcome to show: an error, a finished poll cycle, or a connection with no
// bindings to poll. A connected device with three bindings, no error and zero cycles is still
// waiting.
bool PolledDeviceConnection::firstScanDone() const {
    if (!lastError().empty()) return true;
    {
        std::lock_guard lock(statsMutex_);
        if (stats_.cycles() > 0) return true;
    }
    if (!isConnected()) return false;
    std::shared_lock lock(bindingsLock_);
    return bindings_.empty();
}

std::vector<DeviceNodeInfo> PolledDeviceConnection::browseNodeOnce(const std::string& path) {
    std::vector<core::DeviceTagBinding> bindings;
    {
        std::shared_lock lock(bindingsLock_);
        // Copied so that bindingsLock_ is free again before the driver is asked, which may take as
        // long as the browse timeout.
        bindings = bindings_;
    }
    const bool connected = isConnected();
    std::vector<DeviceNodeInfo> nodes;
    if (connected) {
        std::shared_lock lock(driverLock_);
        try {
            if (driver_)
                for (auto& n : driver_->browseLevel(path, kBrowseTimeoutMs))
                    nodes.push_back({leafName(n.path), n.path, n.dataType, n.hasChildren});
        } catch (const std::exception& e) {
            spdlog::warn("[PolledDeviceConnection] Device '{}': browseLevel('{}') threw: {}",
                         platform::sanitizedForLog(name_), platform::sanitizedForLog(path),
                         platform::sanitizedForLog(e.what()));
            // An exception counts as an empty answer, so a root browse still falls back to the
            // bindings below.
            nodes.clear();
        }
    }
    // Just the root falls back to the bound addresses; a deeper path without nodes returns an
    // empty list.
    if (path.empty() && nodes.empty()) {
        for (const auto& b : bindings) {
            // The list is empty when this loop starts, so a match is an entry the loop itself
            // added: while connected, an address bound to two tags is shown once.
            if (connected &&
                std::any_of(nodes.begin(), nodes.end(), [&](const DeviceNodeInfo& n) { return n.path == b.address; }))
                continue;
            nodes.push_back({leafName(b.address), b.address, "", false});
        }
    }
    return nodes;
}

}  // namespace ostrel::drivers
