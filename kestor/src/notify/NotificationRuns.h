#pragma once
// In-flight notification runs, capped at 256, and the state file that carries
// them across a restart.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "notify/AlarmMessage.h"
#include "notify/EscalationStateMachine.h"
#include "notify/PipelineRunner.h"
#include "platform/AtomicFile.h"

namespace ostrel::core::notify {

struct NotificationRun {
    std::string alarmId;
    AlarmContext alarm;
    PipelineRun pipeline;
    std::optional<EscalationState> escalation;
    std::string policyId;
    std::string escalationMessage;
    std::optional<std::int64_t> pipelineDeadline;
    std::optional<std::int64_t> escalationDeadline;
    // In memory only: cleared when the run is ended (acknowledged, cleared,
    // shelved), so deliveries still queued for it are dropped instead of
    // paging after an acknowledgement.
    std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
};

// A message handed to a delivery pool and not yet sent. It is kept in the state file with the
// runs, so that a stop does not lose it: the escalation has moved past its stage already. It
// leaves the file with the save after its send, so a crash between the two sends it twice.
struct PendingDelivery {
    std::string alarmId;
    DeliveryRequest request;
    // A stage's message, which an acknowledgement, clear or shelving of the alarm cancels; a
    // clear notice is not.
    bool withRun = false;
};

enum class AdmitResult : std::int32_t { Admitted = 0, AlreadyInFlight = 1, AtCapacity = 2 };

inline constexpr std::size_t kMaxNotificationRuns = 256;
// A state file past this is not read into memory but left as it is, like one that cannot be read.
inline constexpr std::uintmax_t kMaxNotificationStateBytes = 64ull * 1024 * 1024;
// Undelivered messages kept across a restart, by count and by the bytes they take in the file, so
// that they never make the file too large to be read back.
inline constexpr std::size_t kMaxSavedDeliveries = 4096;
inline constexpr std::size_t kMaxSavedDeliveryBytes = 16u * 1024 * 1024;

class NotificationRunRegistry {
public:
    AdmitResult tryAdmit(const std::string& alarmId, const AlarmContext& context, const PipelineRun& pipeline);
    std::optional<NotificationRun> find(const std::string& alarmId) const;
    bool remove(const std::string& alarmId);
    void updatePipeline(const std::string& alarmId, const PipelineRun& pipeline, std::optional<std::int64_t> deadline);
    void startEscalation(const std::string& alarmId, const std::string& policyId, const EscalationState& state,
                         std::optional<std::int64_t> deadline);
    void updateEscalation(const std::string& alarmId, const EscalationState& state,
                          std::optional<std::int64_t> deadline);
    void setEscalationMessage(const std::string& alarmId, const std::string& message);
    std::vector<std::string> dueRuns(std::int64_t now) const;
    std::optional<std::int64_t> earliestDeadline() const;
    std::size_t pruneFinished();
    std::vector<NotificationRun> snapshot() const;
    void restore(const std::vector<NotificationRun>& runs);
    std::size_t size() const { return runs_.size(); }

private:
    std::map<std::string, NotificationRun> runs_;
};

// The due time of a run: the earlier of its two deadlines.
std::optional<std::int64_t> runDueTime(const NotificationRun& run);

nlohmann::json notificationStateToJson(const std::vector<NotificationRun>& runs,
                                       const std::vector<PendingDelivery>& deliveries = {});
// The bytes a delivery takes in the file, counted against kMaxSavedDeliveryBytes.
std::size_t savedDeliveryBytes(const PendingDelivery& delivery);

struct LoadedNotificationState {
    std::vector<NotificationRun> runs;
    std::vector<PendingDelivery> deliveries;
    // The file did not read as state and could be neither moved nor copied aside: saving over
    // it would lose the runs it may hold, so it must stay as it is.
    bool damagedInPlace = false;
    // The file is there but could not be read (permissions, an I/O error): what it holds is
    // unknown, so it must stay as it is too.
    bool unreadable = false;
};

class NotificationStateStore {
public:
    static bool save(const std::filesystem::path& path, const std::vector<NotificationRun>& runs,
                     const std::vector<PendingDelivery>& deliveries = {});
    static std::vector<NotificationRun> load(const std::filesystem::path& path);
    // `hooks` (tests) serve the moves and the copy that keep a damaged file aside.
    static LoadedNotificationState loadState(const std::filesystem::path& path,
                                             const platform::AtomicWriteHooks& hooks = {});
};

}  // namespace ostrel::core::notify
