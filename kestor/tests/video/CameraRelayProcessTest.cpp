// The real gateway relays a real RTSP camera to real WebRTC viewers (aiortc).
// ICE agents skip loopback, so each test runs in a network namespace of its
// own with a veth pair: the gateway, the camera and the viewers meet there
// and vanish with it.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/BuildPaths.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"

using nlohmann::json;
using ostrel::test::Process;
using ostrel::test::runProcess;
using ostrel::test::SignedInGateway;
using ostrel::test::sourceDir;

namespace {

// Needs root (as the suite runs in CI): a namespace with loopback and one veth address.
void enterPrivateNetwork() {
    // The new namespace belongs to the calling thread and to the processes it starts afterwards,
    // so this must run before the camera, the gateway and any viewer are launched. A new namespace
    // begins with its loopback down.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "a network namespace of the test's own needs root";
    // The order matters: the veth pair has to exist before relay0 can take an address, and a veth
    // end has no carrier until its peer is up too, so both ends are raised.
    for (std::vector<std::string> args : {std::vector<std::string>{"link", "set", "lo", "up"},
                                          {"link", "add", "relay0", "type", "veth", "peer", "name", "relay1"},
                                          {"addr", "add", "10.213.0.1/24", "dev", "relay0"},
                                          {"link", "set", "relay0", "up"},
                                          {"link", "set", "relay1", "up"}}) {
        // The loop variable is a copy because the elements of an initializer list are const and
        // could not take the program path at their front.
        args.insert(args.begin(), "/usr/sbin/ip");
        const auto r = runProcess(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
}

// Runs the Python camera as a child process and learns its port from its output. A constructor
// cannot use ASSERT, so a camera that fails to start leaves port at 0, which each test checks
// before going on.
struct RtspCamera {
    std::unique_ptr<Process> process;
    int port = 0;

    RtspCamera() {
        process = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/python3", sourceDir() + "/kestor/tests/video/rtsp_camera.py", "--user", "viewer", "--password",
            "s3cret"});
        EXPECT_TRUE(process->waitForOutputMatching(
            [&](const std::string& out) {
                // Waits for the end of the line as well as its start: output may arrive in pieces,
                // and "listening 85" read before "54" would give a wrong port.
                const auto at = out.find("listening ");
                if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
                // Ten is the length of "listening " with its space; atoi then stops at the
                // newline.
                port = std::atoi(out.c_str() + at + 10);
                return true;
            },
            std::chrono::seconds(60)))
            << process->err();
    }
    std::string url(const std::string& mount) const {
        return "rtsp://127.0.0.1:" + std::to_string(port) + "/" + mount;
    }
};

// The user name matches the one the camera was started with, so the password alone decides whether
// the login is accepted.
json rtspCamera(const std::string& id, const std::string& url, const std::string& password) {
    return {{"id", id}, {"kind", "rtsp"}, {"url", url}, {"username", "viewer"}, {"password", password}};
}

// Viewer JSON from the first line the viewer printed.
json viewerResult(Process& viewer) {
    EXPECT_TRUE(viewer.waitForOutputMatching(
        [](const std::string& out) { return out.find('\n') != std::string::npos; }, std::chrono::seconds(90)))
        << viewer.err();
    const std::string out = viewer.out();
    // With exceptions turned off, text that is not JSON gives a discarded value, which the next
    // check reports together with the viewer's error output. Without a newline the whole output is
    // parsed.
    auto result = json::parse(out.substr(0, out.find('\n')), nullptr, false);
    EXPECT_TRUE(result.is_object()) << out << viewer.err();
    return result;
}

// A viewer started with stay set has to be ended by a signal or by the gateway stopping; the tests
// expect the others to exit by themselves with code 0.
std::unique_ptr<Process> startViewer(const SignedInGateway& gateway, const std::string& camera, bool stay) {
    std::vector<std::string> args = {"/usr/bin/python3", sourceDir() + "/kestor/tests/video/webrtc_viewer.py",
                                     "--base", gateway.url(""), "--token", gateway.token, "--camera", camera};
    if (stay) args.push_back("--stay");
    return std::make_unique<Process>(args);
}

// A browser's offer to receive H.264, posted as it stands: enough to open a
// session, which never connects.
const char* const kStaticOffer =
    "v=0\r\no=- 4006584704 4006584704 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "a=msid-semantic:WMS *\r\nm=video 9 UDP/TLS/RTP/SAVPF 99\r\nc=IN IP4 0.0.0.0\r\na=recvonly\r\na=mid:0\r\n"
    "a=rtcp-mux\r\na=rtpmap:99 H264/90000\r\n"
    "a=fmtp:99 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
    "a=ice-ufrag:5maZ\r\na=ice-pwd:bGXZlxB96ClKb5ccNUUGgQ\r\na=fingerprint:sha-256 "
    "D0:1C:34:97:0C:F6:09:39:EA:E0:48:1C:9E:3A:54:D4:E4:8C:5D:1F:6F:04:05:32:E0:BF:47:D3:70:50:2F:B8\r\n"
    "a=setup:actpass\r\n";

// Counts the entries of the process's fd folder in /proc. The process must still be running,
// because opening the folder of one that has gone throws.
long descriptorsOf(int pid) {
    const auto folder = "/proc/" + std::to_string(pid) + "/fd";
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}

long rssKbOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The label is six characters long; stol skips the blanks after it and stops at the unit, so
    // the result is in KiB. A status without that line gives -1.
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

void expectPictures(const json& result, const char* who) {
    SCOPED_TRACE(who);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["status"], 200) << result.dump();
    EXPECT_GE(result["frames"].get<int>(), 50) << result.dump();
    EXPECT_EQ(result["width"], 640);
    EXPECT_EQ(result["height"], 360);
    // The first picture handed to the decoder is a key frame (IDR slice, type 5).
    const auto types = result["firstNalTypes"].get<std::vector<int>>();
    // Parameter sets may come before the slice, so type 5 is looked for anywhere in the list: 7,
    // 8, 5 passes and 7, 8, 1 does not.
    EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end()) << result.dump();
    // Each picture travels with a time of its own, even where the camera's times stall.
    EXPECT_EQ(result["mergedFrames"], 0) << result.dump();
}

}  // namespace

