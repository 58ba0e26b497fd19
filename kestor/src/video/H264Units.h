#pragma once
// Byte-level reading of H.264 in Annex B form and of the avcC record.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::video {

// The type of every NAL unit behind a three- or four-byte start code, in order.
std::vector<int> nalUnitTypes(std::span<const std::uint8_t> bytes);
bool hasIdr(std::span<const std::uint8_t> bytes);  // type 5
bool hasSps(std::span<const std::uint8_t> bytes);  // type 7

// SPS and PPS of an avcC record behind four-byte start codes; empty when the
// record is malformed.
std::vector<std::uint8_t> avccToAnnexB(std::span<const std::uint8_t> extradata);

// Width and height of the picture the first SPS in `bytes` (Annex B)
// describes, cropping applied; none when there is no well-formed SPS.
std::optional<std::pair<int, int>> spsPictureSize(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::video
