/*
 * Checks how an H.264 payload type is chosen from a browser's offer, and how the stream
 * identifiers are derived. A table pairs short hand-written offers with either the expected pick
 * or the expected error, and one loop runs them all through pickH264. The identifier test compares
 * against a fixed number as well, so a change of the hash would be noticed.
 */
#include <gtest/gtest.h>

#include <string>

#include "video/H264Offer.h"

using namespace ostrel::video;

namespace {

// Each part gets the line ending, the last one too. The default is a bare LF, so most rows also
// show that CR LF isn't required.
std::string lines(std::initializer_list<const char*> parts, const char* end = "\n") {
    std::string out;
    for (const char* p : parts) out += std::string(p) + end;
    return out;
}

}  // namespace

// There are two errors: an offer without a video section "has no video", while a video section
// that yields no usable H.264 means the browser "cannot play" it. In the first row 102 comes first
// but lacks packetization mode 1, so 106 wins, and its lower-case "h264" shows that case doesn't
// matter.
TEST(H264Offer, PicksTheH264PayloadTheBrowserCanTake) {
    struct Case {
        const char* name;
        std::string offer;
        std::string mid;  // empty: the error below
        int payloadType;
        std::string fmtp;
        // Empty when a pick is expected; if set, the mid, payload type and parameters of the row
        // are not compared.
        std::string error;
    } cases[] = {
        {"packetization mode 1 wins over an earlier H.264",
         lines({"v=0", "m=video 9 UDP/TLS/RTP/SAVPF 102 106", "a=mid:v0", "a=rtpmap:102 H264/90000",
                "a=fmtp:102 profile-level-id=42e01f", "a=rtpmap:106 h264/90000",
                "a=fmtp:106 packetization-mode=1;profile-level-id=42e01f"}),
         "v0", 106, "packetization-mode=1;profile-level-id=42e01f", ""},
        {"the only H.264 keeps its format parameters",
         lines({"v=0", "m=video 9 UDP/TLS/RTP/SAVPF 102", "a=mid:1", "a=rtpmap:102 H264/90000",
                "a=fmtp:102 profile-level-id=42e01f"}),
         "1", 102, "profile-level-id=42e01f", ""},
        {"no format parameters",
         lines({"m=video 9 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=mid:a"}), "a", 96, "", ""},
        {"CR LF and trailing spaces read the same",
         lines({"v=0  ", "m=video 9 UDP/TLS/RTP/SAVPF 102 106 ", "a=mid:v0 ", "a=rtpmap:102 H264/90000  ",
                "a=rtpmap:106 H264/90000", "a=fmtp:106 packetization-mode=1  "},
               "\r\n"),
         "v0", 106, "packetization-mode=1", ""},
        {"a later line for the same payload type replaces the earlier",
         lines({"m=video 9 RTP/AVP 96", "a=mid:0", "a=rtpmap:96 VP8/90000", "a=rtpmap:96 H264/90000"}), "0", 96,
         "", ""},
        {"payload types stop at the first non-number",
         lines({"m=video 9 RTP/AVP 96 x 97", "a=mid:0", "a=rtpmap:96 VP8/90000", "a=rtpmap:97 H264/90000"}), "", 0,
         "", "browser cannot play H.264"},
        {"a send-only section is passed over for the next",
         lines({"m=video 9 RTP/AVP 96", "a=mid:0", "a=sendonly", "a=rtpmap:96 H264/90000", "m=video 9 RTP/AVP 97",
                "a=mid:1", "a=rtpmap:97 H264/90000"}),
         "1", 97, "", ""},
        {"only VP8", lines({"m=video 9 RTP/AVP 96", "a=mid:0", "a=rtpmap:96 VP8/90000"}), "", 0, "",
         "browser cannot play H.264"},
        {"inactive", lines({"m=video 9 RTP/AVP 96", "a=mid:0", "a=inactive", "a=rtpmap:96 H264/90000"}), "", 0, "",
         "browser cannot play H.264"},
        {"sendonly", lines({"m=video 9 RTP/AVP 96", "a=mid:0", "a=sendonly", "a=rtpmap:96 H264/90000"}), "", 0, "",
         "browser cannot play H.264"},
        {"no mid", lines({"m=video 9 RTP/AVP 96", "a=rtpmap:96 H264/90000"}), "", 0, "",
         "browser cannot play H.264"},
        {"an rtpmap without a space is ignored",
         lines({"m=video 9 RTP/AVP 96", "a=mid:0", "a=rtpmap:96H264/90000"}), "", 0, "",
         "browser cannot play H.264"},
        {"audio only", lines({"v=0", "m=audio 9 RTP/AVP 0", "a=mid:0", "a=rtpmap:0 PCMU/8000"}), "", 0, "",
         "offer has no video"},
        {"empty", "", "", 0, "", "offer has no video"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picked = pickH264(c.offer);
        if (!c.error.empty()) {
            ASSERT_FALSE(picked.has_value());
            EXPECT_EQ(picked.error(), c.error);
            // A refused offer has no value to look into, so the comparisons below must be skipped.
            continue;
        }
        ASSERT_TRUE(picked.has_value()) << picked.error();
        EXPECT_EQ(picked->mid, c.mid);
        EXPECT_EQ(picked->payloadType, c.payloadType);
        EXPECT_EQ(picked->fmtp, c.fmtp);
    }
}

TEST(H264Offer, SsrcFollowsTheSessionAndCnameTheCamera) {
    EXPECT_EQ(relaySsrc("0123456789abcdef01234567"), relaySsrc("0123456789abcdef01234567"));
    // The ids differ in their last digit alone, so the whole id has to enter the hash.
    EXPECT_NE(relaySsrc("0123456789abcdef01234567"), relaySsrc("0123456789abcdef01234568"));
    // FNV-1a of "a" is 0xaf63dc4c8601ec8c: its low 16 bits are 0xec8c.
    EXPECT_EQ(relaySsrc("a"), 1330336512U + 0xec8cU);
    EXPECT_EQ(relayCname("dock-1"), "ostrel-dock-1");
}
