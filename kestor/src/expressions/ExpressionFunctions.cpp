/*
 * Does the arithmetic of the custom numeric functions on plain doubles and shares no state between
 * calls. The three converters at the top check a double's range before casting, since casting an
 * out-of-range double to an integer is undefined in C++. The bit operations, shifts and rounding
 * go through them, so odd input turns into a fixed integer there.
 */
#include "expressions/ExpressionFunctions.h"

#include "core/TagValue.h"
#include "expressions/TransformValue.h"

#include <cmath>
#include <limits>

namespace ostrel::core {

std::int64_t toInt64OrMin(double v) {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (!std::isfinite(v)) return std::numeric_limits<std::int64_t>::min();
    const double t = std::trunc(v);
    // The largest int64 has no exact double, so the upper bound is 2^63 itself and is excluded,
    // while -2^63 is a valid result.
    if (t >= kTwo63 || t < -kTwo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

std::int32_t toInt32Saturated(double v) {
    if (std::isnan(v)) return 0;
    const double t = std::trunc(v);
    if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(t);
}

std::uint64_t toCount(double v) {
    if (std::isnan(v) || v < 0) return std::numeric_limits<std::uint64_t>::max();
    const double t = std::trunc(v);
    if (t >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(t);
}

// A NaN value gives the upper bound, and when the bounds cross, low wins: value 5 with low 10 and
// high 1 gives 10.
double clampValueFn(double value, double low, double high) {
    const double m = high > value ? value : high;
    return m > low ? m : low;
}

double roundDecFn(double value, double decimals) {
    const std::int32_t d = toInt32Saturated(decimals);
    // On the decimal form, so that 2.345 rounds to 2.35 as written rather than as stored.
    if (d >= 0) return d > 100 ? value : roundToDecimals(value, d);
    // Negative decimals round left of the point: 1234 with -2 scales to 12.34, rounds to 12 and
    // returns 1200.
    const double p = std::pow(10.0, d);
    const double scaled = value * p;
    // Past the range of a double the rounding has nothing to do.
    if (!std::isfinite(scaled) || p == 0.0) return value;
    return std::round(scaled) / p;
}

double coalesceFn(double a, double b) { return std::isnan(a) ? b : a; }

double bitAndFn(double a, double b) { return static_cast<double>(toInt64OrMin(a) & toInt64OrMin(b)); }
double bitOrFn(double a, double b) { return static_cast<double>(toInt64OrMin(a) | toInt64OrMin(b)); }
double bitXorFn(double a, double b) { return static_cast<double>(toInt64OrMin(a) ^ toInt64OrMin(b)); }
double bitNotFn(double a) { return static_cast<double>(~toInt64OrMin(a)); }

double bitShiftFn(double value, double n) {
    // Held in 64 bits so that negating the smallest int32 below cannot overflow.
    const std::int64_t shift = toInt32Saturated(n);
    if (shift == 0) return value;
    const std::int64_t v = toInt64OrMin(value);
    if (shift > 0) return static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << (shift % 64)));
    return static_cast<double>(v >> ((-shift) % 64));
}

double nowMillisFn() { return static_cast<double>(nowTicks() / 10000); }

double toIntFn(double value) { return static_cast<double>(toInt64OrMin(value)); }

}  // namespace ostrel::core
