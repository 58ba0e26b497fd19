// The three response parsers: static data, data with events, control echoes.
#include "drivers/dnp3/Dnp3Application.h"

#include <cstdint>
#include <string>

namespace ostrel::drivers {
namespace {

constexpr std::size_t kDnp3ResponseHeaderSize = 4;  // control, function, IIN1, IIN2

// Control, function and IIN of a response; the error text when it is not one.
template <typename Response>
bool parseDnp3ResponseStart(std::span<const std::uint8_t> fragment, Response& out, bool solicitedOnly) {
    if (fragment.size() < kDnp3ResponseHeaderSize) {
        out.error = "response too short for application control + function + IIN";
        return false;
    }
    const std::uint8_t function = fragment[1];
    if (solicitedOnly && function != dnp3fn::kResponse) {
        out.error = "not a Response APDU (function code " + std::to_string(function) + ")";
        return false;
    }
    if (function != dnp3fn::kResponse && function != dnp3fn::kUnsolicitedResponse) {
        out.error = "not a Response/Unsolicited-Response APDU (function code " + std::to_string(function) + ")";
        return false;
    }
    out.iin = Dnp3Iin::decode(fragment[2], fragment[3]);
    return true;
}

std::size_t staticDataSize(const Dnp3ObjectHeader& h, StaticObjectKind kind) {
    const std::size_t n = h.stop - h.start + 1;
    switch (kind) {
    case StaticObjectKind::Packed: return (n + 7) / 8;
    case StaticObjectKind::BinaryWithFlags: return n;
    case StaticObjectKind::Analog16:
    case StaticObjectKind::Counter16: return n * 3;
    default: return n * 5;
    }
}

std::size_t eventDataSize(const Dnp3ObjectHeader& h, EventObjectKind kind) {
    const std::size_t size = kind == EventObjectKind::BinaryWithTime     ? 8
                             : kind == EventObjectKind::Analog32WithTime ? 12
                                                                          : 6;
    return h.count * size;
}

// A range header's points appended; false with the error set when they are not all there.
template <typename Response>
bool takeStaticRange(const Dnp3ObjectHeader& h, std::span<const std::uint8_t> fragment, std::size_t& at,
                     Response& out) {
    const auto kind = staticObjectKind(h.group, h.variation);
    if (!kind) {
        out.error = "unrecognized static object group " + std::to_string(h.group) + " variation " +
                    std::to_string(h.variation);
        return false;
    }
    auto points = decodeStaticRangeObjects(h, fragment, at);
    if (points.size() < h.stop - h.start + 1) {
        out.error = "truncated static object data for group " + std::to_string(h.group);
        return false;
    }
    if (out.points.empty()) out.points = std::move(points);
    else
        out.points.insert(out.points.end(), std::make_move_iterator(points.begin()),
                          std::make_move_iterator(points.end()));
    at += staticDataSize(h, *kind);
    return true;
}

template <typename Response>
Response failDnp3Parse(Response& out) {
    out.ok = false;
    out.points.clear();
    if constexpr (requires { out.events; }) out.events.clear();
    return std::move(out);
}

}  // namespace

Dnp3StaticResponse parseStaticResponse(std::span<const std::uint8_t> fragment) {
    Dnp3StaticResponse out;
    if (!parseDnp3ResponseStart(fragment, out, false)) return out;
    std::size_t at = kDnp3ResponseHeaderSize;
    while (at < fragment.size()) {
        const auto h = parseObjectHeader(fragment, at);
        if (!h.ok) {
            out.error = "malformed object header at offset " + std::to_string(at) + ": " + h.error;
            return failDnp3Parse(out);
        }
        at += h.length;
        if (h.qualifier == dnp3qualifier::kAll) continue;
        if (h.qualifier == dnp3qualifier::kCount8Index8) {
            out.error = "object header in a static response used an unexpected qualifier for this driver";
            return failDnp3Parse(out);
        }
        if (!takeStaticRange(h, fragment, at, out)) return failDnp3Parse(out);
    }
    out.ok = true;
    return out;
}

Dnp3GeneralResponse parseGeneralResponse(std::span<const std::uint8_t> fragment) {
    Dnp3GeneralResponse out;
    if (!parseDnp3ResponseStart(fragment, out, false)) return out;
    std::size_t at = kDnp3ResponseHeaderSize;
    while (at < fragment.size()) {
        const auto h = parseObjectHeader(fragment, at);
        if (!h.ok) {
            out.error = "malformed object header at offset " + std::to_string(at) + ": " + h.error;
            return failDnp3Parse(out);
        }
        at += h.length;
        if (h.qualifier == dnp3qualifier::kAll) continue;
        if (h.qualifier == dnp3qualifier::kRange8) {
            if (!takeStaticRange(h, fragment, at, out)) return failDnp3Parse(out);
            continue;
        }
        if (h.qualifier != dnp3qualifier::kCount8Index8) {
            out.error = "object header used a qualifier this driver does not understand in a general object response";
            return failDnp3Parse(out);
        }
        const auto kind = eventObjectKind(h.group, h.variation);
        if (!kind) {
            out.error = "unrecognized event object group " + std::to_string(h.group) + " variation " +
                        std::to_string(h.variation);
            return failDnp3Parse(out);
        }
        auto events = decodeEventIndexPrefixedObjects(h, fragment, at);
        if (events.size() < h.count) {
            out.error = "truncated event object data for group " + std::to_string(h.group);
            return failDnp3Parse(out);
        }
        out.events.insert(out.events.end(), std::make_move_iterator(events.begin()),
                          std::make_move_iterator(events.end()));
        at += eventDataSize(h, *kind);
    }
    out.ok = true;
    return out;
}

Dnp3ControlResponse parseControlResponse(std::span<const std::uint8_t> fragment) {
    Dnp3ControlResponse out;
    if (!parseDnp3ResponseStart(fragment, out, true)) return out;
    const auto h = parseObjectHeader(fragment, kDnp3ResponseHeaderSize);
    if (!h.ok) {
        out.error = "malformed object header: " + h.error;
        return out;
    }
    if (h.qualifier != dnp3qualifier::kCount8Index8 || h.count != 1) {
        out.error = "expected a single index-prefixed control echo object";
        return out;
    }
    constexpr std::size_t indexAt = kDnp3ResponseHeaderSize + 4;
    if (fragment.size() <= indexAt) {
        out.error = "truncated control echo (missing index)";
        return out;
    }
    out.echoIndex = fragment[indexAt];
    const std::size_t at = indexAt + 1;
    if (h.group == 12) {
        if (fragment.size() < at + 11) {
            out.error = "truncated CROB echo";
            return out;
        }
        Dnp3Crob crob;
        crob.controlCode = fragment[at];
        crob.count = fragment[at + 1];
        for (int i = 3; i >= 0; --i) {
            crob.onTimeMs = crob.onTimeMs << 8 | fragment[at + 2 + static_cast<std::size_t>(i)];
            crob.offTimeMs = crob.offTimeMs << 8 | fragment[at + 6 + static_cast<std::size_t>(i)];
        }
        crob.status = fragment[at + 10];
        out.status = crob.status;
        out.crob = crob;
    } else if (h.group == 41) {
        if (fragment.size() < at + 5) {
            out.error = "truncated Analog Output Block echo";
            return out;
        }
        std::uint32_t raw = 0;
        for (int i = 3; i >= 0; --i) raw = raw << 8 | fragment[at + static_cast<std::size_t>(i)];
        Dnp3AnalogOutput output{static_cast<std::int32_t>(raw), fragment[at + 4]};
        out.status = output.status;
        out.analogOutput = output;
    } else {
        out.error = "unexpected control echo object group " + std::to_string(h.group);
        return out;
    }
    out.ok = true;
    return out;
}

}  // namespace ostrel::drivers
