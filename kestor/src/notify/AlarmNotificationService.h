#pragma once
// Turns alarm events into notifications: one worker thread runs the alarm
// pipelines, escalations and the state file; deliveries go to a small pool
// per channel so that no outside server holds the worker up.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/AlarmRecord.h"
#include "core/ITagWritePipeline.h"
#include "core/StoredCopyWait.h"
#include "notify/AlarmMessage.h"
#include "notify/AlarmPipelines.h"
#include "notify/EscalationStateMachine.h"
#include "notify/IDeliveryDriver.h"
#include "notify/NotificationRuns.h"
#include "notify/NotificationSettings.h"
#include "notify/PipelineRunner.h"
#include "notify/RosterResolution.h"

namespace ostrel::core {
class TagManager;
class IExpressionEngine;
}  // namespace ostrel::core
namespace ostrel::security {
class AuditLogger;
class LateWriteAudit;
}  // namespace ostrel::security

namespace ostrel::core::notify {

class DeliveryPool;

struct QueuedAlarmEvent {
    AlarmEventKind kind = AlarmEventKind::Raised;
    AlarmContext context;
};

struct RcaRequest {
    std::string agent;
    AlarmContext alarm;
    std::int64_t waitSec = 0;
};

class AlarmNotificationService {
public:
    using NodeRunner = std::function<void(const nlohmann::json& props, const AlarmContext& context)>;
    using Observer = std::function<void(AlarmEventKind, const AlarmContext&)>;
    using RcaCompletion = std::function<void(const std::string& note)>;
    using RcaRunner = std::function<bool(const RcaRequest&, RcaCompletion)>;
    using Clock = std::function<LocalTime()>;
    // Ticks of 100 ns since the epoch, as notificationNow() gives them.
    using Ticks = std::function<std::int64_t()>;
    // The alarm manager's live alarms, asked once after a restart.
    using AlarmStateSource = std::function<std::vector<AlarmRecord>()>;

    static constexpr std::size_t kQueueCapacity = 4096;

    AlarmNotificationService();
    ~AlarmNotificationService();
    AlarmNotificationService(const AlarmNotificationService&) = delete;
    AlarmNotificationService& operator=(const AlarmNotificationService&) = delete;

    // Wiring, before start().
    void setTagManager(TagManager* tags) { tagManager_ = tags; }
    void setTagWritePipeline(api::ITagWritePipeline* pipeline) { writePipeline_ = pipeline; }
    // Where a set-property write's failure row goes when its stored copy fails after the write
    // was done; the write path writes every other row itself. Rows stop at stop().
    void setAuditLogger(security::AuditLogger* audit) { auditLogger_ = audit; }
    void setExpressionEngine(IExpressionEngine* engine) { expressionEngine_ = engine; }
    void addDeliveryDriver(IDeliveryDriver* driver);
    void setScriptRunner(NodeRunner runner) { scriptRunner_ = std::move(runner); }
    void setWebhookRunner(NodeRunner runner) { webhookRunner_ = std::move(runner); }
    void setStatePath(std::filesystem::path path) { statePath_ = std::move(path); }
    // Tests: the file operations that keep a damaged state file aside.
    void setStateFileHooks(platform::AtomicWriteHooks hooks) { stateFileHooks_ = std::move(hooks); }
    void setAlarmStateSource(AlarmStateSource source) { alarmStates_ = std::move(source); }
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Tests: the time the escalation deadlines are kept on, before start().
    void setTicks(Ticks ticks) { ticks_ = std::move(ticks); }
    // Threads per channel and messages waiting per channel.
    void setDeliveryPoolSize(std::size_t threads, std::size_t capacity);

    void addAlarmObserver(Observer observer);
    void setRcaRunner(RcaRunner runner);
    void applyConfig(AlarmPipelineSettings pipelines, NotificationSettings settings);

    void start();
    void stop();
    void enqueueEvent(const AlarmRecord& record);
    bool deliverByEmail(const std::string& rosterId, const std::string& subject, const std::string& body,
                        std::string* error = nullptr);

    // For tests and the bench.
    std::size_t runCount() const;
    bool hasRun(const std::string& alarmId) const;
    std::uint64_t droppedEvents() const { return droppedEvents_.load(); }
    bool running() const { return running_.load(); }

private:
    struct RcaSlot {
        std::mutex mutex;
        bool done = false;
        std::string note;
    };
    struct Shared {
        std::mutex mutex;
        AlarmNotificationService* owner = nullptr;
    };
    struct RcaEntry {
        std::shared_ptr<RcaSlot> slot;
        std::int32_t stageIndex = 0;
        std::int64_t startedAt = 0;
        bool reported = false;
    };

