// The camera registry: states, media tickets, WebRTC bookkeeping and snapshots.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "support/FreePort.h"
#include "security/SecretStore.h"
#include "video/CameraService.h"
#include "video/SnapshotIndex.h"
#include "video/StandIns.h"

namespace ostrel::video {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A listening loopback socket: an address that answers.
struct Listener {
    // The socket listens but nothing calls accept. The kernel completes connections into the
    // backlog by itself, which is enough for a test that merely connects.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    Listener() {
        // The port stays zero, so the kernel picks a free one on bind, and getsockname reads back
        // which it was. Binding to a fixed port could collide with another process.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// Gives each test a service with a clock it moves by hand and a counter of address tests. Both are
// declared before the service, whose callbacks reach them through this, so they exist before it
// and outlive it.
struct ServiceFixture : ::testing::Test {
    // Nanoseconds: adding 20'000'000'000 moves the service's time on by 20 seconds.
    std::atomic<std::int64_t> now{1'000'000'000'000};
    std::atomic<int> tests{0};
    CameraService service{[this] {
        CameraService::Collaborators c;
        c.clock = [this] { return now.load(); };
        c.addressTester = [this](const std::string& host, int port) {
            // Atomic, because address tests can run on threads of their own. The real test still
            // runs after the count, so the states come from real connections.
            ++tests;
            return testCameraAddress(host, port);
        };
        return c;
    }()};

