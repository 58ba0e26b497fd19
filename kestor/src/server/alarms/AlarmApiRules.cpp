/*
 * Turns query text into bounded numbers, alarm records into JSON objects and a configuration
 * document into a yes or no. The functions keep no state and work on their arguments alone, so
 * callers may use them from several threads. Both query parsers go through leadingInteger and
 * differ in how they treat its empty result and the values outside their range.
 */
#include "server/alarms/AlarmApiRules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

#include <json/json.h>
#include <nlohmann/json.hpp>

#include "alarms/AlarmManager.h"
#include "core/AlarmNames.h"

namespace ostrel::api {

namespace {

// A leading base-10 integer in the manner of strtoll: blanks, an optional
// sign, digits; trailing text ignored. Nothing without digits or on overflow.
std::optional<std::int64_t> leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint64_t magnitude = 0;
    // An unsigned from_chars accepts no sign, which is why the sign is consumed beforehand. It
    // also means that "+-5" finds no digit here and is unreadable, where a signed parse would have
    // taken it as -5.
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), magnitude);
    if (ec != std::errc() || end == text.data() + i) return std::nullopt;
    // The negative side reaches one further than the positive: 9223372036854775808 is accepted
    // after a minus and refused without one.
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (magnitude > limit) return std::nullopt;
    // The lowest value is returned by name, because its magnitude has no positive int64
    // counterpart that could be negated without overflow.
    if (negative) return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
    return std::int64_t(magnitude);
}

Json::Int64 ms(std::int64_t ticks) { return static_cast<Json::Int64>(core::alarmTicksToMs(ticks)); }

}  // namespace

std::int32_t parseAlarmPageLimit(std::string_view text) {
    auto value = leadingInteger(text);
    // The 32-bit test comes before the clamp, so "3000000000" gives the default 500 and not 5000,
    // while "99999" gives 5000 and "-3" gives 1.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())
        return 500;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(*value, 1, 5000));
}

std::int64_t parseAlarmTimeBound(std::string_view text) {
    auto value = leadingInteger(text);
    return value && *value > 0 ? *value : 0;
}

Json::Value alarmJson(const core::AlarmRecord& r) {
    Json::Value o(Json::objectValue);
    o["id"] = r.id;
    o["tagPath"] = r.tagPath;
    o["limitKey"] = r.limitKey;
    o["message"] = r.message;
    o["priority"] = core::alarmPriorityName(r.priority);
    o["state"] = core::alarmStateName(r.state);
    o["active"] = r.active;
    o["activeTime"] = ms(r.activeTime);
    o["ackTime"] = ms(r.ackTime);
    o["ackedBy"] = r.ackedBy;
    o["shelved"] = r.shelved;
    // An alarm that is not shelved reports 0, whatever its record still holds in this field.
    o["shelvedUntil"] = r.shelved ? ms(r.shelvedUntil) : Json::Int64(0);
    o["shelvedBy"] = r.shelvedBy;
    o["shelveReason"] = r.shelveReason;
    return o;
}

Json::Value shelfJson(const core::ShelfEntry& s) {
    Json::Value o(Json::objectValue);
    o["alarmId"] = s.alarmId;
    o["tagPath"] = s.tagPath;
    o["limitKey"] = s.limitKey;
    o["message"] = s.message;
    o["priority"] = core::alarmPriorityName(s.priority);
    o["shelvedBy"] = s.shelvedBy;
    o["reason"] = s.reason;
    o["shelvedAt"] = ms(s.shelvedAt);
    o["expiresAt"] = ms(s.expiresAt);
    return o;
}

Json::Value shelveLogJson(const core::ShelveLogEntry& e) {
    Json::Value o(Json::objectValue);
    o["time"] = ms(e.logTime);
    o["event"] = e.event;
    o["alarmId"] = e.alarmId;
    o["tagPath"] = e.tagPath;
    o["limitKey"] = e.limitKey;
    o["user"] = e.username;
    o["reason"] = e.reason;
    // Already in milliseconds, so it must not pass through ms(), which converts ticks.
    o["durationMs"] = static_cast<Json::Int64>(e.durationMs);
    o["automatic"] = e.automatic;
    return o;
}

bool anonymousAlarmAckAllowed(const nlohmann::json& document) {
    // Off unless the project says true somewhere; a false anywhere wins.
    if (!document.is_object()) return false;
    bool saidTrue = false;
    // Returns false just for an explicit false, which ends the whole search. A missing flag or one
    // such as the string "true" returns true without setting saidTrue, so it counts as no opinion.
    const auto read = [&](const nlohmann::json& object) {
        const auto flag = object.find("allowAnonymousAlarmAck");
        if (flag == object.end() || !flag->is_boolean()) return true;
        if (!flag->get<bool>()) return false;
        saidTrue = true;
        return true;
    };
    if (auto kestor = document.find("kestor"); kestor != document.end() && kestor->is_object() && !read(*kestor))
        return false;
    // The scan goes on after a true, because a later project may still say false: true in "kestor"
    // and false in the second project gives false.
    if (auto projects = document.find("projects"); projects != document.end() && projects->is_array()) {
        for (const auto& project : *projects) {
            if (!project.is_object()) continue;
            auto shared = project.find("sharedPageSettings");
            if (shared != project.end() && shared->is_object() && !read(*shared)) return false;
        }
    }
    return saidTrue;
}

}  // namespace ostrel::api
