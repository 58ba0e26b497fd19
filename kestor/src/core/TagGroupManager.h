#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/TagGroup.h"
#include "core/TagValue.h"

namespace ostrel::core {

class TagManager;
class DeviceTagRegistry;
struct ParsedTagPath;

// What the staleness check needs of the tag manager; a seam so the check can be driven
// with invented read times.
class IScanTagAccess {
public:
    virtual ~IScanTagAccess() = default;
    virtual std::optional<TagSample> readTag(const std::string& fullPath) = 0;
    virtual void setQuality(const std::string& fullPath, TagQuality quality) = 0;
    virtual std::optional<std::int64_t> lastTagReadAt(const std::string& fullPath) = 0;
};

// Steady nanoseconds for schedules, system 100-ns ticks since 1970 for staleness.
struct ScanClock {
    std::function<std::int64_t()> steadyNs;
    std::function<std::int64_t()> systemTicks;
    static ScanClock real();
};

// The registry of tag groups: assignments, leases, driven-group state and each tag's
// effective scan rate, plus the scan scheduler thread that hands due tags to listeners and
// marks unread device tags Stale.
class TagGroupManager {
public:
    using RateListener = std::function<void(const std::string& tagPath, long rateMs)>;
    using DueListener = std::function<void(const std::vector<std::string>& tagPaths)>;
    using DrivingEvaluator = std::function<std::optional<bool>(const std::string& expression)>;

    explicit TagGroupManager(ScanClock clock = ScanClock::real());
    ~TagGroupManager();
    TagGroupManager(const TagGroupManager&) = delete;
    TagGroupManager& operator=(const TagGroupManager&) = delete;

    void load(const TagGroupMap& groups, const TagGroupAssignments& assignments);
    TagGroup groupFor(const std::string& tagPath) const;
    // The path as parseNormalizedTagPath gives it.
    TagGroup groupFor(const ParsedTagPath& tagPath) const;
    std::vector<TagGroup> groupsFor(const std::vector<std::string>& tagPaths) const;
    std::int32_t scanRateFor(const std::string& tagPath) const;
    std::int32_t leaseCount(const std::string& tagPath) const;
    void acquireLease(const std::string& tagPath);
    void acquireImplicitLease(const std::string& tagPath);
    void releaseLease(const std::string& tagPath);

    std::int64_t addRateListener(RateListener listener);
    void removeRateListener(std::int64_t id);
    std::int64_t addDueListener(DueListener listener);
    void removeDueListener(std::int64_t id);

    void setTagAccess(std::shared_ptr<IScanTagAccess> access);
    void setTagRegistry(DeviceTagRegistry* registry);
    void setDrivingEvaluator(DrivingEvaluator evaluator);

    void start();
    void stop();

    // One scheduler pass without sleeping: the next wake-up (steady ns), or nothing when
    // tags were due and the next pass should follow at once.
    std::optional<std::int64_t> runPass();
    std::vector<std::string> collectDueTags(std::int64_t nowNs, std::int64_t& nextWakeNs);
    void evaluateDrivenGroups();
    void runStalenessCheck(std::int64_t systemTicks, std::int64_t steadyNs);

    static constexpr std::size_t kLargeConfigurationThreshold = 1000;

private:
    const TagGroup& lookupLocked(const std::string& path) const;
    std::int32_t rateLocked(const std::string& path) const;
    void refreshRateLocked(const std::string& path);
    void rebuildScheduleLocked(std::int64_t nowNs);
    void deliverRateChanges();
    void acquire(const std::string& tagPath, bool implicit);
    void schedulerLoop();
    template <typename Listener>
    std::int64_t addListener(std::vector<std::pair<std::int64_t, Listener>>& list, Listener listener);
    template <typename Listener>
    void removeListener(std::vector<std::pair<std::int64_t, Listener>>& list, std::int64_t id);

    ScanClock clock_;

    mutable std::mutex mutex_;
    TagGroupMap groups_;
    std::map<std::string, std::string> assignments_;
    std::unordered_map<std::string, std::int32_t> leases_;
    std::map<std::string, bool> drivenFast_;
    std::unordered_map<std::string, std::int32_t> tagRates_;
    std::vector<std::pair<std::string, std::int32_t>> pendingRateChanges_;
    std::unordered_map<std::int32_t, std::int64_t> schedule_;
    std::unordered_set<std::string> deviceBoundTags_;
    std::unordered_set<std::string> nonDeviceTags_;
    std::unordered_set<std::string> undeterminedTags_;
    bool dirty_ = true;
    std::int64_t lastRebuildNs_ = 0;
    std::int64_t lastStalenessCheckNs_ = 0;
    std::int64_t stalenessIntervalMs_ = 0;
    std::shared_ptr<IScanTagAccess> tagAccess_;
    DeviceTagRegistry* registry_ = nullptr;

    std::mutex staleMarkMutex_;
    std::unordered_map<std::string, std::int64_t> staleMarks_;

    std::mutex evaluatorMutex_;
    DrivingEvaluator evaluator_;

    std::mutex listenerMutex_;
    std::vector<std::pair<std::int64_t, RateListener>> rateListeners_;
    std::vector<std::pair<std::int64_t, DueListener>> dueListeners_;
    std::atomic<std::int64_t> nextListenerId_{1};
    std::shared_mutex deliveryLock_;

    std::atomic<bool> running_{false};
    std::thread thread_;
    std::condition_variable wake_;
};

}  // namespace ostrel::core