    static CameraConfig camera(const std::string& id, CameraKind kind, const std::string& url) {
        CameraConfig c;
        c.id = id;
        c.name = id;
        c.kind = kind;
        c.url = url;
        return c;
    }
};

// Without a port the scheme supplies it: 554 for rtsp, 322 for rtsps, 80 for http. The scheme is
// matched in any case, and a user and password before the host are dropped. Ports 0 and 70000 are
// refused.
TEST(CameraAddress, HostAndPortOfCameraUrls) {
    const struct {
        std::string url, host;
        int port;
        bool ok;
    } cases[] = {
        {"rtsp://[fe80::1]:8554/x", "fe80::1", 8554, true}, {"rtsp://cam/x", "cam", 554, true},
        {"RTSPS://cam/x", "cam", 322, true},                {"http://cam", "cam", 80, true},
        {"https://u:p@cam:8443/x", "cam", 8443, true},      {"cam/x", "", 0, false},
        {"http://:80/", "", 0, false},                      {"http://cam:0/", "cam", 0, false},
        {"http://cam:70000/", "cam", 0, false},             {"rtsp://[fe80::1/x", "", 0, false},
    };
    for (const auto& c : cases) {
        const auto hp = hostAndPort(c.url);
        EXPECT_EQ(hp.ok, c.ok) << c.url;
        // Host and port are compared for accepted URLs alone; a refused row is judged by ok and
        // nothing else.
        if (c.ok) {
            EXPECT_EQ(hp.host, c.host) << c.url;
            EXPECT_EQ(hp.port, c.port) << c.url;
        }
    }
    EXPECT_EQ(testCameraAddress("127.0.0.1", test::freeTcpPort()), "The camera refused the connection.");
    // Sixteen is a number of bytes, and each byte gives two hex digits.
    EXPECT_EQ(randomHex(16).size(), 32u);
}

TEST_F(ServiceFixture, ListingShowsEachStateWithoutAddressesAndTestsOncePer20Seconds) {
    Listener open;
    const int closed = test::freeTcpPort();
    // One camera per outcome: an address that answers, one that refuses, none at all, an RTSP
    // stream while no relay is set, and a file whose port 1 is not contacted.
    service.replaceCameras({
        camera("live", CameraKind::Mjpeg, "http://127.0.0.1:" + std::to_string(open.port) + "/v"),
        camera("dark", CameraKind::Hls, "http://admin@127.0.0.1:" + std::to_string(closed) + "/p.m3u8"),
        camera("blank", CameraKind::Mjpeg, ""),
        camera("rtsp", CameraKind::Rtsp, "rtsp://127.0.0.1:" + std::to_string(open.port) + "/s"),
        camera("clip", CameraKind::File, "http://127.0.0.1:1/clip.mp4"),
    });
    const json list = service.publicList();
    ASSERT_EQ(list["cameras"].size(), 5u);
    const auto& c = list["cameras"];
    EXPECT_EQ(c[0]["state"], "online");
    EXPECT_EQ(c[1]["state"], "offline");
    EXPECT_EQ(c[1]["reason"], "The camera refused the connection.");
    EXPECT_EQ(c[2]["state"], "unconfigured");
    EXPECT_FALSE(c[2].contains("reason"));
    // Its address does answer; the state comes from the missing relay, not from the network.
    EXPECT_EQ(c[3]["state"], "relay-unavailable");
    EXPECT_EQ(c[4]["state"], "online");
    // The listing must not show where a camera is or who logs in to it, and this covers the reason
    // texts as well as the fields.
    EXPECT_EQ(list.dump().find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(list.dump().find("admin"), std::string::npos);

    const int afterFirst = tests.load();
    EXPECT_EQ(afterFirst, 3);  // a file camera and one without address are never tested
    (void)service.publicList();
    // The clock has not moved, so the second listing reuses the first one's results.
    EXPECT_EQ(tests.load(), afterFirst);
    // Exactly 20 seconds later the results count as old, and the same three addresses are tested
    // again.
    now += 20'000'000'000;
    (void)service.publicList();
    EXPECT_EQ(tests.load(), afterFirst + 3);

    // A failed contact keeps a camera offline until a success is recorded.
    service.recordContact("live", false);
    // The address test still counts as passed here, but the recorded failure outweighs it.
    const json after = service.publicList();
    EXPECT_EQ(after["cameras"][0]["reason"], "The camera stopped answering when the gateway last tried to stream it.");
    service.recordContact("live", true);
    EXPECT_EQ(service.publicList()["cameras"][0]["state"], "online");
    service.replaceCameras({});
    // With no cameras the list is an empty array, not null or a missing key.
    EXPECT_EQ(service.publicList(), json({{"cameras", json::array()}}));
}

// Threads of this process now, from the kernel's count.
int processThreads() {
    std::ifstream in("/proc/self/status");
    // The label takes eight characters; stoi skips the blank that follows it. Without such a line
    // the result is -1.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}

// This test builds a service of its own because its address tester must note how many threads are
// running at the moment it is called.
TEST_F(ServiceFixture, ListingStartsThreadsOnlyForAddressesDueForATest) {
    Listener open;
    std::atomic<int> during{0};
    CameraService counted{[&] {
        CameraService::Collaborators c;
        c.clock = [this] { return now.load(); };
        c.addressTester = [&](const std::string& host, int port) {
            // Each call overwrites the last value, so the number says something exact only when a
            // single address is tested.
            during = processThreads();
            return testCameraAddress(host, port);
        };
        return c;
    }()};
    std::vector<CameraConfig> list;
    // The first listing tests all twelve. The clock then stands still, so those results stay fresh
    // for the rest of the test.
    for (int i = 0; i < 12; ++i)
        list.push_back(camera("c" + std::to_string(i), CameraKind::Mjpeg,
                              "http://127.0.0.1:" + std::to_string(open.port) + "/v" + std::to_string(i)));
    counted.replaceCameras(list);
    (void)counted.publicList();
    // One camera's address changes: its test is the only one, on one thread beside this one.
    list[7].url += "-moved";
    // Replacing the cameras must keep the results of the eleven whose address is the same;
    // otherwise more than one test would run below.
    counted.replaceCameras(list);
    const int before = processThreads();
    during = 0;
    (void)counted.publicList();
    // One more than before means that the test ran on a new thread beside the listing one. A test
    // made on the listing thread itself would give the same count as before.
    EXPECT_EQ(during.load(), before + 1);
    // Nothing due: no thread, no test.
    during = 0;
    (void)counted.publicList();
    // The running process has at least one thread, so a value still at zero shows that the tester
    // was not called.
    EXPECT_EQ(during.load(), 0);
}

TEST_F(ServiceFixture, MediaTicketsLiveFifteenMinutesAndAreBounded) {
    service.replaceCameras({camera("hls", CameraKind::Hls, "http://cam/p.m3u8"), camera("other", CameraKind::Hls, "http://cam/q"),
                            camera("rtsp", CameraKind::Rtsp, "rtsp://cam/s"), camera("blank", CameraKind::Hls, "")});
    // The same user may hold several tickets for one camera, and each opening gives a new one.
    auto a = service.openMedia("hls", "op");
    auto b = service.openMedia("hls", "op");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->ticket, b->ticket);
    EXPECT_EQ(a->ticket.size(), 32u);
    EXPECT_EQ(a->ttlSeconds, 900);
    EXPECT_EQ(a->mediaUrl, "/api/cameras/hls/media/" + a->ticket);
    // A ticket is tied to the camera it was opened for and does not open another.
    EXPECT_FALSE(service.checkMediaTicket("other", a->ticket));
    EXPECT_TRUE(service.checkMediaTicket("hls", a->ticket));
    EXPECT_EQ(service.mediaTicketHolder("hls", a->ticket), "op");
    // No relay is set in this test, so an RTSP camera cannot be played and the answer is 501.
    EXPECT_EQ(service.openMedia("rtsp", "op").error().message, "relay not installed");
    EXPECT_EQ(httpStatusFor(service.openMedia("rtsp", "op").error()), 501);
    EXPECT_EQ(service.openMedia("blank", "op").error().message, "camera has no stream URL");
    EXPECT_EQ(httpStatusFor(service.openMedia("nope", "op").error()), 404);

    // One user holds at most a quarter of the tickets; the others still get theirs.
    for (int i = 2; i < 128; ++i) ASSERT_TRUE(service.openMedia("other", "op"));
    const auto mine = service.openMedia("other", "op");
    ASSERT_FALSE(mine);
    EXPECT_EQ(mine.error().message, "too many open camera sessions for this user");
    EXPECT_EQ(httpStatusFor(mine.error()), 502);
    // Another 384 tickets go to four users, 96 for each, so none of them meets the limit of 128
    // while the total reaches 512.
    for (int i = 128; i < 512; ++i) ASSERT_TRUE(service.openMedia("other", "viewer-" + std::to_string(i % 4)));
    // This user holds no ticket yet, so the refusal can come from the total alone, and its message
    // differs from the one about a user's share.
    const auto full = service.openMedia("other", "someone-else");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "too many open camera sessions");
    EXPECT_EQ(httpStatusFor(full.error()), 502);
    // Moves time on by exactly 900 seconds: a ticket is already invalid at the moment its lifetime
    // is reached. The expired ones also give their places back, so the user from before can open
    // again.
    now += 900'000'000'000;
    EXPECT_FALSE(service.checkMediaTicket("hls", b->ticket));
    EXPECT_TRUE(service.openMedia("other", "op"));
}

// A relay that answers every offer with a fixed outcome.
class ScriptedRelay : public ICameraRelay {
public:
    // While this is empty, offers succeed; any text here makes the next ones fail with it.
    std::string error;
    // Session ids in the order closeSession received them, which lets a test see which closings
    // the service passed on.
    std::vector<std::string> closed;
    std::set<std::string> endedByItself;
    int opened = 0;
    RelayDescription describe() const override { return {true, "scripted", ""}; }
    std::expected<RelaySession, std::string> openSession(const CameraConfig&, const CameraCredentials&,
                                                         const std::string& offer) override {
        if (!error.empty()) return std::unexpected(error);
        // The id joins a running number and the length of the offer, so ids are unique within a
        // relay: a first offer of "v=0" gives "s1-3".
        return RelaySession{"s" + std::to_string(++opened) + "-" + std::to_string(offer.size()), "answer"};
    }
    void closeSession(const std::string& id) override { closed.push_back(id); }
    std::string sessionState(const std::string& id) const override {
        // An id given to closeSession still reads as "live" here. When the service answers
        // "closed" for such a session, the answer comes from its own records.
        return endedByItself.contains(id) ? "closed" : "live";
    }
    std::expected<std::string, std::string> snapshot() const override { return std::unexpected(std::string("no")); }
};

TEST_F(ServiceFixture, WebrtcRefusalsMapToStatusesAndOnlyCameraFailuresCount) {
    auto relay = std::make_shared<ScriptedRelay>();
    service.setRelay(relay);
    Listener open;
    service.replaceCameras({camera("rtsp", CameraKind::Rtsp, "rtsp://127.0.0.1:" + std::to_string(open.port) + "/s"),
                            camera("mj", CameraKind::Mjpeg, "")});
    EXPECT_EQ(service.openWebrtc("mj", "v=0", "op").error().message, "this camera is not played over WebRTC");
    EXPECT_EQ(service.openWebrtc("rtsp", "", "op").error().message, "sdp is required (max 64 KB)");
    // The limit includes 65536 bytes: one byte more is refused here, and exactly that size is
    // accepted on the next line.
    EXPECT_EQ(service.openWebrtc("rtsp", std::string(65537, 'v'), "op").error().message, "sdp is required (max 64 KB)");
    auto opened = service.openWebrtc("rtsp", std::string(65536, 'v'), "op");
    ASSERT_TRUE(opened);
    EXPECT_EQ(service.webrtcState(opened->sessionId, "op"), "live");
    service.closeWebrtc(opened->sessionId, "op");
    service.closeWebrtc("unknown", "op");
    // One entry, though closeWebrtc was called twice: an id the service does not know is ignored
    // and does not reach the relay.
    EXPECT_EQ(relay->closed, std::vector<std::string>{opened->sessionId});
    EXPECT_EQ(service.webrtcState(opened->sessionId, "op"), "closed");

    // A session the relay ended by itself leaves the book at the next opening.
    auto swept = service.openWebrtc("rtsp", "v=0", "op");
    ASSERT_TRUE(swept);
    relay->endedByItself.insert(swept->sessionId);
    // This opening first drops the session marked as ended. Closing that one afterwards is
    // therefore not passed on, and the relay sees just the first and the last id.
    auto next = service.openWebrtc("rtsp", "v=0", "op");
    ASSERT_TRUE(next);
    service.closeWebrtc(swept->sessionId, "op");
    service.closeWebrtc(next->sessionId, "op");
    EXPECT_EQ(relay->closed, (std::vector<std::string>{opened->sessionId, next->sessionId}));

    const struct {
        std::string error;
        int status;
        bool recordsFailure;
    } cases[] = {{"relay is at its limit", 503, false},
                 {"codec not supported by relay", 501, false},
                 {"offer has no video", 400, false},
                 {"browser cannot play H.264", 400, false},
                 {"camera offline", 502, true}};
    const auto cam = *service.find("rtsp");
    for (const auto& c : cases) {
        // Each row starts from a good contact, so a failure found below is its own.
        service.recordContact("rtsp", true);
        relay->error = c.error;
        const auto r = service.openWebrtc("rtsp", "v=0", "op");
        EXPECT_EQ(httpStatusFor(r.error()), c.status) << c.error;
        EXPECT_EQ(service.offlineReason(cam) ==
                      "The camera stopped answering when the gateway last tried to stream it.",
                  c.recordsFailure)
            << c.error;
    }
}

TEST_F(ServiceFixture, OneUserHoldsOnlyItsShareOfWebrtcSessions) {
    auto relay = std::make_shared<ScriptedRelay>();
    service.setRelay(relay);
    Listener open;
    service.replaceCameras({camera("rtsp", CameraKind::Rtsp, "rtsp://127.0.0.1:" + std::to_string(open.port) + "/s")});
    // Two sessions per user are allowed from here on.
    service.setWebrtcUserShare(2);
    auto first = service.openWebrtc("rtsp", "v=0", "op");
    auto second = service.openWebrtc("rtsp", "v=0", "op");
    ASSERT_TRUE(first && second);
    const auto refused = service.openWebrtc("rtsp", "v=0", "op");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "relay is at its limit for this user");
    EXPECT_EQ(httpStatusFor(refused.error()), 503);
    // The refused offer was not handed to the relay, whose count stays at two.
    EXPECT_EQ(relay->opened, 2);
    EXPECT_TRUE(service.openWebrtc("rtsp", "v=0", "other"));
    // A closed session, and one the relay ended by itself, give their place back.
    service.closeWebrtc(first->sessionId, "op");
    auto third = service.openWebrtc("rtsp", "v=0", "op");
    ASSERT_TRUE(third);
    // The user now holds the second and third sessions. With the second ended, the next opening
    // frees its place and takes it, and the one after that is refused again.
    relay->endedByItself.insert(second->sessionId);
    EXPECT_TRUE(service.openWebrtc("rtsp", "v=0", "op"));
    EXPECT_FALSE(service.openWebrtc("rtsp", "v=0", "op"));
}

// Another user who learnt a session id can neither end that session nor watch its state.
TEST_F(ServiceFixture, OnlyItsOwnerClosesOrAsksAfterAWebrtcSession) {
    auto relay = std::make_shared<ScriptedRelay>();
    service.setRelay(relay);
    Listener open;
    service.replaceCameras({camera("rtsp", CameraKind::Rtsp, "rtsp://127.0.0.1:" + std::to_string(open.port) + "/s")});
    const auto opened = service.openWebrtc("rtsp", "v=0", "op");
    ASSERT_TRUE(opened);
    // Another user gets the answer a closed session gives, so it does not show that the session is
    // running.
    EXPECT_EQ(service.webrtcState(opened->sessionId, "other"), "closed");
    service.closeWebrtc(opened->sessionId, "other");
    EXPECT_TRUE(relay->closed.empty());
    EXPECT_EQ(service.webrtcState(opened->sessionId, "op"), "live");
    service.closeWebrtc(opened->sessionId, "op");
    EXPECT_EQ(relay->closed, std::vector<std::string>{opened->sessionId});
}

TEST_F(ServiceFixture, ProbeAddressesAreCheckedBeforeAnyRequest) {
    // Refused in turn for an upper-case scheme, a user before the host, an empty host, and length:
    // 11 characters and 502 more make 513.
    for (const std::string& address : std::vector<std::string>{"HTTP://cam/onvif/device_service", "http://user@cam/",
                                                               "http:///x", "http://cam/" + std::string(502, 'a')}) {
        const auto r = service.probeOnvif(address, {});
        ASSERT_FALSE(r) << address;
        EXPECT_EQ(r.error().message, "That is not a camera address.");
    }
    service.replaceCameras({camera("fixed", CameraKind::Onvif, "rtsp://cam/s")});
    // The flag on the camera decides first: an ONVIF camera without it is refused before its
    // service address matters.
    EXPECT_EQ(service.ptz("fixed", PtzCommand{.action = PtzAction::Stop}).error().message, "camera does not support PTZ");
    auto ptzCamera = camera("ptz", CameraKind::Onvif, "rtsp://cam/s");
    ptzCamera.ptz = true;
    service.replaceCameras({ptzCamera});
    EXPECT_EQ(service.ptzPresets("ptz").error().message, "camera has no ONVIF service URL");
    EXPECT_EQ(httpStatusFor(service.ptzPresets("ptz").error()), 409);
}

// Adds a running HTTP camera and a temporary folder. The snapshot directory is not handed to the
// service here, so each test can act before it is set.
struct SnapshotFixture : ServiceFixture {
    test::HttpCamera cam;
    test::TempDir dir;
    fs::path folder = fs::path(dir.path()) / "camera_snapshots";