TEST(CameraRelayProcess, ViewersGetLivePicturesFromTheirFirstKeyFrameAndTheCameraIdlesAfterThem) {
    enterPrivateNetwork();
    // A fatal assertion inside a helper returns from that helper alone. Without this check the
    // test would go on in the network it was started in.
    if (HasFatalFailure()) return;
    RtspCamera camera;
    ASSERT_GT(camera.port, 0);
    SignedInGateway gateway;
    // Two idle seconds keep the later wait for the upstream to close short.
    const json body = {{"cameras", json::array({rtspCamera("dock-1", camera.url("h264"), "s3cret")})},
                       {"relay", {{"idleSeconds", 2}}}};
    auto r = gateway.send("PUT", "/api/config/cameras", body.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const json relay = json::parse(r.body)["relay"];
    EXPECT_EQ(relay["available"], true) << r.body;
    EXPECT_EQ(relay["name"], "webrtcbin+ffmpeg") << r.body;
    EXPECT_EQ(relay["options"]["idleSeconds"], 2) << r.body;
    EXPECT_TRUE(gateway.process->waitForOutput("[CameraRelay] ready: FFmpeg avformat "));

    // This viewer stays connected, so the stream is already running when the second one asks for
    // it.
    auto first = startViewer(gateway, "dock-1", true);
    expectPictures(viewerResult(*first), "first viewer");
    // The second joins a running stream, between key frames most likely.
    auto second = startViewer(gateway, "dock-1", false);
    expectPictures(viewerResult(*second), "second viewer");
    EXPECT_EQ(second->wait(std::chrono::seconds(60)), 0) << second->err();
    // The upstream can go idle only after both viewers have left: the second ended by itself, and
    // this one needs the signal.
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(std::chrono::seconds(60)), 0) << first->err();

    EXPECT_TRUE(gateway.process->waitForOutput("[StreamHub] 'dock-1' idle; upstream closed", std::chrono::seconds(60)))
        << gateway.process->out();

    // A gateway told to stop while a viewer watches ends the session, the camera reader and the
    // pipelines, and exits cleanly.
    auto last = startViewer(gateway, "dock-1", true);
    // The upstream was closed just before, so pictures here also show that a new viewer starts the
    // camera again.
    expectPictures(viewerResult(*last), "viewer at shutdown");
    gateway.process->signal(SIGTERM);
    EXPECT_EQ(gateway.process->wait(std::chrono::seconds(90)), 0) << gateway.process->out() << gateway.process->err();
    EXPECT_NE(gateway.process->out().find("[Kestor] Kestor stopped cleanly."), std::string::npos)
        << gateway.process->out();
}

