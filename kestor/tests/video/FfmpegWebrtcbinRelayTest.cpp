/*
 * Drives the relay with a fixed browser offer and a scripted camera source, and checks the
 * answers, the limits and the ways a session ends. No browser takes up the answer, so a session
 * ends by being closed, by running out of time to connect, by the relay stopping or by its stream
 * being replaced. Some of these ends happen on other threads, so the tests poll for the state or
 * the log line instead of reading it once. In each test the script and the log capture are
 * declared before the relay: locals are destroyed in reverse order, so both outlive the relay that
 * uses them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "support/LogCapture.h"
#include "video/FfmpegWebrtcbinRelay.h"
#include "video/H264Offer.h"
#include "video/FfmpegCheck.h"
#include "video/ScriptedSource.h"

using namespace ostrel::video;
using ostrel::test::eventually;
using ostrel::test::SourceScript;

namespace {

// A browser's offer to receive video: VP8, then H.264 in two profiles.
const std::string kBrowserOffer =
    "v=0\r\n"
    "o=- 4006584704 4006584704 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=msid-semantic:WMS *\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 97 99 101\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=recvonly\r\n"
    "a=mid:0\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:97 VP8/90000\r\n"
    "a=rtpmap:99 H264/90000\r\n"
    "a=rtcp-fb:99 nack\r\n"
    "a=fmtp:99 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
    "a=rtpmap:101 H264/90000\r\n"
    "a=rtcp-fb:101 nack\r\n"
    "a=fmtp:101 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=ice-ufrag:5maZ\r\n"
    "a=ice-pwd:bGXZlxB96ClKb5ccNUUGgQ\r\n"
    "a=fingerprint:sha-256 "
    "D0:1C:34:97:0C:F6:09:39:EA:E0:48:1C:9E:3A:54:D4:E4:8C:5D:1F:6F:04:05:32:E0:BF:47:D3:70:50:2F:B8\r\n"
    "a=setup:actpass\r\n";

// The id also serves as name and as stream path, so two ids mean two distinct streams to the
// relay. The host lies in a range reserved for documentation; no real camera answers there.
CameraConfig rtspCamera(const std::string& id) {
    CameraConfig c;
    c.id = id;
    c.name = id;
    c.kind = CameraKind::Rtsp;
    c.url = "rtsp://192.0.2.10:554/" + id;
    return c;
}

// Short waits so the tests see ends and idle closes quickly.
RelayOptions quickOptions() {
    // The subscribe wait stays long on purpose of the gate test: an offer held back by a closed
    // gate must still be waiting when the test opens it.
    RelayOptions o;
    o.idleMs = 1000;
    o.subscribeWaitMs = 20000;
    o.iceGatherWaitMs = 500;
    return o;
}

// Counts descriptors or threads when pointed at the folders under /proc/self. Listing the
// descriptor folder opens one descriptor itself, but that adds one to each count and cancels out
// when two counts are compared.
long entriesOf(const char* folder) {
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}

// The result of the wait is dropped and the state read once more, so a check that fails prints the
// state the session was really in, not just "false".
std::string stateWhenSettled(FfmpegWebrtcbinRelay& relay, const std::string& id, const std::string& want) {
    eventually([&] { return relay.sessionState(id) == want; });
    return relay.sessionState(id);
}

}  // namespace

TEST(FfmpegWebrtcbinRelay, AnswersWithASendOnlyH264TrackOfItsOwnIdentity) {
    // Capturing starts ahead of the relay's constructor, so lines logged during construction are
    // counted too.
    LogCapture log;
    SourceScript script;
    auto options = quickOptions();
    // The 12 comes back in the description's text, which ties the announced limit to the options
    // passed in.
    options.maxCameras = 12;
    FfmpegWebrtcbinRelay relay(options, script.factory());

    const auto description = relay.describe();
    EXPECT_TRUE(description.available);
    EXPECT_EQ(description.name, "webrtcbin+ffmpeg");
    EXPECT_TRUE(description.detail.starts_with("H.264 camera relay (no transcode). Up to 12 cameras at once."))
        << description.detail;
    // Debian's FFmpeg is linked, not shipped: its check is reported, not enforced.
    const std::string problem = ffmpegBuildProblem();
    if (!problem.empty()) {
        EXPECT_TRUE(description.detail.ends_with(" " + problem)) << description.detail;
        EXPECT_EQ(log.count("warning [CameraRelay] FFmpeg build check: " + problem), 1);
    }
    EXPECT_EQ(log.count("info [CameraRelay] ready: " + ffmpegVersionText()), 1);

    auto opened = relay.openSession(rtspCamera("cam1"), {"viewer", "pw"}, kBrowserOffer);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const std::string& id = opened->sessionId;
    // Session ids are 24 lower-case hex digits. Clients send them back as they are, and the SSRC
    // is worked out from them.
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string& sdp = opened->answer;
    // The first H.264 with packetization mode 1, sent only, with the relay's identifiers.
    EXPECT_NE(sdp.find("a=rtpmap:99 H264/90000"), std::string::npos) << sdp;
    // 101 would also do, having packetization mode 1, but the answer must settle on one payload
    // type; the VP8 entry has to be gone as well.
    EXPECT_EQ(sdp.find("a=rtpmap:101 "), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("a=rtpmap:97 "), std::string::npos) << sdp;
    // The offer says recvonly, so the matching direction in the answer is sendonly.
    EXPECT_NE(sdp.find("a=sendonly"), std::string::npos) << sdp;
    // The mid is copied from the offer; a browser pairs the sections of offer and answer by it.
    EXPECT_NE(sdp.find("a=mid:0"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtcp-fb:99 nack"), std::string::npos) << sdp;
    // The SSRC can be computed again from the session id alone, so the test needs no access to the
    // relay's inside. The cname comes from the camera instead: "cam1" gives "ostrel-cam1".
    const std::string ssrc = "a=ssrc:" + std::to_string(relaySsrc(id));
    EXPECT_NE(sdp.find(ssrc + " cname:ostrel-cam1"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find(ssrc + " msid:ostrel-video"), std::string::npos) << sdp;
    EXPECT_EQ(log.count("info [CameraRelay] viewer " + id + " opened on 'cam1'"), 1);

    // The state is the camera's: live before the browser has connected.
    EXPECT_EQ(relay.sessionState(id), "live");
    EXPECT_EQ(relay.snapshot().error(), "This camera doesn't provide snapshots");
    relay.closeSession(id);
    // Closing twice must be harmless. A closed id and one that was never given out both read
    // "closed", so a caller can't tell them apart and needs no error path for either.
    relay.closeSession(id);
    EXPECT_EQ(relay.sessionState(id), "closed");
    EXPECT_EQ(relay.sessionState("no-such-session"), "closed");
}

TEST(FfmpegWebrtcbinRelay, HoldsThePlaceOfAnOfferBeingAnsweredAndGivesBackFailedOnes) {
    SourceScript script;
    // With the gate shut, the source's open doesn't finish, which keeps the first offer in the
    // middle of being answered.
    script.openGate = false;
    auto options = quickOptions();
    options.maxSessions = 1;
    FfmpegWebrtcbinRelay relay(options, script.factory());

    // The first offer waits for its camera; a second one must not slip past the limit meanwhile.
    auto first = std::async(std::launch::async,
                            [&] { return relay.openSession(rtspCamera("cam1"), {}, kBrowserOffer); });
    // Without this wait the second offer could run before the first has taken the only place, and
    // the refusal below would depend on thread timing.
    ASSERT_TRUE(script.waitUntil([](SourceScript& s) { return s.opens >= 1; }));
    // Refused although no session exists yet: an offer counts against maxSessions from the time it
    // is taken up, not from its answer.
    auto second = relay.openSession(rtspCamera("cam2"), {}, kBrowserOffer);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "relay is at its limit");
    // The gate must open before first.get(), which would otherwise block until the subscribe wait
    // runs out.
    script.change([](SourceScript& s) { s.openGate = true; });
    auto opened = first.get();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(relay.openSession(rtspCamera("cam2"), {}, kBrowserOffer).error(), "relay is at its limit");
    // Frees the only place. From here each expected text doubles as a check for a leaked place:
    // had one been kept, the next call would say "relay is at its limit".
    relay.closeSession(opened->sessionId);

    // Offers that fail, before or after their camera subscription, give their place back.
    EXPECT_EQ(relay.openSession(rtspCamera("cam1"), {}, "v=0\r\nm=audio 9 RTP/AVP 0\r\na=mid:0\r\n").error(),
              "offer has no video");
    // This offer is readable and its camera opens, so the failure comes later than the one above,
    // when the connection is set up with an unusable ICE server.
    auto badIce = options;
    badIce.iceServers = {"http://not-an-ice-server"};
    relay.setOptions(badIce);
    {
        LogCapture log;
        EXPECT_EQ(relay.openSession(rtspCamera("cam1"), {}, kBrowserOffer).error(),
                  "could not start the video connection");
        EXPECT_EQ(log.countContaining("warning [CameraRelay] WebRTC setup failed for 'cam1': "), 1);
    }
    // New options apply to sessions opened afterwards. With one place in total, the success below
    // shows that both failures returned theirs.
    relay.setOptions(options);
    auto again = relay.openSession(rtspCamera("cam1"), {}, kBrowserOffer);
    ASSERT_TRUE(again.has_value()) << again.error();
}

TEST(FfmpegWebrtcbinRelay, EndsTheViewersOfAStreamTheHubReplaced) {
    LogCapture log;
    SourceScript script;
    FfmpegWebrtcbinRelay relay(quickOptions(), script.factory());
    // Camera and offer are the same in both calls; only the password differs, and that is enough
    // for the hub to replace the stream.
    auto before = relay.openSession(rtspCamera("cam1"), {"viewer", "old"}, kBrowserOffer);
    ASSERT_TRUE(before.has_value()) << before.error();
    // A new password replaces the camera's stream; the old viewer would never see another picture.
    auto after = relay.openSession(rtspCamera("cam1"), {"viewer", "new"}, kBrowserOffer);
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_EQ(stateWhenSettled(relay, before->sessionId, "closed"), "closed");
    EXPECT_TRUE(eventually([&] { return log.has("info [CameraRelay] viewer " + before->sessionId + " ended"); }));
    EXPECT_EQ(relay.sessionState(after->sessionId), "live");
    // Checked after the old viewer's end has been seen, so the replacement has already run its
    // course when the new viewer is found untouched.
    EXPECT_EQ(log.countContaining("[CameraRelay] viewer " + after->sessionId + " ended"), 0);
}

// The source's messages carry the camera's address and technical detail; the texts a viewer gets
// carry neither. Sign-in, codec and other failures each map to one fixed text, and the hub's
// camera limit gives the same text as the session limit.
TEST(FfmpegWebrtcbinRelay, CameraAndHubRefusalsBecomeTheRelaysTexts) {
    struct Case {
        const char* name;
        std::optional<SourceError> openError;
        std::uint64_t maxCameras;
        std::string want;
    } cases[] = {
        {"login refused", SourceError{SourceErrorKind::Auth, "cannot open 192.0.2.10:554: 401"}, 8,
         "camera rejected the sign-in"},
        {"not H.264", SourceError{SourceErrorKind::Codec, "camera sends hevc, not H.264"}, 8,
         "codec not supported by relay"},
        {"unreachable", SourceError{SourceErrorKind::Other, "cannot open 192.0.2.10:554: timeout"}, 8,
         "camera offline"},
        {"too many cameras", std::nullopt, 1, "relay is at its limit"},
    };
    // A fresh script and relay for each case, so no open camera or error carries over into the
    // next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourceScript script;
        auto options = quickOptions();
        options.maxCameras = c.maxCameras;
        FfmpegWebrtcbinRelay relay(options, script.factory());
        // Only the limit case has no source error. It lets cam0 take the single camera place
        // first, so cam1 is turned away for lack of room.
        if (!c.openError) {
            auto first = relay.openSession(rtspCamera("cam0"), {}, kBrowserOffer);
            ASSERT_TRUE(first.has_value()) << first.error();
        }
        // Set after cam0 could open; in the limit case this stores an empty optional and changes
        // nothing.
        script.change([&](SourceScript& s) { s.openError = c.openError; });
        auto opened = relay.openSession(rtspCamera("cam1"), {}, kBrowserOffer);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), c.want);
    }
}

TEST(FfmpegWebrtcbinRelay, EndsAViewerThatNeverConnectsAndTheCameraThenIdles) {
    LogCapture log;
    SourceScript script;
    auto options = quickOptions();
    // Nobody answers the relay's ICE checks here, so one second after opening the viewer counts as
    // not connected and is ended.
    options.connectTimeoutSeconds = 1;
    FfmpegWebrtcbinRelay relay(options, script.factory());
    auto opened = relay.openSession(rtspCamera("cam1"), {}, kBrowserOffer);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(stateWhenSettled(relay, opened->sessionId, "closed"), "closed");
    EXPECT_TRUE(eventually([&] { return log.has("info [CameraRelay] viewer " + opened->sessionId + " ended"); }));
    // A second stage that depends on the first: the upstream is idle only once its last viewer has
    // gone, and then stays open for idleMs, one more second here.
    EXPECT_TRUE(eventually([&] { return log.has("info [StreamHub] 'cam1' idle; upstream closed"); }));
}

TEST(FfmpegWebrtcbinRelay, StopEndsEverySessionAndRefusesLaterOffers) {
    SourceScript script;
    FfmpegWebrtcbinRelay relay(quickOptions(), script.factory());
    auto opened = relay.openSession(rtspCamera("cam1"), {}, kBrowserOffer);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    relay.stop();
    EXPECT_EQ(relay.sessionState(opened->sessionId), "closed");
    // After a stop the relay answers like an unreachable camera, so callers have no separate text
    // to handle.
    EXPECT_EQ(relay.openSession(rtspCamera("cam1"), {}, kBrowserOffer).error(), "camera offline");
    // A second stop must do no harm, and the destructor still runs after it.
    relay.stop();
}

TEST(FfmpegWebrtcbinRelay, EveryEndOfASessionGivesBackItsPipelineSocketsAndThreads) {
    LogCapture log;
    SourceScript script;
    auto options = quickOptions();
    options.connectTimeoutSeconds = 1;
    options.maxSessions = 8;
    // Closed while ICE still gathers: the agent's sockets are open by then.
    options.iceGatherWaitMs = 0;
    FfmpegWebrtcbinRelay relay(options, script.factory());
    // Returns a bool and leaves the assertion to the caller, because ASSERT macros return without
    // a value and don't compile in a lambda that returns one.
    const auto cycle = [&] {
        auto opened = relay.openSession(rtspCamera("cam1"), {}, kBrowserOffer);
        if (opened) relay.closeSession(opened->sessionId);
        return opened.has_value();
    };
    // GStreamer's registry, thread pools and the camera's upstream come once.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(cycle());
    // The baseline must follow the warm-up cycles; taken earlier, things created once would look
    // like leaks.
    const long fds = entriesOf("/proc/self/fd"), threads = entriesOf("/proc/self/task");
    // Thirty rounds make a small leak stand out: one descriptor lost per round adds 30, far beyond
    // the margin of 5, and one thread per round exceeds the margin of 10.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
    // Viewers that never connect, ended by the sweeper.
    std::vector<std::string> swept;
    // These four stay open side by side, within the limit of 8, and are left to the connect
    // timeout, so the other way of ending is measured too.
    for (int i = 0; i < 4; ++i) {
        auto opened = relay.openSession(rtspCamera("cam1"), {}, kBrowserOffer);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        swept.push_back(opened->sessionId);
    }
    for (const auto& id : swept)
        EXPECT_TRUE(eventually([&] { return log.has("info [CameraRelay] viewer " + id + " ended"); })) << id;
    // Polled, since the resources may be released a little after the log line that reports the
    // end.
    EXPECT_TRUE(eventually([&] { return entriesOf("/proc/self/fd") <= fds + 5; }))
        << entriesOf("/proc/self/fd") << " descriptors, " << fds << " before";
    // GLib keeps a few idle threads of its pools for a while.
    EXPECT_TRUE(eventually([&] { return entriesOf("/proc/self/task") <= threads + 10; }))
        << entriesOf("/proc/self/task") << " threads, " << threads << " before";
}
