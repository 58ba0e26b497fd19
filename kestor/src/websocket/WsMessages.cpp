/*
 * Builds the JSON texts of websocket messages from tag changes, tag properties, alarm records and
 * refusals. Each builder fills a Json::Value object and hands it to writeCompactJson, so the texts
 * share one writer setting. The refusals start from errorObject, and those tied to a subscription
 * go through subscriptionError, which adds the code, id and path. A tag update is built in two
 * halves that joinTagUpdate puts together, and it depends on the writer's key order and lack of
 * whitespace.
 */
#include "websocket/WsMessages.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <json/json.h>

#include "core/AlarmRecord.h"

namespace ostrel::api {

namespace {

const Json::StreamWriterBuilder& compactBuilder() {
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["emitUTF8"] = true;
        return b;
    }();
    return builder;
}

Json::Value errorObject(const std::string& reason) {
    Json::Value m(Json::objectValue);
    m["type"] = "error";
    m["reason"] = reason;
    return m;
}

// The code is the fixed part a client can branch on, while the reason is a sentence that may
// contain the path.
std::string subscriptionError(const std::string& reason, const char* code, const std::string& id,
                              const std::string& path) {
    Json::Value m = errorObject(reason);
    m["code"] = code;
    m["id"] = id;
    m["path"] = path;
    return writeCompactJson(m);
}

}  // namespace

std::string writeCompactJson(const Json::Value& value) {
    return Json::writeString(compactBuilder(), value);
}

// JSON has no way to write NaN or infinity, so they go out as null.
Json::Value jsonNumberOrNull(double value) {
    if (!std::isfinite(value)) return Json::Value(Json::nullValue);
    return Json::Value(value);
}

std::string keyForLog(const std::string& key) {
    std::string out = key.substr(0, 200);
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, compare
    // below 0x20 and turn UTF-8 text into slashes.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = '/';
    return out;
}

// Keeps the JSON type in step with the stored alternative. The cast to the variant base gives
// std::visit the variant itself, and alternatives not named in the chain reach the last branch, so
// a new one must be convertible to Json::Value.
Json::Value tagValueToJson(const core::TagValue& value) {
    return std::visit(
        [](const auto& v) -> Json::Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return Json::Value(v);
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                return Json::Value(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return Json::Value(static_cast<Json::Int64>(v));
            } else if constexpr (std::is_same_v<T, float>) {
                if (!std::isfinite(v)) return Json::Value(Json::nullValue);
                // The double whose shortest text equals the float's: 0.1f reads as 0.1.
                char buf[64];
                // to_chars writes no terminator, and strtod needs one. The shortest text of a
                // float is under 20 characters, so the buffer has room for it. Widening 0.1f
                // directly would print as 0.10000000149011612.
                const auto res = std::to_chars(buf, buf + sizeof buf, v);
                *res.ptr = '\0';
                return Json::Value(std::strtod(buf, nullptr));
            } else if constexpr (std::is_same_v<T, double>) {
                return jsonNumberOrNull(v);
            } else {
                return Json::Value(v);
            }
        },
        static_cast<const core::TagValueVariant&>(value));
}

std::string_view qualityName(std::int32_t quality) {
    switch (quality) {
    case 0: return "Good";
    case 1: return "Bad";
    case 2: return "Uncertain";
    case 3: return "Stale";
    default: return "Unknown";
    }
}

// Ten thousand ticks make one millisecond, so 25,000 ticks give 2 and the remainder is dropped.
std::int64_t ticksToMs(core::Ticks ticks) {
    return ticks / 10000;
}

Json::Value transformErrorJson(const core::TransformEvaluator::TransformError& error, bool alwaysCode) {
    Json::Value e(Json::objectValue);
    // A negative step is reported as 0, as the cast to unsigned would turn -1 into 4294967295.
    e["step"] = static_cast<Json::UInt>(error.step < 0 ? 0 : error.step);
    e["kind"] = error.kind;
    if (alwaysCode || !error.code.empty()) e["code"] = error.code;
    e["message"] = error.message;
    return e;
}

// Gives the text quoted and escaped, ready for joinTagUpdate, which inserts it unchanged.
std::string jsonStringText(const std::string& text) {
    return writeCompactJson(Json::Value(text));
}

