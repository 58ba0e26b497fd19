#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <open62541/types.h>
#include <spdlog/common.h>

#include "drivers/IDeviceConnection.h"
#include "drivers/LastError.h"
#include "drivers/opcua/OpcUaSecuritySettings.h"

namespace ostrel::core {
class DeviceTagRegistry;
class TagGroupManager;
struct DeviceTagBinding;
struct TagChange;
struct TagChangeEvent;
struct TagValue;
}  // namespace ostrel::core

namespace ostrel::opcua {
class UaClient;
}

namespace ostrel::drivers {

// An OPC UA server device. One I/O thread alone drives the client: the session, the
// subscription that feeds the bound tags, writes and browsing; other threads hand it tasks.
class DeviceConnection final : public IDeviceConnection {
public:
    DeviceConnection(std::string name, std::string host, std::string port, std::string protocol);
    ~DeviceConnection() override;
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    void connect() override;
    void disconnect() override;
    bool isConnected() const override;
    bool isCommunicating() const override { return isConnected(); }
    const std::string& name() const override { return name_; }
    std::string driverType() const override { return "opc-ua"; }
    void setTagManager(std::shared_ptr<core::TagManager> tagManager) override;
    std::vector<DeviceNodeInfo> browseNodeOnce(const std::string& path) override;
    std::string lastError() const override { return lastError_.message(); }
    std::int64_t lastAttemptMs() const override { return lastError_.atMs(); }
    bool firstScanDone() const override;
    nlohmann::json configJson() const override;
    nlohmann::ordered_json statusJson() const override;

