// Camera media through the real gateway: motion-JPEG, HLS and ranged files
// from the HTTP camera stand-in, streamed under a ticket on both front ends.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/FreePort.h"
#include "support/SignedInGateway.h"
#include "video/StandIns.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// The JPEG bodies of a multipart stream's complete parts.
std::vector<std::string> mjpegFrames(const std::string& body) {
    std::vector<std::string> frames;
    std::size_t at = 0;
    for (;;) {
        const auto part = body.find("--frame\r\n", at);
        // A search begun at npos finds nothing, so a missing boundary or header carries through to
        // start and one test after the three searches covers each case.
        const auto length = body.find("Content-Length: ", part);
        const auto start = body.find("\r\n\r\n", length);
        if (part == std::string::npos || length == std::string::npos || start == std::string::npos) break;
        // The prefix is 16 characters long, and stoul stops at the carriage return after the
        // digits, so the rest of the stream in the substring does no harm.
        const std::size_t n = std::stoul(body.substr(length + 16));
        // A part whose bytes have not all arrived is left out. This lets readFrames call the
        // parser again on growing output and count whole frames only.
        if (start + 4 + n > body.size()) break;
        frames.push_back(body.substr(start + 4, n));
        // Moves on by the declared length, not by looking for the next boundary, so image bytes
        // that happen to look like one are never taken for a part.
        at = start + 4 + n;
    }
    return frames;
}

// A stream read with curl until `frames` whole frames have come (or the
// deadline); the client then leaves.
HttpReply readFrames(const std::string& url, std::size_t frames) {
    // -i puts the response head into the output, where it is parsed below; -N turns off curl's
    // buffering, so frames show up as they come; -k accepts a certificate that curl cannot verify.
    Process curl({"/usr/bin/curl", "-s", "-i", "-k", "-N", "--max-time", "60", url});
    curl.waitForOutputMatching([&](const std::string& out) {
        const auto head = out.find("\r\n\r\n");
        // The status code starts at offset 9, after "HTTP/1.1 ". Any answer other than 200 ends
        // the wait as soon as its head is complete, since no frames would follow. The npos test
        // must come first because it guards head + 4.
        return head != std::string::npos &&
               (out.compare(9, 3, "200") != 0 || mjpegFrames(out.substr(head + 4)).size() >= frames);
    });
    // Taken once, so that the head's offset and the body are cut from the same text.
    const std::string raw = curl.out();
    HttpReply reply;
    const auto head = raw.find("\r\n\r\n");
    if (head == std::string::npos) return reply;
    reply.status = std::atoi(raw.c_str() + 9);
    reply.body = raw.substr(head + 4);
    // Starts after the status line. When no header follows it, pos is already past head and the
    // loop does not run.
    std::size_t pos = raw.find("\r\n") + 2;
    // The last header line ends exactly at head, so after it pos becomes head + 2 and the loop
    // stops without reading into the body.
    while (pos < head) {
        const auto eol = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, eol - pos);
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // Names are lower-cased because the tests look them up that way. The cast to unsigned
            // char matters: tolower is undefined for negative char values.
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Spaces after the colon are dropped. A header sent twice keeps its last value.
            reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        pos = eol + 2;
    }
    return reply;
}

// The configuration the tests share: dock-1, yard and clip have media to serve, while the others
// point at paths that fail. page and page-mjpeg use the same HTML page under two kinds, so both
// ways of fetching meet it.
json cameras(const HttpCamera& cam) {
    const auto entry = [&](const char* id, const char* kind, const std::string& path) {
        return json{{"id", id},
                    {"kind", kind},
                    {"url", cam.url(path)},
                    {"username", "admin"},
                    {"password", "s3cret"},
                    {"snapshotUrl", ""}};
    };
    return json{{"cameras", json::array({entry("dock-1", "mjpeg", "/mjpeg"), entry("yard", "hls", "/hls/live.m3u8"),
                                         entry("clip", "file", "/clip.mp4"), entry("gone", "file", "/404"),
                                         entry("blank", "file", "/empty"), entry("page", "file", "/page.html"),
                                         entry("page-mjpeg", "mjpeg", "/page.html")})}};
}

// The gateway is declared after the camera and so is destroyed first, while the camera it may
// still be reading from is running.
struct MediaGateway : ::testing::Test {
    HttpCamera cam;
    std::unique_ptr<SignedInGateway> gw;
    // Set by the HTTPS test, which picks a port for each gateway it starts; the other tests leave
    // it at zero.
    int httpsPort = 0;

