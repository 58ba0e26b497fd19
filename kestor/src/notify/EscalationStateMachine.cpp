/*
 * Decides what an escalation does next, without clock, threads or I/O: the caller passes in the
 * policy, the current state, an event and the time. stepEscalation() settles acknowledgements,
 * clears and early ticks itself and hands a start or an expired deadline to walk(), which moves on
 * through the stages. The result holds the new state, which must be passed to the next call, the
 * actions to carry out and the time of the next wake, if there is one. The remaining functions
 * turn phases and alarm records into names and kinds.
 */
#include "notify/EscalationStateMachine.h"

#include <algorithm>

namespace ostrel::core::notify {

namespace {

// Advances from the current stage until one has to be waited for or the rounds run out. With two
// waiting stages and maxRepeats 1, successive calls fire stages 0, 1, 0, 1 and the fifth ends in
// Exhausted.
void walk(const EscalationPolicy& policy, EscalationStep& step, std::int64_t now) {
    auto& st = step.state;
    if (policy.stages.empty()) {
        st.phase = EscalationPhase::Exhausted;
        return;
    }
    // Repeats come on top of the first round: -1 becomes 0, which is one round, and 25 becomes 10,
    // which is eleven.
    const std::int32_t repeats = std::clamp(policy.maxRepeats, 0, 10);
    const auto last = static_cast<std::int32_t>(policy.stages.size()) - 1;
    // A state read back from the file may hold any numbers: held to the policy, so the walk
    // indexes only its stages and ends within its repeats.
    st.stageIndex = std::clamp(st.stageIndex, -1, last);
    st.repeatCount = std::clamp(st.repeatCount, 0, repeats);
    while (true) {
        ++st.stageIndex;
        if (st.stageIndex > last) {
            if (st.repeatCount >= repeats) {
                st.phase = EscalationPhase::Exhausted;
                return;
            }
            ++st.repeatCount;
            // Back to before the first stage; the increment at the top of the loop then lands on
            // stage 0.
            st.stageIndex = -1;
            continue;
        }
        const auto& stage = policy.stages[static_cast<std::size_t>(st.stageIndex)];
        if (stage.kind == EscalationStageKind::OndiraRca) {
            // The wait is held to 30 seconds, so 120 becomes 30 and the people in the next stage
            // are not kept waiting long. A stage with no wait, or with no stage after it, is
            // passed over without an action.
            const std::int64_t wait = std::min<std::int64_t>(stage.waitSec, 30);
            if (wait <= 0 || st.stageIndex == last) continue;
            step.actions.push_back({EscalationActionKind::Rca, st.stageIndex, {}, {}, stage.agent, wait});
            st.phase = EscalationPhase::AwaitingAck;
            st.deadline = now + wait * kTicksPerSecond;
            step.hasWake = true;
            step.wakeAt = st.deadline;
            return;
        }
        step.actions.push_back({EscalationActionKind::Notify, st.stageIndex, stage.roster, stage.channels, {}, 0});
        // Without a timeout the loop runs on, so one step can carry the Notify actions of several
        // stages.
        if (stage.ackTimeoutSec > 0) {
            st.phase = EscalationPhase::AwaitingAck;
            st.deadline = now + std::int64_t(stage.ackTimeoutSec) * kTicksPerSecond;
            step.hasWake = true;
            step.wakeAt = st.deadline;
            return;
        }
    }
}

}  // namespace

EscalationStep stepEscalation(const EscalationPolicy& policy, const EscalationState& state, EscalationEvent event,
                              std::int64_t now) {
    EscalationStep step;
    step.state = state;
    // A finished escalation comes back unchanged whatever the event, with no action and no wake.
    if (isTerminalPhase(state.phase)) return step;
    switch (event) {
        case EscalationEvent::Acknowledged: step.state.phase = EscalationPhase::Acknowledged; return step;
        case EscalationEvent::Cleared: {
            step.state.phase = EscalationPhase::Cleared;
            // An index of -1 means no stage was reached, so there is nobody to tell that the alarm
            // cleared.
            if (policy.notifyOnClear && state.stageIndex >= 0) {
                EscalationAction notice{EscalationActionKind::ClearedNotice, state.stageIndex, {}, {}, {}, 0};
                // The state has not been clamped to the policy on this path. An index past its
                // stages, say 3 with two stages, gives a notice with an empty roster and no
                // channels.
                if (static_cast<std::size_t>(state.stageIndex) < policy.stages.size()) {
                    notice.roster = policy.stages[static_cast<std::size_t>(state.stageIndex)].roster;
                    notice.channels = policy.stages[static_cast<std::size_t>(state.stageIndex)].channels;
                }
                step.actions.push_back(std::move(notice));
            }
            return step;
        }
        case EscalationEvent::Tick:
            if (state.phase != EscalationPhase::AwaitingAck) return step;
            // An early tick changes nothing and asks for the same wake again; a tick exactly at
            // the deadline counts as due.
            if (now < state.deadline) {
                step.hasWake = true;
                step.wakeAt = state.deadline;
                return step;
            }
            break;
        case EscalationEvent::Start:
            // A start for an escalation already waiting keeps its stage and deadline, so nobody is
            // notified twice for it.
            if (state.phase == EscalationPhase::AwaitingAck) {
                step.hasWake = true;
                step.wakeAt = state.deadline;
                return step;
            }
            break;
    }
    walk(policy, step, now);
    return step;
}

bool isTerminalPhase(EscalationPhase phase) {
    return phase == EscalationPhase::Acknowledged || phase == EscalationPhase::Cleared ||
           phase == EscalationPhase::Exhausted;
}

const char* escalationPhaseName(EscalationPhase phase) {
    switch (phase) {
        case EscalationPhase::AwaitingAck: return "awaiting-ack";
        case EscalationPhase::Acknowledged: return "acknowledged";
        case EscalationPhase::Cleared: return "cleared";
        case EscalationPhase::Exhausted: return "exhausted";
        default: return "idle";
    }
}

std::optional<EscalationPhase> parseEscalationPhase(std::string_view text) {
    // Searches the names that escalationPhaseName() gives for values 0 to 4, so both directions
    // share one table; a phase numbered above 4 needs this bound raised. The match is exact, and
    // unknown text gives nullopt.
    for (int i = 0; i <= 4; ++i)
        if (text == escalationPhaseName(static_cast<EscalationPhase>(i))) return static_cast<EscalationPhase>(i);
    return std::nullopt;
}

// Compares the numeric values of the enum, so its order matters; a priority equal to the minimum
// passes.
bool policyAppliesTo(const EscalationPolicy& policy, AlarmPriority priority) {
    return static_cast<std::int32_t>(priority) >= static_cast<std::int32_t>(policy.minPriority);
}

// The order of the tests sets the precedence: a record that is inactive and still marked shelved
// counts as Cleared, and a shelved one that was acknowledged counts as Shelved.
AlarmEventKind alarmEventKindOf(const AlarmRecord& record) {
    if (!record.active) return AlarmEventKind::Cleared;
    if (record.shelved) return AlarmEventKind::Shelved;
    if (record.state == AlarmState::Acknowledged) return AlarmEventKind::Acknowledged;
    return AlarmEventKind::Raised;
}

const char* alarmEventKindName(AlarmEventKind kind) {
    switch (kind) {
        case AlarmEventKind::Acknowledged: return "acknowledged";
        case AlarmEventKind::Cleared: return "cleared";
        case AlarmEventKind::Shelved: return "shelved";
        default: return "raised";
    }
}

}  // namespace ostrel::core::notify
