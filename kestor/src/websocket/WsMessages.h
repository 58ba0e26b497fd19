#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

#include "core/TagValue.h"
#include "expressions/TransformEvaluator.h"
#include "websocket/TagMetaProperties.h"

namespace ostrel::core {
struct AlarmRecord;
}

namespace ostrel::api {

// What a tagUpdate tells of the sample besides its value.
struct ChangeRecord {
    std::string path;
    std::int32_t quality = 0;
    core::Ticks timestamp = 0;
};

std::string writeCompactJson(const Json::Value& value);
// A binding key for a log line: at most 200 bytes, control characters as '/'.
std::string keyForLog(const std::string& key);
Json::Value jsonNumberOrNull(double value);
Json::Value tagValueToJson(const core::TagValue& value);
std::string_view qualityName(std::int32_t quality);
std::int64_t ticksToMs(core::Ticks ticks);

Json::Value transformErrorJson(const core::TransformEvaluator::TransformError& error, bool alwaysCode);
std::string buildTagUpdateMessage(const ChangeRecord& change, const std::string& id, const Json::Value& value,
                                  const std::optional<core::TransformEvaluator::TransformError>& error);
// A tagUpdate in two parts, so one change is written once for every subscriber:
// the id as a JSON string and the rest of the message from the comma after it.
std::string jsonStringText(const std::string& text);
std::string buildTagUpdateTail(const ChangeRecord& change, const Json::Value& value,
                               const std::optional<core::TransformEvaluator::TransformError>& error);
std::string joinTagUpdate(std::string_view idJson, std::string_view tail);
std::string buildTagMetaMessage(const std::string& id, const std::string& path, const TagPropertyPairs& members,
                                const std::optional<std::string>& alarmLimits = std::nullopt);
std::string buildErrorMessage(const std::string& reason);
std::string buildTokenInvalidMessage();
std::string buildAuthenticationRequiredMessage(const std::string& id, const std::string& path);
std::string buildForbiddenMessage(const std::string& id, const std::string& path);
std::string buildSubscriptionLimitMessage(const std::string& id, const std::string& path);
std::string buildAlarmSummaryRefusedMessage(const std::string& id, const std::string& path, const std::string& detail);
std::string buildAlarmEventMessage(const core::AlarmRecord& record);

}  // namespace ostrel::api