    void SetUp() override {
        ASSERT_NE(cam.port, 0) << cam.process->err();
        auto still = camera("still", CameraKind::Rtsp, "");
        // This camera has no stream address, which shows that a still address is enough for a
        // snapshot.
        still.snapshotUrl = cam.url("/still.jpg");
        still.username = "admin";
        // The field holds the name of a secret, not the password. The service has to look it up in
        // the store, or the camera answers 401.
        still.password = "camera-still-password";
        store = std::make_unique<security::SecretsManager>(dir / "secrets.json");
        store->put("camera-still-password", "s3cret");
        // The service receives a bare pointer, so the fixture keeps the store as a member and it
        // stays alive throughout the test.
        service.setSecretStore(store.get());
        // Without a still address the picture has to come out of the MJPEG stream as a single
        // frame.
        auto mj = camera("mj", CameraKind::Mjpeg, cam.url("/mjpeg"));
        mj.username = "admin";
        mj.password = "camera-still-password";
        auto html = camera("html", CameraKind::Mjpeg, "");
        html.snapshotUrl = cam.url("/page.html");
        auto gone = camera("gone", CameraKind::Mjpeg, "");
        gone.snapshotUrl = cam.url("/404");
        // Its still address names another host than its stream: the login stays home.
        auto elsewhere = camera("elsewhere", CameraKind::Rtsp, "rtsp://127.0.0.1:554/s");
        // The same server, but called by another name than in the stream's address. The service
        // compares the names, sends no login, and the camera answers 401.
        elsewhere.snapshotUrl = cam.url("/still.jpg", "localhost");
        elsewhere.username = "admin";
        elsewhere.password = "camera-still-password";
        // Differs from the camera before it just in the host name of its still address. The ports
        // of stream and still are different, and the login is sent all the same.
        auto sameHost = elsewhere;
        sameHost.id = "same-host";
        sameHost.snapshotUrl = cam.url("/still.jpg");
        service.replaceCameras({still, mj, html, gone, elsewhere, sameHost,
                                camera("rtsp", CameraKind::Rtsp, "rtsp://cam/s"), camera("none", CameraKind::Rtsp, "")});
    }
    std::unique_ptr<security::SecretsManager> store;
};

TEST_F(SnapshotFixture, SnapshotsAreStoredIndexedAndListedNewestFirst) {
    EXPECT_EQ(service.takeSnapshot("still", "op", "", "").error().message, "snapshot storage is not configured");
    service.setSnapshotDirectory(folder);
    // A note of 512 characters is the longest that passes; the table below shows 513 refused.
    auto first = service.takeSnapshot("still", "op", "A17", std::string(512, 'n'));
    ASSERT_TRUE(first) << first.error().message;
    auto second = service.takeSnapshot("still", "op", "", "");
    ASSERT_TRUE(second) << second.error().message;
    auto frame = service.takeSnapshot("mj", "op", "A17", "");
    ASSERT_TRUE(frame) << frame.error().message;
    // The fixture's clock is not moved between the snapshots, yet their ids differ.
    EXPECT_NE(first->snapshotId, second->snapshotId);
    EXPECT_TRUE(first->snapshotId.starts_with("still-"));
    EXPECT_EQ(test::slurp(folder / first->file), cam.still());
    EXPECT_EQ(test::slurp(folder / frame->file), cam.frame());

    const auto all = service.listSnapshots("", "");
    ASSERT_EQ(all.size(), 3u);
    // The latest snapshot comes first, even though the fixture's clock has stood still.
    EXPECT_EQ(all[0].snapshotId, frame->snapshotId);
    // The filters work together: two records carry alarm A17, and one of them belongs to this
    // camera.
    EXPECT_EQ(service.listSnapshots("A17", "still").size(), 1u);
    EXPECT_EQ(snapshotToJson(*first)["url"], "/api/camera-snapshots/" + first->file);
    EXPECT_EQ(service.snapshotPath(first->file), folder / first->file);
    // Names with a separator or a step to the parent folder give no path. The index itself is
    // refused too, although it lies in the same folder, because it is not a snapshot.
    for (const std::string name : {"", "../index.json", "a/b.jpg", "a\\b.jpg", "index.json"})
        EXPECT_FALSE(service.snapshotPath(name)) << name;

    const struct {
        std::string id, alarm, note, message;
        int status;
    } refused[] = {
        {"nope", "", "", "no such camera", 404},
        {"none", "", "", "camera has no stream URL", 409},
        {"still", std::string(129, 'a'), "", "alarmId or note too long", 400},
        {"still", "", std::string(513, 'n'), "alarmId or note too long", 400},
        {"html", "", "", "camera did not return a JPEG", 502},
        {"gone", "", "", "camera answered HTTP 404", 502},
        {"elsewhere", "", "", "camera answered HTTP 401", 502},
        {"rtsp", "", "", "This camera doesn't provide snapshots", 501},
    };
    for (const auto& c : refused) {
        const auto r = service.takeSnapshot(c.id, "op", c.alarm, c.note);
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error().message, c.message) << c.id;
        EXPECT_EQ(httpStatusFor(r.error()), c.status) << c.id;
    }
    // Still the three from the beginning: a refusal leaves no record behind.
    EXPECT_EQ(service.listSnapshots("", "").size(), 3u);
    EXPECT_TRUE(service.takeSnapshot("same-host", "op", "", ""));
}