    void setTagRegistry(core::DeviceTagRegistry* registry);
    void setTagGroupManager(core::TagGroupManager* manager);
    void setSecuritySettings(OpcUaSecuritySettings settings);
    OpcUaSecuritySettings securitySnapshot() const;
    void setSessionTimeoutMs(std::int32_t ms) { sessionTimeoutMs_ = ms < 1 ? 0 : ms; }
    void setTimeoutMs(std::int32_t ms) { timeoutMs_ = ms < 1 ? 0 : ms; }
    void setPublishingIntervalMs(std::int32_t ms) {
        if (ms > 0) publishingIntervalMs_ = ms;
    }
    std::int32_t publishingIntervalMs() const { return publishingIntervalMs_; }
    // Pause before a refused set-up or a lost connection is tried again. Connections that keep
    // being lost soon after their session began (a value the server cannot send) wait twice as
    // long each time, up to kMaxReconnectBackoff, until a session lasts kSteadySession.
    void setReconnectDelayMs(std::int32_t ms) { reconnectDelayMs_ = ms < 1 ? 3000 : ms; }
    inline static constexpr std::chrono::milliseconds kMaxReconnectBackoff{60'000};
    inline static constexpr std::chrono::milliseconds kSteadySession{60'000};
    // Where the application certificate and the pin file live (the data directory's "certs").
    void setCertificateFolder(std::filesystem::path folder);
    // Whether the gateway stops: a connect's set-up asks it beside disconnect's request, so a
    // connect made while the gateway starts holds no stop for its endpoint discovery.
    void setGatewayStopping(std::function<bool()> stopping);
    std::string endpointUrl() const;

    // Runs the task on the I/O thread and waits up to 5 s; false when it did not run.
    bool runOnIoThread(std::function<void()> task);

private:
    struct Records;
    friend struct DeviceConnectionCallbacks;

    // Session (DeviceConnectionSession.cpp)
    // `stopped` ends the endpoint discovery of a first-use check early; false then.
    bool setupSession(const std::function<bool()>& stopped);
    bool setupSecured(const OpcUaSecuritySettings& s, std::int32_t timeoutMs, std::int32_t sessionTimeoutMs,
                      const std::function<bool()>& stopped);
    void refuse(const std::string& message);
    // A line of the set-up about its certificate or trust list, at `level` unless the last
    // set-up told its cause (the line itself when none is given) already.
    void note(spdlog::level::level_enum level, const std::string& message, const std::string& cause = {});
    // Where the lines of preparing the certificate go: to note.
    std::function<void(bool failure, const std::string& line, const std::string& cause)> certificateNotes();
    void startClient();
    void ioLoop();
    int drainTasks();
    void stopIoThread();
    void applySafeStates();
    void onConnected();
    void onSessionActivated();
    void onSessionClosed();
    void onDisconnected(const std::string& cause);
    void postToIoThread(std::function<void()> task);
    // Queues the task for the I/O loop even when called on the I/O thread (from a client callback).
    // False when the I/O thread is not running, is stopping, or has `bound` tasks waiting.
    bool queueForIoThread(std::function<void()> task, std::size_t bound = SIZE_MAX);
    std::filesystem::path certificateFolder() const;

    // Subscriptions and ingress (DeviceConnectionSubscriptions.cpp)
    std::vector<core::DeviceTagBinding> boundTags() const;
    void refreshBindingSnapshot();
    bool isCurrentBinding(const std::string& tagPath, const std::string& address) const;
    void applyConfiguredSubscriptions();
    void recreateSubscription();
    bool subscribe(std::uint64_t id, const std::string& provider, const std::string& path, const std::string& address,
                   const std::string& tagPath);
    void createMonitoredItem(std::uint64_t id);
    void unsubscribe(std::uint64_t id);
    void publishHeldNotifications();
    void ingest(const core::TagChange& event);
    void onDataChange(std::uint64_t id, std::uint32_t subscriptionId, std::uint32_t monitoredItemId,
                      const UA_DataValue& value);
    void onSubscriptionCreated(UA_StatusCode status, std::uint32_t subscriptionId);
    void onSubscriptionDeleted(std::uint32_t subscriptionId);
    void onItemCreated(std::uint64_t id, std::uint32_t subscriptionId, UA_StatusCode status,
                       std::uint32_t monitoredItemId);
    void onTagRateChanged(const std::string& tagPath, long rateMs);
    void scheduleSubscriptionRetry();
    void markTagsBad();
    void noteLiveReads();

    // Writes (DeviceConnectionWrites.cpp)
    void registerWriteForwarding(std::uint64_t id, const std::string& tagPath);
    void forwardWrite(const std::string& tagPath, const core::TagChangeEvent& event);
    // `number` and `takenAt` tell a queued write (numbered from 1 in the order taken) from one
    // sent at once (0).
    void forwardWriteNow(const std::string& tagPath, const core::TagChangeEvent& event, std::uint64_t number = 0,
                         std::chrono::steady_clock::time_point takenAt = {});
    bool writeThenMaybeReadBack(const std::string& tagPath, const core::TagValue& value, bool readBack);
    void noteIfUnanswered(std::uint32_t status);

    const std::string name_, host_, port_, protocol_;

    mutable std::mutex settingsMutex_;
    OpcUaSecuritySettings settings_;
    std::filesystem::path certificateFolder_;
    std::function<bool()> gatewayStopping_;  // under settingsMutex_
    std::atomic<std::int32_t> publishingIntervalMs_{100};
    std::atomic<std::int32_t> sessionTimeoutMs_{0};
    std::atomic<std::int32_t> timeoutMs_{0};
    std::atomic<std::int32_t> reconnectDelayMs_{3000};

    std::mutex lifecycleMutex_;  // connect and disconnect of one connection never overlap
    mutable std::shared_mutex clientLock_;
    std::unique_ptr<opcua::UaClient> client_;
    std::thread ioThread_;
    std::atomic<std::thread::id> ioThreadId_{};
    std::atomic<bool> stopping_{false};
    // Raised by disconnect before it waits for a connect in progress, so that connect's set-up
    // gives up instead of waiting out its endpoint discovery.
    std::atomic<bool> abortSetup_{false};
    // The I/O loop is still driving the client (it may be stopping).
    std::atomic<bool> ioLoopRunning_{false};
    // A write left unanswered (timed out, connection lost) while the connection stops: the writes
    // still queued are refused instead of each waiting out the time-out.
    std::atomic<bool> stopUnanswered_{false};
    std::chrono::steady_clock::time_point stopBegan_;  // under taskMutex_, while stopping_
    // In running: the writes taken up to this number were made before the server left a write
    // unanswered; they are refused rather than each waiting out the time-out and reaching the
    // server long after they were made. Writes taken since go out.
    std::atomic<std::uint64_t> writesTaken_{0};
    std::atomic<std::uint64_t> unansweredThrough_{0};
    std::atomic<bool> silenceTold_{false};
    std::atomic<bool> lateTold_{false};
    std::atomic<bool> needsSetup_{false};
    std::atomic<bool> ingressPending_{true};
    std::atomic<bool> sessionActive_{false};
    // A session was active since the current connection attempt began; a channel that closes
    // before one is a step of connecting (the endpoint selection's channel), not a loss.
    std::atomic<bool> sessionSeen_{false};
    std::string lastRefusal_;  // the set-up's refusal already logged at error; I/O or connect thread only
    // Reconnect back-off, I/O thread only: when the current session began, how many sessions in a
    // row were lost before they were steady, the cause of those losses already logged, and the
    // earliest next attempt.
    std::chrono::steady_clock::time_point sessionSince_{};
    int quickLosses_ = 0;
    std::string lossLogged_;
    std::chrono::steady_clock::time_point retryNotBefore_{};
    // The set-up's notes of this attempt and of the one before, kept until a set-up succeeds; I/O
    // or connect thread only.
    std::set<std::string> notes_, lastNotes_;

    std::mutex taskMutex_;
    std::condition_variable taskDone_;
    std::condition_variable taskQueued_;
    std::condition_variable stopWake_;
    std::deque<std::function<void()>> taskQueue_;
    std::atomic<int> queued_{0};  // taskQueue_'s length, readable without the lock

    mutable std::mutex tagManagerMutex_;
    std::weak_ptr<core::TagManager> tagManager_;
    std::atomic<core::DeviceTagRegistry*> tagRegistry_{nullptr};
    std::int64_t registryListenerId_ = 0;
    std::atomic<core::TagGroupManager*> tagGroupManager_{nullptr};
    std::int64_t rateListenerId_ = 0;

    LastError lastError_;
    std::unique_ptr<Records> records_;
};

}  // namespace ostrel::drivers