    void workerLoop();
    void dispatchEvent(const QueuedAlarmEvent& event);
    void endRun(AlarmEventKind kind, const AlarmContext& context, bool restoredWhileDown);
    void handleRaised(const QueuedAlarmEvent& event);
    void notifyObservers(AlarmEventKind kind, const AlarmContext& context);
    void tickEscalations(std::int64_t now);
    void escalationDeadlineStep(const NotificationRun& run, const NotificationSettings& settings, std::int64_t now);
    void sendClearNotice(const NotificationRun& run);
    void runEscalationActions(const std::vector<EscalationAction>& actions, const AlarmContext& context,
                              const std::shared_ptr<std::atomic<bool>>& live);
    void executeActions(const std::string& alarmId, const std::vector<PipelineAction>& actions,
                        const AlarmContext& context, std::int64_t now);
    void executeSetProperty(const std::string& alarmId, const PipelineAction& action, const AlarmContext& context);
    void admitAtStop(std::deque<QueuedAlarmEvent>& events);
    void stopPools();
    void reconcileRestored();
    // The messages the last stop left undelivered, handed to the pools again.
    void resubmitRestored(const std::optional<std::map<std::string, AlarmEventKind>>& standing);
    // `atStop`: written whatever the back-off after a failed save says.
    void saveStateIfDirty(bool atStop = false);
    bool submitDelivery(const DeliveryRequest& request, const std::string& alarmId,
                        const std::shared_ptr<std::atomic<bool>>& live);
    // Hands a kept delivery to the pool of the first driver that takes its channel; false (and
    // forgotten) when none does or its queue is full. `restored`: kept from before the restart,
    // queued beyond the pool's capacity rather than dropped.
    bool submitKept(std::uint64_t ticket, const PendingDelivery& delivery,
                    const std::shared_ptr<std::atomic<bool>>& live, bool restored = false);
    void deliveryOver(std::uint64_t ticket);
    std::vector<PendingDelivery> keptDeliveries();
    LocalTime localTime() const;
    std::int64_t ticksNow() const;
    void coalesceQueue();

    // Root-cause stage.
    void startRca(const AlarmContext& context, const EscalationAction& action);
    void skipRca(const std::string& alarmId, std::int32_t stageIndex, const std::string& reason);
    void releaseRcaHold(const std::string& alarmId, std::int32_t stageIndex);
    void attachRcaNote(AlarmContext& context);
    void pruneRcaEntries();

    std::mutex configMutex_;
    AlarmPipelineSettings pipelines_;
    NotificationSettings settings_;
    TagManager* tagManager_ = nullptr;
    api::ITagWritePipeline* writePipeline_ = nullptr;
    security::AuditLogger* auditLogger_ = nullptr;
    // The worker sends every page: a stored tag's copy holds it a short while at most, and
    // not at all while an earlier copy is unconfirmed; the stop ends the wait.
    StoredCopyWait storedCopies_;
    std::shared_ptr<WaitInterrupt> writeInterrupt_;
    std::shared_ptr<security::LateWriteAudit> lateAudits_;  // while running
    std::vector<IDeliveryDriver*> drivers_;
    std::vector<std::unique_ptr<DeliveryPool>> pools_;  // one per driver, while running
    std::size_t poolThreads_ = 4;
    std::size_t poolCapacity_ = 8192;
    IExpressionEngine* expressionEngine_ = nullptr;
    NodeRunner scriptRunner_;
    NodeRunner webhookRunner_;
    AlarmStateSource alarmStates_;
    Clock clock_;
    Ticks ticks_;
    std::string siteName_;
    std::filesystem::path statePath_;
    platform::AtomicWriteHooks stateFileHooks_;
    // A damaged state file that could be kept aside neither way, or one that could not be read,
    // stays as it is: no save this run.
    enum class StateFileHold { None, Damaged, Unreadable };
    StateFileHold stateFileHeld_ = StateFileHold::None;
    bool stateFileHeldSaid_ = false;
    // After a failed save (a full disk) the next waits 1 s, then twice as long up to a minute,
    // instead of rewriting the file on every pass; worker thread only.
    std::int64_t saveRetryTicks_ = 0;
    std::int64_t nextSaveAt_ = 0;

    std::mutex queueMutex_;
    std::condition_variable queueReady_;
    std::deque<QueuedAlarmEvent> queue_;
    std::atomic<std::uint64_t> droppedEvents_{0};
    bool rcaWake_ = false;
    bool saveWake_ = false;  // a delivery is over: the state file should forget it
    std::int64_t nextDeliverySaveAt_ = 0;  // worker thread only

    std::mutex hooksMutex_;
    std::vector<Observer> observers_;
    RcaRunner rcaRunner_;

    std::shared_ptr<Shared> shared_;
    std::map<std::string, RcaEntry> rcaEntries_;

    mutable std::mutex runsMutex_;
    NotificationRunRegistry runs_;
    bool dirty_ = false;
    std::set<std::string> restoredIds_;  // reconciled with the alarm manager on the first pass
    // Every message handed to a pool and not yet over, by ticket (the order they were asked
    // for), saved with the runs; those read back at start wait for the first pass.
    struct Outstanding {
        PendingDelivery delivery;
        std::shared_ptr<std::atomic<bool>> live;
        bool submitted = false;
    };
    std::map<std::uint64_t, Outstanding> outstanding_;
    std::uint64_t nextTicket_ = 1;
    std::size_t deliveriesNotKept_ = 0;  // over a bound at the last save
    std::size_t deliveryBytesNotKept_ = 0;  // of those, over the byte bound

    std::thread worker_;
    std::atomic<bool> running_{false};
    // Set at stop: a send under way on a caller's thread is cut short.
    std::atomic<bool> halting_{false};
};

}  // namespace ostrel::core::notify