TEST_F(SnapshotFixture, ABadIndexLosesNoGoodRecord) {
    service.setSnapshotDirectory(folder);
    fs::create_directories(folder);
    const json good = {{"id", "a"}, {"cameraId", "still"}, {"takenAt", "t"}, {"user", "u"},
                       {"alarmId", ""}, {"note", ""}, {"file", "a.jpg"}};
    json bad = good;
    // A number where text is expected spoils this record, and the bare 7 below is no record at
    // all. Both are skipped, so two of the four entries are listed.
    bad["note"] = 5;
    json later = good;
    later["id"] = "c";
    later["file"] = "c.jpg";
    test::spit(folder / "index.json", json::array({good, bad, 7, later}).dump());
    EXPECT_EQ(service.listSnapshots("", "").size(), 2u);
    ASSERT_TRUE(service.takeSnapshot("still", "op", "", ""));
    // The two good records and the new one: writing does not drop what was readable beside the bad
    // entries.
    EXPECT_EQ(service.listSnapshots("", "").size(), 3u);

    // An index that does not parse is kept aside, not overwritten.
    test::spit(folder / "index.json", "[{\"id\": \"x\", trunc");
    EXPECT_TRUE(service.listSnapshots("", "").empty());
    ASSERT_TRUE(service.takeSnapshot("still", "op", "", ""));
    // A fresh index was started and holds the new snapshot alone.
    EXPECT_EQ(service.listSnapshots("", "").size(), 1u);
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("index.json.corrupt-")) {
            ++aside;
            EXPECT_EQ(test::slurp(entry.path()), "[{\"id\": \"x\", trunc");
        }
    // Just one file was set aside. The earlier index with its two bad entries still parsed as
    // JSON, so it was not moved away.
    EXPECT_EQ(aside, 1);
}

