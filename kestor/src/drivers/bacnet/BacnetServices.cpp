#include "drivers/bacnet/BacnetServices.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <variant>

#include "drivers/ExactConversions.h"

namespace ostrel::drivers {
namespace {


void appendConfirmedHeader(BacnetBytes& out, std::uint8_t invokeId, std::uint8_t service) {
    // Not segmented, segmented answers not accepted; up to 1476 bytes accepted.
    out.insert(out.end(), {0x00, 0x05, invokeId, service});
}

// Active for every non-zero number; nothing for strings, NaN and infinities.
std::optional<bool> binaryPresentValue(const core::TagValue& value) {
    return std::visit(
        [](const auto& x) -> std::optional<bool> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) return x;
            else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) return x != 0;
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                if (!std::isfinite(x)) return std::nullopt;
                return x != 0;
            } else return std::nullopt;
        },
        static_cast<const core::TagValueVariant&>(value));
}

const char* bacnetErrorClassName(std::uint32_t c) {
    switch (c) {
    case 0: return "device";
    case 1: return "object";
    case 2: return "property";
    case 3: return "resources";
    case 4: return "security";
    case 5: return "services";
    case 6: return "vt";
    case 7: return "communication";
    default: return nullptr;
    }
}

const char* bacnetErrorCodeName(std::uint32_t code) {
    switch (code) {
    case 18: return "no-space-for-object";
    case 27: return "read-access-denied";
    case 31: return "unknown-object";
    case 32: return "unknown-property";
    case 36: return "unsupported-object-type";
    case 37: return "value-out-of-range";
    case 40: return "write-access-denied";
    default: return nullptr;
    }
}

struct MappedValue {
    bool ok = false;
    std::string error;
    core::TagValue value{false};
};

MappedValue unsupportedTag(std::uint32_t tag) {
    return {false, "unsupported application tag " + std::to_string(tag) + " in property-value", false};
}

// An application-tagged primitive as a tag value; `content` is exactly its content bytes.
MappedValue mapPropertyValue(const BacnetTagHeader& tag, std::span<const std::uint8_t> content) {
    switch (tag.tagNumber) {
    case kBacnetTagBoolean: return {true, {}, tag.lengthValueType != 0};
    case kBacnetTagUnsigned:
    case kBacnetTagSigned:
    case kBacnetTagEnumerated: {
        // Wider numbers than 32 bits would be read as their top bytes only.
        if (content.size() > 4)
            return {false, "property-value of application tag " + std::to_string(tag.tagNumber) +
                               " is wider than 4 bytes", false};
        if (tag.tagNumber == kBacnetTagUnsigned)
            return {true, {}, static_cast<std::int64_t>(readUnsignedBigEndian(content, 0, content.size()))};
        if (tag.tagNumber == kBacnetTagSigned) return {true, {}, readSignedBigEndian(content, 0, content.size())};
        return {true, {}, readUnsignedBigEndian(content, 0, content.size()) != 0};
    }
    case kBacnetTagReal:
        if (content.size() != 4) return {false, "Real property-value is not 4 bytes long", false};
        return {true, {}, std::bit_cast<float>(readUnsignedBigEndian(content, 0, 4))};
    case kBacnetTagDouble: {
        if (content.size() < 8) return unsupportedTag(tag.tagNumber);
        const std::uint64_t bits =
            static_cast<std::uint64_t>(readUnsignedBigEndian(content, 0, 4)) << 32 | readUnsignedBigEndian(content, 4, 4);
        return {true, {}, std::bit_cast<double>(bits)};
    }
    default: return unsupportedTag(tag.tagNumber);
    }
}

bool isContextTag(const std::optional<BacnetTagHeader>& t, std::uint32_t number) {
    return t && t->contextSpecific && t->tagNumber == number && !t->opening && !t->closing;
}

bool isContextOpening(const std::optional<BacnetTagHeader>& t, std::uint32_t number) {
    return t && t->contextSpecific && t->tagNumber == number && t->opening;
}

bool isContextClosing(const std::optional<BacnetTagHeader>& t, std::uint32_t number) {
    return t && t->contextSpecific && t->tagNumber == number && t->closing;
}

