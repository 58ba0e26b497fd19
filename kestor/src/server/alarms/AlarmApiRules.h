#pragma once
// What the alarm routes decide without the web framework: query parameters,
// the JSON shapes of their answers and the anonymous-acknowledge switch.

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace Json {
class Value;
}
namespace ostrel::core {
struct AlarmRecord;
struct ShelfEntry;
struct ShelveLogEntry;
}  // namespace ostrel::core

namespace ostrel::api {

// "limit": base-10 from the start after blanks; 500 when unreadable or beyond
// 32 bits; then held to 1..5000.
std::int32_t parseAlarmPageLimit(std::string_view text);
// "from"/"to" in ms: base-10 from the start; 0 (no bound) when unreadable,
// beyond 64 bits, zero or negative.
std::int64_t parseAlarmTimeBound(std::string_view text);

// The 14-member alarm object, the 9-member shelved-alarm and shelve-log objects.
Json::Value alarmJson(const core::AlarmRecord& record);
Json::Value shelfJson(const core::ShelfEntry& shelf);
Json::Value shelveLogJson(const core::ShelveLogEntry& entry);

// Whether the configuration lets anonymous sessions acknowledge alarms: only
// when "allowAnonymousAlarmAck" is true in "kestor" or in a project's
// "sharedPageSettings" and false in none of them; values of another type are
// ignored.
bool anonymousAlarmAckAllowed(const nlohmann::json& document);

}  // namespace ostrel::api
