#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel::core {

// Time of the tag engine: 100-nanosecond ticks since 1970-01-01 UTC.
using Ticks = std::int64_t;
inline constexpr Ticks kTicksPerSecond = 10'000'000;
// The system clock, read without the library's layers: every tag write reads it.
inline Ticks nowTicks() {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<Ticks>(now.tv_sec) * kTicksPerSecond + now.tv_nsec / 100;
}

// The alternative index is part of the contract (stored as a tag's raw type,
// compared when values are matched): bool 0, int32 1, int64 2, float 3,
// double 4, string 5.
using TagValueVariant = std::variant<bool, std::int32_t, std::int64_t, float, double, std::string>;

struct TagValue : TagValueVariant {
    using TagValueVariant::TagValueVariant;
    using TagValueVariant::operator=;
    TagValue() = default;

    // Same alternative and equal contents; two NaNs of one alternative are equal.
    friend bool operator==(const TagValue& a, const TagValue& b);
};

enum class TagValueIndex : std::uint8_t { Bool = 0, Int32 = 1, Int64 = 2, Float = 3, Double = 4, String = 5 };

// "bool", "int32", "int64", "float", "double" or "string".
const char* tagValueTypeName(TagValueIndex type);
inline const char* tagValueTypeName(const TagValue& value) {
    return tagValueTypeName(static_cast<TagValueIndex>(value.index()));
}

// `to = from`, a number over a number of the same kind without the variant's visit (a tag write's
// store of its sample).
inline void assignTagValue(TagValue& to, const TagValue& from) {
    if (to.index() == from.index()) {
        if (auto* d = std::get_if<double>(&to)) {
            *d = *std::get_if<double>(&from);
            return;
        }
        if (auto* i = std::get_if<std::int64_t>(&to)) {
            *i = *std::get_if<std::int64_t>(&from);
            return;
        }
        if (auto* i = std::get_if<std::int32_t>(&to)) {
            *i = *std::get_if<std::int32_t>(&from);
            return;
        }
        if (auto* b = std::get_if<bool>(&to)) {
            *b = *std::get_if<bool>(&from);
            return;
        }
    }
    to = from;
}

// A signed 32-bit code; numbers outside the four named ones are carried as they are.
enum class TagQuality : std::int32_t { Good = 0, Bad = 1, Uncertain = 2, Stale = 3 };

struct TagSample {
    TagValue value{};
    TagQuality quality = TagQuality::Bad;
    Ticks timestamp = nowTicks();
};

// Source: a reading or safe state the tag's own device committed.
enum class ChangeOrigin : std::uint8_t { Write = 0, QualityOnly = 1, Commanded = 2, Source = 3 };

// Keeps a struct from being copied: what it refers to belongs to someone else.
struct NotKept {
    NotKept() = default;
    NotKept(const NotKept&) = delete;
    NotKept& operator=(const NotKept&) = delete;
};

// A change as its subscribers hear it. Its texts and value belong to the announcing side and are
// valid only during the callback, so it cannot be copied: a subscriber that keeps a change, or any
// part of it, keeps a TagChange (TagChange::of) or copies the part it needs.
struct TagChangeEvent {
    std::string_view fullPath;
    std::string_view path;
    std::string_view provider;
    const TagValue& value;
    TagQuality quality = TagQuality::Bad;
    Ticks timestamp = 0;
    std::string_view historyConnection;
    bool qualityOnly = false;
    bool commanded = false;
    // Came from the tag's device (a reading, a read-back or a safe state): never written back to it.
    bool fromSource = false;
    [[no_unique_address]] NotKept notKept{};
};

// A change that owns its texts and value: what a subscriber keeps of a TagChangeEvent.
struct TagChange {
    std::string fullPath;
    std::string path;
    std::string provider;
    TagValue value{};
    TagQuality quality = TagQuality::Bad;
    Ticks timestamp = 0;
    std::string historyConnection;
    bool qualityOnly = false;
    bool commanded = false;
    bool fromSource = false;

    static TagChange of(const TagChangeEvent& e) {
        return {std::string(e.fullPath), std::string(e.path), std::string(e.provider), e.value, e.quality,
                e.timestamp, std::string(e.historyConnection), e.qualityOnly, e.commanded, e.fromSource};
    }
    // Valid while this change lives unchanged.
    TagChangeEvent event() const {
        return {fullPath, path, provider, value, quality, timestamp, historyConnection, qualityOnly, commanded,
                fromSource};
    }
};

struct HistoryRoutingChange {
    std::string fullPath;
    std::string connection;
    std::int64_t maxIntervalSec = 0;
    bool becameHistorized = false;
    std::optional<TagSample> sample;
};

struct HistorySnapshot {
    TagSample sample;
    std::string connection;
};

// NaN or an infinity held as float or double; other alternatives never are.
// Inline: every write asks.
inline bool isNonFinite(const TagValue& v) {
    if (auto f = std::get_if<float>(&v)) return !std::isfinite(*f);
    if (auto d = std::get_if<double>(&v)) return !std::isfinite(*d);
    return false;
}

}  // namespace ostrel::core
