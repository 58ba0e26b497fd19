/*
 * Turns the "alarms" objects of a configuration document into typed limits, and builds the record
 * of a raised alarm. The collector walks the providers and their tags, and reads four fixed limit
 * keys per tag through small typed readers. Those readers share one rule: a missing key gives a
 * default, while a present value of the wrong JSON type throws. No state is kept between calls.
 */
#include "alarms/AlarmConfigReader.h"

#include <openssl/rand.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/AlarmNames.h"
#include "loader/ProviderEntries.h"
#include "platform/LogText.h"

namespace ostrel::core {

namespace {

using nlohmann::json;

// Throws the library's own type error, so callers need only one kind of catch. A string under
// "setpoint" gives "type must be number, but is string".
[[noreturn]] void wrongType(const json& value, const char* expected) {
    throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + value.type_name(),
                                   &value);
}

// Only an absent key means false; an explicit null is not a boolean and throws. The other readers
// treat null the same way.
bool readBool(const json& limit, const char* name) {
    auto it = limit.find(name);
    if (it == limit.end()) return false;
    if (!it->is_boolean()) wrongType(*it, "boolean");
    return it->get<bool>();
}

double readNumber(const json& limit, const char* name) {
    auto it = limit.find(name);
    if (it == limit.end()) return 0.0;
    if (!it->is_number()) wrongType(*it, "number");
    return it->get<double>();
}

std::string readString(const json& limit, const char* name, const char* fallback) {
    auto it = limit.find(name);
    if (it == limit.end()) return fallback;
    if (!it->is_string()) wrongType(*it, "string");
    return it->get<std::string>();
}

// Whole milliseconds; a fraction is cut toward zero and values beyond the
// 64-bit range saturate instead of overflowing.
std::int64_t readMillis(const json& limit, const char* name) {
    auto it = limit.find(name);
    if (it == limit.end()) return 0;
    if (!it->is_number()) wrongType(*it, "number");
    // The JSON parser stores non-negative integers as unsigned, so this branch takes the negative
    // ones. is_number_integer() is also true for unsigned values, hence the second test.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    // Fractions reach this point: 1500.9 becomes 1500 and -0.5 becomes 0.
    const double d = std::trunc(it->get<double>());
    if (std::isnan(d)) return 0;
    // As a double this constant rounds up to 2^63, one past the largest int64, so the test must be
    // >=. The cast below would be undefined for a value out of range.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

}  // namespace

std::string newAlarmId() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device device;  // the kernel's source; only when OpenSSL's generator fails
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each byte gives two digits, so dashes before bytes 4, 6, 8 and 10 make the 8-4-4-4-12
        // groups: 32 digits and 4 dashes fill the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
        id.push_back(kHex[bytes[i] >> 4]);
        id.push_back(kHex[bytes[i] & 0x0f]);
    }
    return id;
}

AlarmRecord buildAlarmRecord(const std::string& tagPath, const std::string& limitKey, const AlarmLimitConfig& limit,
                             AlarmMode mode, std::int64_t now) {
    AlarmRecord r;
    r.id = newAlarmId();
    r.tagPath = tagPath;
    r.limitKey = limitKey;
    // The default text is built from the setpoint passed in now, so a later change of the limit
    // does not alter this record's message.
    r.message = limit.message.empty() ? defaultAlarmMessage(tagPath, limitKey, mode, limit.setpoint) : limit.message;
    r.pipelineId = limit.pipelineId;
    r.priority = limit.priority;
    r.state = AlarmState::Unacknowledged;
    r.active = true;
    r.activeTime = now;
    return r;
}

// A non-object "alarms" value counts as having no limits, but a limit that is present and not an
// object throws, null included.
AlarmLimitConfig readAlarmLimit(const json& alarms, const std::string& limitKey, const std::string& fullPath) {
    AlarmLimitConfig out;
    if (!alarms.is_object()) return out;
    auto it = alarms.find(limitKey);
    if (it == alarms.end()) return out;
    const json& limit = *it;
    if (!limit.is_object()) wrongType(limit, "object");
    out.enabled = readBool(limit, "enabled");
    out.setpoint = readNumber(limit, "setpoint");
    out.deadband = readNumber(limit, "deadband");
    out.priority = parseAlarmPriority(readString(limit, "priority", "low"));
    out.message = readString(limit, "message", "");
    out.pipelineId = readString(limit, "pipelineId", "");
    out.activeDelayMs = readMillis(limit, "activeDelayMs");
    out.clearDelayMs = readMillis(limit, "clearDelayMs");
    const std::string mode = readString(limit, "mode", "");
    if (!mode.empty()) {
        out.mode = parseAlarmMode(mode);
        // An unknown mode name is only logged and leaves the mode unset, whereas a mode that is
        // not a string has already thrown in readString.
        if (!out.mode)
            spdlog::warn(
                "[AlarmManager] '{}' limit '{}': unrecognized mode '{}' \u2014 falling back to the key-based "
                "default.",
                platform::sanitizedForLog(fullPath), platform::sanitizedForLog(limitKey),
                platform::sanitizedForLog(mode));
    }
    return out;
}

CollectedAlarmConfigs collectAlarmConfigs(const json& document) {
    CollectedAlarmConfigs out;
    if (!document.is_object()) return out;
    loader::forEachProvider(document, [&](const loader::ConfiguredProvider& provider) {
        auto tags = provider.config.find("tags");
        if (tags == provider.config.end() || !tags->is_array()) return;
        for (const json& tag : *tags) {
            if (!tag.is_object()) continue;
            auto alarms = tag.find("alarms");
            if (alarms == tag.end()) continue;
            auto pathIt = tag.find("path");
            const std::string path = pathIt != tag.end() && pathIt->is_string() ? pathIt->get<std::string>() : "";
            // A tag without a usable path cannot be keyed, so it is skipped before its limits are
            // read and is not counted.
            if (path.empty()) continue;
            const std::string fullPath = "[" + provider.normalizedName + "]" + path;
            TagAlarmConfig config;
            config.hiHi = readAlarmLimit(*alarms, "hiHi", fullPath);
            config.hi = readAlarmLimit(*alarms, "hi", fullPath);
            config.lo = readAlarmLimit(*alarms, "lo", fullPath);
            config.loLo = readAlarmLimit(*alarms, "loLo", fullPath);
            // Counted before the insert, so two tags with the same full path give loaded 2 but one
            // entry. The duplicate's limits have still been parsed, and a wrong type in them
            // throws too.
            ++out.loaded;
            out.configs.try_emplace(fullPath, std::move(config));
        }
    });
    return out;
}

}  // namespace ostrel::core
