// The RTSP source and the stream hub against a real RTSP camera on loopback.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "video/H264Units.h"
#include "video/RtspSource.h"
#include "video/ScriptedSource.h"
#include "video/StandIns.h"
#include "video/StreamHub.h"

namespace ostrel::video {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::RtspCamera;
using test::Viewer;

const CameraCredentials kCameraLogin{"viewer", "s3cret:pass"};

CameraConfig cameraAt(const std::string& url, const std::string& id = "dock-1") {
    CameraConfig c;
    c.id = id;
    c.url = url;
    return c;
}

// A loopback port that accepts connections and never answers.
struct SilentListener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    SilentListener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(fd); }
};

TEST(RtspSource, ReadsH264AccessUnitsWithAKeyFrameEverySecond) {
    RtspCamera camera;
    ASSERT_GT(camera.port, 0) << camera.process->err();
    RtspSource source(cameraAt(camera.rtsp("/h264")), kCameraLogin, "tcp", 10000, 10000);
    auto info = source.open();
    ASSERT_TRUE(info.has_value()) << info.error().message;
    EXPECT_EQ(info->codec, "h264");
    EXPECT_EQ(info->width, 640);
    EXPECT_EQ(info->height, 360);

    std::vector<int> keys;
    double last = 0.0;
    for (int i = 0; i < 80; ++i) {
        auto p = source.readPacket();
        ASSERT_TRUE(p.has_value()) << p.error().message;
        ASSERT_FALSE(p->data.empty());
        EXPECT_EQ(nalUnitTypes(p->data).empty(), false) << "not Annex B at " << i;
        EXPECT_GE(p->seconds, last);
        last = p->seconds;
        if (p->keyFrame) {
            keys.push_back(i);
            EXPECT_TRUE(hasSps(p->data)) << "key frame " << i << " without parameter sets";
        }
    }
    ASSERT_GE(keys.size(), 3u);
    for (std::size_t k = 1; k < keys.size(); ++k) {
        EXPECT_GE(keys[k] - keys[k - 1], 20);
        EXPECT_LE(keys[k] - keys[k - 1], 30);
    }
    EXPECT_GT(last, 1.0);
}

TEST(RtspSource, FailedOpenSaysWhy) {
    LogCapture log;  // FFmpeg's own lines land here, never with the login
    RtspCamera camera;
    ASSERT_GT(camera.port, 0) << camera.process->err();
    SilentListener silent;
    const int closedPort = test::freeTcpPort();
    const std::string host = "127.0.0.1:" + std::to_string(camera.port);
    struct Case {
        const char* name;
        std::string url;
        CameraCredentials login;
        SourceErrorKind kind;
        std::string messageStart;
    };
    const std::vector<Case> cases = {
        {"wrong password", camera.rtsp("/h264"), {"viewer", "wrong"}, SourceErrorKind::Auth, "cannot open " + host + ": "},
        {"no login", camera.rtsp("/h264"), {}, SourceErrorKind::Auth, "cannot open " + host + ": "},
        {"motion JPEG", camera.rtsp("/jpeg"), kCameraLogin, SourceErrorKind::Codec, "camera sends mjpeg, not H.264"},
        {"nothing listens", "rtsp://127.0.0.1:" + std::to_string(closedPort) + "/h264", kCameraLogin, SourceErrorKind::Other,
         "cannot open 127.0.0.1:" + std::to_string(closedPort) + ": "},
        {"never answers", "rtsp://127.0.0.1:" + std::to_string(silent.port) + "/h264", kCameraLogin, SourceErrorKind::Other,
         "cannot open 127.0.0.1:" + std::to_string(silent.port) + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RtspSource source(cameraAt(c.url), c.login, "tcp", 1500, 1500);
        const auto started = std::chrono::steady_clock::now();
        auto opened = source.open();
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind, c.kind);
        EXPECT_TRUE(opened.error().message.starts_with(c.messageStart)) << opened.error().message;
        EXPECT_EQ(opened.error().message.find("wrong"), std::string::npos);
        EXPECT_EQ(opened.error().message.find("s3cret"), std::string::npos);
        // The open time limit ends it, far below FFmpeg's own patience.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    }
    EXPECT_GT(log.countContaining("[CameraRelay] FFmpeg: "), 0);
    EXPECT_EQ(log.countContaining("wrong"), 0);
    EXPECT_EQ(log.countContaining("s3cret"), 0);
}

TEST(RtspSource, ARedirectToAnotherHostIsRefusedBeforeTheLoginGoesThere) {
    test::StandIn redirector("rtsp_redirector.py", {});
    ASSERT_GT(redirector.port, 0) << redirector.process->err();
    RtspSource source(cameraAt("rtsp://127.0.0.1:" + std::to_string(redirector.port) + "/h264"), kCameraLogin, "tcp",
                      5000, 5000);
    auto opened = source.open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, "cannot open 127.0.0.1:" + std::to_string(redirector.port) +
                                          ": the camera redirected to another host");
    // Nothing at all reached the other host, the login least of all.
    EXPECT_EQ(redirector.process->out().find("request "), std::string::npos) << redirector.process->out();
}

TEST(RtspSource, StalledCameraEndsTheReadAtTheReadTimeLimit) {
    RtspCamera camera({"--stall-after", "30"});
    ASSERT_GT(camera.port, 0) << camera.process->err();
    RtspSource source(cameraAt(camera.rtsp("/stall")), kCameraLogin, "tcp", 10000, 1500);
    ASSERT_TRUE(source.open().has_value());
    int units = 0;
    for (;;) {
        auto p = source.readPacket();
        if (!p) {
            EXPECT_EQ(p.error().kind, SourceErrorKind::Other);
            EXPECT_TRUE(p.error().message.starts_with("lost 127.0.0.1:" + std::to_string(camera.port) + ": "))
                << p.error().message;
            break;
        }
        ASSERT_LT(++units, 1000) << "the camera never stalled";
    }
    EXPECT_GT(units, 10);
}

