/*
 * Checks that a value fits a tag's element type, turns it into raw bits in the tag's buffer and
 * sends it to the controller. writeTag drives the sequence: type lookup, refusals, handle
 * creation, staging, write, destroy. stageValue does the middle step, and the helpers before it
 * decide whether a value fits and convert it. Fit is tested before conversion, because the
 * conversions return fallback values instead of errors. Each refusal is logged and comes back as
 * false, with no write sent.
 */
#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "drivers/ExactConversions.h"
#include "drivers/ab/ABDriver.h"
#include "drivers/ab/ITagApi.h"
#include "platform/LogText.h"

namespace ostrel::drivers {

using api::sanitizedForLog;
namespace ts = ab::tagstatus;

namespace {

// Any finite non-zero number counts as true, so 0.5 and -3 both give true. A string, NaN or
// infinity has no truth value and gives nullopt, which fitsElementType turns into a refusal for
// Bool tags.
std::optional<bool> tagValueToBool(const core::TagValue& v) {
    return std::visit(
        [](const auto& x) -> std::optional<bool> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) return x;
            else if constexpr (std::is_same_v<T, std::string>) return std::nullopt;
            else if constexpr (std::is_floating_point_v<T>) {
                if (!std::isfinite(x)) return std::nullopt;
                return x != 0;
            } else return x != 0;
        },
        static_cast<const core::TagValueVariant&>(v));
}

// A string yields 0.0, which looks like a real zero, so callers rule strings out first with
// isNumber. Integers beyond 2^53 may be rounded, which is why the integer checks and
// tagValueToInt64 read integers directly.
double tagValueToDouble(const core::TagValue& v) {
    return std::visit(
        [](const auto& x) -> double {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) return 0.0;
            else if constexpr (std::is_same_v<T, bool>) return x ? 1.0 : 0.0;
            else return static_cast<double>(x);
        },
        static_cast<const core::TagValueVariant&>(v));
}

// Bools count as numbers here and convert to 0 or 1.
bool isNumber(const core::TagValue& v) { return !std::holds_alternative<std::string>(v); }

// Whole, finite and inside [low, high) when the value is floating; integers and bools by range.
bool wholeWithin(const core::TagValue& v, double low, double high, std::int64_t ilow, std::int64_t ihigh) {
    if (std::holds_alternative<bool>(v)) return true;
    if (auto* i = std::get_if<std::int32_t>(&v)) return *i >= ilow && *i <= ihigh;
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i >= ilow && *i <= ihigh;
    if (!isNumber(v)) return false;
    const double d = tagValueToDouble(v);
    // The upper bound is exclusive because 2^63 is exact as a double while INT64_MAX is not and
    // would round up to it. For an I32, 2147483647.0 passes, 2147483648.0 fails on the bound and
    // 1.5 fails on trunc. The finite test comes first since trunc leaves infinity unchanged.
    return std::isfinite(d) && std::trunc(d) == d && d >= low && d < high;
}

bool fitsElementType(std::uint16_t type, const core::TagValue& v) {
    switch (type) {
    case 0xC1: return tagValueToBool(v).has_value();
    case 0xC2: return exactInt8(v).has_value();
    case 0xC3: return exactInt16(v).has_value();
    case 0xC4: return wholeWithin(v, -2147483648.0, 2147483648.0, INT32_MIN, INT32_MAX);
    case 0xC5: return wholeWithin(v, -9223372036854775808.0, 9223372036854775808.0, INT64_MIN, INT64_MAX);
    case 0xC6: return exactUInt8(v).has_value();
    case 0xC7: return exactUInt16(v).has_value();
    case 0xC8: return exactUInt32(v).has_value();
    case 0xC9: return exactUInt64(v).has_value();
    case 0xCA: {
        if (!isNumber(v)) return false;
        if (std::holds_alternative<bool>(v)) return true;
        const double d = tagValueToDouble(v);
        // The limit is the largest finite float. A double such as 1e39 is finite but above it, so
        // it is refused before stageValue narrows it. Precision is not tested: 0.1 passes and is
        // rounded to the nearest float.
        return std::isfinite(d) && std::fabs(d) <= 3.4028234663852886e38;
    }
    case 0xCB: return isNumber(v) && (std::holds_alternative<bool>(v) || std::isfinite(tagValueToDouble(v)));
    // Unknown codes pass here so that the default case of stageValue can report them as
    // unsupported rather than as a bad value.
    default: return true;
    }
}

// Integers are returned without passing through double, which would turn 9007199254740993 into
// 9007199254740992. Fractions are cut toward zero and strings become 0, so the result means
// something only after fitsElementType has accepted the value for an integer type.
std::int64_t tagValueToInt64(const core::TagValue& v) {
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto* i = std::get_if<std::int32_t>(&v)) return *i;
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (!isNumber(v)) return 0;
    return static_cast<std::int64_t>(tagValueToDouble(v));
}

}  // namespace

