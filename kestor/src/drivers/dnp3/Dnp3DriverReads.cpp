// Class 0 and event polls, unsolicited responses and the internal indications.
#include "drivers/dnp3/Dnp3Driver.h"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>

#include <spdlog/spdlog.h>

#include "drivers/StreamIo.h"
#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

constexpr int kDnp3MaxAsyncFragments = 8;

// Points by group and index, for the groups and the 0-255 indices an address can name: the
// position of a chosen point in a list, or -1.
class Dnp3PointTable {
public:
    explicit Dnp3PointTable(std::initializer_list<std::uint8_t> groups) {
        std::copy_n(groups.begin(), std::min(groups.size(), groups_.size()), groups_.begin());
        slots_.fill(-1);
    }
    std::int32_t* find(std::uint32_t group, std::uint32_t index) {
        if (index > 255 || group == 0) return nullptr;
        for (std::size_t g = 0; g < groups_.size(); ++g)
            if (groups_[g] == group) return &slots_[g * 256 + index];
        return nullptr;
    }

private:
    std::array<std::uint8_t, 5> groups_{};  // 0: unused
    std::array<std::int32_t, 5 * 256> slots_{};
};

std::optional<core::TagQuality> dnp3Quality(bool online) {
    return online ? std::nullopt : std::optional(core::TagQuality::Bad);
}

}  // namespace

std::vector<std::optional<Dnp3Address>> Dnp3Driver::parseAddresses(const char* operation,
                                                                   const std::vector<std::string>& addresses) {
    std::vector<std::optional<Dnp3Address>> parsed;
    parsed.reserve(addresses.size());
    for (const auto& address : addresses) {
        parsed.push_back(Dnp3Address::parse(address));
        if (!parsed.back())
            spdlog::error("[Dnp3Driver] {}() rejected malformed address '{}'", operation,
                          api::sanitizedForLog(address));
    }
    return parsed;
}

bool Dnp3Driver::pollClassZero(const char* operation, const std::vector<std::string>& texts,
                               const std::vector<std::optional<Dnp3Address>>& addresses, int timeoutMs,
                               const std::function<void(std::size_t, const Dnp3StaticPoint&)>& take) {
    if (!connected_.load()) {
        spdlog::error("[Dnp3Driver] {}() called while disconnected", operation);
        return false;
    }
    const auto seq = nextSequence();
    const auto t = transact(buildClass0Poll(seq), seq, timeoutMs);
    if (!t.ok) {
        spdlog::error("[Dnp3Driver] {}(): Class-0 poll failed — transaction I/O error", operation);
        return false;
    }
    std::vector<Dnp3StaticPoint> points;
    Dnp3Iin iin;
    for (const auto& fragment : t.fragments) {
        auto response = parseStaticResponse(fragment);
        if (!response.ok) {
            spdlog::error("[Dnp3Driver] {}(): Class-0 response parse failed — {}", operation, response.error);
            return false;
        }
        if (points.size() + response.points.size() > kDnp3MaxValuesPerCall) {
            spdlog::error("[Dnp3Driver] {}(): Class-0 response holds more than {} points — refused", operation,
                          kDnp3MaxValuesPerCall);
            return false;
        }
        if (points.empty()) points = std::move(response.points);
        else
            points.insert(points.end(), std::make_move_iterator(response.points.begin()),
                          std::make_move_iterator(response.points.end()));
        iin = response.iin;
    }
    checkIin(iin);
    // The first point of each group and index answers.
    Dnp3PointTable firstOf({1, 10, 20, 30, 40});
    for (std::size_t i = 0; i < points.size(); ++i)
        if (auto* slot = firstOf.find(points[i].group, points[i].index); slot && *slot < 0)
            *slot = static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto& a = addresses[i];
        if (!a) continue;
        const auto* slot = firstOf.find(Dnp3Address::staticGroup(a->pointType), a->index);
        if (!slot || *slot < 0)
            spdlog::error("[Dnp3Driver] {}(): no matching point for '{}' in the Class-0 response", operation,
                          api::sanitizedForLog(texts[i]));
        else if (!points[static_cast<std::size_t>(*slot)].valid)
            spdlog::error("[Dnp3Driver] {}(): point for '{}' was present but not decodable", operation,
                          api::sanitizedForLog(texts[i]));
        else take(i, points[static_cast<std::size_t>(*slot)]);
    }
    return true;
}

