// Bytes from a DNP3 outstation: link frames with their CRCs, transport segments, and the
// application responses and object data inside them; and the tag addresses that name points.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "drivers/dnp3/Dnp3Address.h"
#include "drivers/dnp3/Dnp3Application.h"
#include "drivers/dnp3/Dnp3Link.h"
#include "FuzzSupport.h"

using namespace ostrel::drivers;

namespace {

void parseResponses(std::span<const std::uint8_t> fragment) {
    const auto statics = parseStaticResponse(fragment);
    if (!statics.ok && !statics.points.empty()) __builtin_trap();
    const auto general = parseGeneralResponse(fragment);
    if (!general.ok && (!general.points.empty() || !general.events.empty())) __builtin_trap();
    for (const auto& e : general.events)
        if (e.timestamp && (*e.timestamp < 0 || *e.timestamp >= (std::int64_t{1} << 48))) __builtin_trap();
    const auto control = parseControlResponse(fragment);
    if (control.ok && !control.crob && !control.analogOutput) __builtin_trap();
    iinNames(general.iin);
    controlStatusName(control.status);
    // Every header the fragment could hold, with the decoders behind it.
    for (std::size_t at = 0; at < fragment.size(); ++at) {
        const auto h = parseObjectHeader(fragment, at);
        if (!h.ok) continue;
        if (h.length > fragment.size() - at) __builtin_trap();
        decodeStaticRangeObjects(h, fragment, at + h.length);
        decodeEventIndexPrefixedObjects(h, fragment, at + h.length);
    }
}

}  // namespace

// Input: a selector byte, then the bytes as they came off the wire.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) return -1;
    const std::uint8_t selector = data[0];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    // Link frames: a stream cut where each header says, as the driver reads it.
    std::vector<Dnp3Bytes> segments;
    std::size_t at = 0;
    while (bytes.size() - at >= kDnp3LinkHeaderSize) {
        const auto following = checkLinkHeader(bytes.subspan(at, kDnp3LinkHeaderSize));
        if (!following || *following > bytes.size() - at - kDnp3LinkHeaderSize) break;
        const auto frame = parseLinkFrame(bytes.subspan(at, kDnp3LinkHeaderSize + *following));
        if (frame.ok) {
            if (frame.userData.size() > kDnp3MaxLinkUserData) __builtin_trap();
            if (!frame.userData.empty()) segments.push_back(frame.userData);
        } else if (!frame.userData.empty()) {
            __builtin_trap();
        }
        at += kDnp3LinkHeaderSize + *following;
    }
    parseLinkFrame(bytes);
    const auto whole = reassembleSegments(segments);
    if (whole.ok) parseResponses(whole.fragment);
    else if (!whole.fragment.empty()) __builtin_trap();

    // The same bytes as an application fragment that no framing vetted.
    parseResponses(bytes);

    // What the driver builds must come back unchanged through the parsers.
    const auto userData = bytes.first(std::min<std::size_t>(bytes.size(), kDnp3MaxLinkUserData));
    const auto built = buildLinkFrame({true, true, false, false, 4}, selector, 1, userData);
    const auto back = parseLinkFrame(built);
    if (!back.ok || !std::equal(back.userData.begin(), back.userData.end(), userData.begin(), userData.end()))
        __builtin_trap();
    const auto again = reassembleSegments(segmentFragment(bytes));
    if (!again.ok || !std::equal(again.fragment.begin(), again.fragment.end(), bytes.begin(), bytes.end()))
        __builtin_trap();

    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 24));
    if (const auto address = Dnp3Address::parseQuietly(text)) {
        if (address->index > 255) __builtin_trap();
        if (Dnp3Address::parseQuietly(address->text()) != address) __builtin_trap();
    }
    return 0;
}
