/*
 * Holds plain data and function declarations; the sending is left to the caller. An AlarmContext
 * goes with a pipeline node into planNotification, which yields a policy and the EscalationStep to
 * begin with. Each action of that step then goes into planStageDelivery, which yields the
 * DeliveryRequests to submit. Both planners report a refusal through their outcome.
 */
#pragma once
// Everything said about an alarm: placeholders, the alarm's JSON form, the
// subject and text of each channel, and the two planning steps that decide
// which policy takes an alarm and who receives which message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "notify/AlarmPipelines.h"
#include "notify/EscalationStateMachine.h"
#include "notify/NotificationSettings.h"
#include "notify/RosterResolution.h"
#include "platform/TextCodecs.h"

namespace ostrel::core::notify {

// Holds its texts by value, so it can outlive the alarm record it was made from. The service
// changes message and rcaNote on copies, one for each stage.
struct AlarmContext {
    std::string alarmId;
    std::string tagPath;
    std::string limitKey;
    std::string message;
    std::int32_t priority = 2;
    std::string timestamp;
    std::string value;
    std::string siteName;
    std::string pipelineId;
    // Stays empty unless a root-cause answer has come in by the time a notify stage is sent.
    std::string rcaNote;
};

enum class PlaceholderMode : std::int32_t { Plain = 0, Expression = 1, Json = 2, Url = 3 };

enum class DispatchOutcome : std::int32_t {
    Dispatched = 0, NoPolicyNamed = 1, UnknownPolicy = 2, BelowPriorityThreshold = 3, NoRecipients = 4,
};

// With outcome Dispatched, policy must be set: the service reads policy->id without a further
// check. An empty message keeps the alarm's own text.
struct NotificationPlan {
    DispatchOutcome outcome = DispatchOutcome::Dispatched;
    std::optional<EscalationPolicy> policy;
    EscalationStep step;
    std::string detail;
    std::string message;
};

// With outcome NoRecipients the service sends nothing for the stage and logs detail as the reason.
struct StageDeliveryPlan {
    DispatchOutcome outcome = DispatchOutcome::Dispatched;
    std::vector<DeliveryRequest> deliveries;
    RosterOutcome rosterOutcome = RosterOutcome::NoOneOnCall;
    std::string detail;
};

struct PreparedScript {
    bool ok = false;
    std::string script;
    std::string eventJson;
};

std::string expandAlarmPlaceholders(std::string_view text, const AlarmContext& context, PlaceholderMode mode);
nlohmann::json alarmContextToJson(const AlarmContext& context);
std::string composeSubject(const AlarmContext& context, NotificationChannel channel, bool cleared);
std::string composeBody(const AlarmContext& context, NotificationChannel channel, bool cleared);
std::string priorityLabel(std::int32_t priority);
std::string priorityNameOf(std::int32_t priority);
NotificationPlan planNotification(const NotificationSettings& settings, const PipelineNode& node,
                                  const AlarmContext& context, std::int64_t now);
StageDeliveryPlan planStageDelivery(const NotificationSettings& settings, const EscalationAction& action,
                                    const AlarmContext& context, const LocalTime& time);
PreparedScript prepareScriptNode(const nlohmann::json& props, const AlarmContext& context);
const char* dispatchOutcomeName(DispatchOutcome outcome);

using platform::trimWhitespace;
std::string upperAscii(std::string_view text);
std::string compactNote(std::string_view text, std::size_t limit);
std::optional<double> parseFiniteNumber(std::string_view text);
std::string notificationNodePolicyName(const nlohmann::json& props);
std::string notificationNodeMessage(const nlohmann::json& props);

}  // namespace ostrel::core::notify