// A pipe in the index's place holds no snapshot request: it reads as no records and is
// moved aside by the next snapshot.
TEST_F(SnapshotFixture, APipeInPlaceOfTheIndexHoldsNoRequest) {
    service.setSnapshotDirectory(folder);
    fs::create_directories(folder);
    const fs::path index = folder / "index.json";
    ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
    // Opening a pipe for reading can wait for a writer without end, so the listing runs on a
    // thread of its own and the test gives it 30 seconds.
    auto listing = std::async(std::launch::async, [&] { return service.listSnapshots("", "").size(); });
    const bool answered = listing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The destructor of a future from std::async waits for its thread. A reader still blocked
    // would therefore hang the failed test instead of letting it report.
    if (!answered) {
        // Lets the reader that waits for a writer go: it meets the end of the pipe.
        const int writer = ::open(index.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    ASSERT_TRUE(answered) << "the listing waited on the pipe";
    EXPECT_EQ(listing.get(), 0u);
    ASSERT_TRUE(service.takeSnapshot("still", "op", "", ""));
    EXPECT_EQ(service.listSnapshots("", "").size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(index));
}

TEST_F(SnapshotFixture, TheIndexGrowsInPlaceAndSurvivesAnAppendCutShort) {
    service.setSnapshotDirectory(folder);
    ASSERT_TRUE(service.takeSnapshot("still", "op", "", ""));
    // A file written anew and renamed into place would have another inode number, so equal numbers
    // show that the index was extended where it stands.
    const auto inode = [&] {
        struct stat st {};
        ::stat((folder / "index.json").c_str(), &st);
        return st.st_ino;
    };
    const auto first = inode();
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        auto r = service.takeSnapshot("still", "op", "A" + std::to_string(i), "");
        ASSERT_TRUE(r) << r.error().message;
        files.push_back(r->file);
    }
    // Appended to the file itself, not written anew beside it, and still one JSON array.
    EXPECT_EQ(inode(), first);
    const json index = json::parse(test::slurp(folder / "index.json"));
    ASSERT_EQ(index.size(), 4u);
    // Within the file the oldest record comes first: the snapshot before the loop is at 0, so the
    // last of the three is at 3.
    EXPECT_EQ(index[3]["file"], files[2]);
    EXPECT_TRUE(service.snapshotPath(files[1]));

    // A crash in the middle of an append: the records before it stay.
    const std::string whole = test::slurp(folder / "index.json");
    // Cuts the last of four records at its "file" key, which leaves three whole ones and a file
    // that is no longer valid JSON.
    test::spit(folder / "index.json", whole.substr(0, whole.rfind("\"file\"")));
    EXPECT_EQ(service.listSnapshots("", "").size(), 3u);
    ASSERT_TRUE(service.takeSnapshot("still", "op", "", ""));
    EXPECT_EQ(service.listSnapshots("", "").size(), 4u);
    // Writing after the damage gives a complete array again: the three that were kept and the new
    // one.
    EXPECT_EQ(json::parse(test::slurp(folder / "index.json")).size(), 4u);

    // Cut short inside the text of a record whose note holds a closing brace: the brace is not
    // taken for the record's end, and the records before it stay.
    ASSERT_TRUE(service.takeSnapshot("still", "op", "", "valve {3} closed"));
    const std::string braced = test::slurp(folder / "index.json");
    // Five records are cut to four and a fragment. The fragment still contains the note, and with
    // it a brace that a plain search for the last one would take for a record's end.
    test::spit(folder / "index.json", braced.substr(0, braced.rfind("\"takenAt\"")));
    EXPECT_EQ(service.listSnapshots("", "").size(), 4u);
    ASSERT_TRUE(service.takeSnapshot("still", "op", "", ""));
    EXPECT_EQ(service.listSnapshots("", "").size(), 5u);
}

// An index cut short by a crash, whose new copy then cannot be written (a full disk): the index
// keeps the records it read, the damaged file stays in its place, and the next write sets it aside.
TEST(SnapshotIndexFile, ARewriteThatFailsKeepsTheDamagedIndexAndItsRecords) {
    test::TempDir dir;
    const fs::path folder = dir / "snaps";
    fs::create_directories(folder);
    const auto record = [](const std::string& id) {
        return json{{"id", id}, {"cameraId", "c"}, {"takenAt", "2026-01-01T00:00:00Z"}, {"user", "op"},
                    {"alarmId", ""}, {"note", ""}, {"file", id + ".jpg"}};
    };
    const std::string whole = json::array({record("a"), record("b"), record("c")}).dump(1);
    // nlohmann sorts the keys of an object, so the cut leaves the third record with its alarmId
    // and cameraId alone. The records a and b stay whole.
    const std::string cut = whole.substr(0, whole.rfind("\"file\""));
    test::spit(folder / "index.json", cut);

    SnapshotIndex index(folder);
    ASSERT_EQ(index.records().size(), 2u);
    const SnapshotRecord next{"d", "c", "2026-01-01T00:00:01Z", "op", "", "", "d.jpg"};
    {
        // Writes past one byte fail (EFBIG) as on a full disk.
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit before{};
        ::getrlimit(RLIMIT_FSIZE, &before);
        rlimit tiny = before;
        // The soft limit alone is lowered. The hard limit stays as it was, so the old value can be
        // set again without privileges.
        tiny.rlim_cur = 1;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        // The outcome is kept in a flag and checked after the limit is restored, because the limit
        // holds for the whole process and would also hit a test report written to a file.
        bool threw = false;
        try {
            index.append(next, 0);
        } catch (const std::exception&) {
            threw = true;
        }
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, handler);
        EXPECT_TRUE(threw);
    }
    EXPECT_EQ(test::slurp(folder / "index.json"), cut);
    // The record that could not be written is not kept in memory either; a and b are still there
    // and can be found by file name.
    EXPECT_EQ(index.records().size(), 2u);
    EXPECT_TRUE(index.findFile("b.jpg"));
    // A second index read from disk finds the same two, so memory and file agree after the
    // failure.
    EXPECT_EQ(SnapshotIndex(folder).records().size(), 2u);

    // The same record goes in once there is room: the file then holds a, b and d, while the cut
    // record c is gone.
    index.append(next, 0);
    const json written = json::parse(test::slurp(folder / "index.json"));
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[2]["id"], "d");
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("index.json.corrupt-")) {
            EXPECT_EQ(test::slurp(entry.path()), cut);
            ++aside;
        }
    // One copy, made by the write that succeeded; the failed attempt left none behind.
    EXPECT_EQ(aside, 1u);
}