// The texts shared by both decoders for Error, Reject and Abort PDUs; empty for other kinds.
std::string failurePduText(const BacnetApduHeader& h, std::span<const std::uint8_t> apdu) {
    switch (h.kind) {
    case BacnetPduKind::ErrorPdu: {
        std::uint64_t position = h.bodyOffset;
        const auto [errorClass, errorCode] = decodeErrorClassAndCode(apdu, position);
        return "device returned an error: " + bacnetErrorText(errorClass, errorCode);
    }
    case BacnetPduKind::RejectPdu: return "device rejected the request (reason " + std::to_string(apdu[2]) + ")";
    case BacnetPduKind::AbortPdu: return "device aborted the request (reason " + std::to_string(apdu[2]) + ")";
    default: return {};
    }
}

}  // namespace

BacnetBytes buildReadPropertyMultiple(std::uint8_t invokeId, std::span<const BacnetAddress> objects,
                                      std::uint32_t propertyId) {
    BacnetBytes out;
    out.reserve(4 + objects.size() * 10);
    appendConfirmedHeader(out, invokeId, kBacnetServiceReadPropertyMultiple);
    for (const auto& object : objects) {
        appendContextObjectId(out, 0, bacnetObjectTypeNumber(object.objectType), object.instance);
        out.push_back(0x1E);
        appendContextUnsigned(out, 0, propertyId);
        out.push_back(0x1F);
    }
    return out;
}

BacnetBytes buildWriteProperty(std::uint8_t invokeId, const BacnetAddress& address, const core::TagValue& value,
                               std::optional<std::uint8_t> priority, std::string& error) {
    BacnetBytes encoded;
    if (BacnetAddress::isInput(address.objectType)) {
        error = "input objects have no priority array and are not writable";
        return {};
    }
    if (BacnetAddress::isBinary(address.objectType)) {
        const auto active = binaryPresentValue(value);
        if (!active) {
            error = "value not representable as a BACnet binary present-value";
            return {};
        }
        appendApplicationEnumerated(encoded, *active ? 1 : 0);
    } else if (BacnetAddress::isAnalog(address.objectType)) {
        // Finite and within the float range: a Real cannot carry NaN as a setpoint safely, and
        // a double beyond the range would arrive as infinity.
        const auto real = finiteFloat(value);
        if (!real) {
            error = "value not representable as a BACnet analog present-value";
            return {};
        }
        appendTagHeader(encoded, kBacnetTagReal, false, 4);
        const auto bits = std::bit_cast<std::uint32_t>(*real);
        for (int shift = 24; shift >= 0; shift -= 8) encoded.push_back(static_cast<std::uint8_t>(bits >> shift));
    } else {
        error = "unsupported object type";
        return {};
    }
    BacnetBytes out;
    appendConfirmedHeader(out, invokeId, kBacnetServiceWriteProperty);
    appendContextObjectId(out, 0, bacnetObjectTypeNumber(address.objectType), address.instance);
    appendContextUnsigned(out, 1, kBacnetPresentValue);
    out.push_back(0x3E);
    out.insert(out.end(), encoded.begin(), encoded.end());
    out.push_back(0x3F);
    if (priority) appendContextUnsigned(out, 4, *priority);
    return out;
}

std::pair<std::uint32_t, std::uint32_t> decodeErrorClassAndCode(std::span<const std::uint8_t> apdu,
                                                                std::uint64_t& position) {
    std::uint32_t values[2] = {0, 0};
    for (auto& value : values) {
        const auto tag = decodeTagHeader(apdu, position);
        if (!tag) continue;
        position += tag->headerLength;
        if (tag->length <= apdu.size() - position) value = readUnsignedBigEndian(apdu, position, tag->length);
        position += tag->length;
    }
    return {values[0], values[1]};
}

std::string bacnetErrorText(std::uint32_t errorClass, std::uint32_t errorCode) {
    const char* className = bacnetErrorClassName(errorClass);
    const char* codeName = bacnetErrorCodeName(errorCode);
    return (className ? std::string(className) : "class-" + std::to_string(errorClass)) + "/" +
           (codeName ? std::string(codeName) : "code-" + std::to_string(errorCode));
}

