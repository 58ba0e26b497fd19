// What the RTSP source does with bytes and text, without a camera: URLs,
// FFmpeg log lines, H.264 units, access-unit assembly and the build check.

#include <bit>
#include <string>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "video/AccessUnitAssembler.h"
#include "video/FfmpegCheck.h"
#include "video/FfmpegLog.h"
#include "video/H264Units.h"
#include "video/RtspSource.h"
#include "video/RtspUrl.h"

extern "C" {
#include <libavutil/log.h>
}

namespace ostrel::video {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RtspUrl, CredentialsArePercentEncodedIntoTheUrl) {
    struct Case {
        std::string url, user, password, expected;
    };
    const std::vector<Case> cases = {
        {"rtsp://cam:554/live", "op@site", "p:w/d", "rtsp://op%40site:p%3Aw%2Fd@cam:554/live"},
        {"rtsp://cam/live", "user", "", "rtsp://user@cam/live"},
        {"rtsp://cam/live", "", "secret", "rtsp://cam/live"},
        {"cam/live", "user", "secret", "cam/live"},
        {"rtsps://cam/a", "A-z0.9_~", "é ", "rtsps://A-z0.9_~:%C3%A9%20@cam/a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlWithCredentials(c.url, {c.user, c.password}), c.expected) << c.url << " " << c.user;
}

TEST(RtspUrl, HostPartShowsHostAndPortOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rtsp://admin:pw@10.0.0.5:554/stream1?token=x", "10.0.0.5:554"},
        {"rtsp://10.0.0.5/stream@2", "10.0.0.5"},
        {"rtsp://cam.local?x=1", "cam.local"},
        {"cam:8554/live", "cam:8554"},
        {"rtsp://evil.example?x=@cam.local/s", "evil.example"},
        {"http://evil.example#@cam.local/", "evil.example"},
        {"rtsp://[fe80::2]:554?@[fe80::1]/s", "[fe80::2]:554"},
        {"ab", "ab"},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(urlHostPart(url), host) << url;
}

TEST(RtspUrl, SameHostWhateverThePortAndLetterCase) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"rtsp://cam.local:554/s", "http://CAM.local/onvif/device_service", true},
        {"rtsp://u:p@10.0.0.5/s", "http://10.0.0.5:8080/snap.jpg", true},
        {"rtsp://[fe80::1]:554/s", "http://[FE80::1]/x", true},
        {"rtsp://10.0.0.5/s", "http://10.0.0.6/snap.jpg", false},
        {"rtsp://10.0.0.5/s", "http://evil@10.0.0.6/", false},
        {"rtsp://10.0.0.5/s", "http://10.0.0.5.evil.example/", false},
        // An '@' in a query or fragment is not user information.
        {"rtsp://cam.local/s", "rtsp://evil.example?x=@cam.local/s", false},
        {"http://cam.local/", "http://evil.example#@cam.local/", false},
        {"rtsp://[fe80::1]/s", "rtsp://[fe80::2]?@[fe80::1]/s", false},
        {"rtsp://cam.local/s", "rtsp://evil.example%40cam.local/s", false},
        {"rtsp://cam.local/s", "rtsp://cam.local./s", false},
        {"rtsp://cam.local/s", "rtsp://cam.local:8554?a=@evil.example/s", true},
        {"", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sameUrlHost(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(FfmpegLog, UserInformationIsCutOutEscapedAndShortened) {
    struct Case {
        std::string in, out;
    };
    const std::string longTail(400, 'x');
    const std::vector<Case> cases = {
        {"Server returned 401 Unauthorized (authorization failed): 'rtsp://viewer:s3cret%3Apass@127.0.0.1:8554/h264'\n",
         "Server returned 401 Unauthorized (authorization failed): 'rtsp://127.0.0.1:8554/h264'"},
        {"[rtsp @ 0x1] rtsp://u:p@a/x and rtsps://v:q@b:322/y", "[rtsp @ 0x1] rtsp://a/x and rtsps://b:322/y"},
        {"rtsp://user:pa/ss@host/path", "rtsp://host/path"},  // unencoded "/" in the password
        {"rtsp://host/path@here ok", "rtsp://here ok"},      // too much rather than too little
        {"no url @ all", "no url @ all"},
        {"rtsp://host:554/live", "rtsp://host:554/live"},
        {"line\nbreak\x1b[31m", "line\\nbreak\\x1b[31m"},
        {"rtsp://u:p@h/" + longTail, "rtsp://h/" + std::string(291, 'x') + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(ffmpegLogText(c.in), c.out) << c.in;
}

TEST(FfmpegLog, OnlyErrorsReachTheGatewayLogWithoutTheLogin) {
    LogCapture log;
    RtspSource source({}, {}, "tcp", 1000, 1000);  // installs the route
    av_log(nullptr, AV_LOG_WARNING, "a warning about rtsp://viewer:pw@cam/x\n");
    av_log(nullptr, AV_LOG_ERROR, "could not open rtsp://viewer:pw@cam/x\n");
    EXPECT_EQ(log.countContaining("warning about"), 0);
    EXPECT_EQ(log.count("error [CameraRelay] FFmpeg: could not open rtsp://cam/x"), 1);
    EXPECT_EQ(log.countContaining("pw"), 0);
}

TEST(H264Units, NalTypesBehindThreeAndFourByteStartCodes) {
    const Bytes au = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 9, 9, 0, 0, 1};
    EXPECT_EQ(nalUnitTypes(au), (std::vector<int>{7, 8, 5}));
    EXPECT_TRUE(hasIdr(au));
    EXPECT_TRUE(hasSps(au));
    const Bytes p = {0, 0, 1, 0x41, 0x65};  // 0x65 inside a slice is no start code
    EXPECT_FALSE(hasIdr(p));
    EXPECT_FALSE(hasSps(p));
}

TEST(H264Units, AvccRecordBecomesAnnexB) {
    struct Case {
        const char* name;
        Bytes in, out;
    };
    const std::vector<Case> cases = {
        {"SPS and PPS", {1, 0x42, 0, 0x1e, 0xff, 0xe1, 0, 2, 0x67, 0xAA, 1, 0, 1, 0x68},
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68}},
        {"SPS alone", {1, 0x42, 0, 0x1e, 0xff, 0xe1, 0, 1, 0x67}, {0, 0, 0, 1, 0x67}},
        {"PPS runs past the end", {1, 0x42, 0, 0x1e, 0xff, 0xe1, 0, 1, 0x67, 1, 0, 5, 0x68}, {}},
        {"SPS runs past the end", {1, 0x42, 0, 0x1e, 0xff, 0xe1, 0, 9, 0x67}, {}},
        {"not avcC", {0, 0, 0, 1, 0x67, 0, 0}, {}},
        {"too short", {1, 0x42, 0, 0x1e, 0xff, 0xe1}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(avccToAnnexB(c.in), c.out) << c.name;
}

TEST(H264Units, PictureSizeFromTheSps) {
    // 640x360 baseline from a camera's sprop-parameter-sets: 23 macroblock rows cropped by 8 lines.
    const Bytes sps = {0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80, 0xbf, 0xe5, 0xc0, 0x5a, 0x83, 0x03, 0x03,
                       0x52, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x19, 0x47, 0x8b, 0x17, 0x50};
    Bytes annexB = {0, 0, 0, 1};
    annexB.insert(annexB.end(), sps.begin(), sps.end());
    annexB.insert(annexB.end(), {0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80});
    EXPECT_EQ(spsPictureSize(annexB), (std::pair<int, int>{640, 360}));
    const Bytes truncated(annexB.begin(), annexB.begin() + 10);
    EXPECT_EQ(spsPictureSize(truncated), std::nullopt);
    EXPECT_EQ(spsPictureSize(Bytes{0, 0, 1, 0x68, 0xce}), std::nullopt);
    EXPECT_EQ(spsPictureSize(Bytes{0, 0, 1, 0x67, 0, 0, 0, 0, 0, 0, 0, 0}), std::nullopt);  // endless zeros
}

// A High-profile SPS of 64x48 with one 4x4 scaling list whose first delta is given, written as
// an encoder writes it (Exp-Golomb codes, emulation prevention after two zero bytes).
Bytes highProfileSps(std::int64_t firstDelta) {
    std::string bits;
    const auto put = [&](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits += (v >> i) & 1 ? '1' : '0';
    };
    const auto ue = [&](std::uint64_t v) {
        const int n = std::bit_width(v + 1);
        put(0, n - 1);
        put(v + 1, n);
    };
    const auto se = [&](std::int64_t v) {
        ue(v > 0 ? 2 * static_cast<std::uint64_t>(v) - 1 : 2 * static_cast<std::uint64_t>(-v));
    };
    put(100, 8);  // High profile
    put(0, 8);
    put(30, 8);
    ue(0);  // SPS id
    ue(1);  // 4:2:0
    ue(0);
    ue(0);  // 8-bit
    put(0, 1);
    put(1, 1);  // a scaling matrix, the first 4x4 list present
    put(1, 1);
    se(firstDelta);
    for (int j = 1; j < 16; ++j) se(0);
    put(0, 7);  // the other lists absent
    ue(0);
    ue(0);  // picture order type 0
    ue(0);
    ue(1);  // one reference frame
    put(0, 1);
    ue(3);            // 4 macroblocks wide
    ue(2);            // 3 high
    put(0b11001, 5);  // frames only, direct 8x8, no cropping, no VUI, the stop bit
    while (bits.size() % 8) bits += '0';
    Bytes out = {0, 0, 0, 1, 0x67};
    int zeros = 0;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        const auto byte = static_cast<std::uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2));
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

TEST(H264Units, ScalingListsAreSkippedAndOutOfRangeDeltasRefused) {
    EXPECT_EQ(spsPictureSize(highProfileSps(0)), (std::pair<int, int>{64, 48}));
    EXPECT_EQ(spsPictureSize(highProfileSps(-128)), (std::pair<int, int>{64, 48}));
    // Deltas lie within -128..127; a camera's larger one (up to 2^31 - 1 would overflow the sum) is malformed.
    for (const std::int64_t delta : {128LL, -129LL, 2147483647LL, -2147483647LL})
        EXPECT_EQ(spsPictureSize(highProfileSps(delta)), std::nullopt) << delta;
}

TEST(AccessUnitAssembler, JoinsPacketsOfOneTimeAndCountsSecondsFromTheFirst) {
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42};
    const Bytes idr = {0, 0, 1, 0x65, 1};
    const Bytes idrWithSps = {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 2};
    const Bytes slice = {0, 0, 1, 0x41, 3};
    constexpr auto none = AccessUnitAssembler::kNoTime;
    struct Step {
        std::int64_t t;
        Bytes bytes;
        bool unit;  // an access unit comes out
        Bytes data = {};
        bool key = false;
        double seconds = 0;
    };
    // 90 kHz: 3600 ticks are 40 ms.
    const std::vector<Step> steps = {
        {9000, idr, false},
        {9000, slice, false},  // same time: same unit
        {12600, slice, true, [&] {
             Bytes b = sps;
             b.insert(b.end(), idr.begin(), idr.end());
             b.insert(b.end(), slice.begin(), slice.end());
             return b;
         }(), true, 0.0},
        {16200, idrWithSps, true, slice, false, 0.04},
        {5000, slice, true, idrWithSps, true, 0.08},  // carries its own SPS
        {none, slice, true, slice, false, 0.08},      // backwards: stays
        {none, slice, false},                         // no time either: same unit
        {30600, slice, true, [&] {
             Bytes b = slice;
             b.insert(b.end(), slice.begin(), slice.end());
             return b;
         }(), false, 0.12},                           // no time: +0.04
        {34200, slice, true, slice, false, 0.24},
    };
    AccessUnitAssembler units;
    units.setParameterSets(sps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        auto out = units.push(s.t, s.bytes, 1.0 / 90000);
        ASSERT_EQ(out.has_value(), s.unit) << "step " << i;
        if (!out) continue;
        EXPECT_EQ(out->data, s.data) << "step " << i;
        EXPECT_EQ(out->keyFrame, s.key) << "step " << i;
        EXPECT_NEAR(out->seconds, s.seconds, 1e-9) << "step " << i;
    }
}

TEST(AccessUnitAssembler, CapsOneUnitAtEightMebibytes) {
    AccessUnitAssembler units;
    const Bytes big(5 * 1024 * 1024, 0x41);
    units.push(1, big, 1.0);
    units.push(1, big, 1.0);  // would pass 8 MiB: dropped
    auto out = units.push(2, Bytes{1}, 1.0);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->data.size(), big.size());
}

TEST(FfmpegCheck, LicenceAndComponentRules) {
    EXPECT_EQ(licenseProblemOf("LGPL version 2.1 or later", "--prefix=/usr --enable-nonfree --enable-libx264"),
              "FFmpeg was configured with --enable-nonfree and must not be shipped");
    EXPECT_EQ(licenseProblemOf("LGPL version 2.1 or later", "--disable-everything --enable-demuxer=rtsp"), "");
    EXPECT_EQ(licenseProblemOf("GPL version 2 or later", ""),
              "FFmpeg reports license 'GPL version 2 or later': it was built with GPL or nonfree components and "
              "must not be shipped");
    EXPECT_EQ(licenseProblemOf("LGP", ""),
              "FFmpeg reports license 'LGP': it was built with GPL or nonfree components and must not be shipped");
    EXPECT_EQ(componentProblemOf(3, 0, 0, 0),
              "FFmpeg contains 3 decoders, 0 encoders, 0 parsers and 0 muxers; Ostrel ships a demux-only build");
    EXPECT_EQ(componentProblemOf(0, 0, 0, 0), "");
    // The system's FFmpeg: whatever it reports, the check answers and names it.
    EXPECT_TRUE(ffmpegVersionText().starts_with("FFmpeg avformat "));
    const auto problem = ffmpegBuildProblem();
    EXPECT_TRUE(problem.empty() || problem.starts_with("FFmpeg ")) << problem;
}

TEST(RtspSource, RefusesUrlsThatAreNotRtspWithoutTouchingTheNetwork) {
    for (const char* url : {"http://127.0.0.1:1/x", "RTSP://127.0.0.1:1/x", ""}) {
        CameraConfig camera;
        camera.url = url;
        RtspSource source(camera, {"u", "p"}, "tcp", 1000, 1000);
        auto opened = source.open();
        ASSERT_FALSE(opened.has_value()) << url;
        EXPECT_EQ(opened.error().kind, SourceErrorKind::Other);
        EXPECT_EQ(opened.error().message, "stream URL is not rtsp://");
    }
}

}  // namespace
}  // namespace ostrel::video
