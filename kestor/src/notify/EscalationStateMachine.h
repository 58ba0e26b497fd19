/*
 * Declares the data that goes into and comes out of one escalation step. An EscalationState and an
 * event go into stepEscalation(), and an EscalationStep returns the next state together with the
 * actions and the wake time.
 */
#pragma once
// Which escalation stages fire for an event, the new state and when the
// escalation next needs attention. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AlarmRecord.h"
#include "notify/NotificationSettings.h"

namespace ostrel::core::notify {

enum class EscalationPhase : std::int32_t { Idle = 0, AwaitingAck = 1, Acknowledged = 2, Cleared = 3, Exhausted = 4 };

struct EscalationState {
    EscalationPhase phase = EscalationPhase::Idle;
    // -1 until the first stage is reached.
    std::int32_t stageIndex = -1;
    // Rounds begun after the first one.
    std::int32_t repeatCount = 0;
    // In ticks, kTicksPerSecond to the second; it has meaning only in AwaitingAck.
    std::int64_t deadline = 0;
    friend bool operator==(const EscalationState&, const EscalationState&) = default;
};

enum class EscalationEvent : std::int32_t { Start = 0, Acknowledged = 1, Cleared = 2, Tick = 3 };

enum class EscalationActionKind : std::int32_t { Notify = 0, ClearedNotice = 1, Rca = 3 };

// The kind decides which fields are filled: Notify and ClearedNotice use roster and channels, Rca
// uses agent and waitSec.
struct EscalationAction {
    EscalationActionKind kind = EscalationActionKind::Notify;
    std::int32_t stageIndex = 0;
    std::string roster;
    std::vector<NotificationChannel> channels;
    std::string agent;
    std::int64_t waitSec = 0;
};

struct EscalationStep {
    EscalationState state;
    std::vector<EscalationAction> actions;
    // When false, no timer is needed and wakeAt means nothing.
    bool hasWake = false;
    std::int64_t wakeAt = 0;
};

enum class AlarmEventKind : std::int32_t { Raised = 0, Acknowledged = 1, Cleared = 2, Shelved = 3 };

EscalationStep stepEscalation(const EscalationPolicy& policy, const EscalationState& state, EscalationEvent event,
                              std::int64_t now);
bool isTerminalPhase(EscalationPhase phase);
const char* escalationPhaseName(EscalationPhase phase);
std::optional<EscalationPhase> parseEscalationPhase(std::string_view text);
bool policyAppliesTo(const EscalationPolicy& policy, AlarmPriority priority);
AlarmEventKind alarmEventKindOf(const AlarmRecord& record);
const char* alarmEventKindName(AlarmEventKind kind);

}  // namespace ostrel::core::notify
