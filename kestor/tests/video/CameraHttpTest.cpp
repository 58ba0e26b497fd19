// HTTP reads from a Digest-protected camera stand-in, and where a JPEG ends.

#include <gtest/gtest.h>

#include "video/CameraHttp.h"
#include "video/StandIns.h"

namespace ostrel::video {
namespace {

const CameraCredentials kLogin{"admin", "s3cret"};

std::string segment(unsigned char marker, const std::string& payload) {
    const std::size_t n = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} +
           payload;
}

// A baseline JPEG; `thumbnail` goes into an EXIF segment as cameras store it.
std::string jpeg(const std::string& scan, const std::string& thumbnail = {}) {
    std::string out = "\xFF\xD8";
    if (!thumbnail.empty()) out += segment(0xE1, std::string("Exif\0\0", 6) + thumbnail);
    out += segment(0xDB, std::string(65, '\x01'));
    out += segment(0xDA, std::string("\x01\x01\x00\x00\x3f\x00", 6));
    return out + scan + "\xFF\xD9";
}

TEST(JpegFrame, EndsAfterTheScanNotAtAThumbnailsEnd) {
    const std::string thumb = jpeg("tt");
    const std::string image = jpeg(std::string("a\xFF\x00" "b\xFF\xD3" "c", 7), thumb);
    const std::string buffer = "--frame\r\nContent-Type: image/jpeg\r\n\r\n" + image + "\r\n--frame\r\n" + image;
    const auto found = findJpegFrame(buffer);
    ASSERT_TRUE(found);
    EXPECT_EQ(buffer.substr(found->first, found->second - found->first), image);

    // Arriving a byte at a time, the scan resumes where it stopped.
    JpegFrameScanner scanner;
    std::optional<std::pair<std::size_t, std::size_t>> fed;
    for (std::size_t n = 1; n <= buffer.size() && !fed; ++n) fed = scanner.feed(std::string_view(buffer).substr(0, n));
    EXPECT_EQ(fed, found);

    EXPECT_FALSE(findJpegFrame("xx\xFF\xD8\x01\x02"));
    // Not made of segments: the first end marker ends it.
    EXPECT_EQ(findJpegFrame("\xFF\xD8garbage\xFF\xD9tail"), (std::pair<std::size_t, std::size_t>{0, 11}));
}

TEST(CameraHttp, BoundedFetchFromTheStandIn) {
    test::HttpCamera cam;
    ASSERT_NE(cam.port, 0) << cam.process->err();
    const std::string still = cam.still();

    auto ok = fetchCameraHttp(cam.url("/still.jpg"), kLogin, 10, still.size());
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->contentType, "image/jpeg");
    EXPECT_EQ(ok->body, still);
    EXPECT_EQ(fetchCameraHttp(cam.url("/still.jpg"), kLogin, 10, still.size() - 1).error(),
              "response larger than the allowed size");

    const struct {
        std::string path;
        CameraCredentials login;
        int status;
    } statuses[] = {
        {"/still.jpg", {"admin", "wrong"}, 401},
        {"/still.jpg", {"", "s3cret"}, 401},  // no user name: nothing is sent
        {"/404", kLogin, 404},
        {"/redirect", kLogin, 302},
        // Over plain HTTP the password never goes out in clear.
        {"/basic", kLogin, 401},
    };
    for (const auto& c : statuses) {
        auto r = fetchCameraHttp(cam.url(c.path), c.login, 10, 1 << 20);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, c.status) << c.path;
    }
    EXPECT_EQ(fetchCameraHttp("ftp://127.0.0.1/x", kLogin, 10, 100).error(), "camera unreachable: Unsupported protocol");
}

TEST(CameraHttp, FrameGrabKeepsTheWholeImageWithItsThumbnail) {
    test::HttpCamera cam;
    ASSERT_NE(cam.port, 0) << cam.process->err();
    auto frame = fetchMjpegFrame(cam.url("/mjpeg"), kLogin, 10);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(*frame, cam.frame());
    EXPECT_EQ(fetchMjpegFrame(cam.url("/404"), kLogin, 10).error(), "no JPEG frame in the stream");
    EXPECT_EQ(fetchMjpegFrame(cam.url("/still.jpg"), {"admin", "wrong"}, 10).error(), "no JPEG frame in the stream");
}

TEST(CameraHttp, StreamHandsOnHeadAndDataUntilTheConsumerStops) {
    test::HttpCamera cam;
    ASSERT_NE(cam.port, 0) << cam.process->err();
    ProxyHead head;
    std::size_t chunks = 0;
    StreamHandlers stopAfterTwo{[&](const ProxyHead& h) {
                                    head = h;
                                    return true;
                                },
                                [&](const char*, std::size_t) { return ++chunks < 2; }};
    EXPECT_EQ(streamCameraHttp(cam.url("/mjpeg"), kLogin, "", stopAfterTwo), "");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.contentType, "multipart/x-mixed-replace; boundary=frame");
    EXPECT_EQ(chunks, 2u);

    bool dataSeen = false;
    StreamHandlers refuseHead{[](const ProxyHead&) { return false; }, [&](const char*, std::size_t) {
                                  dataSeen = true;
                                  return true;
                              }};
    EXPECT_EQ(streamCameraHttp(cam.url("/still.jpg"), kLogin, "", refuseHead), "");
    EXPECT_FALSE(dataSeen);
    EXPECT_EQ(streamCameraHttp(cam.url("/404"), kLogin, "", {}), "camera answered HTTP 404");
    EXPECT_EQ(streamCameraHttp(cam.url("/still.jpg"), {"admin", "wrong"}, "", {}), "camera answered HTTP 401");
    EXPECT_EQ(streamCameraHttp(cam.url("/redirect"), kLogin, "", {}), "camera sent no data");

    ProxyHead ranged;
    StreamHandlers keepHead{[&](const ProxyHead& h) {
                                ranged = h;
                                return true;
                            },
                            {}};
    EXPECT_EQ(streamCameraHttp(cam.url("/still.jpg"), kLogin, "0-9", keepHead), "");
    EXPECT_EQ(ranged.contentLength, static_cast<std::int64_t>(cam.still().size()));

    // The camera's range headers are sent on to the viewer: only as plain text.
    ProxyHead crooked;
    StreamHandlers keepCrooked{[&](const ProxyHead& h) {
                                   crooked = h;
                                   return true;
                               },
                               {}};
    EXPECT_EQ(streamCameraHttp(cam.url("/crooked-head.mp4"), kLogin, "0-9", keepCrooked), "");
    EXPECT_EQ(crooked.status, 206);
    EXPECT_EQ(crooked.contentRange, "");
    EXPECT_EQ(crooked.acceptRanges, "");
}

}  // namespace
}  // namespace ostrel::video