std::vector<core::TagValue> Dnp3Driver::readTags(const std::vector<std::string>& addresses, int timeoutMs) {
    std::vector<core::TagValue> result(addresses.size(), core::TagValue{false});
    const auto parsed = parseAddresses("readTags", addresses);
    if (std::none_of(parsed.begin(), parsed.end(), [](const auto& a) { return a.has_value(); })) return result;
    std::lock_guard lock(mutex_);
    pollClassZero("readTags", addresses, parsed, timeoutMs,
                  [&](std::size_t i, const Dnp3StaticPoint& p) { result[i] = p.value; });
    return result;
}

core::TagValue Dnp3Driver::readTag(const std::string& address, int timeoutMs) {
    return readTags({address}, timeoutMs).front();
}

DriverValue Dnp3Driver::readValue(const std::string& address, int timeoutMs) {
    auto values = readTagsTimestamped({address}, timeoutMs);
    if (values.empty()) return {false, std::nullopt, core::TagQuality::Bad};
    return values.front();
}

std::vector<DriverValue> Dnp3Driver::readTagsTimestamped(const std::vector<std::string>& addresses, int timeoutMs) {
    std::vector<DriverValue> result(addresses.size(), DriverValue{false, std::nullopt, core::TagQuality::Bad});
    const auto parsed = parseAddresses("readTagsTimestamped", addresses);
    if (std::none_of(parsed.begin(), parsed.end(), [](const auto& a) { return a.has_value(); })) return result;
    std::lock_guard lock(mutex_);
    const bool polled = pollClassZero("readTagsTimestamped", addresses, parsed, timeoutMs,
                                      [&](std::size_t i, const Dnp3StaticPoint& p) {
                                          result[i].value = p.value;
                                          result[i].quality = dnp3Quality(p.online);
                                      });
    if (!polled) return result;
    const std::uint32_t cycle = cycleCounter_++;
    const bool anyClass = config_.pollClass1Events || config_.pollClass2Events || config_.pollClass3Events;
    const auto every = static_cast<std::uint32_t>(std::max(config_.eventPollEveryNCycles, 1));
    if (anyClass && (every < 2 || cycle % every == 0)) applyEventPoll(parsed, result, timeoutMs);
    return result;
}

void Dnp3Driver::applyEventPoll(const std::vector<std::optional<Dnp3Address>>& addresses,
                                std::vector<DriverValue>& result, int timeoutMs) {
    const auto seq = nextSequence();
    const auto t = transact(
        buildEventPoll(seq, config_.pollClass1Events, config_.pollClass2Events, config_.pollClass3Events), seq,
        timeoutMs);
    if (!t.ok) {
        spdlog::error("[Dnp3Driver] readTagsTimestamped(): event-class poll failed — transaction I/O error (Class-0 "
                      "values still returned)");
        return;
    }
    std::vector<Dnp3EventPoint> events;
    Dnp3Iin iin;
    for (const auto& fragment : t.fragments) {
        auto response = parseGeneralResponse(fragment);
        if (!response.ok) {
            spdlog::error("[Dnp3Driver] readTagsTimestamped(): event-class response parse failed — {} (Class-0 values "
                          "still returned)",
                          response.error);
            return;
        }
        if (events.size() + response.events.size() > kDnp3MaxValuesPerCall) {
            spdlog::error("[Dnp3Driver] readTagsTimestamped(): event-class response holds more than {} events — "
                          "refused (Class-0 values still returned)",
                          kDnp3MaxValuesPerCall);
            return;
        }
        events.insert(events.end(), std::make_move_iterator(response.events.begin()),
                      std::make_move_iterator(response.events.end()));
        iin = response.iin;
    }
    checkIin(iin);
    // Every event of a point overwrites the one before: the last in arrival order wins.
    Dnp3PointTable lastOf({2, 32});
    for (std::size_t i = 0; i < events.size(); ++i)
        if (auto* slot = events[i].valid ? lastOf.find(events[i].group, events[i].index) : nullptr)
            *slot = static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto& a = addresses[i];
        const auto group = a ? Dnp3Address::eventGroup(a->pointType) : std::nullopt;
        const auto* slot = group ? lastOf.find(*group, a->index) : nullptr;
        if (!slot || *slot < 0) continue;
        const auto& e = events[static_cast<std::size_t>(*slot)];
        result[i] = {e.value, e.timestamp, dnp3Quality(e.online)};
    }
}