std::string buildTagUpdateTail(const ChangeRecord& change, const Json::Value& value,
                               const std::optional<core::TransformEvaluator::TransformError>& error) {
    // Members are written in key order and "id" sorts first, so the id is
    // spliced in front of everything else.
    Json::Value m(Json::objectValue);
    m["type"] = "tagUpdate";
    m["path"] = change.path;
    m["value"] = value;
    m["quality"] = std::string(qualityName(change.quality));
    m["timestamp"] = static_cast<Json::Int64>(ticksToMs(change.timestamp));
    // An error with an empty kind counts as no error, and the member is left out.
    if (error && !error->kind.empty()) m["transformError"] = transformErrorJson(*error, false);
    std::string text = writeCompactJson(m);
    // Overwrites the opening brace, so {"path":"a",...} becomes ,"path":"a",...} and the closing
    // brace later ends the joined message. The object has members in every case, so the comma is
    // followed by one.
    text.front() = ',';
    return text;
}

std::string joinTagUpdate(std::string_view idJson, std::string_view tail) {
    std::string text;
    // Six is the length of {"id": in front of the id.
    text.reserve(6 + idJson.size() + tail.size());
    text.append(R"({"id":)").append(idJson).append(tail);
    return text;
}

std::string buildTagUpdateMessage(const ChangeRecord& change, const std::string& id, const Json::Value& value,
                                  const std::optional<core::TransformEvaluator::TransformError>& error) {
    return joinTagUpdate(jsonStringText(id), buildTagUpdateTail(change, value, error));
}

std::string buildTagMetaMessage(const std::string& id, const std::string& path, const TagPropertyPairs& members,
                                const std::optional<std::string>& alarmLimits) {
    Json::Value m(Json::objectValue);
    m["type"] = "tagMeta";
    m["id"] = id;
    m["path"] = path;
    Json::Value obj(Json::objectValue);
    // The values keep their JSON types, but alarmLimits goes in as a string, even if it holds JSON
    // text itself. It replaces a member already called AlarmLimits.
    for (const auto& [name, value] : members) obj[name] = tagValueToJson(value);
    if (alarmLimits) obj["AlarmLimits"] = *alarmLimits;
    m["members"] = obj;
    return writeCompactJson(m);
}

std::string buildErrorMessage(const std::string& reason) {
    return writeCompactJson(errorObject(reason));
}

std::string buildTokenInvalidMessage() {
    Json::Value m = errorObject("token_invalid");
    m["detail"] = "The token presented to this connection is not valid. Sign in again, or connect without a token.";
    return writeCompactJson(m);
}

std::string buildAuthenticationRequiredMessage(const std::string& id, const std::string& path) {
    return subscriptionError("authentication required to subscribe to '" + path + "'", "authentication_required", id,
                             path);
}

std::string buildForbiddenMessage(const std::string& id, const std::string& path) {
    return subscriptionError("reading '" + path + "' needs the RuntimeAccess capability", "forbidden", id, path);
}

std::string buildSubscriptionLimitMessage(const std::string& id, const std::string& path) {
    return subscriptionError("Subscription limit reached", "subscription_limit_reached", id, path);
}

std::string buildAlarmSummaryRefusedMessage(const std::string& id, const std::string& path, const std::string& detail) {
    return subscriptionError("alarm summary refused for '" + path + "': " + detail, "alarm_summary_refused", id, path);
}

std::string buildAlarmEventMessage(const core::AlarmRecord& r) {
    Json::Value m(Json::objectValue);
    m["type"] = "alarmEvent";
    m["id"] = r.id;
    m["tagPath"] = r.tagPath;
    m["limitKey"] = r.limitKey;
    m["message"] = r.message;
    m["priority"] = std::string(alarmPriorityName(static_cast<std::int32_t>(r.priority)));
    // Any state other than Normal and Acknowledged is reported as unacknowledged.
    m["state"] = r.state == core::AlarmState::Normal ? "normal"
                 : (r.state == core::AlarmState::Acknowledged ? "acknowledged" : "unacknowledged");
    m["active"] = r.active;
    m["activeTime"] = static_cast<Json::Int64>(ticksToMs(r.activeTime));
    m["ackTime"] = static_cast<Json::Int64>(ticksToMs(r.ackTime));
    m["ackedBy"] = r.ackedBy;
    m["shelved"] = r.shelved;
    // The record's shelvedUntil counts only while the alarm is shelved; otherwise 0 is sent,
    // whatever the record holds.
    m["shelvedUntil"] = static_cast<Json::Int64>(r.shelved ? ticksToMs(r.shelvedUntil) : 0);
    return writeCompactJson(m);
}

}  // namespace ostrel::api
