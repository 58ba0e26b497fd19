// Object headers and the static and event objects that follow them in a response.
#include "drivers/dnp3/Dnp3Application.h"

#include <cstdint>
#include <string>

#include <spdlog/spdlog.h>

namespace ostrel::drivers {
namespace {

std::size_t staticObjectSize(StaticObjectKind kind) {
    switch (kind) {
    case StaticObjectKind::BinaryWithFlags: return 1;
    case StaticObjectKind::Analog16:
    case StaticObjectKind::Counter16: return 3;
    case StaticObjectKind::Analog32:
    case StaticObjectKind::Counter32: return 5;
    default: return 0;  // packed: bits, not bytes
    }
}

std::size_t eventObjectSize(EventObjectKind kind) {
    switch (kind) {
    case EventObjectKind::BinaryWithTime: return 8;
    case EventObjectKind::Analog32WithTime: return 12;
    default: return 6;
    }
}

std::uint32_t dnp3Le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t dnp3Le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::int64_t dnp3Time48(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::int64_t ms = 0;
    for (int i = 5; i >= 0; --i) ms = ms << 8 | bytes[at + static_cast<std::size_t>(i)];
    return ms;
}

std::size_t dnp3BytesAfter(std::span<const std::uint8_t> fragment, std::size_t offset) {
    return offset < fragment.size() ? fragment.size() - offset : 0;
}

}  // namespace

Dnp3ObjectHeader parseObjectHeader(std::span<const std::uint8_t> fragment, std::size_t offset) {
    Dnp3ObjectHeader h;
    const std::size_t left = dnp3BytesAfter(fragment, offset);
    if (left < 3) {
        h.error = "truncated object header";
        return h;
    }
    h.group = fragment[offset];
    h.variation = fragment[offset + 1];
    h.qualifier = fragment[offset + 2];
    switch (h.qualifier) {
    case dnp3qualifier::kAll: h.length = 3; break;
    case dnp3qualifier::kRange8:
        if (left < 5) {
            h.error = "truncated range object header";
            return h;
        }
        h.start = fragment[offset + 3];
        h.stop = fragment[offset + 4];
        if (h.stop < h.start) {
            h.error = "range stop index precedes start index";
            return h;
        }
        h.length = 5;
        break;
    case dnp3qualifier::kCount8Index8:
        if (left < 4) {
            h.error = "truncated count object header";
            return h;
        }
        h.count = fragment[offset + 3];
        h.length = 4;
        break;
    default: h.error = "unsupported object-header qualifier " + std::to_string(h.qualifier); return h;
    }
    h.ok = true;
    return h;
}

std::optional<StaticObjectKind> staticObjectKind(std::uint8_t group, std::uint8_t variation) {
    if (group == 1 || group == 10) {
        if (variation == 1) return StaticObjectKind::Packed;
        if (variation == 2) return StaticObjectKind::BinaryWithFlags;
    }
    if (group == 20) {
        if (variation == 1) return StaticObjectKind::Counter32;
        if (variation == 2) return StaticObjectKind::Counter16;
    }
    if (group == 30 || group == 40) {
        if (variation == 1) return StaticObjectKind::Analog32;
        if (variation == 2) return StaticObjectKind::Analog16;
    }
    return std::nullopt;
}

std::optional<EventObjectKind> eventObjectKind(std::uint8_t group, std::uint8_t variation) {
    if (group == 2 && variation == 2) return EventObjectKind::BinaryWithTime;
    if (group == 32 && variation == 1) return EventObjectKind::Analog32;
    if (group == 32 && variation == 3) return EventObjectKind::Analog32WithTime;
    return std::nullopt;
}

std::vector<Dnp3StaticPoint> decodeStaticRangeObjects(const Dnp3ObjectHeader& header,
                                                      std::span<const std::uint8_t> fragment, std::size_t d) {
    if (header.qualifier != dnp3qualifier::kRange8) {
        spdlog::error("[Dnp3Protocol] decodeStaticRangeObjects() requires a Range8Bit header");
        return {};
    }
    const auto kind = staticObjectKind(header.group, header.variation);
    if (!kind) {
        spdlog::warn("[Dnp3Protocol] unrecognized static object group {} variation {} — skipping", header.group,
                     header.variation);
        return {};
    }
    if (header.stop < header.start) return {};
    const std::size_t n = header.stop - header.start + 1;
    const std::size_t size = staticObjectSize(*kind);
    const std::size_t needed = *kind == StaticObjectKind::Packed ? (n + 7) / 8 : n * size;
    const std::size_t available = dnp3BytesAfter(fragment, d);
    if (available < needed) {
        spdlog::error("[Dnp3Protocol] truncated static object data for group {} variation {} ({} point(s) needs {} "
                      "bytes, {} available)",
                      header.group, header.variation, n, needed, available);
        return {};
    }
    std::vector<Dnp3StaticPoint> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Dnp3StaticPoint p;
        p.group = header.group;
        p.index = header.start + static_cast<std::uint32_t>(i);
        p.valid = true;
        if (*kind == StaticObjectKind::Packed) {
            p.online = true;
            p.value = static_cast<bool>(fragment[d + i / 8] >> (i % 8) & 1);
            points.push_back(std::move(p));
            continue;
        }
        const std::size_t at = d + i * size;
        const std::uint8_t flags = fragment[at];
        p.online = flags & 0x01;
        switch (*kind) {
        case StaticObjectKind::BinaryWithFlags: p.value = static_cast<bool>(flags & 0x80); break;
        case StaticObjectKind::Analog16:
            p.value = static_cast<std::int32_t>(static_cast<std::int16_t>(dnp3Le16(fragment, at + 1)));
            break;
        case StaticObjectKind::Analog32: p.value = static_cast<std::int32_t>(dnp3Le32(fragment, at + 1)); break;
        case StaticObjectKind::Counter16: p.value = static_cast<std::int64_t>(dnp3Le16(fragment, at + 1)); break;
        case StaticObjectKind::Counter32: p.value = static_cast<std::int64_t>(dnp3Le32(fragment, at + 1)); break;
        default: break;
        }
        points.push_back(std::move(p));
    }
    return points;
}

