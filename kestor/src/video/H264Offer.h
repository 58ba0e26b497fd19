#pragma once
// What the relay reads from a browser's SDP offer, and the identifiers it
// puts into its answer.

#include <cstdint>
#include <expected>
#include <string>

namespace ostrel::video {

struct OfferVideo {
    std::string mid;
    std::int32_t payloadType = 0;
    std::string fmtp;  // empty when the offer gives none for the payload type
};

// The first video section the browser receives on that offers H.264,
// preferring packetization mode 1; otherwise "browser cannot play H.264" or
// "offer has no video".
std::expected<OfferVideo, std::string> pickH264(const std::string& offer);

// Same session id, same SSRC: 1330336512 plus the low 16 bits of the
// session id's 64-bit FNV-1a hash.
std::uint32_t relaySsrc(const std::string& sessionId);
// Shared by every viewer of one camera.
std::string relayCname(const std::string& cameraId);

}  // namespace ostrel::video
