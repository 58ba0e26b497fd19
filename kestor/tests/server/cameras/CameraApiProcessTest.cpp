// The camera API on the real gateway, against the HTTP and ONVIF camera
// stand-ins; discovery across two network namespaces.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/Eventually.h"
#include "support/FreePort.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"
#include "video/StandIns.h"

namespace ostrel::test {
namespace {

using nlohmann::json;
// Replies show this in place of a stored password. A camera that has no password shows an empty
// string instead, and in a TURN address just the password part is replaced.
const std::string kMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// With exceptions turned off, a body that is not JSON gives a discarded value. contains() is false
// on it, while indexing it by key still throws, which gtest reports as a failure of that test.
json parsed(const HttpReply& r) { return json::parse(r.body, nullptr, false); }

struct CameraGateway : ::testing::Test {
    HttpCamera cam;
    OnvifCamera onvif;
    SignedInGateway gw;

    // The tests address these cameras by position: 0 dock-1, 1 gate, 2 yard, 3 spare, so a new one
    // belongs at the end. The yard camera points at a port nothing listens on, picked anew on each
    // call, to get a refused connection. The spare one has no url, to be listed as unconfigured.
    json camerasBody() const {
        return json{{"cameras",
                     json::array({
                         {{"id", "dock-1"}, {"kind", "mjpeg"}, {"url", cam.url("/mjpeg")}, {"username", "admin"},
                          {"password", "s3cret"}, {"snapshotUrl", ""}},
                         {{"id", "gate"}, {"kind", "onvif"}, {"url", "rtsp://127.0.0.1:554/s"}, {"ptz", true},
                          {"username", "admin"}, {"password", "s3cret"}, {"onvifUrl", onvif.url("/onvif/ptz")}},
                         {{"id", "yard"}, {"kind", "hls"},
                          {"url", "http://127.0.0.1:" + std::to_string(freeTcpPort()) + "/p.m3u8"}},
                         {{"id", "spare"}, {"kind", "mjpeg"}},
                     })}};
    }
    void SetUp() override {
        ASSERT_NE(cam.port, 0) << cam.process->err();
        ASSERT_NE(onvif.port, 0) << onvif.process->err();
    }
    // Collects the entries with this action through the gateway's own API, in the order the log
    // returns them. It asks for 200 entries at most, so the exact counts below rely on a test
    // staying under that.
    std::vector<json> audit(const std::string& action) const {
        std::vector<json> out;
        const json log = parsed(gw.send("GET", "/api/audit/log?limit=200"));
        for (const auto& e : log["entries"])
            if (e.value("action", "") == action) out.push_back(e);
        return out;
    }
};

// The steps build on each other: a first save, the masked reply saved again, refused bodies, then
// a read. The two accepted saves are what the count of audit rows at the end stands for.
TEST_F(CameraGateway, SettingsKeepPasswordsInTheSecretStoreOnly) {
    json body = camerasBody();
    body["relay"] = {{"iceServers", json::array({"turn:relay:turnpass@127.0.0.1:3478"})}};
    auto r = gw.send("PUT", "/api/config/cameras", body.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("cache-control"), "no-store");
    const json reply = parsed(r);
    EXPECT_EQ(reply["cameras"][0]["password"], kMask);
    // The spare camera was sent without a password, so the view must show it as empty; a mask here
    // would claim a password that does not exist.
    EXPECT_EQ(reply["cameras"][3]["password"], "");
    EXPECT_EQ(reply["restartRequired"], false);
    EXPECT_EQ(reply["relay"]["available"], true);
    EXPECT_EQ(reply["relay"]["name"], "webrtcbin+ffmpeg");
    EXPECT_EQ(reply["relay"]["options"]["iceServers"], json::array({"turn:relay:" + kMask + "@127.0.0.1:3478"}));
    EXPECT_EQ(r.body.find("turnpass"), std::string::npos);
    // The project file must hold a reference in place of the camera password: for dock-1 an object
    // whose secret is camera-dock-1-password, a name containing the camera's id.
    std::string file = slurp(gw.projectFile());
    EXPECT_EQ(file.find("s3cret"), std::string::npos);
    const json doc = json::parse(file);
    EXPECT_EQ(doc["cameras"][0]["password"], json({{"secret", "camera-dock-1-password"}}));

    // The view sent back keeps the passwords; refusals leave the file as it was.
    json view = reply;
    // The reply wraps the relay's options together with its name and availability, while a save
    // takes the options directly. They are lifted out before the view goes back.
    view["relay"] = reply["relay"]["options"];
    ASSERT_EQ(gw.send("PUT", "/api/config/cameras", view.dump()).status, 200);
    EXPECT_EQ(json::parse(slurp(gw.projectFile()))["cameraRelay"]["iceServers"],
              json::array({"turn:relay:turnpass@127.0.0.1:3478"}));
    EXPECT_EQ(slurp(gw.projectFile()).find("s3cret"), std::string::npos);
    EXPECT_EQ(json::parse(slurp(gw.projectFile()))["cameras"], doc["cameras"]);
    // Read again after the second save, so that the comparison after the loop covers the refused
    // bodies alone and catches a change of a single byte.
    file = slurp(gw.projectFile());
    // Each body breaks one rule: a capital letter in the id, credentials inside the url, cameras
    // of the wrong type, and no cameras at all. The error texts are compared whole, so rewording
    // one in the gateway means changing it here.
    const struct {
        json body;
        std::string error;
    } refused[] = {
        {json{{"cameras", json::array({{{"id", "Cam1"}, {"kind", "mjpeg"}}})}},
         "camera id 'Cam1' must be lowercase letters, digits, - or _ (max 48)"},
        {json{{"cameras", json::array({{{"id", "c"}, {"kind", "mjpeg"}, {"url", "http://u:p@cam/"}}})}},
         "camera 'c' url must not contain a username or password; use the credential fields"},
        {json{{"cameras", 5}}, "cameras must be an array"},
        {json{{"relay", json::object()}}, "Body must be an object with a cameras array"},
    };
    for (const auto& c : refused) {
        const auto rr = gw.send("PUT", "/api/config/cameras", c.body.dump());
        EXPECT_EQ(rr.status, 400) << rr.body;
        EXPECT_EQ(parsed(rr)["error"], c.error);
    }
    EXPECT_EQ(slurp(gw.projectFile()), file);
    EXPECT_EQ(audit("CAMERAS_CONFIG_SAVE").size(), 2u);

    const auto got = gw.send("GET", "/api/config/cameras");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(parsed(got)["cameras"][1]["password"], kMask);
    EXPECT_EQ(got.body.find("turnpass"), std::string::npos);
    // The last argument false sends the request without the token: OPTIONS is still answered,
    // while the same path with GET is refused.
    EXPECT_EQ(gw.send("OPTIONS", "/api/config/cameras", "", false).status, 200);
    EXPECT_EQ(gw.send("GET", "/api/config/cameras", "", false).status, 401);
}

TEST_F(CameraGateway, ListingSessionsAndSnapshots) {
    ASSERT_EQ(gw.send("PUT", "/api/config/cameras", camerasBody().dump()).status, 200);
    auto r = gw.send("GET", "/api/cameras");
    ASSERT_EQ(r.status, 200) << r.body;
    const json list = parsed(r)["cameras"];
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["state"], "online");
    EXPECT_EQ(list[1]["state"], "offline");  // played over WebRTC; nothing answers on its address
    EXPECT_EQ(list[2]["state"], "offline");
    EXPECT_EQ(list[2]["reason"], "The camera refused the connection.");
    EXPECT_EQ(list[3]["state"], "unconfigured");
    // The whole listing is searched, reasons included, so an error text that quotes the camera's
    // address or user name fails here too.
    EXPECT_EQ(r.body.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(r.body.find("admin"), std::string::npos);

    r = gw.send("POST", "/api/cameras/dock-1/session");
    ASSERT_EQ(r.status, 200) << r.body;
    // An MJPEG camera is played through the gateway: the session gives a ticket of 32 lowercase
    // hex digits, and the media address ends in that same ticket. The ONVIF camera below gets mode
    // webrtc with an empty ticket and a lifetime of 0, as it is played through the offer route
    // instead.
    const json session = parsed(r);
    EXPECT_TRUE(std::regex_match(session["ticket"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(session["ttlSeconds"], 900);
    EXPECT_EQ(session["mediaUrl"], "/api/cameras/dock-1/media/" + session["ticket"].get<std::string>());
    r = gw.send("POST", "/api/cameras/gate/session");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parsed(r), json({{"mode", "webrtc"}, {"ticket", ""}, {"ttlSeconds", 0}}));
    EXPECT_EQ(gw.send("POST", "/api/cameras/nope/session").status, 404);

    r = gw.send("POST", "/api/cameras/dock-1/snapshot", R"({"alarmId":"A17"})");
    ASSERT_EQ(r.status, 201) << r.body;
    const json shot = parsed(r);
    EXPECT_EQ(shot["alarmId"], "A17");
    const auto image = gw.send("GET", shot["url"]);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.header("content-type"), "image/jpeg");
    // Compared byte for byte, so an image that was cut short or encoded again on the way to disk
    // and back would fail.
    EXPECT_EQ(image.body, cam.frame());
    // Strips the route from the address to leave the bare file name, which is then expected both
    // in the camera_snapshots directory and in the audit target.
    const std::string file = shot["url"].get<std::string>().substr(std::string("/api/camera-snapshots/").size());
    EXPECT_TRUE(std::filesystem::exists(gw.dir / ("camera_snapshots/" + file)));
    // A link put in the image's place is not followed.
    std::filesystem::rename(gw.dir / ("camera_snapshots/" + file), gw.dir / "elsewhere.jpg");
    // The link points at the very image just moved away, still readable and still within the data
    // directory. The 404 can therefore come only from the entry being a link, not from a missing
    // target.
    std::filesystem::create_symlink(gw.dir / "elsewhere.jpg", gw.dir / ("camera_snapshots/" + file));
    EXPECT_EQ(gw.send("GET", shot["url"]).status, 404);
    // Snapshots are not offered for an HLS camera. The refused attempt still leaves an audit row,
    // seen below as "yard failure".
    EXPECT_EQ(gw.send("POST", "/api/cameras/yard/snapshot").status, 501);
    // Target and result are joined into one string, and a set is compared, so neither the order of
    // the rows nor a repeated row matters.
    std::set<std::string> targets;
    for (const auto& e : audit("CAMERA_SNAPSHOT")) targets.insert(e["target"].get<std::string>() + " " + e["result"].get<std::string>());
    EXPECT_EQ(targets, (std::set<std::string>{"dock-1 alarm=A17 file=" + file + " success", "yard failure"}));

    // The shot is still listed although its image has just been replaced by a link. Filtering by
    // another camera's id gives an empty list, not an error.
    EXPECT_EQ(parsed(gw.send("GET", "/api/camera-snapshots?alarmId=A17"))["snapshots"].size(), 1u);
    EXPECT_EQ(parsed(gw.send("GET", "/api/camera-snapshots?cameraId=gate"))["snapshots"].size(), 0u);
    // A name that is not a snapshot image gets 404 on the image route. The next request sends
    // valid JSON that is not an object, which must be refused as well.
    EXPECT_EQ(gw.send("GET", "/api/camera-snapshots/index.json").status, 404);
    EXPECT_EQ(gw.send("POST", "/api/cameras/dock-1/snapshot", "[1]").status, 400);
    EXPECT_EQ(parsed(gw.send("POST", "/api/cameras/gate/webrtc/offer", R"({"sdp": 5})"))["error"],
              "sdp is required (max 64 KB)");
    // An offer the relay cannot answer is the browser's fault, not the camera's.
    const struct {
        std::string sdp, error;
    } offers[] = {{"v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\n", "offer has no video"},
                  {"v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\na=rtpmap:96 VP8/90000\r\n",
                   "browser cannot play H.264"}};
    // The first offer has just an audio section; the second has video but lists VP8 alone. Both
    // must give 400 with their own text.
    for (const auto& o : offers) {
        const auto refused = gw.send("POST", "/api/cameras/gate/webrtc/offer", json{{"sdp", o.sdp}}.dump());
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(parsed(refused)["error"], o.error);
    }
    // Ending a session that does not exist succeeds, and asking for its state says closed instead
    // of 404, so a browser may hang up late or twice without handling an error.
    EXPECT_EQ(gw.send("DELETE", "/api/cameras/gate/webrtc/none").status, 204);
    EXPECT_EQ(parsed(gw.send("GET", "/api/cameras/gate/webrtc/none"))["state"], "closed");
}

// The probes carry the camera's address and credentials in the request. The movement part needs
// the saved cameras: gate has ptz switched on, dock-1 does not.
TEST_F(CameraGateway, OnvifProbeAndPtz) {
    ASSERT_EQ(gw.send("PUT", "/api/config/cameras", camerasBody().dump()).status, 200);
    auto r = gw.send("POST", "/api/config/cameras/probe",
                     json{{"xaddr", onvif.url("/onvif/device_service")}, {"username", "admin"}, {"password", "s3cret"}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parsed(r)["profiles"].size(), 3u);
    EXPECT_EQ(parsed(r)["recommended"], 0);

    // The status tells whose problem it is: 422 for credentials the camera refused, 502 for a
    // camera that gave no usable answer, 400 for an address that is not a string or not http. The
    // oversized answer from /hostile/big is reported like an unreachable camera.
    const struct {
        json body;
        int status;
        std::string kind, error;
    } failures[] = {
        {json{{"xaddr", onvif.url("/onvif/device_service")}, {"username", "admin"}, {"password", "wrong"}}, 422,
         "unauthorized", "The camera did not accept that user name and password."},
        {json{{"xaddr", "http://127.0.0.1:" + std::to_string(freeTcpPort()) + "/onvif"}}, 502, "unreachable",
         "Could not reach the camera. Check that it is powered on and on this network."},
        {json{{"xaddr", 5}}, 400, "unreachable", "That is not a camera address."},
        {json{{"xaddr", "rtsp://127.0.0.1/onvif"}}, 400, "unreachable", "That is not a camera address."},
        {json{{"xaddr", onvif.url("/hostile/big")}}, 502, "unreachable",
         "Could not reach the camera. Check that it is powered on and on this network."},
    };
    for (const auto& f : failures) {
        const auto fr = gw.send("POST", "/api/config/cameras/probe", f.body.dump());
        EXPECT_EQ(fr.status, f.status) << fr.body;
        EXPECT_EQ(parsed(fr)["kind"], f.kind);
        EXPECT_EQ(parsed(fr)["error"], f.error);
    }
    EXPECT_EQ(gw.send("POST", "/api/config/cameras/probe", json{{"username", std::string(129, 'u')}}.dump()).status, 400);

    r = gw.send("POST", "/api/cameras/gate/ptz", R"({"action":"move","pan":2})");
    ASSERT_EQ(r.status, 200) << r.body;
    std::string move;
    for (const auto& req : onvif.requests())
        if (req.value("ptz", "") == "ContinuousMove") move = req["body"];
    EXPECT_NE(move.find(R"(<tt:PanTilt x="1.000")"), std::string::npos) << move;
    EXPECT_EQ(parsed(gw.send("POST", "/api/cameras/gate/ptz", R"({"action":123})"))["error"],
              "action must be move, stop or preset");
    EXPECT_EQ(gw.send("POST", "/api/cameras/dock-1/ptz", R"({"action":"stop"})").status, 501);
    const auto presets = parsed(gw.send("GET", "/api/cameras/gate/ptz/presets"));
    EXPECT_EQ(presets["presets"][0], json({{"token", "1"}, {"name", "Gate"}}));
    std::set<std::string> ptzTargets;
    for (const auto& e : audit("CAMERA_PTZ")) ptzTargets.insert(e["target"].get<std::string>());
    // The stop for dock-1 is recorded although it was answered with 501. The malformed action 123
    // adds no target of its own.
    EXPECT_EQ(ptzTargets, (std::set<std::string>{"gate:move", "dock-1:stop"}));
    // One successful probe and the five in the failures table make 6. The request with the
    // 129-character user name was refused as well but leaves no row.
    EXPECT_EQ(audit("CAMERA_PROBE").size(), 6u);
    EXPECT_EQ(gw.send("GET", "/health", "", false).status, 200);
}

// Four probes are parked at a path that answers slowly, and a fifth is sent while they wait.
TEST_F(CameraGateway, ProbesAreAdmittedFourAtATimeAndOptionsNeedNoToken) {
    // Separate curl processes are used because gw.send returns only once its reply is there, so it
    // could not keep four requests open at once.
    std::vector<std::unique_ptr<Process>> slow;
    for (int i = 0; i < 4; ++i)
        slow.push_back(std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/curl", "-s", "--max-time", "30", "-X", "POST", "-H", "Authorization: Bearer " + gw.token, "-H",
            "Content-Type: application/json", "-d", json{{"xaddr", onvif.url("/slow")}}.dump(),
            gw.url("/api/config/cameras/probe")}));
    const auto waiting = [&] {
        int n = 0;
        for (const auto& r : onvif.requests()) n += r.value("path", "") == "/slow" ? 1 : 0;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(waiting(), 4);
    const auto fifth = gw.send("POST", "/api/config/cameras/probe", json{{"xaddr", onvif.url("/slow")}}.dump());
    EXPECT_EQ(fifth.status, 503);
    EXPECT_EQ(parsed(fifth)["error"], "Too many cameras are being set up. Try again in a moment.");
    // curl exits with 0 once it has a reply of any HTTP status, so this shows that the four
    // admitted probes were answered within their 30 seconds.
    for (auto& p : slow) EXPECT_EQ(p->wait(), 0);

    // There is no camera named x, yet each route must give 200 with an empty body: OPTIONS is
    // answered before the camera is looked up and without a token.
    for (const std::string path : {"/api/cameras", "/api/cameras/x/session", "/api/cameras/x/webrtc/offer",
                                   "/api/cameras/x/webrtc/s", "/api/cameras/x/ptz", "/api/cameras/x/ptz/presets",
                                   "/api/cameras/x/snapshot", "/api/camera-snapshots", "/api/camera-snapshots/a.jpg",
                                   "/api/config/cameras", "/api/config/cameras/discover", "/api/config/cameras/probe"}) {
        const auto r = gw.send("OPTIONS", path, "", false);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, "") << path;
    }
}

// A camera that keeps its callers waiting: one user's calls to it take two places of the
// camera workers, the rest are refused at once, and the other work of the gateway goes on.
TEST_F(CameraGateway, CallsToACameraThatDoesNotAnswerHoldNoSharedWorker) {
    json body = camerasBody();
    // The ONVIF address leads to the slow path, so asking for this camera's presets keeps a call
    // waiting there.
    body["cameras"].push_back({{"id", "stuck"}, {"kind", "onvif"}, {"url", "rtsp://127.0.0.1:554/s"}, {"ptz", true},
                               {"onvifUrl", onvif.url("/slow")}});
    ASSERT_EQ(gw.send("PUT", "/api/config/cameras", body.dump()).status, 200);
    // The -w option adds the status on a line of its own after the body, which is why a refused
    // call's output ends in a line break and 503.
    std::vector<std::unique_ptr<Process>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/curl", "-s", "--max-time", "30", "-w", "\n%{http_code}", "-H", "Authorization: Bearer " + gw.token,
            gw.url("/api/cameras/stuck/ptz/presets")}));
    const auto atCamera = [&] {
        int n = 0;
        for (const auto& r : onvif.requests()) n += r.value("path", "") == "/slow" ? 1 : 0;
        return n;
    };
    const auto answered = [&] {
        int n = 0;
        for (auto& p : calls) n += p->poll().has_value() ? 1 : 0;
        return n;
    };
    // Waits until all four calls are accounted for, either at the camera or finished. The split is
    // asserted afterwards: 2 held and 2 refused, so a wrong split shows its numbers.
    ostrel::test::eventually([&] { return atCamera() + answered() >= 4; });
    ASSERT_EQ(atCamera(), 2);
    ASSERT_EQ(answered(), 2);
    for (auto& p : calls)
        if (p->poll().has_value()) {
            const std::string out = p->out();
            EXPECT_NE(out.find("The gateway is busy; try again shortly"), std::string::npos) << out;
            EXPECT_TRUE(out.ends_with("\n503")) << out;
        }

    // Work of the shared blocking workers is answered while the camera still holds both calls.
    EXPECT_EQ(gw.send("GET", "/api/cameras").status, 200);
    EXPECT_EQ(gw.send("GET", "/api/camera-snapshots").status, 200);
    // Still 2 finished calls means the camera held the other two throughout, so both listings
    // above were answered in the meantime. A higher count would mean they had come back only after
    // the camera let go.
    EXPECT_EQ(answered(), 2) << "the listing waited for the camera";
    for (auto& p : calls) EXPECT_EQ(p->wait(), 0);
}