TEST_F(SnapshotFixture, ACameraAtItsQuotaTakesNoMore) {
    service.setSnapshotDirectory(folder);
    const auto still = cam.still().size();
    // The first number limits the images of a camera, the second their bytes. With room for 100
    // images' worth of bytes, the count of two is what refuses the third.
    service.setSnapshotQuota({2, 100 * still});
    ASSERT_TRUE(service.takeSnapshot("still", "op", "", ""));
    ASSERT_TRUE(service.takeSnapshot("still", "op", "", ""));
    auto refused = service.takeSnapshot("still", "op", "", "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "snapshot quota reached for this camera");
    EXPECT_EQ(httpStatusFor(refused.error()), 507);
    // Other cameras keep their own quota; bytes count too, and a refused image is not kept.
    EXPECT_TRUE(service.takeSnapshot("mj", "op", "", ""));
    // Now the bytes decide: with images of 1000 bytes the limit is 2999, the two stored ones take
    // 2000, and a third would need 3000.
    service.setSnapshotQuota({100, 3 * still - 1});
    EXPECT_EQ(service.takeSnapshot("still", "op", "", "").error().message, "snapshot quota reached for this camera");
    std::size_t images = 0;
    // Adds one for each .jpg file: two from the first camera and one from the other, so the
    // refused images left nothing in the folder.
    for (const auto& entry : fs::directory_iterator(folder)) images += entry.path().extension() == ".jpg";
    EXPECT_EQ(images, 3u);
    EXPECT_EQ(service.listSnapshots("", "still").size(), 2u);
}

}  // namespace
}  // namespace ostrel::video
