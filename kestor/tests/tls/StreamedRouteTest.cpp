// Which requests the front end holds and hands off (streams and uploads): exact routes
// and routes with segment patterns, judged on the whole head or its start.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "tls/StreamHandoff.h"
#include "tls/StreamSinkFront.h"

namespace ostrel::tls {
namespace {

TEST(StreamedRoute, PatternsAndExactPaths) {
    registerStreamedRoute("POST", "/api/ai/chat");
    registerStreamedRoute("GET", "/api/cameras/{}/media/{}");
    registerStreamedRoute("GET", "/api/cameras/{}/media/{}/{*}");
    const struct {
        std::string method, path;
        bool streamed;
    } cases[] = {
        {"POST", "/api/ai/chat", true},
        {"GET", "/api/ai/chat", false},
        {"POST", "/api/ai/chats", false},
        {"GET", "/api/cameras/dock-1/media/0123abcd", true},
        {"GET", "/api/cameras/dock-1/media/0123abcd/", false},
        {"GET", "/api/cameras/dock-1/media/0123abcd/seg_001.ts", true},
        {"GET", "/api/cameras/dock-1/media/0123abcd/sub/low.m3u8", true},
        {"GET", "/api/cameras//media/0123abcd", false},
        {"GET", "/api/cameras/dock-1/media/", false},
        {"GET", "/api/cameras/dock-1/x/media/t", false},
        {"GET", "/api/cameras/dock-1/session", false},
        {"POST", "/api/cameras/dock-1/media/t", false},
        {"OPTIONS", "/api/cameras/dock-1/media/t", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isStreamedRoute(c.method, c.path), c.streamed) << c.method << " " << c.path;
}

TEST(StreamedRoute, StartOfARequestLine) {
    registerStreamedRoute("POST", "/api/ai/chat");
    registerStreamedRoute("GET", "/api/cameras/{}/media/{}");
    registerStreamedRoute("GET", "/api/cameras/{}/media/{}/{*}");
    const struct {
        std::string start;
        bool maybe;
    } cases[] = {
        {"G", true},
        {"GET /api/cam", true},
        {"GET /api/cameras/dock-1/me", true},
        {"GET /api/cameras/dock-1/media/0123", true},
        {"GET /api/cameras/dock-1/media/0123 HTTP/1.1\r\n", true},
        {"GET /api/cameras/dock-1/media/0123?x=1 HTTP/1.1", true},
        {"GET /api/cameras/dock-1/media/0123/seg.ts HTTP/1.1", true},
        {"GET /api/cameras/dock-1/session HTTP/1.1", false},
        {"GET /api/cameras/dock-1/media/ HTTP/1.1", false},
        {"GET /api/tags HTTP/1.1", false},
        {"POST /api/ai/chat HTTP/1.1", true},
        {"POST /api/ai/chatty HTTP/1.1", false},
        {"PUT /api/cameras", false},
        {"DELETE", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mayBeStreamedRoute(c.start), c.maybe) << c.start;
}

TEST(StreamedRoute, UploadRoutesAreHeldAndKeptApart) {
    registerStreamedRoute("POST", "/api/ai/chat");
    registerUploadRoute("PUT", "/api/maps/packs/{}");
    EXPECT_TRUE(isUploadRoute("PUT", "/api/maps/packs/site.mbtiles"));
    EXPECT_FALSE(isUploadRoute("PUT", "/api/maps/packs/a/b.mbtiles"));
    EXPECT_FALSE(isUploadRoute("GET", "/api/maps/packs/site.mbtiles"));
    EXPECT_FALSE(isUploadRoute("POST", "/api/ai/chat"));
    EXPECT_FALSE(isStreamedRoute("PUT", "/api/maps/packs/site.mbtiles"));
    EXPECT_TRUE(mayBeStreamedRoute("PUT /api/maps/pa"));
    EXPECT_TRUE(mayBeStreamedRoute("PUT /api/maps/packs/site.mbtiles HTTP/1.1"));
    EXPECT_FALSE(mayBeStreamedRoute("PUT /api/config/maps HTTP/1.1"));
}

TEST(UploadSource, HandsOutWhatCameAndFailsOnceAbandonedOrLate) {
    UploadSource source(6);
    {
        std::lock_guard lock(source.front().mutex);
        source.front().pending = "abc";
    }
    std::string chunk;
    const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    EXPECT_EQ(source.read(chunk, soon), UploadSource::Read::Data);
    EXPECT_EQ(chunk, "abc");
    // Nothing more came: the deadline ends the wait.
    EXPECT_EQ(source.read(chunk, std::chrono::steady_clock::now()), UploadSource::Read::Failed);
    {
        std::lock_guard lock(source.front().mutex);
        source.front().pending = "def";
    }
    EXPECT_EQ(source.read(chunk, soon), UploadSource::Read::Data);
    EXPECT_EQ(source.read(chunk, soon), UploadSource::Read::End);

    UploadSource left(10);
    std::thread leave([&] { left.abandon(); });
    EXPECT_EQ(left.read(chunk, std::chrono::steady_clock::now() + std::chrono::seconds(30)), UploadSource::Read::Failed);
    leave.join();
}

}  // namespace
}  // namespace ostrel::tls