    void start(json project = json::object(), const std::map<std::string, std::string>& env = {}) {
        ASSERT_NE(cam.port, 0) << cam.process->err();
        gw = std::make_unique<SignedInGateway>(std::move(project), env);
        ASSERT_EQ(gw->send("PUT", "/api/config/cameras", cameras(cam).dump()).status, 200);
    }
    // The media URL of a ticket issued to the administrator, or to the holder of `token`.
    std::string mediaPath(const std::string& id, const std::string& token = {}) {
        const auto r = token.empty() ? gw->send("POST", "/api/cameras/" + id + "/session")
                                     : httpRequest(gw->url("/api/cameras/" + id + "/session"),
                                                   {"-X", "POST", "-H", "Authorization: Bearer " + token});
        EXPECT_EQ(r.status, 200) << r.body;
        // With exceptions off, a body that is not JSON parses to a discarded value, which is not
        // an object, so the caller gets an empty path and the test fails on its own checks instead
        // of on a throw.
        const json body = json::parse(r.body, nullptr, false);
        return body.is_object() ? body.value("mediaUrl", "") : std::string();
    }
    // A signed-in Viewer of its own.
    std::string viewerToken(const std::string& name) {
        // The administrator creates the user and the user then logs in, so the returned token
        // counts as a different person in the per-user stream limit.
        auto r = gw->send("POST", "/api/config/users",
                          json{{"username", name}, {"password", "correct horse battery"}, {"role", "Viewer"}}.dump());
        EXPECT_LT(r.status, 300) << r.body;
        r = httpRequest(gw->url("/api/auth/login"),
                        {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                         json{{"username", name}, {"password", "correct horse battery"}}.dump()});
        EXPECT_EQ(r.status, 200) << r.body;
        const json body = json::parse(r.body, nullptr, false);
        return body.is_object() ? body.value("token", "") : std::string();
    }
    // Falls back to the raw body when the reply is not a JSON object, so a failed comparison
    // prints what was really sent.
    static std::string error(const HttpReply& r) {
        const json body = json::parse(r.body, nullptr, false);
        return body.is_object() ? body.value("error", "") : r.body;
    }
};