TEST(CameraRelayProcess, RefusedLoginAndForeignCodecAnswerWithTheirStatus) {
    enterPrivateNetwork();
    if (HasFatalFailure()) return;
    RtspCamera camera;
    ASSERT_GT(camera.port, 0);
    SignedInGateway gateway;
    const json body = {{"cameras", json::array({rtspCamera("wrong-login", camera.url("h264"), "not-it"),
                                                rtspCamera("jpeg", camera.url("jpeg"), "s3cret")})}};
    auto r = gateway.send("PUT", "/api/config/cameras", body.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    struct Case {
        // The first camera is given a password other than the one the camera process knows; the
        // second logs in correctly but serves a mount with another codec.
        const char* camera;
        int status;
        const char* error;
    } cases[] = {{"wrong-login", 502, "camera rejected the sign-in"}, {"jpeg", 501, "codec not supported by relay"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera);
        auto viewer = startViewer(gateway, c.camera, false);
        const json result = viewerResult(*viewer);
        EXPECT_EQ(result["status"], c.status) << result.dump();
        EXPECT_EQ(result["error"], c.error) << result.dump();
        // A refused viewer still exits with 0, so the refusal has to be read from its JSON and not
        // from its exit code.
        EXPECT_EQ(viewer->wait(std::chrono::seconds(60)), 0) << viewer->err();
    }
}

TEST(CameraRelayProcess, OpeningAndClosingSessionsGivesBackTheirDescriptors) {
    enterPrivateNetwork();
    if (HasFatalFailure()) return;
    RtspCamera camera;
    ASSERT_GT(camera.port, 0);
    SignedInGateway gateway;
    const json body = {{"cameras", json::array({rtspCamera("dock-1", camera.url("h264"), "s3cret")})}};
    ASSERT_EQ(gateway.send("PUT", "/api/config/cameras", body.dump()).status, 200);
    const std::string offer = json{{"sdp", kStaticOffer}, {"type", "offer"}}.dump();
    // ASSERT leaves this lambda but not the test, which is why the loops below look at
    // HasFatalFailure themselves.
    const auto cycle = [&](int i) {
        const auto opened = gateway.send("POST", "/api/cameras/dock-1/webrtc/offer", offer);
        ASSERT_EQ(opened.status, 200) << "cycle " << i << ": " << opened.body;
        const std::string id = json::parse(opened.body)["sessionId"].get<std::string>();
        EXPECT_EQ(gateway.send("DELETE", "/api/cameras/dock-1/webrtc/" + id).status, 204) << "cycle " << i;
        // A closed session can still be asked about and answers with the state "closed".
        EXPECT_EQ(json::parse(gateway.send("GET", "/api/cameras/dock-1/webrtc/" + id).body)["state"], "closed");
    };
    // Three warm-up cycles let descriptors that are opened once and then kept count towards the
    // baseline instead of looking like a leak.
    for (int i = 0; i < 3; ++i) cycle(i);
    if (HasFatalFailure()) return;
    const int pid = gateway.process->pid();
    const long fds = descriptorsOf(pid), rss = rssKbOf(pid);
    for (int i = 0; i < 100 && !HasFatalFailure(); ++i) cycle(i);
    // The margin of five tolerates small variation but not a loss per session: from a baseline of
    // 40, up to 45 passes, while one descriptor left by each session would give 140.
    const auto settled = [&] { return descriptorsOf(pid) <= fds + 5; };
    // Descriptors may be released a little after the DELETE is answered. The health requests pass
    // that time, at most 200 of them, and stop as soon as the count has settled.
    for (int i = 0; i < 200 && !settled(); ++i) gateway.send("GET", "/health");
    EXPECT_TRUE(settled()) << descriptorsOf(pid) << " descriptors after 100 sessions, " << fds << " before";
    // Memory is printed for the reader and not asserted; the descriptor count decides the test.
    std::cout << "[ figures ] 100 sessions: descriptors " << fds << " -> " << descriptorsOf(pid) << ", RSS " << rss
              << " -> " << rssKbOf(pid) << " KiB" << std::endl;
}
