/*
 * Scans Annex B bytes for start codes to list NAL unit types, turns an avcC record into Annex B,
 * and works out the picture size from an SPS. For the size, the first SPS is cut out and freed of
 * emulation-prevention bytes, then read bit by bit in the order the H.264 syntax lays down. Fields
 * have no index, so even unused ones must be read to reach the width and height. The bit reader
 * remembers any read past the end, which lets the parser check for truncation once, after the last
 * field.
 */
#include "video/H264Units.h"

#include <algorithm>
#include <utility>

namespace ostrel::video {

std::vector<int> nalUnitTypes(std::span<const std::uint8_t> bytes) {
    std::vector<int> types;
    // Looks for 00 00 01; a four-byte start code is found through its last three bytes.
    for (std::size_t i = 0; i + 2 < bytes.size();) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            // The low five bits are the type: 0x67 gives 7, 0x65 gives 5. A start code at the very
            // end has no header byte and adds nothing.
            if (i + 3 < bytes.size()) types.push_back(bytes[i + 3] & 0x1F);
            i += 3;
        } else {
            ++i;
        }
    }
    return types;
}

bool hasIdr(std::span<const std::uint8_t> bytes) {
    auto types = nalUnitTypes(bytes);
    return std::ranges::find(types, 5) != types.end();
}

bool hasSps(std::span<const std::uint8_t> bytes) {
    auto types = nalUnitTypes(bytes);
    return std::ranges::find(types, 7) != types.end();
}

std::vector<std::uint8_t> avccToAnnexB(std::span<const std::uint8_t> extradata) {
    // Byte 0 is the record's version, which must be 1. Byte 5 holds the SPS count in its low five
    // bits, and the units begin at byte 6.
    if (extradata.size() <= 6 || extradata[0] != 1) return {};
    std::vector<std::uint8_t> out;
    std::size_t at = 6;
    // Appends `count` length-prefixed units; false when one runs past the end.
    auto units = [&](std::size_t count) {
        for (std::size_t n = 0; n < count; ++n) {
            if (at + 2 > extradata.size()) return false;
            // Big-endian length: bytes 0x01 0x04 mean 260.
            const std::size_t length = (std::size_t{extradata[at]} << 8) | extradata[at + 1];
            at += 2;
            if (at + length > extradata.size()) return false;
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), extradata.begin() + at, extradata.begin() + at + length);
            at += length;
        }
        return true;
    };
    if (!units(extradata[5] & 0x1F)) return {};
    // A record that ends after its SPS units is accepted without a PPS count.
    if (at < extradata.size()) {
        const std::size_t pps = extradata[at++];
        if (!units(pps)) return {};
    }
    return out;
}