// Two network namespaces joined by a veth pair; discovery skips loopback.
struct Namespaces {
    // An empty skipReason means that both namespaces are ready for use.
    std::string a, b, veth, skipReason;
    Namespaces() {
        // Taking the process id keeps parallel runs apart, and the remainder limits it to five
        // digits: an interface name such as ocv12345a has 9 characters, within the 15 that Linux
        // allows.
        const std::string tag = std::to_string(::getpid() % 100000);
        a = "ocam" + tag + "a";
        b = "ocam" + tag + "b";
        const std::string va = "ocv" + tag + "a", vb = "ocv" + tag + "b";
        veth = va;
        const std::string script =
            "set -e; ip netns add " + a + "; ip netns add " + b + "; ip link add " + va + " type veth peer name " + vb +
            "; ip link set " + va + " netns " + a + "; ip link set " + vb + " netns " + b + "; " + enter(a) +
            " ip addr add 10.231.7.1/24 dev " + va + "; " + enter(b) + " ip addr add 10.231.7.2/24 dev " + vb + "; " +
            enter(a) + " ip link set " + va + " up; " + enter(b) + " ip link set " + vb + " up; " + enter(a) +
            " ip link set lo up; " + enter(b) + " ip link set lo up";
        // A failure is kept as a reason to skip, not thrown. The constructor thus completes and
        // the destructor still runs, removing whatever the script had made before it stopped.
        const auto r = runProcess({"/bin/sh", "-c", script});
        if (r.exitCode != 0) skipReason = "network namespaces cannot be made here: " + r.err;
    }
    // The commands are joined by semicolons without set -e, so each runs even if the one before
    // found nothing. Deleting the link matters when the script stopped before moving it; once
    // moved, the pair goes away with its namespaces.
    ~Namespaces() {
        runProcess({"/bin/sh", "-c",
                    "ip link del " + veth + " 2>/dev/null; ip netns del " + a + " 2>/dev/null; ip netns del " + b +
                        " 2>/dev/null"});
    }
    // Only the network namespace is entered: "ip netns exec" also remounts, which a container may refuse.
    static std::string enter(const std::string& ns) { return "nsenter --net=/run/netns/" + ns; }
    // The same prefix as separate arguments, for processes started without a shell.
    std::vector<std::string> in(const std::string& ns) const { return {"/usr/bin/nsenter", "--net=/run/netns/" + ns}; }
};