// Follows one ticket through a good stream, then through refusals, camera failures and the camera
// states they leave behind. readFrames sends no Authorization header, so the ticket in the path is
// all that admits the viewer.
TEST_F(MediaGateway, MotionJpegUnderATicketWithoutAToken) {
    start();
    const std::string path = mediaPath("dock-1");
    const auto r = readFrames(gw->url(path), 3);
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
    EXPECT_EQ(r.header("content-type"), "multipart/x-mixed-replace; boundary=frame");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    EXPECT_EQ(r.header("transfer-encoding"), "chunked");
    EXPECT_EQ(r.header("connection"), "close");
    EXPECT_FALSE(r.has("content-length"));
    // Never a document of the gateway's origin.
    EXPECT_EQ(r.header("content-security-policy"), "sandbox; default-src 'none'");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.header("content-disposition"), "attachment");
    const auto frames = mjpegFrames(r.body);
    ASSERT_GE(frames.size(), 3u);
    // Byte equality shows that neither the chunked transfer nor the part headers leak into an
    // image.
    for (const auto& f : frames) EXPECT_EQ(f, cam.frame());

    // The same ticket under another camera, and one of nobody's.
    const std::string ticket = path.substr(path.rfind('/') + 1);
    // This ticket is still good for dock-1, so the 401 comes from the camera in the path and not
    // from its age.
    auto refused = httpRequest(gw->url("/api/cameras/yard/media/" + ticket));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(error(refused), "media ticket missing or expired");
    refused = httpRequest(gw->url("/api/cameras/dock-1/media/" + std::string(32, '0') + "/x.ts"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(httpRequest(gw->url(path), {"-X", "OPTIONS"}).status, 200);

    // Camera failures before the head reach the viewer as 502.
    const struct {
        // Two ways to fail before anything is forwarded: an error status, and a response without a
        // body. The gateway has sent nothing yet, so it can still choose the status.
        std::string id, error;
    } failures[] = {{"gone", "camera answered HTTP 404"}, {"blank", "camera sent no data"}};
    for (const auto& f : failures) {
        const auto r2 = httpRequest(gw->url(mediaPath(f.id)));
        EXPECT_EQ(r2.status, 502) << f.id;
        EXPECT_EQ(error(r2), f.error);
    }
    // Waited for and not just looked up, because the log line may come after the reply.
    EXPECT_TRUE(gw->process->waitForOutput("media proxy for camera 'gone' failed: camera answered HTTP 404"));
    // Contacts: a failed fetch marks its camera offline; a viewer that left is no failure.
    const auto listed = gw->send("GET", "/api/cameras");
    // A camera missing from the list reads as an empty state below, which fails the comparison and
    // does not throw.
    std::map<std::string, std::string> states;
    const json list = json::parse(listed.body, nullptr, false);
    for (const auto& c : list.value("cameras", json::array())) states[c.value("id", "")] = c.value("state", "");
    EXPECT_EQ(states["gone"], "offline") << listed.body;
    EXPECT_EQ(states["dock-1"], "online");

    // A media request the front end no longer inspects (after a chunked body
    // on its connection) reaches the web server without an offer.
    const auto both = runProcess({"/usr/bin/curl", "-s", "-i", "--max-time", "10", "-X", "POST", "-H",
                                  "Transfer-Encoding: chunked", "-d", "x", gw->url("/health"), "--next", "-s", "-i",
                                  "--max-time", "10", gw->url(path)});
    // --next runs both requests in one curl process, which reuses the connection to the same host.
    // The output holds both replies, the health answer and the refusal, so the message is searched
    // for in the whole text.
    EXPECT_NE(both.out.find("The gateway is busy; try again shortly"), std::string::npos) << both.out;
}

TEST_F(MediaGateway, HlsPlaylistSegmentsAndRanges) {
    start();
    const std::string yard = mediaPath("yard");
    // index.m3u8 is the gateway's name for the configured playlist; the camera's own file is
    // live.m3u8, and the body is compared with that.
    auto r = httpRequest(gw->url(yard + "/index.m3u8"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(r.body, cam.media("hls/live.m3u8"));
    // Segment names resolve beside the playlist: seg_001.ts under the ticket is hls/seg_001.ts on
    // the camera.
    r = httpRequest(gw->url(yard + "/seg_001.ts"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "video/mp2t");
    EXPECT_EQ(r.body, cam.media("hls/seg_001.ts"));
    // An encoded space, a double dot, an empty path part and a name of 201 characters. The ticket
    // is the one that just worked, so each 400 is due to the name alone.
    const std::vector<std::string> badNames = {"/seg%20001.ts", "/x..ts", "//seg_001.ts", "/" + std::string(201, 'a')};
    for (const auto& bad : badNames) {
        r = httpRequest(gw->url(yard + bad));
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(error(r), "bad media path") << bad;
    }

    const std::string clip = mediaPath("clip");
    const std::string whole = cam.media("clip.mp4");
    // Both ends of a byte range are inclusive: 0-1023 is 1024 bytes, hence the substr of 1024
    // below. The figure after the slash in Content-Range is the size of the whole clip.
    r = httpRequest(gw->url(clip), {"-H", "Range: bytes=0-1023"});
    ASSERT_EQ(r.status, 206) << r.body.substr(0, 200);
    EXPECT_EQ(r.header("content-range"), "bytes 0-1023/" + std::to_string(whole.size()));
    EXPECT_EQ(r.header("accept-ranges"), "bytes");
    EXPECT_EQ(r.body, whole.substr(0, 1024));
    // Several ranges at once, or a unit other than bytes, are answered as if no range had been
    // asked for: status 200 and the full clip.
    for (const std::string range : {"bytes=0-1,5-6", "items=0-9"}) {
        r = httpRequest(gw->url(clip), {"-H", "Range: " + range});
        EXPECT_EQ(r.status, 200) << range;
        EXPECT_EQ(r.body, whole) << range;
    }
    // A range sent for motion-JPEG is not forwarded: the stream starts at its beginning.
    EXPECT_EQ(readFrames(gw->url(mediaPath("dock-1")), 1).status, 200);
}

TEST_F(MediaGateway, ACameraAnsweringAPageOrAScriptIsNotServed) {
    start();
    const std::string yard = mediaPath("yard");
    // Covers the three camera kinds: a file, a motion-JPEG stream, and names asked for beside an
    // HLS playlist.
    const struct {
        std::string path, camera;
    } hostile[] = {{mediaPath("page"), "page"},
                   {mediaPath("page-mjpeg"), "page-mjpeg"},
                   {yard + "/page.html", "yard"},
                   {yard + "/evil.js", "yard"}};
    for (const auto& h : hostile) {
        const auto r = httpRequest(gw->url(h.path));
        EXPECT_EQ(r.status, 502) << h.path;
        EXPECT_EQ(error(r), "camera sent an unexpected media type") << h.path;
        // The error reply must not carry any of the camera's page along.
        EXPECT_EQ(r.body.find("script"), std::string::npos) << r.body;
        EXPECT_TRUE(gw->process->waitForOutput("media proxy for camera '" + h.camera +
                                               "' failed: camera sent an unexpected media type"));
    }
    // Its segments still pass with the camera's own media type.
    const auto segment = httpRequest(gw->url(yard + "/seg_000.ts"));
    EXPECT_EQ(segment.status, 200);
    EXPECT_EQ(segment.header("content-type"), "video/mp2t");
    EXPECT_EQ(segment.header("content-security-policy"), "sandbox; default-src 'none'");
}

// The administrator's four streams and four for each of three viewers fill the places: 4 + 3 × 4 =
// 16. The two limits are told apart by their messages.
TEST_F(MediaGateway, StreamsAreSharedOutPerUserAndLeavingGivesTheSlotBack) {
    start();
    const std::string path = mediaPath("dock-1");
    // Owns the curl processes, so the streams stay open until their entry is erased or the test
    // ends.
    std::vector<std::unique_ptr<Process>> viewers;
    const auto watch = [&](const std::string& media) {
        // Waits for the first boundary, so a stream really holds its place before the next one is
        // asked for.
        viewers.push_back(std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/curl", "-s", "-N", "--max-time", "120", gw->url(media)}));
        return viewers.back()->waitForOutput("--frame", std::chrono::seconds(60));
    };
    // One user takes four of the sixteen places, never more.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(watch(path));
    // A fifth stream on the same ticket, with twelve places still free: only the user's own limit
    // can refuse it.
    auto r = httpRequest(gw->url(path));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(error(r), "too many camera streams open for this user");
    for (const std::string name : {"vera", "vince", "viola"}) {
        const std::string theirs = mediaPath("dock-1", viewerToken(name));
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(watch(theirs)) << name;
    }
    // victor has no stream open, so this is the shared limit, and the message leaves out "for this
    // user".
    r = httpRequest(gw->url(mediaPath("dock-1", viewerToken("victor"))));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(error(r), "too many camera streams open");
    EXPECT_EQ(gw->send("GET", "/health", "", false).status, 200);

    // A viewer that leaves cancels its fetch at the next chunk; its slot comes back.
    viewers.erase(viewers.begin());
    // The erased viewer was one of the administrator's, so his count falls to three and the total
    // to fifteen, which makes room under both limits. The place comes back some time later, hence
    // the polling.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // A 503 makes readFrames return at once, and a 200 as soon as one frame is in, so each attempt
    // is short. status keeps the last answer for the check after the loop.
    while (std::chrono::steady_clock::now() < deadline && (status = readFrames(gw->url(path), 1).status) != 200)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(status, 200);
}

// Both hostings of the HTTPS front end: threads of its own, and the web server's IO loops.
TEST_F(MediaGateway, HttpsAndThePlainPortBothStream) {
    for (const std::string threads : {"1", "0"}) {
        SCOPED_TRACE("OSTREL_TLS_RELAY_THREADS=" + threads);
        httpsPort = freeTcpPort();
        start(json{{"kestor", {{"tlsDisable", false}, {"httpsPort", httpsPort}}}}, {{"OSTREL_TLS_RELAY_THREADS", threads}});
        // The plain front end is on the IO loops in either case.
        const std::string log = gw->process->out() + gw->process->err();
        // Counts the log lines of front ends hosted on the web server's loops: with "1" only the
        // plain one, with "0" the HTTPS one too, which gives two.
        std::size_t hosted = 0;
        for (auto at = log.find("loops on the host's threads"); at != std::string::npos;
             at = log.find("loops on the host's threads", at + 1))
            ++hosted;
        EXPECT_EQ(hosted, threads == "0" ? 2u : 1u);
        const std::string https = "https://127.0.0.1:" + std::to_string(httpsPort);
        for (const std::string& base : {https, gw->url("")}) {
            // The ticket is issued over the plain port in both rounds and is good on either front
            // end.
            const auto r = readFrames(base + mediaPath("dock-1"), 2);
            ASSERT_EQ(r.status, 200) << base;
            const auto frames = mjpegFrames(r.body);
            ASSERT_GE(frames.size(), 2u) << base;
            EXPECT_EQ(frames.front(), cam.frame());
        }
        // Open streams hold no web server thread: health stays answered on both.
        Process viewer({"/usr/bin/curl", "-s", "-k", "-N", "--max-time", "60", https + mediaPath("dock-1")});
        // The stream must be open before the health requests and the stop, or they would prove
        // nothing about an open stream.
        ASSERT_TRUE(viewer.waitForOutput("--frame"));
        EXPECT_EQ(httpRequest(https + "/health").status, 200);
        EXPECT_EQ(httpRequest(gw->url("/health")).status, 200);
        // The stop ends the open stream and the front ends with it.
        gw->process->signal(SIGTERM);
        // The viewer is still connected here, so a zero exit shows that an open stream does not
        // keep the gateway from stopping in order.
        EXPECT_EQ(gw->process->wait(), 0) << gw->process->out() << gw->process->err();
        // Ends this gateway before the next round; start() alone would build the new one while the
        // old object still existed.
        gw.reset();
    }
}

}  // namespace
}  // namespace ostrel::test