// Fills the handle's buffer at byteOffset and sends nothing; the caller must still call write. On
// false the caller must not write, since the buffer does not hold the requested value.
bool ABDriver::stageValue(std::int32_t handle, int byteOffset, const std::optional<ab::TagInfo>& info,
                          const core::TagValue& value) {
    if (!info) {
        // Guessing a width from the value could overwrite a neighbour or be cut short.
        spdlog::error("[ABDriver] Refusing to write a tag without type information");
        return false;
    }
    const auto shown = sanitizedForLog(info->name);
    const auto type = info->symbolType;
    // Turns an API status into this method's result and logs any failure, so the numeric cases
    // below can each return in one line.
    auto checked = [&](int status) {
        if (status == ts::kOk) return true;
        spdlog::error("[ABDriver] Failed to stage value for '{}': {}", shown,
                      api_->decodeError(status));
        return false;
    };
    if (isStringType(type)) {
        const auto* text = std::get_if<std::string>(&value);
        if (!text) {
            spdlog::error("[ABDriver] Refusing to write non-string value to string tag '{}'", shown);
            return false;
        }
        const int status = api_->setString(handle, byteOffset, *text);
        if (status != ts::kOk) {
            spdlog::error("[ABDriver] Failed to stage string for '{}': {}", shown,
                          api_->decodeError(status));
            return false;
        }
        return true;
    }
    // Text must stop here, because the numeric conversions further down would quietly read it as
    // 0.
    if (std::holds_alternative<std::string>(value)) {
        spdlog::error("[ABDriver] Refusing to write string value to {} tag '{}'", ab::abTypeName(type),
                      shown);
        return false;
    }
    // The casts below have no range check of their own, so this test is what keeps an oversized or
    // fractional number from being cut to fit.
    if (!fitsElementType(type, value)) {
        spdlog::error(
            "[ABDriver] Refusing to write a value that does not fit {} tag '{}' (out of range, fractional, or "
            "not finite)",
            ab::abTypeName(type), shown);
        return false;
    }
    const auto i = tagValueToInt64(value);
    switch (type) {
    // The optional is known to hold a value, since fitsElementType accepted type 0xC1 only on that
    // condition.
    case 0xC1: return checked(api_->setBit(handle, byteOffset, *tagValueToBool(value) ? 1 : 0));
    case 0xC2:
    // Signed and unsigned types of one width share a call because the cast wraps modulo 2^64. For
    // -1 it gives all ones, whose low byte 0xFF is also the I8 pattern for -1.
    case 0xC6: return checked(api_->setUInt(handle, byteOffset, 1, static_cast<std::uint64_t>(i)));
    case 0xC3:
    case 0xC7: return checked(api_->setUInt(handle, byteOffset, 2, static_cast<std::uint64_t>(i)));
    case 0xC4:
    case 0xC8: return checked(api_->setUInt(handle, byteOffset, 4, static_cast<std::uint64_t>(i)));
    case 0xC5: return checked(api_->setUInt(handle, byteOffset, 8, static_cast<std::uint64_t>(i)));
    // Taken from the value itself, since a U64 may exceed INT64_MAX and then has no int64 form.
    case 0xC9: return checked(api_->setUInt(handle, byteOffset, 8, *exactUInt64(value)));
    case 0xCA: {
        const float f = static_cast<float>(tagValueToDouble(value));
        std::uint32_t bits;
        // memcpy copies the bit pattern where a cast would convert the number: 1.0f must be staged
        // as 0x3F800000, not as 1.
        std::memcpy(&bits, &f, 4);
        return checked(api_->setUInt(handle, byteOffset, 4, bits));
    }
    case 0xCB: {
        const double d = tagValueToDouble(value);
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return checked(api_->setUInt(handle, byteOffset, 8, bits));
    }
    default:
        spdlog::error("[ABDriver] Cannot write to '{}' — unsupported element type {}", shown,
                      ab::abTypeName(type));
        return false;
    }
}

// Returns true only when the API reports the write itself as kOk. The refusals before the lock
// need no handle, so they can return directly without cleanup.
bool ABDriver::writeTag(const std::string& address, int timeoutMs, const core::TagValue& value) {
    const auto info = lookupTagInfo(address);
    if (!ab::isLegalTagPath(address)) {
        spdlog::error("[ABDriver] Rejected illegal tag path '{}' (outside CIP tag-name grammar)",
                      sanitizedForLog(address));
        return false;
    }
    if (info && info->bitOfInteger) {
        spdlog::error("[ABDriver] Refusing to write '{}' — bit-of-integer addressing (\"Tag.N\") is read-only in this "
                      "driver: a client-side write cannot be confirmed atomic against a PLC scan writing the same "
                      "word.",
                      sanitizedForLog(address));
        return false;
    }
    if (!info) {
        spdlog::error("[ABDriver] Refusing to write '{}' — no type information: the tag is not in the controller "
                      "listing and could not be resolved as a UDT member.",
                      sanitizedForLog(address));
        return false;
    }
    // A controller that does not answer is told apart from one that refused the value.
    const auto noteIfUnanswered = [this](int status) {
        if (status == ts::kTimeout || status == ts::kBadConnection) unanswered_.fetch_add(1);
    };
    // Held until return, so a holder of the exclusive lock cannot run between creating and
    // destroying this handle. Other shared holders may run at the same time.
    std::shared_lock io(ioLock_);
    const auto handle = api_->create(handleKey(address), timeoutMs);
    // A negative handle is itself the status code, so it goes to decodeError and noteIfUnanswered
    // as it is, and there is nothing to destroy.
    if (handle < 0) {
        spdlog::error("[ABDriver] Failed to create tag '{}': {}", sanitizedForLog(address), api_->decodeError(handle));
        noteIfUnanswered(handle);
        return false;
    }
    bool result = false;
    if (stageValue(handle, 0, info, value)) {
        const int status = api_->write(handle, timeoutMs);
        if (status != ts::kOk) {
            spdlog::error("[ABDriver] Write to '{}' failed: {}", sanitizedForLog(address), api_->decodeError(status));
            noteIfUnanswered(status);
        } else {
            result = true;
        }
    }
    // Staging and write failures both fall through to this point instead of returning early, so
    // the created handle is released in those cases too.
    api_->destroy(handle);
    return result;
}

}  // namespace ostrel::drivers
