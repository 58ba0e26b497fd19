/*
 * Reads a browser's SDP offer by splitting it into lines and walking its "m=video" sections until
 * one can be answered with H.264. For such a section it returns the mid, the payload type and the
 * fmtp text; otherwise the error tells an offer without video from one whose video cannot be used.
 * Two small functions derive the SSRC from the session id and the CNAME from the camera id.
 * Nothing here keeps state, so the same input gives the same result.
 */
#include "video/H264Offer.h"

#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace ostrel::video {

namespace {

// Splits at '\n' and strips trailing '\r' and spaces, so later comparisons such as line ==
// "a=recvonly" hold for CRLF offers. An empty offer gives one empty line, and a final newline adds
// an empty last line.
std::vector<std::string> offerLines(const std::string& offer) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= offer.size()) {
        auto end = offer.find('\n', start);
        if (end == std::string::npos) end = offer.size();
        std::string line = offer.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// A whole decimal integer, or nothing.
std::optional<std::int32_t> wholeInt(std::string_view text) {
    std::int32_t value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is no digit, so "96x" parses 96 but is refused
    // because ptr is not at the end; "96" passes.
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// "a=rtpmap:" / "a=fmtp:" lines: the payload type before the first space and
// the rest after it; nothing when there is no space or no number.
std::optional<std::pair<std::int32_t, std::string>> attributeOf(const std::string& line, std::string_view prefix) {
    const auto space = line.find(' ', prefix.size());
    if (space == std::string::npos) return std::nullopt;
    auto pt = wholeInt(std::string_view(line).substr(prefix.size(), space - prefix.size()));
    if (!pt) return std::nullopt;
    return std::pair{*pt, line.substr(space + 1)};
}

// Expects lines[mline] to be the "m=" line and `end` to be one past the section's last line. Gives
// nothing when the section cannot carry H.264 to the browser.
std::optional<OfferVideo> pickFromSection(const std::vector<std::string>& lines, std::size_t mline,
                                          std::size_t end) {
    std::vector<std::int32_t> payloadTypes;
    {
        std::istringstream fields(lines[mline]);
        std::string field;
        for (int i = 0; fields >> field; ++i) {
            // The first three fields are media, port and protocol: "m=video 9 UDP/TLS/RTP/SAVPF 96
            // 102" leaves 96 and 102, in the order the browser prefers.
            if (i < 3) continue;
            auto pt = wholeInt(field);
            if (!pt) break;
            payloadTypes.push_back(*pt);
        }
    }
    std::string mid;
    // SDP's default when the section has no direction line.
    std::string direction = "sendrecv";
    std::map<std::int32_t, std::string> names;
    std::map<std::int32_t, std::string> fmtps;
    for (std::size_t i = mline + 1; i < end; ++i) {
        const std::string& line = lines[i];
        if (line.starts_with("a=mid:")) {
            mid = line.substr(6);
        } else if (line.size() == 10 && line.starts_with("a=") &&
                   (line == "a=sendonly" || line == "a=recvonly" || line == "a=inactive" || line == "a=sendrecv")) {
            direction = line.substr(2);
        } else if (line.starts_with("a=rtpmap:")) {
            if (auto attr = attributeOf(line, "a=rtpmap:")) {
                // "H264/90000" becomes "h264"; encoding names are compared without regard to case.
                std::string name = attr->second.substr(0, attr->second.find('/'));
                for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                names[attr->first] = std::move(name);
            }
        } else if (line.starts_with("a=fmtp:")) {
            if (auto attr = attributeOf(line, "a=fmtp:")) fmtps[attr->first] = std::move(attr->second);
        }
    }
    // The direction is the browser's view: with sendonly or inactive it would not receive our
    // video.
    if (direction == "sendonly" || direction == "inactive" || mid.empty()) return std::nullopt;
    std::optional<std::int32_t> chosen;
    // The first H.264 entry is kept as a fallback while the search goes on for packetization mode
    // 1. With 102 in mode 0 and 106 in mode 1, chosen is first 102, then 106.
    for (auto pt : payloadTypes) {
        auto name = names.find(pt);
        if (name == names.end() || name->second != "h264") continue;
        auto fmtp = fmtps.find(pt);
        if (fmtp != fmtps.end() && fmtp->second.find("packetization-mode=1") != std::string::npos) {
            chosen = pt;
            break;
        }
        if (!chosen) chosen = pt;
    }
    if (!chosen) return std::nullopt;
    auto fmtp = fmtps.find(*chosen);
    return OfferVideo{mid, *chosen, fmtp == fmtps.end() ? std::string() : fmtp->second};
}

}  // namespace

std::expected<OfferVideo, std::string> pickH264(const std::string& offer) {
    const auto lines = offerLines(offer);
    bool sawVideo = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with("m=video")) continue;
        sawVideo = true;
        std::size_t end = i + 1;
        while (end < lines.size() && !lines[end].starts_with("m=")) ++end;
        // An unusable section does not end the search; a later video section may still match.
        if (auto picked = pickFromSection(lines, i, end)) return *picked;
    }
    return std::unexpected(std::string(sawVideo ? "browser cannot play H.264" : "offer has no video"));
}

std::uint32_t relaySsrc(const std::string& sessionId) {
    std::uint64_t hash = 14695981039346656037ULL;
    // The unsigned char matters: a signed byte above 127 would be sign-extended and change the
    // hash.
    for (unsigned char c : sessionId) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    // The result lies between 1330336512 and 1330402047. Two session ids whose hashes share the
    // low 16 bits get the same SSRC.
    return 1330336512U + static_cast<std::uint32_t>(hash & 0xFFFFU);
}

std::string relayCname(const std::string& cameraId) { return "ostrel-" + cameraId; }

}  // namespace ostrel::video
