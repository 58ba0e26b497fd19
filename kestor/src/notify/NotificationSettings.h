/*
 * Value types that hold their parts directly and refer to each other by id: a notify stage names a
 * roster, and a roster entry names a contact. The default member values matter, because a field
 * absent from the document keeps them. The readers declared further down append to a problem list
 * passed in, so several of them can report into one list during a single parse.
 */
#pragma once
// The project's `notification` section: contacts, on-call rosters and
// escalation policies, read with a list of problems and written back in one
// normal form.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/AlarmRecord.h"
#include "notify/NotificationTypes.h"

namespace ostrel::core::notify {

enum class ProblemSeverity : std::int32_t { Error = 0, Warning = 1 };

// The path names the place in the document, such as notification.contacts[2].id, and is empty when
// the document itself is not an object.
struct NotificationProblem {
    std::string path;
    std::string message;
    ProblemSeverity severity = ProblemSeverity::Error;
};

struct NotificationContact {
    std::string id;
    std::string name;
    std::string email;
    std::string phone;
    friend bool operator==(const NotificationContact&, const NotificationContact&) = default;
};

// Weekdays run from 0 for Sunday to 6 for Saturday, and the times are minutes after midnight, so
// "08:00" is 480.
struct OnCallWindow {
    std::vector<std::int32_t> days;
    std::int32_t start = 0;
    // 24 * 60, the end of the day. parseTimeOfDay goes no higher than 1439, so this value comes
    // from the default and not from text.
    std::int32_t end = 1440;
    friend bool operator==(const OnCallWindow&, const OnCallWindow&) = default;
};

struct RosterEntry {
    std::string contact;
    std::vector<NotificationChannel> channels;
    std::vector<OnCallWindow> windows;
    // Lists are compared in order, so the same channels in another order make two entries unequal.
    friend bool operator==(const RosterEntry&, const RosterEntry&) = default;
};

struct NotificationRoster {
    std::string id;
    std::string name;
    std::vector<RosterEntry> entries;
    std::vector<std::string> fallbackContacts;
    friend bool operator==(const NotificationRoster&, const NotificationRoster&) = default;
};

enum class EscalationStageKind : std::int32_t { Notify = 0, OndiraRca = 1 };

// The kind decides which members the parser fills: agent and waitSec for OndiraRca; roster,
// channels and ackTimeoutSec for Notify. The others keep their defaults but still take part in
// comparison.
struct EscalationStage {
    EscalationStageKind kind = EscalationStageKind::Notify;
    std::string agent;
    std::int32_t waitSec = 10;
    std::string roster;
    std::vector<NotificationChannel> channels;
    std::int32_t ackTimeoutSec = 300;
    friend bool operator==(const EscalationStage&, const EscalationStage&) = default;
};

struct EscalationPolicy {
    std::string id;
    std::string name;
    AlarmPriority minPriority = AlarmPriority::Medium;
    std::int32_t maxRepeats = 0;
    bool notifyOnClear = false;
    std::vector<EscalationStage> stages;
    friend bool operator==(const EscalationPolicy&, const EscalationPolicy&) = default;
};

struct NotificationSettings {
    bool enabled = false;
    std::vector<NotificationContact> contacts;
    std::vector<NotificationRoster> rosters;
    std::vector<EscalationPolicy> policies;
    // Filled while parsing and left out of the written JSON. When it is not empty, the lists above
    // may lack elements that the document has.
    std::vector<NotificationProblem> problems;
};

NotificationSettings parseNotificationSettings(const nlohmann::json& document);
nlohmann::json notificationSettingsToJson(const NotificationSettings& settings);

bool hasErrorProblems(const std::vector<NotificationProblem>& problems);
const char* problemSeverityName(ProblemSeverity severity);
void addNotificationProblem(std::vector<NotificationProblem>& problems, std::string path, std::string message,
                            ProblemSeverity severity = ProblemSeverity::Error);

std::optional<AlarmPriority> parseAlarmPriority(std::string_view text);
std::optional<std::int32_t> parseTimeOfDay(std::string_view text);
std::string formatTimeOfDay(std::int32_t minutes);

// Field readers: each appends its own problems.
bool readBoolField(const nlohmann::json& object, const std::string& key, const std::string& path,
                   std::vector<NotificationProblem>& problems, bool& target);
bool readWholeNumberField(const nlohmann::json& object, const std::string& key, const std::string& path,
                          std::vector<NotificationProblem>& problems, std::int32_t& target);
bool readStringField(const nlohmann::json& object, const std::string& key, const std::string& path,
                     std::vector<NotificationProblem>& problems, std::string& target, bool required);
std::vector<NotificationChannel> readChannelList(const nlohmann::json& object, const std::string& path,
                                                 std::vector<NotificationProblem>& problems);
void checkUnknownFields(const nlohmann::json& object, const std::set<std::string>& allowed, const std::string& path,
                        std::vector<NotificationProblem>& problems);
OnCallWindow parseOnCallWindow(const nlohmann::json& window, const std::string& path,
                               std::vector<NotificationProblem>& problems);

// Cross-reference checks of a section that read without problems.
std::vector<NotificationProblem> checkNotificationReferences(const NotificationSettings& settings);

}  // namespace ostrel::core::notify
