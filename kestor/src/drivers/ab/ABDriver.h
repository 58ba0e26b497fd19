#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "drivers/IDriver.h"
#include "drivers/LastError.h"
#include "drivers/ab/ABTypes.h"

namespace ostrel::drivers {

namespace ab {
class ITagApi;
}

// Logix and Micro800 controllers over EtherNet/IP, through the tag layer: every controller
// access is a tag handle named by the driver's attribute string and an object name.
class ABDriver final : public IDriver {
public:
    ABDriver(const std::string& gateway, const std::string& path, const std::string& plcType,
             const std::string& protocol, std::int32_t timeoutMs, std::int32_t maxConcurrentReads,
             std::shared_ptr<ab::ITagApi> api = nullptr);
    ~ABDriver() override;

    static std::string buildAttributeString(const std::string& protocol, const std::string& gateway,
                                            const std::string& path, const std::string& plcType);

    bool connect() override;
    // Raises the stop flag first, so a connect or exchange in progress gives up instead of
    // holding the lock, and lowers it once the handles are gone.
    void disconnect() override;
    // Makes a connect or a wait of the tag layer in progress give up; takes no lock.
    void requestStop() override { stop_.store(true); }
    bool isConnected() const override;
    std::string driverType() const override { return "ab-eip"; }
    std::string lastError() const override;

    std::vector<std::string> listTags(int timeoutMs) override;
    std::vector<BrowseNode> browseRoot(int timeoutMs) override;
    std::vector<BrowseNode> browseLevel(const std::string& path, int timeoutMs) override;

    bool writeTag(const std::string& address, int timeoutMs, const core::TagValue& value) override;
    std::uint64_t unansweredExchanges() const override { return unanswered_.load(); }
    core::TagValue readTag(const std::string& address, int timeoutMs) override;
    std::vector<core::TagValue> readTags(const std::vector<std::string>& addresses, int timeoutMs) override;
    DriverValue readValue(const std::string& address, int timeoutMs) override;
    std::vector<DriverValue> readTagsTimestamped(const std::vector<std::string>& addresses, int timeoutMs) override;

    ab::ABReadStatistics readStatistics() const;
    ab::ABReadStatistics pollDiagnostics() const { return readStatistics(); }

    const std::string& attributeString() const { return attributeString_; }
    std::int32_t timeoutMs() const { return timeoutMs_; }
    std::optional<ab::TagInfo> lookupTagInfo(const std::string& path);
    std::optional<ab::UdtInfo> decodeUdt(std::int32_t id);

private:
    struct MemberLocation;
    struct StructRead;
    struct ReadPlan;

    bool readRawTag(const std::string& name, int timeoutMs, const std::function<void(std::int32_t)>& consumer);
    bool updateListing(const std::string& scope);
    void decodeListing(std::int32_t handle, std::unordered_map<std::string, ab::TagInfo>& out,
                       std::vector<std::string>& order);
    std::optional<ab::UdtInfo> parseUdtTemplate(std::int32_t handle);
    void prefetchUdts(const std::vector<std::uint16_t>& types);
    bool isStringType(std::uint16_t type);
    bool isStringTypeCached(std::uint16_t type) const;
    std::optional<ab::TagInfo> findInListing(const std::string& scope, const std::string& name);
    std::optional<ab::TagInfo> resolveMemberPath(const std::string& path);
    std::string describeType(std::uint16_t type) const;

    std::int32_t getOrCreateHandle(const std::string& address, int timeoutMs);
    std::vector<std::int32_t> getOrCreateHandles(const std::vector<std::string>& addresses, int timeoutMs);
    std::optional<core::TagValue> decodeValue(std::int32_t handle, int byteOffset, const ab::TagInfo& info);
    bool readStringAt(std::int32_t handle, int byteOffset, std::string& out);
    bool stageValue(std::int32_t handle, int byteOffset, const std::optional<ab::TagInfo>& info,
                    const core::TagValue& value);
    std::vector<DriverValue> readTagsBatchInternal(const std::vector<std::string>& addresses, int timeoutMs);
    std::shared_ptr<const ReadPlan> cachedPlan(const std::vector<std::string>& addresses);
    std::shared_ptr<ReadPlan> planLocations(const std::vector<std::string>& addresses);
    // Listings, templates or handles changed: plans made before no longer hold.
    void invalidatePlans() { ++planGeneration_; }
    // With the I/O lock held: every tag handle goes, and the plans made from them.
    void dropHandles();
    MemberLocation locateMember(const std::string& address);
    std::string handleKey(const std::string& address) const { return attributeString_ + "&name=" + address; }

    std::shared_ptr<ab::ITagApi> api_;
    LastError lastError_;
    std::string attributeString_;
    std::string gateway_;
    std::int32_t timeoutMs_ = 5000;

    // A scope's listing keeps the controller's order beside the name index.
    struct Listing {
        std::unordered_map<std::string, ab::TagInfo> byName;
        std::vector<std::string> order;
    };
    mutable std::mutex cacheMutex_;
    std::unordered_map<std::string, Listing> listings_;
    std::unordered_map<std::uint32_t, ab::UdtInfo> udtCache_;
    std::unordered_map<std::string, ab::TagInfo> resolvedPaths_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> listingRefreshTimes_;

    std::atomic<bool> connected_{false};
    // Handed to the tag layer, which looks at it in every connect and wait.
    std::atomic<bool> stop_{false};
    // Counts the stops a disconnect lowered: work that began at another count was stopped
    // even when the flag is down again by the time it looks.
    std::atomic<std::uint64_t> stopsEnded_{0};
    bool stoppedSince(std::uint64_t stopsEnded) const { return stop_.load() || stopsEnded_.load() != stopsEnded; }
    std::atomic<std::uint64_t> unanswered_{0};  // writes the controller timed out or dropped the link on
    std::shared_mutex ioLock_;
    std::mutex handleMutex_;
    std::unordered_map<std::string, std::int32_t> handleCache_;

    std::int32_t maxConcurrentReads_ = 200;
    std::uint32_t maxInFlightBytes_ = 3600;
    std::uint32_t requestOverheadBytes_ = 96;
    std::uint32_t maxAggregateBytes_ = 512;

    // The plan of the last list read whose every address resolved to a handle and a type: a poll
    // asks for the same list every cycle. One entry only, so it holds no more than the caller's
    // own list; a list with a rejected address is planned anew, so it is logged every cycle.
    std::mutex planMutex_;
    std::shared_ptr<const ReadPlan> lastPlan_;
    std::atomic<std::uint64_t> planGeneration_{0};

    mutable std::mutex statsMutex_;
    ab::ReadStatisticsRecorder stats_;
};

}  // namespace ostrel::drivers
