/*
 * Checks a tag's alarm limits before they are stored and reports the first problem found, an empty
 * text meaning accepted. validateAlarmLimits walks the limits by name and hands each object to
 * checkLimit, which tests the members one at a time and then the rules that tie the mode to the
 * deadband and setpoint. Nothing is changed or kept between calls. The name tables are the
 * accepted spellings, and the error sentences repeat them as text, so a new name has to be added
 * in both places.
 */
#include "configapi/AlarmLimits.h"

#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel::configapi {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 4> kLimits = {"hiHi", "hi", "lo", "loLo"};
constexpr std::array<std::string_view, 5> kPriorities = {"diagnostic", "low", "medium", "high", "critical"};
constexpr std::array<std::string_view, 5> kModes = {"aboveSetpoint", "belowSetpoint", "equal", "notEqual",
                                                    "bitState"};
// 24 h * 60 * 60 * 1000 = 86400000. The limit itself is accepted and 86400001 is refused; the
// error sentence spells the figure out again.
constexpr double kMaxDelayMs = 86400000.0;

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& names, const std::string& text) {
    for (auto n : names)
        if (n == text) return true;
    return false;
}

// By value, not by JSON type: 5 and 5.0 are whole, 5.5 is not. The finite test is needed because
// trunc leaves an infinity equal to itself.
bool isWhole(double v) { return std::isfinite(v) && v == std::trunc(v); }

std::string checkLimit(const std::string& k, const json& limit) {
    // Kept for the checks after the loop. Members come in key order, so "deadband" is read before
    // "mode" is known and cannot be judged on the spot.
    std::optional<double> setpoint, deadband;
    std::optional<std::string> mode;
    for (auto it = limit.begin(); it != limit.end(); ++it) {
        const std::string& f = it.key();
        const json& v = it.value();
        if (f == "enabled") {
            if (!v.is_boolean()) return k + ".enabled must be a boolean";
        } else if (f == "setpoint") {
            if (!v.is_number()) return k + ".setpoint must be a number";
            setpoint = v.get<double>();
        } else if (f == "deadband") {
            if (!v.is_number()) return k + ".deadband must be a number";
            if (v.get<double>() < 0) return k + ".deadband must not be negative";
            deadband = v.get<double>();
        } else if (f == "priority") {
            if (!v.is_string()) return k + ".priority must be a string";
            if (!oneOf(kPriorities, v.get<std::string>()))
                return k + ".priority '" + v.get<std::string>() +
                       "' is not one of diagnostic, low, medium, high, critical";
        } else if (f == "message" || f == "pipelineId") {
            if (!v.is_string()) return k + "." + f + " must be a string";
        } else if (f == "activeDelayMs" || f == "clearDelayMs") {
            if (!v.is_number()) return k + "." + f + " must be a number of milliseconds";
            const double ms = v.get<double>();
            if (!isWhole(ms)) return k + "." + f + " must be an integer number of milliseconds";
            if (ms < 0) return k + "." + f + " must not be negative";
            if (ms > kMaxDelayMs) return k + "." + f + " must not exceed 86400000 ms (24 hours)";
        } else if (f == "mode") {
            if (!v.is_string()) return k + ".mode must be a string";
            if (!oneOf(kModes, v.get<std::string>()))
                return k + ".mode '" + v.get<std::string>() +
                       "' is not one of aboveSetpoint, belowSetpoint, equal, notEqual, bitState";
            mode = v.get<std::string>();
        } else {
            return "unknown field '" + f + "' on alarm limit '" + k + "'";
        }
    }
    if (!mode) return {};
    // An absent deadband passes as well as 0; with mode "equal", 0.5 is refused.
    if ((*mode == "equal" || *mode == "notEqual" || *mode == "bitState") && deadband && *deadband != 0)
        return k + ".deadband must be 0 for mode '" + *mode +
               "' \xE2\x80\x94 deadband only applies to aboveSetpoint/belowSetpoint";
    // The setpoint is a bit number here: 0 and 63 pass, 64 fails the range and 7.5 already fails
    // the whole-number test.
    if (*mode == "bitState" && setpoint) {
        if (!isWhole(*setpoint)) return k + ".setpoint must be an integer bit index (0-63) for mode 'bitState'";
        if (*setpoint < 0 || *setpoint > 63) return k + ".setpoint must be between 0 and 63 for mode 'bitState'";
    }
    return {};
}

}  // namespace

std::string validateAlarmLimits(const json& alarms) {
    if (alarms.is_null()) return {};
    if (!alarms.is_object()) return "alarms must be an object";
    for (auto it = alarms.begin(); it != alarms.end(); ++it) {
        const std::string& k = it.key();
        if (!oneOf(kLimits, k)) return "unknown alarm limit '" + k + "' (expected hiHi, hi, lo or loLo)";
        if (!it.value().is_object()) return "alarm limit '" + k + "' must be an object";
        // The limit name goes along so that the sentence can name the place, as in "hiHi.setpoint
        // must be a number".
        if (auto problem = checkLimit(k, it.value()); !problem.empty()) return problem;
    }
    return {};
}

}  // namespace ostrel::configapi