std::vector<AsyncEvent> Dnp3Driver::pollAsyncEvents(int timeoutMs) {
    std::lock_guard lock(mutex_);
    std::vector<AsyncEvent> result = std::move(pendingEvents_);
    pendingEvents_.clear();
    pendingOverflowLogged_ = false;
    for (int i = 0; i < kDnp3MaxAsyncFragments && connected_.load(); ++i) {
        if (receivedFrom_ == receivedTo_ && !hasInput(socket_)) break;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        const auto fragment = readFragment(deadline);
        if (!fragment) {
            closeLink();
            break;
        }
        if (fragment->size() < 2) continue;
        if ((*fragment)[1] == dnp3fn::kUnsolicitedResponse) {
            if (parseAppControl((*fragment)[0]).con) confirmFragment((*fragment)[0], true);
            decodeUnsolicited(*fragment, result);
        } else {
            spdlog::debug("[Dnp3Driver] pollAsyncEvents() discarding function code {} with no transaction in progress",
                          (*fragment)[1]);
        }
    }
    return result;
}

void Dnp3Driver::decodeUnsolicited(std::span<const std::uint8_t> fragment, std::vector<AsyncEvent>& out) {
    const auto response = parseGeneralResponse(fragment);
    if (!response.ok) {
        spdlog::warn("[Dnp3Driver] failed to decode an unsolicited response's object data: {}", response.error);
        return;
    }
    checkIin(response.iin);
    auto add = [&](std::string address, DriverValue value) {
        if (out.size() >= kDnp3MaxValuesPerCall) {
            if (!pendingOverflowLogged_)
                spdlog::warn("[Dnp3Driver] more than {} unsolicited values are waiting — dropping the rest",
                             kDnp3MaxValuesPerCall);
            pendingOverflowLogged_ = true;
            return;
        }
        out.push_back({std::move(address), std::move(value)});
    };
    for (const auto& p : response.points) {
        if (!p.valid) continue;
        auto address = dnp3AddressText(p.group, p.index);
        if (address.empty())
            spdlog::warn("[Dnp3Driver] unsolicited response named group {} index {} — no known address mapping, "
                         "skipping",
                         p.group, p.index);
        else add(std::move(address), {p.value, std::nullopt, dnp3Quality(p.online)});
    }
    for (const auto& e : response.events) {
        if (!e.valid) continue;
        auto address = dnp3AddressText(e.group, e.index);
        if (address.empty())
            spdlog::warn("[Dnp3Driver] unsolicited response named event group {} index {} — no known address "
                         "mapping, skipping",
                         e.group, e.index);
        else add(std::move(address), {e.value, e.timestamp, dnp3Quality(e.online)});
    }
}

void Dnp3Driver::checkIin(const Dnp3Iin& iin) {
    if (iin.deviceRestart) {
        const auto names = iinNames(iin);
        spdlog::warn("[Dnp3Driver] outstation '{}' reports DEVICE_RESTART (IIN1.7) — {}", where(), names);
        lastError_.set("outstation reports device restart (IIN1.7): " + names);
    } else if (iin.eventBufferOverflow) {
        spdlog::error("[Dnp3Driver] outstation '{}' reports EVENT_BUFFER_OVERFLOW (IIN2.3) — events may have been lost",
                      where());
        lastError_.set("outstation event buffer overflow (IIN2.3) — events may have been lost");
    } else if (!iinHasCondition(iin)) {
        lastError_.clear();
    } else {
        const auto names = iinNames(iin);
        spdlog::warn("[Dnp3Driver] outstation '{}' Internal Indications report a condition: {}", where(), names);
        lastError_.set("outstation Internal Indications: " + names);
    }
}

}  // namespace ostrel::drivers