ReadPropertyMultipleResult decodeReadPropertyMultipleAck(std::span<const std::uint8_t> apdu) {
    ReadPropertyMultipleResult r;
    auto fail = [&r](std::string why) {
        r.ok = false;
        r.error = std::move(why);
        r.results.clear();
        return r;
    };
    const auto header = parseApduHeader(apdu);
    if (auto failure = failurePduText(header, apdu); !failure.empty()) return fail(std::move(failure));
    if (header.kind != BacnetPduKind::ComplexAck || header.serviceChoice != kBacnetServiceReadPropertyMultiple)
        return fail("unexpected APDU (not a ReadPropertyMultiple-ACK)");
    if (header.segmented)
        return fail("segmented response not supported — reduce the number of objects polled per request, or the "
                    "device's configured max-APDU-length");
    const std::uint64_t size = apdu.size();
    std::uint64_t position = header.bodyOffset;
    // Room for one result per object: each takes at least 12 bytes with its object and tags.
    r.results.reserve(static_cast<std::size_t>((size - std::min(size, position)) / 12));
    while (position < size) {
        // One read-access result: the object, then its list of property results.
        const auto objectTag = decodeTagHeader(apdu, position);
        if (!isContextTag(objectTag, 0)) return fail("malformed ReadAccessResult (expected object-identifier, context tag 0)");
        const std::uint64_t idAt = position + objectTag->headerLength;
        if (objectTag->length > size - idAt) return fail("truncated object-identifier");
        const std::uint32_t id = objectTag->length >= 4 ? readUnsignedBigEndian(apdu, idAt, 4) : 0;
        position = idAt + objectTag->length;
        const auto listTag = decodeTagHeader(apdu, position);
        if (!isContextOpening(listTag, 1))
            return fail("malformed ReadAccessResult (expected list-of-results opening tag 1)");
        position += listTag->headerLength;
        for (;;) {
            const auto next = decodeTagHeader(apdu, position);
            if (!next) return fail("truncated list-of-results");
            if (!next->contextSpecific) return fail("malformed property result (expected property-identifier, context tag 2)");
            if (isContextClosing(next, 1)) {
                position += next->headerLength;
                break;
            }
            if (!isContextTag(next, 2)) return fail("malformed property result (expected property-identifier, context tag 2)");
            const std::uint64_t propertyAt = position + next->headerLength;
            if (next->length > size - propertyAt) return fail("truncated property-identifier");
            auto& result = r.results.emplace_back();
            result.objectType = id >> 22;
            result.instance = id & 0x3FFFFF;
            result.propertyId = readUnsignedBigEndian(apdu, propertyAt, next->length);
            position = propertyAt + next->length;
            if (const auto index = decodeTagHeader(apdu, position); isContextTag(index, 3))
                position += index->headerLength + index->length;
            const auto open = decodeTagHeader(apdu, position);
            if (!open || !open->contextSpecific || !open->opening)
                return fail("malformed property result (expected propertyValue/propertyAccessError open tag)");
            position += open->headerLength;
            if (open->tagNumber == 4) {
                const auto valueTag = decodeTagHeader(apdu, position);
                if (!valueTag || valueTag->contextSpecific)
                    return fail("malformed property-value (expected an application-tagged primitive)");
                const std::uint64_t contentAt = position + valueTag->headerLength;
                // An application Boolean carries its value in the tag itself: it has no content.
                const std::uint64_t contentLength =
                    valueTag->opening || valueTag->closing || valueTag->tagNumber == kBacnetTagBoolean ? 0
                                                                                                        : valueTag->length;
                if (contentLength > size - contentAt) return fail("truncated property-value");
                auto mapped = mapPropertyValue(*valueTag, apdu.subspan(contentAt, contentLength));
                result.ok = mapped.ok;
                result.error = std::move(mapped.error);
                result.value = std::move(mapped.value);
                position = contentAt + contentLength;
                const auto close = decodeTagHeader(apdu, position);
                if (!isContextClosing(close, 4)) return fail("missing property-value closing tag");
                position += close->headerLength;
            } else if (open->tagNumber == 5) {
                const auto [errorClass, errorCode] = decodeErrorClassAndCode(apdu, position);
                result.error = bacnetErrorText(errorClass, errorCode);
                const auto close = decodeTagHeader(apdu, position);
                if (!isContextClosing(close, 5)) return fail("missing property-access-error closing tag");
                position += close->headerLength;
            } else {
                return fail("unexpected open tag " + std::to_string(open->tagNumber) + " in property result");
            }
        }
    }
    r.ok = true;
    return r;
}

WritePropertyResult decodeWritePropertyResponse(std::span<const std::uint8_t> apdu) {
    const auto header = parseApduHeader(apdu);
    if (header.kind == BacnetPduKind::SimpleAck && header.serviceChoice == kBacnetServiceWriteProperty) return {true, {}};
    if (auto failure = failurePduText(header, apdu); !failure.empty()) return {false, std::move(failure)};
    return {false, "unexpected APDU (not a WriteProperty response)"};
}

}  // namespace ostrel::drivers
