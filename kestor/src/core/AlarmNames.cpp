/*
 * Converts alarm priorities, states and modes to and from their configuration texts, and builds
 * the keys, default messages and normalised paths that identify an alarm. Text matching is exact,
 * including case.
 */
#include "core/AlarmNames.h"

#include <cmath>
#include <sstream>

#include "core/TagPath.h"

namespace ostrel::core {

const char* alarmPriorityName(AlarmPriority priority) {
    switch (priority) {
    case AlarmPriority::Diagnostic: return "diagnostic";
    case AlarmPriority::Medium: return "medium";
    case AlarmPriority::High: return "high";
    case AlarmPriority::Critical: return "critical";
    default: return "low";
    }
}

// Unknown or empty text becomes Low rather than an error, unlike parseAlarmMode, which returns
// nothing so that the caller can tell.
AlarmPriority parseAlarmPriority(std::string_view text) {
    if (text == "critical") return AlarmPriority::Critical;
    if (text == "high") return AlarmPriority::High;
    if (text == "medium") return AlarmPriority::Medium;
    if (text == "diagnostic") return AlarmPriority::Diagnostic;
    return AlarmPriority::Low;
}

const char* alarmStateName(AlarmState state) {
    switch (state) {
    case AlarmState::Normal: return "normal";
    case AlarmState::Acknowledged: return "acknowledged";
    default: return "unacknowledged";
    }
}

std::optional<AlarmMode> parseAlarmMode(std::string_view text) {
    if (text == "aboveSetpoint") return AlarmMode::AboveSetpoint;
    if (text == "belowSetpoint") return AlarmMode::BelowSetpoint;
    if (text == "equal") return AlarmMode::Equal;
    if (text == "notEqual") return AlarmMode::NotEqual;
    if (text == "bitState") return AlarmMode::BitState;
    return std::nullopt;
}

AlarmMode defaultAlarmMode(std::string_view limitKey) {
    // Every key other than "hiHi" and "hi" alarms below its setpoint.
    return limitKey == "hiHi" || limitKey == "hi" ? AlarmMode::AboveSetpoint : AlarmMode::BelowSetpoint;
}

AlarmMode effectiveAlarmMode(std::string_view limitKey, const AlarmLimitConfig& limit) {
    return limit.mode ? *limit.mode : defaultAlarmMode(limitKey);
}

bool isDirectionalMode(AlarmMode mode) {
    return mode == AlarmMode::AboveSetpoint || mode == AlarmMode::BelowSetpoint;
}

// "[P]a" and "hi" give "[P]a:hi". The path is used as passed, so "[p]a" yields a different key
// unless it went through normalizeAlarmTagPath first.
std::string alarmKey(std::string_view tagPath, std::string_view limitKey) {
    std::string key;
    key.reserve(tagPath.size() + 1 + limitKey.size());
    key.append(tagPath).push_back(':');
    key.append(limitKey);
    return key;
}

std::string formatAlarmNumber(double x) {
    // Whole numbers print without a fraction or exponent. The bound is 2^63, because converting a
    // larger value to long long is undefined. Everything else takes the stream's default six
    // significant digits: 1234.5678 becomes "1234.57".
    if (std::isfinite(x) && std::trunc(x) == x && std::fabs(x) < 9223372036854775808.0)
        return std::to_string(static_cast<long long>(x));
    std::ostringstream out;
    out << x;
    return out.str();
}

// The setpoint appears only for the equal, not-equal and bit modes, where it is the compared value
// or bit number: 3 gives "bit 3 set". Directional modes name the limit instead.
std::string defaultAlarmMessage(std::string_view tagPath, std::string_view limitKey, AlarmMode mode,
                                double setpoint) {
    std::string out(tagPath);
    switch (mode) {
    case AlarmMode::Equal: return out + " equals " + formatAlarmNumber(setpoint);
    case AlarmMode::NotEqual: return out + " not equal " + formatAlarmNumber(setpoint);
    case AlarmMode::BitState: return out + " bit " + formatAlarmNumber(setpoint) + " set";
    default: return out + " " + std::string(limitKey) + " alarm";
    }
}

std::string normalizeAlarmTagPath(std::string_view tagPath) {
    if (tagPath.empty() || tagPath.front() != '[') return std::string(tagPath);
    const auto close = tagPath.find(']');
    // Paths with an unclosed or empty bracket are returned unchanged. Otherwise only the provider
    // changes: "[p1]a/T" becomes "[P1]a/T".
    if (close == std::string_view::npos || close < 2) return std::string(tagPath);
    return "[" + toUpperAscii(tagPath.substr(1, close - 1)) + std::string(tagPath.substr(close));
}

}  // namespace ostrel::core