TEST(RtspSource, InterruptEndsABlockedReadAndEveryLaterCall) {
    RtspCamera camera({"--stall-after", "30"});
    ASSERT_GT(camera.port, 0) << camera.process->err();
    RtspSource source(cameraAt(camera.rtsp("/stall")), kCameraLogin, "tcp", 10000, 120000);
    ASSERT_TRUE(source.open().has_value());
    std::atomic<bool> ended = false;
    std::expected<VideoPacket, SourceError> last = std::unexpected(SourceError{});
    std::thread reader([&] {
        for (;;) {
            last = source.readPacket();
            if (!last) break;
        }
        ended = true;
    });
    ASSERT_TRUE(camera.process->waitForOutput("stalled"));
    source.interrupt();
    const bool endedInTime = eventually([&] { return ended.load(); }, 60s);  // half the read time limit
    if (!endedInTime) {
        // Let the read time limit end it rather than hang the suite.
        reader.join();
        FAIL() << "interrupt did not end the blocked read";
    }
    reader.join();
    EXPECT_EQ(last.error().message, "closed");
    auto again = source.readPacket();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "closed");
}

StreamHub::Limits hubLimits() {
    StreamHub::Limits l;
    l.subscribeWaitMs = 20000;
    l.idleMs = 300;
    return l;
}

RelayOptions rtspOptions() {
    RelayOptions o;
    o.openTimeoutMs = 10000;
    return o;
}

TEST(StreamHubOverRtsp, ViewersShareOneUpstreamAndItClosesWhenIdle) {
    RtspCamera camera;
    ASSERT_GT(camera.port, 0) << camera.process->err();
    LogCapture log;
    StreamHub hub(rtspSourceFactory(rtspOptions()), hubLimits());
    const auto cam = cameraAt(camera.rtsp("/h264"));
    Viewer first, late;
    auto a = hub.subscribe(cam, kCameraLogin, first.sink());
    ASSERT_TRUE(a.has_value()) << a.error().message;
    ASSERT_TRUE(first.waitCount(30));  // past a key frame, so the late viewer gets a replay
    auto b = hub.subscribe(cam, kCameraLogin, late.sink());
    ASSERT_TRUE(b.has_value()) << b.error().message;
    ASSERT_TRUE(late.waitCount(30));
    {
        std::lock_guard lock(first.mutex);
        EXPECT_TRUE(first.got.front().keyFrame);
    }
    {
        std::lock_guard lock(late.mutex);
        EXPECT_TRUE(late.got.front().keyFrame);
        for (std::size_t i = 1; i < late.got.size(); ++i) EXPECT_GE(late.got[i].seconds, late.got[i - 1].seconds);
    }
    EXPECT_EQ(camera.clients(), 1);
    EXPECT_EQ((*b)->state(), StreamState::Live);

    a->reset();
    b->reset();
    ASSERT_TRUE(eventually([&] { return log.has("info [StreamHub] 'dock-1' idle; upstream closed"); }));
    EXPECT_EQ(log.countContaining("live (640x360)"), 1);
}

TEST(StreamHubOverRtsp, RefusedLoginAndForeignCodecFailTheSubscribe) {
    RtspCamera camera;
    ASSERT_GT(camera.port, 0) << camera.process->err();
    StreamHub hub(rtspSourceFactory(rtspOptions()), hubLimits());
    Viewer v1, v2;
    auto refused = hub.subscribe(cameraAt(camera.rtsp("/h264"), "a"), {"viewer", "wrong"}, v1.sink());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, SubscribeErrorCode::Auth);
    EXPECT_EQ(refused.error().message, "camera rejected the sign-in");
    auto jpeg = hub.subscribe(cameraAt(camera.rtsp("/jpeg"), "b"), kCameraLogin, v2.sink());
    ASSERT_FALSE(jpeg.has_value());
    EXPECT_EQ(jpeg.error().code, SubscribeErrorCode::Codec);
    EXPECT_EQ(jpeg.error().message, "codec not supported by relay");
}

TEST(StreamHubOverRtsp, ReplacedStreamTellsItsViewers) {
    RtspCamera camera;
    ASSERT_GT(camera.port, 0) << camera.process->err();
    StreamHub hub(rtspSourceFactory(rtspOptions()), hubLimits());
    Viewer old, fresh;
    auto a = hub.subscribe(cameraAt(camera.rtsp("/h264")), kCameraLogin, old.sink(), old.onReplaced());
    ASSERT_TRUE(a.has_value()) << a.error().message;
    ASSERT_TRUE(old.waitCount(5));
    auto b = hub.subscribe(cameraAt(camera.rtsp("/h264-alt")), kCameraLogin, fresh.sink(), fresh.onReplaced());
    ASSERT_TRUE(b.has_value()) << b.error().message;
    EXPECT_EQ(old.replaced, 1);
    ASSERT_TRUE(fresh.waitCount(5));
    {
        std::lock_guard lock(fresh.mutex);
        EXPECT_TRUE(fresh.got.front().keyFrame);
    }
    std::lock_guard lock(old.mutex);
    EXPECT_FALSE(old.gotAfterReplaced);
    EXPECT_EQ(camera.clients(), 2);
}

}  // namespace
}  // namespace ostrel::video
