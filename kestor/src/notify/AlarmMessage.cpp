/*
 * Turns an alarm and the notification settings into plans and texts, sending nothing and keeping
 * no state. planNotification picks the policy a pipeline node names and takes its first escalation
 * step; planStageDelivery turns an escalation action into one addressed message per roster target,
 * worded by composeSubject and composeBody. Where no plan can be made, the reason comes back as an
 * outcome and a detail text. Placeholders in node texts are filled by expandAlarmPlaceholders, and
 * prepareScriptNode readies an alarm for a script.
 */
#include "notify/AlarmMessage.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/AlarmNames.h"

namespace ostrel::core::notify {

using nlohmann::json;

namespace {

constexpr const char* kOndiraLabel = "Ondira (AI, may be wrong):";
constexpr const char* kEmDash = " \xE2\x80\x94 ";

// Adapts a text to the place where its placeholder stands, so that characters special to that
// syntax do not break it.
std::string convert(std::string_view text, PlaceholderMode mode) {
    switch (mode) {
        case PlaceholderMode::Expression: {
            // Yields a complete quoted literal. Characters that could end or alter it become
            // spaces rather than escapes: O'Neil gives 'O Neil'.
            std::string out = "'";
            for (char c : text) {
                const auto b = static_cast<unsigned char>(c);
                out += (c == '\'' || c == '"' || c == '\\' || c == '{' || c == '}' || b < 0x20) ? ' ' : c;
            }
            return out + "'";
        }
        case PlaceholderMode::Json: {
            // Invalid UTF-8 is replaced, as dump would otherwise throw. The outer quotes are then
            // cut off, so the result fits inside a string that is already quoted: a"b gives a\"b.
            const std::string quoted = json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
            return quoted.substr(1, quoted.size() - 2);
        }
        case PlaceholderMode::Url: {
            static constexpr char hex[] = "0123456789ABCDEF";
            std::string out;
            for (char c : text) {
                // Unsigned, because a negative char would give a negative index into hex. An "é"
                // in UTF-8, bytes C3 A9, becomes %C3%A9.
                const auto b = static_cast<unsigned char>(c);
                if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~')
                    out += c;
                else {
                    out += '%';
                    out += hex[b >> 4];
                    out += hex[b & 15];
                }
            }
            return out;
        }
        default: return std::string(text);
    }
}

// The shortest text that reads back as the same double, so 21.50 becomes 21.5; the buffer is ample
// for it.
std::string shortestNumber(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string priorityNameOf(std::int32_t priority) {
    return alarmPriorityName(static_cast<AlarmPriority>(priority));
}

std::string priorityLabel(std::int32_t priority) {
    static constexpr const char* labels[] = {"DIAGNOSTIC", "LOW", "MEDIUM", "HIGH", "CRITICAL"};
    // Numbers outside 0 to 4 read as MEDIUM instead of indexing past the table.
    return priority >= 0 && priority <= 4 ? labels[priority] : "MEDIUM";
}

// Replaces {alarm.…} placeholders in one pass from left to right. Inserted text is not scanned
// again, so a message that itself contains "{alarm.id}" appears as it stands.
std::string expandAlarmPlaceholders(std::string_view text, const AlarmContext& c, PlaceholderMode mode) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const auto open = text.find("{alarm.", pos);
        if (open == std::string_view::npos) break;
        const auto close = text.find('}', open);
        // Without a closing brace the rest of the text is copied unchanged after the loop.
        if (close == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        // Seven is the length of "{alarm.": in "{alarm.id}" the brace closes at 9, which leaves
        // two characters, "id".
        const std::string_view key = text.substr(open + 7, close - open - 7);
        const std::string_view whole = text.substr(open, close - open + 1);
        if (key == "id") out += convert(c.alarmId, mode);
        else if (key == "name" || key == "tag") out += convert(c.tagPath, mode);
        else if (key == "limit") out += convert(c.limitKey, mode);
        else if (key == "message") out += convert(c.message, mode);
        else if (key == "priorityName") out += convert(priorityNameOf(c.priority), mode);
        else if (key == "time") out += convert(c.timestamp, mode);
        else if (key == "site") out += convert(c.siteName, mode);
        else if (key == "priority") out += std::to_string(c.priority);
        else if (key == "value") {
            // An expression gets the value as a bare number, so it can be calculated with. A value
            // that is not a finite number leaves the placeholder as written.
            if (mode == PlaceholderMode::Expression) {
                if (auto number = parseFiniteNumber(trimWhitespace(c.value))) out += shortestNumber(*number);
                else out.append(whole);
            } else {
                out += convert(c.value, mode);
            }
        } else {
            // Unknown names stay visible in the result instead of vanishing.
            out.append(whole);
        }
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

// The event as scripts see it. The tag path goes out as both "name" and "tag"; the priority is a
// number, while the value stays text.
json alarmContextToJson(const AlarmContext& c) {
    return {{"id", c.alarmId},      {"name", c.tagPath},   {"tag", c.tagPath},
            {"limit", c.limitKey},  {"message", c.message}, {"priority", c.priority},
            {"priorityName", priorityNameOf(c.priority)}, {"value", c.value},
            {"time", c.timestamp},  {"site", c.siteName}};
}

std::string composeSubject(const AlarmContext& c, NotificationChannel channel, bool cleared) {
    if (channel != NotificationChannel::Email) return {};
    // For example "[HIGH] North — Tank1/Level HI", or "[CLEARED] North — Tank1/Level HI" once the
    // alarm is over.
    std::string out = cleared ? "[CLEARED] " : "[" + priorityLabel(c.priority) + "] ";
    if (!c.siteName.empty()) out += c.siteName + kEmDash;
    out += c.tagPath.empty() ? "Alarm" : c.tagPath;
    if (!c.limitKey.empty()) out += " " + upperAscii(c.limitKey);
    return out;
}

// Email gets a labelled text of several lines; other channels get a short form such as "HIGH
// North: Tank1/Level HI = 92 — Overfill".
std::string composeBody(const AlarmContext& c, NotificationChannel channel, bool cleared) {
    if (channel != NotificationChannel::Email) {
        std::string out = cleared ? "CLEARED" : priorityLabel(c.priority);
        if (!c.siteName.empty()) out += " " + c.siteName;
        out += ": ";
        out += c.tagPath.empty() ? "alarm" : c.tagPath;
        if (!c.limitKey.empty()) out += " " + upperAscii(c.limitKey);
        // A cleared notice ends here, without the value, message or note that described the active
        // alarm.
        if (cleared) return out;
        if (!c.value.empty()) out += " = " + c.value;
        if (!c.message.empty()) out += kEmDash + c.message;
        if (!c.rcaNote.empty()) {
            const std::string note = compactNote(c.rcaNote, 120);
            // A note of nothing but white space compacts to empty, and its label is then left out
            // as well.
            if (!note.empty()) out += std::string(" | ") + kOndiraLabel + " " + note;
        }
        return out;
    }
    std::string out;
    if (cleared) out += "This alarm has returned to normal. No action is required.\n\n";
    else if (!c.message.empty()) out += c.message + "\n\n";
    if (!c.siteName.empty()) out += "Site:      " + c.siteName + "\n";
    out += "Tag:       " + (c.tagPath.empty() ? std::string("(unknown)") : c.tagPath) + "\n";
    if (!c.limitKey.empty()) out += "Limit:     " + c.limitKey + "\n";
    if (!cleared && !c.value.empty()) out += "Value:     " + c.value + "\n";
    out += "Priority:  " + priorityLabel(c.priority) + "\n";
    // The same timestamp in both cases; a cleared notice labels it as the time the alarm was
    // raised.
    if (!c.timestamp.empty()) out += std::string(cleared ? "Raised:    " : "Time:      ") + c.timestamp + "\n";
    if (!c.alarmId.empty())
        out += cleared ? "\nAlarm id " + c.alarmId + ".\n"
                       : "\nAcknowledge this alarm in Ostrel (alarm id " + c.alarmId + ").\n";
    if (!cleared && !c.rcaNote.empty()) {
        const std::string note = compactNote(c.rcaNote, 600);
        if (!note.empty()) out += std::string("\n") + kOndiraLabel + " " + note + "\n";
    }
    return out;
}

// Changes a to z only, independent of the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Turns each run of white space and control characters into one space, then shortens the result to
// limit bytes plus "...".
std::string compactNote(std::string_view text, std::size_t limit) {
    std::string out;
    bool inRun = false;
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x21 || b == 0x7F) {
            inRun = true;
            continue;
        }
        // The space is written only when another character follows, so runs at the start and end
        // disappear: " a \n b " gives "a b".
        if (inRun && !out.empty()) out += ' ';
        inRun = false;
        out += ch;
    }
    if (out.size() > limit) {
        // Steps back to the start of a UTF-8 character so that none is cut in half. With limit 120
        // and a two-byte character at 119 and 120, the cut moves to 119.
        std::size_t n = limit;
        while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
        out = out.substr(0, n) + "...";
    }
    return out;
}

std::optional<double> parseFiniteNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    // Refuses trailing text such as "12 bar", and also "inf", "nan" and overflowing input such as
    // 1e999, which strtod accepts.
    if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return std::nullopt;
    // strtod skips leading white space; the whole text must be the number.
    if (copy[0] == ' ' || copy[0] == '\t' || copy[0] == '\n' || copy[0] == '\r' || copy[0] == '\v' || copy[0] == '\f')
        return std::nullopt;
    return v;
}

std::string notificationNodePolicyName(const json& props) {
    if (!props.is_object()) return {};
    // The first key holding a non-empty string wins; one with another type or an empty text is
    // passed over.
    for (const char* key : {"policy", "policyId", "profile"}) {
        const auto it = props.find(key);
        if (it != props.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
    }
    return {};
}

std::string notificationNodeMessage(const json& props) {
    if (!props.is_object()) return {};
    const auto it = props.find("message");
    return it != props.end() && it->is_string() ? trimWhitespace(it->get_ref<const std::string&>()) : std::string();
}

// Checks in order that the node names a policy, that it exists and that the alarm's priority
// reaches it. Only then are the step and message filled in; before that the plan returns with an
// outcome and detail.
NotificationPlan planNotification(const NotificationSettings& settings, const PipelineNode& node,
                                  const AlarmContext& context, std::int64_t now) {
    NotificationPlan plan;
    const std::string policyId = notificationNodePolicyName(node.props);
    if (policyId.empty()) {
        plan.outcome = DispatchOutcome::NoPolicyNamed;
        plan.detail = "notification node '" + node.id + "' names no escalation policy";
        return plan;
    }
    for (const auto& p : settings.policies)
        if (!plan.policy && p.id == policyId) plan.policy = p;
    if (!plan.policy) {
        plan.outcome = DispatchOutcome::UnknownPolicy;
        plan.detail = "notification node '" + node.id + "' names policy '" + policyId + "', which is not defined";
        return plan;
    }
    if (!policyAppliesTo(*plan.policy, static_cast<AlarmPriority>(context.priority))) {
        plan.outcome = DispatchOutcome::BelowPriorityThreshold;
        plan.detail = "policy '" + policyId + "' requires at least " +
                      priorityNameOf(static_cast<std::int32_t>(plan.policy->minPriority)) + "; this alarm is " +
                      priorityNameOf(context.priority);
        return plan;
    }
    // A fresh state with the Start event: each plan begins the escalation from its beginning.
    plan.step = stepEscalation(*plan.policy, EscalationState{}, EscalationEvent::Start, now);
    plan.message = expandAlarmPlaceholders(notificationNodeMessage(node.props), context, PlaceholderMode::Plain);
    return plan;
}

StageDeliveryPlan planStageDelivery(const NotificationSettings& settings, const EscalationAction& action,
                                    const AlarmContext& context, const LocalTime& time) {
    StageDeliveryPlan plan;
    const NotificationRoster* roster = nullptr;
    for (const auto& r : settings.rosters)
        if (!roster && r.id == action.roster) roster = &r;
    if (!roster) {
        plan.outcome = DispatchOutcome::NoRecipients;
        plan.rosterOutcome = RosterOutcome::NoOneOnCall;
        plan.detail = "stage names roster '" + action.roster + "', which is not defined";
        return plan;
    }
    // The action's channels are passed in here, and the outcome is kept even when targets are
    // found.
    const auto resolution = resolveRoster(*roster, settings.contacts, time, action.channels);
    plan.rosterOutcome = resolution.outcome;
    if (resolution.targets.empty()) {
        plan.outcome = DispatchOutcome::NoRecipients;
        plan.detail = "roster '" + action.roster + "' reached nobody (" + rosterOutcomeName(resolution.outcome) + ")";
        return plan;
    }
    const bool cleared = action.kind == EscalationActionKind::ClearedNotice;
    // Texts are composed for each target, because the wording depends on its channel.
    for (const auto& t : resolution.targets)
        plan.deliveries.push_back({t.channel, t.contactId, t.address, composeSubject(context, t.channel, cleared),
                                   composeBody(context, t.channel, cleared)});
    return plan;
}

// Returns early, before ok is set, when the node has no script or a blank one.
PreparedScript prepareScriptNode(const json& props, const AlarmContext& context) {
    PreparedScript out;
    if (!props.is_object()) return out;
    const auto it = props.find("script");
    if (it == props.end() || !it->is_string() || trimWhitespace(it->get_ref<const std::string&>()).empty()) return out;
    out.ok = true;
    // Lets the script read the event as "alarm" too; the added line shifts the script's own line
    // numbers by one.
    out.script = "alarm = event\n" + it->get<std::string>();
    // Invalid UTF-8 in an alarm's texts must not keep its script from running.
    out.eventJson = alarmContextToJson(context).dump(-1, ' ', false, json::error_handler_t::replace);
    return out;
}

const char* dispatchOutcomeName(DispatchOutcome outcome) {
    switch (outcome) {
        case DispatchOutcome::NoPolicyNamed: return "no-policy-named";
        case DispatchOutcome::UnknownPolicy: return "unknown-policy";
        case DispatchOutcome::BelowPriorityThreshold: return "below-priority-threshold";
        case DispatchOutcome::NoRecipients: return "no-recipients";
        // Any outcome not listed above reads as dispatched, so a new kind of failure needs its own
        // case.
        default: return "dispatched";
    }
}

}  // namespace ostrel::core::notify
