#pragma once

#include <cstdint>

namespace ostrel::core {

// The custom numeric functions of expression tags, as plain functions; the exprtk
// function objects call these.

// Truncation toward zero; NaN, infinities and values outside the range give INT64_MIN.
std::int64_t toInt64OrMin(double v);
// Truncation toward zero; NaN gives 0, values outside the range saturate.
std::int32_t toInt32Saturated(double v);
// Truncation toward zero; NaN and negative values give the largest count.
std::uint64_t toCount(double v);

double clampValueFn(double value, double low, double high);
double roundDecFn(double value, double decimals);
double coalesceFn(double a, double b);
double bitAndFn(double a, double b);
double bitOrFn(double a, double b);
double bitXorFn(double a, double b);
double bitNotFn(double a);
double bitShiftFn(double value, double n);
double nowMillisFn();
double toIntFn(double value);

}  // namespace ostrel::core
