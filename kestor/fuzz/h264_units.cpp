// H.264 from a camera: Annex B byte streams (NAL unit types, the SPS picture size with its
// Exp-Golomb fields and cropping), the avcC record of a stream's extradata, and the access
// units the relay joins from the demuxer's packets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzSupport.h"
#include "video/AccessUnitAssembler.h"
#include "video/H264Units.h"

using namespace ostrel::video;
using ostrel::fuzz::require;

namespace {

void checkPictureSize(std::span<const std::uint8_t> bytes) {
    if (const auto size = spsPictureSize(bytes))
        require(size->first > 0 && size->first <= 16384 && size->second > 0 && size->second <= 16384,
                "picture size out of range");
}

// Where each NAL unit of an Annex B stream starts, at its start code.
std::vector<std::size_t> unitStarts(std::span<const std::uint8_t> bytes) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) starts.push_back(i);
    return starts;
}

}  // namespace

// Input: a byte that says how packets are timed (the low two bits: packets per time, bit 2:
// every fifth has no time, bit 3: time runs backwards), then the stream's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 256 * 1024) return -1;
    const std::uint8_t timing = data[0];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    const auto types = nalUnitTypes(bytes);
    for (const int type : types) require(type >= 0 && type < 32, "NAL unit type out of range");
    require(hasIdr(bytes) == (std::ranges::find(types, 5) != types.end()), "IDR seen wrongly");
    require(hasSps(bytes) == (std::ranges::find(types, 7) != types.end()), "SPS seen wrongly");
    checkPictureSize(bytes);

    // The bytes as a stream's extradata.
    const auto annexB = avccToAnnexB(bytes);
    if (!annexB.empty()) {
        require(annexB.size() <= 2 * bytes.size(), "avcC record grew past its units");
        require(annexB[0] == 0 && annexB[1] == 0 && annexB[2] == 0 && annexB[3] == 1, "avcC units without start code");
        checkPictureSize(annexB);
    }

    // The stream as the demuxer's packets, one NAL unit each, a few to a time.
    AccessUnitAssembler assembler;
    if (timing & 0x10) assembler.setParameterSets(annexB);
    const auto starts = unitStarts(bytes);
    const std::size_t perTime = 1 + (timing & 0x03);
    double last = 0.0;
    bool seen = false;
    const auto take = [&](const std::optional<VideoPacket>& unit) {
        if (!unit) return;
        require(unit->data.size() <= AccessUnitAssembler::kMaxUnitBytes + annexB.size(), "access unit above its cap");
        require(unit->keyFrame == hasIdr(unit->data), "key frame flag and IDR disagree");
        require(!seen || unit->seconds >= last, "access unit time went backwards");
        last = unit->seconds;
        seen = true;
    };
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
        const auto index = static_cast<std::int64_t>(k / perTime);
        std::int64_t t = (timing & 0x08) ? 1000000 - 3600 * index : 3600 * index;
        if ((timing & 0x04) && k % 5 == 4) t = AccessUnitAssembler::kNoTime;
        take(assembler.push(t, bytes.subspan(starts[k], end - starts[k]), 1.0 / 90000));
    }
    take(assembler.push(-1, {}, 1.0 / 90000));
    return 0;
}
