#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/DeviceTagRegistry.h"
#include "core/TagValue.h"
#include "drivers/IDeviceConnection.h"
#include "drivers/IDriver.h"
#include "drivers/LastError.h"
#include "drivers/PollCycleStats.h"

namespace ostrel::core {
class TagGroupManager;
}

namespace ostrel::drivers {

enum class LinkState : std::int32_t { Idle = 0, Ok = 1, Failed = 2 };

// A device reached through a protocol driver, run on a poll thread of its own: it keeps the
// driver connected, reads the device's bound tags in one batch per cycle (the due ones while a
// tag group manager schedules them, all of them otherwise), writes tag changes through at once,
// reads back after writes that ask for it and drives outputs to their safe state when the link
// is lost. Writes go out from a writer thread of its own, in the order taken, so whoever changes
// a tag (a web server event loop among them) never waits on the device.
class PolledDeviceConnection final : public IDeviceConnection {
public:
    PolledDeviceConnection(std::string name, std::unique_ptr<IDriver> driver);
    ~PolledDeviceConnection() override;
    PolledDeviceConnection(const PolledDeviceConnection&) = delete;
    PolledDeviceConnection& operator=(const PolledDeviceConnection&) = delete;

    void connect() override;
    void disconnect() override;
    bool isConnected() const override;
    bool isCommunicating() const override;
    const std::string& name() const override { return name_; }
    std::string driverType() const override { return cachedDriverType_; }
    void setTagManager(std::shared_ptr<core::TagManager> tagManager) override;
    std::vector<DeviceNodeInfo> browseNodeOnce(const std::string& path) override;
    std::string lastError() const override { return lastError_.message(); }
    std::int64_t lastAttemptMs() const override { return lastError_.atMs(); }
    bool firstScanDone() const override;
    nlohmann::json configJson() const override;
    nlohmann::ordered_json statusJson() const override;

    void setTagRegistry(core::DeviceTagRegistry* registry);
    void setTagGroupManager(core::TagGroupManager* manager);
    // 0 or less would poll or reconnect with no pause: such a value is refused with a warning and
    // the default taken instead.
    static constexpr std::int32_t kDefaultPollRateMs = 1000;
    static constexpr std::int32_t kDefaultReconnectDelayMs = 3000;
    void setPollRateMs(std::int32_t ms);
    void setReconnectDelayMs(std::int32_t ms);
    std::int32_t pollRateMs() const { return pollRateMs_.load(); }
    std::int32_t reconnectDelayMs() const { return reconnectDelayMs_.load(); }
    LinkState linkState() const { return linkState_.load(); }
    nlohmann::json pollStatsJson() const;

    // The last part of an address: after its last '.' or from its last '['.
    static std::string leafName(const std::string& address);

private:
    struct CycleBinding {
        std::string tagPath;
        std::string address;
        std::uint64_t generation;
    };
    // Lets event-bus and registry callbacks that are already on their way find out that the
    // connection is going away, and lets the destructor wait for those in progress.
    struct CallbackGate {
        std::shared_mutex lock;
        bool open = true;
    };

    void requestStop();
    void sleepFor(std::int64_t ms);
    void sleepUntil(std::chrono::steady_clock::time_point deadline);
    void pollLoop();
    bool connectAttempt(bool& firstCycle);
    void pollAsyncEventsOnce();
    void runCycle(const std::vector<CycleBinding>& cycle, const std::set<std::string>& dueSet, bool scheduled,
                  bool& firstCycle);
    void onTagsDue(const std::vector<std::string>& tagPaths);
    bool isGenerationCurrent(const std::string& tagPath, std::uint64_t generation) const;
    void dispatchReading(const std::string& tagPath, const DriverValue& reading,
                         const std::shared_ptr<core::TagManager>& tagManager);
    void ingestChangedReading(const std::string& tagPath, const core::TagSample& sample);

    void refreshBindings();
    void resubscribeBindings();
    void dropWriteSubscriptions(const std::shared_ptr<core::TagManager>& tagManager);
    struct PendingWrite {
        std::string address;
        std::string tagPath;
        core::TagValue value;
        bool readBack = false;  // commanded or clamped; the tag group may ask for it too
        std::uint64_t number = 0;  // in the order taken, from 1
    };
    void forwardWrite(const std::string& address, const std::string& tagPath, const core::TagChangeEvent& event);
    void refuseWrite(const std::string& address, const std::string& tagPath,
                     const std::shared_ptr<core::TagManager>& tagManager);
    void startWriter();
    void stopWriter();
    void writerLoop();
    bool writerStopping();
    enum class WriteOutcome { Written, Refused, Unanswered };
    WriteOutcome writeNow(const PendingWrite& write, int timeoutMs);
    void processReadBacks(int timeoutMs);
    void applySafeStateOnDisconnect();

    const std::string name_;
    std::unique_ptr<IDriver> driver_;
    const std::string cachedDriverType_;
    std::atomic<std::int32_t> pollRateMs_{kDefaultPollRateMs};
    std::atomic<std::int32_t> reconnectDelayMs_{kDefaultReconnectDelayMs};

    mutable std::shared_mutex driverLock_;
    mutable std::shared_mutex bindingsLock_;
    std::vector<core::DeviceTagBinding> bindings_;
    std::unordered_map<std::string, std::uint64_t> bindingGenerations_;
    std::atomic<std::uint64_t> nextGeneration_{1};
    std::mutex dispatchMutex_;
    std::mutex valueMutex_;
    std::unordered_map<std::string, core::TagValue> lastValues_;
    std::unordered_map<std::string, core::TagQuality> lastQualities_;

    std::mutex tagManagerMutex_;
    std::weak_ptr<core::TagManager> tagManager_;
    std::atomic<core::DeviceTagRegistry*> tagRegistry_{nullptr};
    std::int64_t registryListenerId_ = 0;
    std::mutex subscriptionMutex_;  // serialises every change of writeSubscriptionIds_
    std::vector<std::uint64_t> writeSubscriptionIds_;
    std::atomic<core::TagGroupManager*> tagGroupManager_{nullptr};
    std::int64_t scanListenerId_ = 0;
    std::shared_ptr<CallbackGate> gate_ = std::make_shared<CallbackGate>();

    std::mutex lifecycleMutex_;  // connect and disconnect of one connection never overlap
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    std::set<std::string> dueTags_;
    std::set<std::string> pendingReadBacks_;
    std::atomic<bool> running_{false};
    std::thread pollThread_;
    // Writes taken and not yet sent; bounded, so a stalled device cannot gather them without end.
    // A write is a command of its moment: one taken before the device left a write unanswered is
    // refused rather than sent late (a device that answers, however slowly, gets them all). What is
    // queued when the connection stops is still sent, within kStopDrainMs, and only while the
    // device answers.
    static constexpr std::size_t kMaxQueuedWrites = 1024;
    static constexpr std::int64_t kStopDrainMs = 30000;
    std::mutex writeMutex_;
    std::condition_variable writeCv_;
    std::deque<PendingWrite> writeQueue_;
    bool writerRunning_ = false;  // under writeMutex_
    std::uint64_t writesTaken_ = 0;  // under writeMutex_
    std::thread writerThread_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> wasConnected_{false};
    std::atomic<LinkState> linkState_{LinkState::Idle};
    LastError lastError_;
    std::atomic<bool> rateWarningLogged_{false};

    mutable std::mutex statsMutex_;
    PollCycleStats stats_;
};

}  // namespace ostrel::drivers
