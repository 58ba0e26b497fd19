// What a viewer's media request fetches from the camera: names beside a
// playlist, the playlist's folder, forwarded ranges and the refusals.

#include <gtest/gtest.h>

#include <string>

#include "video/CameraMedia.h"
#include "video/CameraService.h"

namespace ostrel::video {
namespace {

TEST(CameraMedia, NamesBesideAPlaylist) {
    const std::string longest(195, 'a');
    const struct {
        std::string name;
        bool allowed;
    } cases[] = {
        {"seg_001.ts", true},          {"sub/low-720.m3u8", true},     {longest + ".m3u8", true},
        {longest + "a.m3u8", false},   {"/etc/passwd", false},         {"../secret.ts", false},
        {"a/../b.ts", false},          {"seg 1.ts", false},            {"seg%2e.ts", false},
        {"seg?.ts", false},            {"seg\\1.ts", false},           {"s\xC3\xA9g.ts", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hlsFileNameAllowed(c.name), c.allowed) << c.name;
}

TEST(CameraMedia, PlaylistFolder) {
    const struct {
        std::string url, base;
    } cases[] = {
        {"http://cam/hls/live.m3u8?token=a/b", "http://cam/hls/"},
        {"http://cam/hls/live.m3u8#x/y", "http://cam/hls/"},
        {"http://cam:8080", "http://cam:8080/"},
        {"http://cam/", "http://cam/"},
        {"http://cam?x=/y", "http://cam/"},
        {"live.m3u8", "live.m3u8/"},
        {"/hls/live.m3u8", "/hls/"},
    };
    for (const auto& c : cases) EXPECT_EQ(playlistBase(c.url), c.base) << c.url;
}

TEST(CameraMedia, ForwardedRange) {
    const struct {
        std::string header, spec;
    } cases[] = {
        {"bytes=0-1023", "0-1023"}, {"bytes=500-", "500-"}, {"bytes=-500", "-500"}, {"bytes=0-1,5-6", ""},
        {"items=0-9", ""},          {"Bytes=0-9", ""},      {"", ""},               {"bytes= 0-1", ""},
        {"bytes=x-5", ""},          {"bytes=-", ""},        {"bytes=0-1 x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rangeSpec(c.header), c.spec) << c.header;
}

TEST(CameraMedia, OnlyMediaTypesOfTheCamerasKindAreAnnounced) {
    const auto job = [](PlaybackMode mode, std::string forced = {}) {
        ProxyJob j;
        j.mode = mode;
        j.contentType = std::move(forced);
        return j;
    };
    const struct {
        PlaybackMode mode;
        std::string forced, camera, announced;
    } cases[] = {
        {PlaybackMode::Mjpeg, "", "multipart/x-mixed-replace; boundary=frame", "multipart/x-mixed-replace; boundary=frame"},
        {PlaybackMode::Mjpeg, "", "Image/JPEG", "Image/JPEG"},
        {PlaybackMode::Mjpeg, "", "", ""},
        {PlaybackMode::Mjpeg, "", "text/html; charset=utf-8", ""},
        {PlaybackMode::Mjpeg, "", "image/svg+xml", ""},
        {PlaybackMode::Hls, kPlaylistContentType, "text/html", kPlaylistContentType},
        {PlaybackMode::Hls, "", "video/mp2t", "video/mp2t"},
        {PlaybackMode::Hls, "", "", "application/octet-stream"},
        {PlaybackMode::Hls, "", "application/javascript", ""},
        {PlaybackMode::File, "", "video/mp4", "video/mp4"},
        {PlaybackMode::File, "", "audio/ogg", "audio/ogg"},
        {PlaybackMode::File, "", "text/html", ""},
        {PlaybackMode::File, "", "application/xhtml+xml", ""},
        {PlaybackMode::File, "", "video/mp4\x01", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(announcedMediaType(job(c.mode, c.forced), c.camera), c.announced) << c.camera;
}

struct MediaPlan : ::testing::Test {
    std::int64_t now = 1'000'000'000'000;
    CameraService service{[this] {
        CameraService::Collaborators c;
        c.clock = [this] { return now; };
        return c;
    }()};

    static CameraConfig camera(const char* id, CameraKind kind, const char* url) {
        CameraConfig c;
        c.id = id;
        c.kind = kind;
        c.url = url;
        c.username = "viewer";
        return c;
    }
    void SetUp() override {
        service.replaceCameras({camera("dock", CameraKind::Mjpeg, "http://cam/mjpeg"),
                                camera("yard", CameraKind::Hls, "http://cam/hls/live.m3u8?k=1"),
                                camera("clip", CameraKind::File, "http://cam/clip.mp4")});
    }
    std::string ticket(const std::string& id) { return service.openMedia(id, "op")->ticket; }
};

TEST_F(MediaPlan, RequestsBecomeFetches) {
    const std::string dock = ticket("dock"), yard = ticket("yard"), clip = ticket("clip");
    const struct {
        std::string id, ticket, file, range;
        std::string url, wantRange, contentType;
    } cases[] = {
        {"dock", dock, "ignored.ts", "bytes=0-9", "http://cam/mjpeg", "", ""},
        {"yard", yard, "", "bytes=0-9", "http://cam/hls/live.m3u8?k=1", "", kPlaylistContentType},
        {"yard", yard, "index.m3u8", "", "http://cam/hls/live.m3u8?k=1", "", kPlaylistContentType},
        {"yard", yard, "seg_001.ts", "", "http://cam/hls/seg_001.ts", "", ""},
        {"yard", yard, "a.m3u8", "", "http://cam/hls/a.m3u8", "", kPlaylistContentType},
        {"yard", yard, ".m3u8", "", "http://cam/hls/.m3u8", "", ""},
        {"clip", clip, "x", "bytes=0-1023", "http://cam/clip.mp4", "0-1023", ""},
        {"clip", clip, "", "bytes=0-1,5-6", "http://cam/clip.mp4", "", ""},
    };
    for (const auto& c : cases) {
        const auto job = planMediaFetch(service, c.id, c.ticket, c.file, c.range);
        ASSERT_TRUE(job) << c.id << " " << c.file << ": " << job.error().message;
        EXPECT_EQ(job->url, c.url) << c.file;
        EXPECT_EQ(job->range, c.wantRange) << c.file;
        EXPECT_EQ(job->contentType, c.contentType) << c.file;
        EXPECT_EQ(job->cameraId, c.id);
        EXPECT_EQ(job->username, "viewer");
    }
}

TEST_F(MediaPlan, Refusals) {
    // Tickets are issued while every camera has a URL it can be proxied from.
    service.replaceCameras({camera("dock", CameraKind::Mjpeg, "http://cam/mjpeg"),
                            camera("yard", CameraKind::Hls, "http://cam/hls/live.m3u8"),
                            camera("gate", CameraKind::Mjpeg, "http://cam/g"),
                            camera("blank", CameraKind::Mjpeg, "http://cam/b")});
    const std::string dock = ticket("dock"), yard = ticket("yard"), gate = ticket("gate"), blank = ticket("blank");
    service.replaceCameras({camera("dock", CameraKind::Mjpeg, "http://cam/mjpeg"),
                            camera("yard", CameraKind::Hls, "http://cam/hls/live.m3u8"),
                            camera("gate", CameraKind::Rtsp, "rtsp://cam/s"), camera("blank", CameraKind::Mjpeg, "")});
    const struct {
        std::string id, ticket, file;
        int status;
        std::string message;
    } cases[] = {
        {"yard", dock, "", 401, "media ticket missing or expired"},
        {"dock", std::string(32, 'a'), "", 401, "media ticket missing or expired"},
        {"blank", blank, "", 404, "no such camera"},
        {"gate", gate, "", 400, "this camera is played over WebRTC"},
        {"yard", yard, "/abs.ts", 400, "bad media path"},
        {"yard", yard, std::string(201, 'a'), 400, "bad media path"},
    };
    for (const auto& c : cases) {
        const auto job = planMediaFetch(service, c.id, c.ticket, c.file, "");
        ASSERT_FALSE(job) << c.id << " " << c.file;
        EXPECT_EQ(httpStatusFor(job.error()), c.status) << c.id << " " << c.file;
        EXPECT_EQ(job.error().message, c.message) << c.id << " " << c.file;
    }
    // Not used up: served again, until 900 s have passed.
    EXPECT_TRUE(planMediaFetch(service, "dock", dock, "", ""));
    EXPECT_TRUE(planMediaFetch(service, "dock", dock, "", ""));
    now += 900'000'000'000;
    const auto late = planMediaFetch(service, "dock", dock, "", "");
    ASSERT_FALSE(late);
    EXPECT_EQ(httpStatusFor(late.error()), 401);
}

}  // namespace
}  // namespace ostrel::video
