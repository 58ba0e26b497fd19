#include "drivers/ExactConversions.h"

#include <cmath>
#include <limits>
#include <variant>

namespace ostrel::drivers {
namespace {

// Integers (bool as 0/1) as a 64-bit signed number, doubles as such, strings as nothing.
struct Number {
    bool isFloating = false;
    std::int64_t i = 0;
    double d = 0;
};

std::optional<Number> numberOf(const core::TagValue& v) {
    return std::visit(
        [](const auto& x) -> std::optional<Number> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) return Number{false, x ? 1 : 0, 0};
            else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>)
                return Number{false, static_cast<std::int64_t>(x), 0};
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
                return Number{true, 0, static_cast<double>(x)};
            else return std::nullopt;
        },
        static_cast<const core::TagValueVariant&>(v));
}

// lo <= value <= hi for integers; lo <= value < hi + 1 for whole finite doubles.
template <typename T>
std::optional<T> exactSigned(const core::TagValue& v) {
    auto n = numberOf(v);
    if (!n) return std::nullopt;
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    if (!n->isFloating) {
        if (n->i < lo || n->i > hi) return std::nullopt;
        return static_cast<T>(n->i);
    }
    double d = n->d;
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    if (d < static_cast<double>(lo) || d >= static_cast<double>(hi) + 1.0) return std::nullopt;
    return static_cast<T>(d);
}

template <typename T>
std::optional<T> exactUnsigned(const core::TagValue& v) {
    auto n = numberOf(v);
    if (!n) return std::nullopt;
    constexpr auto hi = std::numeric_limits<T>::max();
    if (!n->isFloating) {
        if (n->i < 0 || static_cast<std::uint64_t>(n->i) > hi) return std::nullopt;
        return static_cast<T>(n->i);
    }
    double d = n->d;
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // 2^bits, exactly representable as a double.
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (d < 0 || d >= limit) return std::nullopt;
    if constexpr (std::numeric_limits<T>::digits == 64) {
        const double half = std::ldexp(1.0, 63);
        if (d >= half) return static_cast<T>(static_cast<std::uint64_t>(d - half) + (std::uint64_t{1} << 63));
    }
    return static_cast<T>(d);
}

}  // namespace

std::optional<std::int8_t> exactInt8(const core::TagValue& v) { return exactSigned<std::int8_t>(v); }
std::optional<std::uint8_t> exactUInt8(const core::TagValue& v) { return exactUnsigned<std::uint8_t>(v); }
std::optional<std::int16_t> exactInt16(const core::TagValue& v) { return exactSigned<std::int16_t>(v); }
std::optional<std::uint16_t> exactUInt16(const core::TagValue& v) { return exactUnsigned<std::uint16_t>(v); }
std::optional<std::int32_t> exactInt32(const core::TagValue& v) { return exactSigned<std::int32_t>(v); }
std::optional<std::uint32_t> exactUInt32(const core::TagValue& v) { return exactUnsigned<std::uint32_t>(v); }
std::optional<std::uint64_t> exactUInt64(const core::TagValue& v) { return exactUnsigned<std::uint64_t>(v); }

std::optional<float> finiteFloat(const core::TagValue& v) {
    auto n = numberOf(v);
    if (!n) return std::nullopt;
    double d = n->isFloating ? n->d : static_cast<double>(n->i);
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(d);
}

}  // namespace ostrel::drivers