namespace {

// Exp-Golomb reading of an RBSP; any read past the end marks the reader bad.
class BitReader {
public:
    // Takes bytes already freed of emulation prevention; with those left in, every later field
    // would be shifted.
    explicit BitReader(std::vector<std::uint8_t> rbsp) : bytes_(std::move(rbsp)) {}
    bool bad() const { return bad_; }
    std::uint32_t bit() {
        if (at_ >= bytes_.size() * 8) {
            bad_ = true;
            return 0;
        }
        // Most significant bit first: at_ = 10 reads byte 1, shifted right by 5.
        const std::uint32_t b = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1U;
        ++at_;
        return b;
    }
    std::uint32_t bits(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    // Counts leading zeros, then reads that many bits after the 1. For 00101 there are two zeros,
    // so 4 - 1 + 1 = 4. Stopping at 31 zeros keeps the result within 32 bits.
    std::uint32_t ue() {
        int zeros = 0;
        while (!bad_ && bit() == 0)
            if (++zeros > 31) {
                bad_ = true;
                return 0;
            }
        if (bad_) return 0;
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
    }
    // Maps 1, 2, 3, 4 to 1, -1, 2, -2.
    std::int32_t se() {
        const std::uint32_t k = ue();
        return k % 2 ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool bad_ = false;
};

// The payload of the first SPS NAL unit, emulation-prevention bytes removed.
std::vector<std::uint8_t> firstSpsPayload(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || (bytes[i + 3] & 0x1F) != 7) continue;
        std::vector<std::uint8_t> rbsp;
        int zeros = 0;
        // Starts behind the three start code bytes and the NAL header.
        for (std::size_t j = i + 4; j < bytes.size(); ++j) {
            const std::uint8_t b = bytes[j];
            // Zeros before the next start code belong to it or are padding, so they are removed
            // from the payload.
            if (zeros >= 2 && b == 1) {  // the next start code
                while (!rbsp.empty() && rbsp.back() == 0) rbsp.pop_back();
                break;
            }
            // 00 00 03 01 in the stream stands for 00 00 01. The count restarts because the 3
            // breaks the run of zeros.
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            rbsp.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return rbsp;
    }
    return {};
}

// False for a delta outside -128..127: no encoder writes one, and the sum would overflow.
bool skipScalingList(BitReader& r, int size) {
    std::int32_t last = 8, next = 8;
    for (int j = 0; j < size && !r.bad(); ++j) {
        if (next != 0) {
            const std::int32_t delta = r.se();
            if (delta < -128 || delta > 127) return false;
            next = (last + delta + 256) % 256;
        }
        if (next != 0) last = next;
    }
    return true;
}

}  // namespace

std::optional<std::pair<int, int>> spsPictureSize(std::span<const std::uint8_t> bytes) {
    auto payload = firstSpsPayload(bytes);
    if (payload.empty()) return std::nullopt;
    BitReader r(std::move(payload));
    const std::uint32_t profile = r.bits(8);
    r.bits(16);  // constraint flags, level
    r.ue();      // seq_parameter_set_id
    // Profiles outside the switch do not transmit the chroma format; 1, meaning 4:2:0, is implied.
    std::uint32_t chroma = 1;
    bool separatePlanes = false;
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        chroma = r.ue();
        if (chroma > 3) return std::nullopt;
        if (chroma == 3) separatePlanes = r.bit();
        r.ue();   // bit depth luma
        r.ue();   // bit depth chroma
        r.bit();  // qpprime_y_zero_transform_bypass
        // Each scaling list has its own presence bit. The first six have 16 entries, the rest 64.
        if (r.bit())
            for (int i = 0; i < (chroma == 3 ? 12 : 8) && !r.bad(); ++i)
                if (r.bit() && !skipScalingList(r, i < 6 ? 16 : 64)) return std::nullopt;
        break;
    default:
        break;
    }
    r.ue();  // log2_max_frame_num_minus4
    const std::uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.bit();
        r.se();
        r.se();
        const std::uint32_t cycle = r.ue();
        // Also bounds the loop below, whose count comes from the stream.
        if (cycle > 255) return std::nullopt;
        for (std::uint32_t i = 0; i < cycle && !r.bad(); ++i) r.se();
    }
    r.ue();   // max_num_ref_frames
    r.bit();  // gaps_in_frame_num_allowed
    // Widened to 64 bits before adding 1, so a huge value cannot wrap to a small size that passes
    // the limit below.
    const std::uint64_t widthMbs = std::uint64_t{r.ue()} + 1;
    const std::uint64_t heightUnits = std::uint64_t{r.ue()} + 1;
    const std::uint64_t frameMbsOnly = r.bit();
    if (!frameMbsOnly) r.bit();  // mb_adaptive_frame_field
    r.bit();                     // direct_8x8_inference
    std::uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.bit()) {
        cropLeft = r.ue();
        cropRight = r.ue();
        cropTop = r.ue();
        cropBottom = r.ue();
    }
    if (r.bad()) return std::nullopt;
    // Separately coded planes are cropped in the same units as monochrome.
    const std::uint32_t arrayType = separatePlanes ? 0 : chroma;
    const std::uint64_t cropX = arrayType == 0 || arrayType == 3 ? 1 : 2;
    // Crop offsets count chroma samples, and field coding doubles the vertical unit. For 1080p in
    // 4:2:0 with frames only, 68 units give 1088 rows and a bottom crop of 4 cuts 4 * 2 = 8,
    // leaving 1080.
    const std::uint64_t cropY = (arrayType == 1 ? 2 : 1) * (2 - frameMbsOnly);
    const std::uint64_t width = widthMbs * 16, height = heightUnits * 16 * (2 - frameMbsOnly);
    const std::uint64_t cutX = (cropLeft + cropRight) * cropX, cutY = (cropTop + cropBottom) * cropY;
    // Refuses crops that leave nothing, and keeps both results small enough for int.
    if (width > 16384 || height > 16384 || cutX >= width || cutY >= height) return std::nullopt;
    return std::pair<int, int>{static_cast<int>(width - cutX), static_cast<int>(height - cutY)};
}

}  // namespace ostrel::video
