/*
 * Converts values between the library's variants and the gateway's TagValue, in both directions.
 * Incoming data goes through convertDataValue, which combines the outcome of variantToTagValue
 * with the server's status into one quality. Outgoing values go through tagValueToVariant, which
 * takes the target type from the caller, checks the range and replaces the output only on success.
 * Only scalars are converted; describeVariant gives a short text for any value, arrays included.
 */
#include "opcua/ValueConversion.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "opcua/UaTypes.h"

namespace ostrel::opcua {
namespace {

// Indexed by OpcScalarType, so the order must match the enum, with "Unknown" at index 12.
constexpr const char* kNames[] = {"Boolean", "SByte",  "Byte",  "Int16",  "UInt16", "Int32", "UInt32",
                                  "Int64",   "UInt64", "Float", "Double", "String", "Unknown"};
// A DateTime counts steps of 100 ns, so one millisecond is 10000 of them.
constexpr std::int64_t kTicksPerMs = 10000;
constexpr std::int64_t kEpochOffsetMs = 11644473600000;  // 1601-01-01 to 1970-01-01

// The library marks an empty array by length 0 and a sentinel pointer that must not be
// dereferenced; without that test it would pass for a scalar.
bool isScalar(const UA_Variant& v) {
    return v.type && v.arrayLength == 0 && v.data && v.data != UA_EMPTY_ARRAY_SENTINEL;
}

// Plain division rounds towards zero, which would move times before the epoch forward. Here -1 /
// 10000 gives quotient 0 with a remainder, and the differing signs lower it to -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Booleans and strings give nothing. An Int64 beyond 2^53 may be rounded, so toInt64 reads
// integers directly instead of through here.
std::optional<double> asDouble(const core::TagValue& value) {
    switch (static_cast<core::TagValueIndex>(value.index())) {
        case core::TagValueIndex::Int32: return static_cast<double>(std::get<std::int32_t>(value));
        case core::TagValueIndex::Int64: return static_cast<double>(std::get<std::int64_t>(value));
        case core::TagValueIndex::Float: return static_cast<double>(std::get<float>(value));
        case core::TagValueIndex::Double: return std::get<double>(value);
        default: return std::nullopt;
    }
}

template <typename T>
bool setScalar(UA_Variant& out, T value, int typeIndex) {
    // The copy is built aside and `out` is cleared only once it exists, so a failed allocation
    // throws with the old value intact. `out` must be initialised, as it is cleared. The result is
    // always true, so callers can chain it after their checks.
    UA_Variant v;
    UA_Variant_init(&v);
    if (UA_Variant_setScalarCopy(&v, &value, &UA_TYPES[typeIndex]) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    UA_Variant_clear(&out);
    out = v;
    return true;
}

template <typename T>
bool setRanged(UA_Variant& out, std::optional<std::int64_t> n, std::int64_t lo, std::int64_t hi, int typeIndex) {
    // Checked before the cast, which would otherwise wrap: 300 as a Byte would become 44. When
    // refused, `out` is not touched.
    if (!n || *n < lo || *n > hi) return false;
    return setScalar<T>(out, static_cast<T>(*n), typeIndex);
}

}  // namespace

OpcScalarType scalarTypeOf(const UA_NodeId& dataType) {
    if (dataType.namespaceIndex != 0 || dataType.identifierType != UA_NODEIDTYPE_NUMERIC) return OpcScalarType::Unknown;
    const auto n = dataType.identifier.numeric;
    // The built-in types have the ids 1 to 12 in namespace 0, in the order of the enum: Int32 is 6
    // and becomes index 5. Types derived from them have other ids and give Unknown.
    if (n >= 1 && n <= 12) return static_cast<OpcScalarType>(n - 1);
    return OpcScalarType::Unknown;
}

const char* scalarTypeName(OpcScalarType type) {
    const auto i = static_cast<int>(type);
    return i >= 0 && i <= 12 ? kNames[i] : "Unknown";
}

std::string scalarTypeName(const UA_NodeId& dataType) { return scalarTypeName(scalarTypeOf(dataType)); }

bool variantToTagValue(const UA_Variant& v, core::TagValue& out) {
    if (!isScalar(v)) return false;
    const UA_DataType* t = v.type;
    const void* d = v.data;
    // The type is recognised by its address in UA_TYPES, not by its name. Integers up to 32 bits
    // signed fit Int32; UInt32 needs Int64, since 4294967295 would not fit.
    if (t == &UA_TYPES[UA_TYPES_BOOLEAN]) out = static_cast<bool>(*static_cast<const UA_Boolean*>(d));
    else if (t == &UA_TYPES[UA_TYPES_SBYTE]) out = static_cast<std::int32_t>(*static_cast<const UA_SByte*>(d));
    else if (t == &UA_TYPES[UA_TYPES_BYTE]) out = static_cast<std::int32_t>(*static_cast<const UA_Byte*>(d));
    else if (t == &UA_TYPES[UA_TYPES_INT16]) out = static_cast<std::int32_t>(*static_cast<const UA_Int16*>(d));
    else if (t == &UA_TYPES[UA_TYPES_UINT16]) out = static_cast<std::int32_t>(*static_cast<const UA_UInt16*>(d));
    else if (t == &UA_TYPES[UA_TYPES_INT32]) out = static_cast<std::int32_t>(*static_cast<const UA_Int32*>(d));
    else if (t == &UA_TYPES[UA_TYPES_UINT32]) out = static_cast<std::int64_t>(*static_cast<const UA_UInt32*>(d));
    else if (t == &UA_TYPES[UA_TYPES_INT64]) out = static_cast<std::int64_t>(*static_cast<const UA_Int64*>(d));
    else if (t == &UA_TYPES[UA_TYPES_UINT64]) {
        const auto u = *static_cast<const UA_UInt64*>(d);
        // TagValue has no unsigned 64-bit form, so values above 9223372036854775807 are refused
        // rather than turned negative.
        if (u > static_cast<UA_UInt64>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(u);
    } else if (t == &UA_TYPES[UA_TYPES_FLOAT]) out = static_cast<float>(*static_cast<const UA_Float*>(d));
    else if (t == &UA_TYPES[UA_TYPES_DOUBLE]) out = static_cast<double>(*static_cast<const UA_Double*>(d));
    else if (t == &UA_TYPES[UA_TYPES_STRING]) {
        const auto& text = *static_cast<const UA_String*>(d);
        // Tested before the copy, so an oversized text from a device is never duplicated.
        if (text.length > kMaxDeviceStringBytes) return false;
        out = toStdString(text);
    }
    else if (t == &UA_TYPES[UA_TYPES_DATETIME]) {
        const auto ticks = static_cast<std::int64_t>(*static_cast<const UA_DateTime*>(d));
        // Becomes milliseconds since 1970: 116444736000000000 ticks are 11644473600000 ms since
        // 1601, which gives 0.
        out = floorDiv(ticks, kTicksPerMs) - kEpochOffsetMs;
    } else return false;
    return true;
}

std::optional<std::int64_t> toInt64(const core::TagValue& value) {
    switch (static_cast<core::TagValueIndex>(value.index())) {
        case core::TagValueIndex::Int32: return std::get<std::int32_t>(value);
        case core::TagValueIndex::Int64: return std::get<std::int64_t>(value);
        case core::TagValueIndex::Float:
        case core::TagValueIndex::Double: {
            const double d = *asDouble(value);
            // The lower bound, -2^63, is exact as a double and allowed. The upper one is 2^63, the
            // first value that does not fit, hence >=. Casting outside this range, or casting NaN,
            // would be undefined.
            if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
            return static_cast<std::int64_t>(std::trunc(d));
        }
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> toInt64Exact(const core::TagValue& value) {
    // Refuses floating-point values with a fraction: 2.5 gives nothing, 2.0 gives 2. Infinity
    // equals its own truncation and passes here, but toInt64 turns it away.
    if (auto d = asDouble(value); d && (value.index() == 3 || value.index() == 4) && std::trunc(*d) != *d)
        return std::nullopt;
    return toInt64(value);
}

bool tagValueToVariant(const core::TagValue& value, OpcScalarType type, UA_Variant& out) {
    switch (type) {
        case OpcScalarType::Boolean: {
            if (auto b = std::get_if<bool>(&value)) return setScalar<UA_Boolean>(out, *b, UA_TYPES_BOOLEAN);
            auto n = toInt64(value);
            return n && setScalar<UA_Boolean>(out, *n != 0, UA_TYPES_BOOLEAN);
        }
        case OpcScalarType::SByte: return setRanged<UA_SByte>(out, toInt64Exact(value), -128, 127, UA_TYPES_SBYTE);
        case OpcScalarType::Byte: return setRanged<UA_Byte>(out, toInt64Exact(value), 0, 255, UA_TYPES_BYTE);
        case OpcScalarType::Int16: return setRanged<UA_Int16>(out, toInt64(value), -32768, 32767, UA_TYPES_INT16);
        case OpcScalarType::UInt16: return setRanged<UA_UInt16>(out, toInt64(value), 0, 65535, UA_TYPES_UINT16);
        case OpcScalarType::Int32:
            return setRanged<UA_Int32>(out, toInt64(value), -2147483648LL, 2147483647LL, UA_TYPES_INT32);
        case OpcScalarType::UInt32: return setRanged<UA_UInt32>(out, toInt64(value), 0, 4294967295LL, UA_TYPES_UINT32);
        case OpcScalarType::Int64: {
            auto n = toInt64(value);
            return n && setScalar<UA_Int64>(out, *n, UA_TYPES_INT64);
        }
        case OpcScalarType::UInt64: {
            auto n = toInt64(value);
            return n && *n >= 0 && setScalar<UA_UInt64>(out, static_cast<UA_UInt64>(*n), UA_TYPES_UINT64);
        }
        case OpcScalarType::Float: {
            auto d = asDouble(value);
            return d && setScalar<UA_Float>(out, static_cast<float>(*d), UA_TYPES_FLOAT);
        }
        case OpcScalarType::Double: {
            auto d = asDouble(value);
            return d && setScalar<UA_Double>(out, *d, UA_TYPES_DOUBLE);
        }
        case OpcScalarType::String: {
            // Only a string is accepted; numbers and booleans are not formatted into text.
            auto s = std::get_if<std::string>(&value);
            if (!s) return false;
            UA_String text = UA_STRING_NULL;
            text.length = s->size();
            text.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(s->data()));
            return setScalar<UA_String>(out, text, UA_TYPES_STRING);  // copied deep by setScalarCopy
        }
        default: return false;
    }
}

ConvertedDataValue convertDataValue(const UA_DataValue& dv) {
    ConvertedDataValue out;
    // A server may omit the status, which by the protocol means Good.
    const UA_StatusCode status = dv.hasStatus ? dv.status : UA_STATUSCODE_GOOD;
    const UA_Variant* variant = dv.hasValue ? &dv.value : nullptr;
    out.converted = variant && variantToTagValue(*variant, out.value);
    // Gives a failed conversion a defined value; its Bad quality tells it from a real false.
    if (!out.converted) out.value = false;
    if (out.converted && isGood(status)) out.quality = core::TagQuality::Good;
    else if (out.converted && isUncertain(status)) out.quality = core::TagQuality::Uncertain;
    else out.quality = core::TagQuality::Bad;
    // Separates a value that could not be represented from one that never came: a Bad status
    // without a value is no conversion problem, while a Good status without one, or a typed value
    // that did not convert, is.
    out.unconvertible = !out.converted && (isGood(status) || (variant && variant->type));
    return out;
}

std::string describeVariant(const UA_Variant& v) {
    if (!v.type) return "empty";
    std::string name = v.type->typeName ? v.type->typeName : "";
    if (name.empty()) name = "type id " + std::to_string(v.type->typeId.identifier.numeric);
    if (isScalar(v) && v.type == &UA_TYPES[UA_TYPES_STRING]) {
        // Reads just the length, so the reason for refusing an oversized text can be given without
        // copying it.
        const auto length = static_cast<const UA_String*>(v.data)->length;
        if (length > kMaxDeviceStringBytes)
            return name + " of " + std::to_string(length) + " bytes, over " + std::to_string(kMaxDeviceStringBytes);
    }
    return isScalar(v) ? name : "array of " + name;
}

}  // namespace ostrel::opcua