std::vector<Dnp3EventPoint> decodeEventIndexPrefixedObjects(const Dnp3ObjectHeader& header,
                                                            std::span<const std::uint8_t> fragment, std::size_t d) {
    if (header.qualifier != dnp3qualifier::kCount8Index8) {
        spdlog::error("[Dnp3Protocol] decodeEventIndexPrefixedObjects() requires a Count8BitIndexPrefix header");
        return {};
    }
    const auto kind = eventObjectKind(header.group, header.variation);
    if (!kind) {
        spdlog::warn("[Dnp3Protocol] unrecognized event object group {} variation {} — skipping", header.group,
                     header.variation);
        return {};
    }
    const std::size_t size = eventObjectSize(*kind);
    const std::size_t needed = static_cast<std::size_t>(header.count) * size;
    const std::size_t available = dnp3BytesAfter(fragment, d);
    if (available < needed) {
        spdlog::error("[Dnp3Protocol] truncated event object data for group {} variation {} ({} object(s) needs {} "
                      "bytes, {} available)",
                      header.group, header.variation, header.count, needed, available);
        return {};
    }
    std::vector<Dnp3EventPoint> events;
    events.reserve(header.count);
    for (std::size_t i = 0; i < header.count; ++i) {
        const std::size_t at = d + i * size;
        Dnp3EventPoint e;
        e.index = fragment[at];
        const std::uint8_t flags = fragment[at + 1];
        e.online = flags & 0x01;
        e.valid = true;
        switch (*kind) {
        case EventObjectKind::BinaryWithTime:
            e.group = 2;
            e.value = static_cast<bool>(flags & 0x80);
            e.timestamp = dnp3Time48(fragment, at + 2);
            break;
        case EventObjectKind::Analog32:
            e.group = 32;
            e.value = static_cast<std::int32_t>(dnp3Le32(fragment, at + 2));
            break;
        case EventObjectKind::Analog32WithTime:
            e.group = 32;
            e.value = static_cast<std::int32_t>(dnp3Le32(fragment, at + 2));
            e.timestamp = dnp3Time48(fragment, at + 6);
            break;
        }
        events.push_back(std::move(e));
    }
    return events;
}

}  // namespace ostrel::drivers