// A gateway started by hand inside a network namespace (`runIn`), signed in as the administrator.
struct ManualGateway {
    TempDir dir;
    int port = freeTcpPort();
    std::vector<std::string> runIn;
    std::unique_ptr<Process> process;
    // bearer is the complete header line, ready for curl's -H. It stays empty if any step of
    // starting or signing in fails, and that is what the test checks.
    std::string base, bearer;

    explicit ManualGateway(std::vector<std::string> prefix) : runIn(std::move(prefix)) {
        const std::string project = dir / "ostrel_project.json";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the gateway is started on it.
        std::ofstream(project) << json{{"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}}}}.dump();
        auto args = runIn;
        args.insert(args.end(), {kestorBinary(), "--data-dir", dir.path(), "--config", project});
        process = std::make_unique<Process>(args, std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""},
                                                                                    {"OSTREL_PROJECT", ""},
                                                                                    {"OSTREL_WEB_DIST", ""},
                                                                                    {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
        if (!process->waitForOutput("gate OPEN")) return;
        base = "http://127.0.0.1:" + std::to_string(port);
        std::ifstream in(dir / "ostrel_first_boot.txt");
        std::string line, firstBoot;
        // The token is on a line of four spaces and 64 characters, 68 in all; dropping the first
        // four leaves the token.
        while (std::getline(in, line))
            if (line.size() == 68 && line.starts_with("    ")) firstBoot = line.substr(4);
        const std::string admin = json{{"username", "admin"}, {"password", "correct horse"}}.dump();
        // The account must exist before the sign-in that follows. This reply is not looked at: if
        // the step fails, the sign-in yields no token and bearer stays empty.
        curl({"-X", "POST", "-H", "X-Ostrel-Commissioning-Token: " + firstBoot, "-d", admin}, "/api/commissioning/admin");
        const json login = json::parse(curl({"-X", "POST", "-d", admin}, "/api/auth/login"), nullptr, false);
        if (login.contains("token")) bearer = "Authorization: Bearer " + login["token"].get<std::string>();
    }
    std::string curl(const std::vector<std::string>& extra, const std::string& path) const {
        auto a = runIn;
        a.insert(a.end(), {"/usr/bin/curl", "-s", "--max-time", "20", "-H", "Content-Type: application/json"});
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(base + path);
        return runProcess(a).out;
    }
};

TEST(CameraDiscovery, FindsTheResponderAcrossNamespacesAndSurvivesHostileAnswers) {
    Namespaces ns;
    if (!ns.skipReason.empty()) GTEST_SKIP() << ns.skipReason;
    OnvifCamera responder({"--bind", "10.231.7.2", "--discovery", "--hostile"}, ns.in(ns.b));
    ASSERT_NE(responder.port, 0) << responder.process->err();

    ManualGateway gateway(ns.in(ns.a));
    ASSERT_FALSE(gateway.bearer.empty()) << gateway.process->err();
    const auto curl = [&](std::vector<std::string> extra, const std::string& path) { return gateway.curl(extra, path); };
    const std::string base = gateway.base;
    const std::string& bearer = gateway.bearer;

    const json found = json::parse(curl({"-X", "POST", "-H", bearer}, "/api/config/cameras/discover"), nullptr, false);
    ASSERT_TRUE(found.contains("cameras")) << found.dump() << gateway.process->err();
    // The responder also sends hostile answers, so exactly one entry shows that they neither add
    // cameras nor push out the real one.
    ASSERT_EQ(found["cameras"].size(), 1u) << found.dump();
    const json& c = found["cameras"][0];

    // Two searches at a time: a third, sent while both listen, is turned away.
    const auto probesSeen = [&] {
        int n = 0;
        for (const auto& r : responder.requests()) n += r.contains("probe_from") ? 1 : 0;
        return n;
    };
    // The search above has already left probes at the responder, so the two new searches are
    // counted from here.
    const int before = probesSeen();
    auto searchArgs = ns.in(ns.a);
    // Built by hand because gateway.curl returns only when the reply is in, while both searches
    // have to run at the same time.
    searchArgs.insert(searchArgs.end(), {"/usr/bin/curl", "-s", "--max-time", "20", "-X", "POST", "-H", bearer,
                                         base + "/api/config/cameras/discover"});
    Process first(searchArgs), second(searchArgs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Both probes having arrived shows that both searches are under way. A third request sent
    // earlier might be admitted in place of one of them.
    while (probesSeen() < before + 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(probesSeen(), before + 2);
    const json third = json::parse(curl({"-X", "POST", "-H", bearer}, "/api/config/cameras/discover"), nullptr, false);
    EXPECT_EQ(third.value("error", ""), "A search is already running. Try again in a moment.");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(c["address"], "10.231.7.2");
    EXPECT_EQ(c["xaddr"], "http://10.231.7.2:" + std::to_string(responder.port) + "/onvif/device_service");
    EXPECT_EQ(c["name"], "Front Door");
    EXPECT_EQ(c["endpoint"], "urn:uuid:5f1c0d2e-0000-4000-8000-00000000c0de");
    // No exit status yet means the gateway is still running after the hostile answers and the
    // overlapping searches.
    EXPECT_FALSE(gateway.process->poll().has_value());
}

}  // namespace
}  // namespace ostrel::test
