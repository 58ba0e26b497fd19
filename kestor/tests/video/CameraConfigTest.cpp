// Reading the "cameras" array, moving passwords into the secret store, and the
// three JSON forms of a camera.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "security/SecretStore.h"
#include "support/Process.h"
#include "video/CameraConfig.h"
#include "video/CameraRelay.h"

namespace ostrel::video {
namespace {

using nlohmann::json;
const std::string kMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

json cam(json extra) {
    json c = {{"id", "dock-1"}, {"kind", "mjpeg"}};
    if (extra.is_object()) c.update(extra);
    return c;
}

TEST(CameraConfig, ParseRefusesWhatDoesNotFit) {
    const struct {
        json array;
        std::string error;
    } cases[] = {
        {json::object(), "cameras must be an array"},
        {json::array({1}), "each camera must be an object"},
        {json::array({cam({{"id", "Cam1"}})}), "camera id 'Cam1' must be lowercase letters, digits, - or _ (max 48)"},
        {json::array({cam({{"id", "-cam"}})}), "camera id '-cam' must be lowercase letters, digits, - or _ (max 48)"},
        {json::array({cam({{"id", "_cam"}})}), "camera id '_cam' must be lowercase letters, digits, - or _ (max 48)"},
        {json::array({cam({{"id", std::string(49, 'a')}})}),
         "camera id '" + std::string(49, 'a') + "' must be lowercase letters, digits, - or _ (max 48)"},
        {json::array({json{{"kind", "rtsp"}}}), "camera id '' must be lowercase letters, digits, - or _ (max 48)"},
        {json::array({cam({}), cam({})}), "duplicate camera id 'dock-1'"},
        {json::array({cam({{"kind", "RTSP"}})}), "camera 'dock-1': kind must be rtsp, onvif, mjpeg, hls or file"},
        {json::array({json{{"id", "a"}}}), "camera 'a': kind must be rtsp, onvif, mjpeg, hls or file"},
        {json::array({cam({{"kind", "onvif"}, {"url", "http://cam/"}})}),
         "camera 'dock-1' url must start with rtsp:// or rtsps://"},
        {json::array({cam({{"url", "rtsp://cam/"}})}), "camera 'dock-1' url must start with http:// or https://"},
        {json::array({cam({{"url", "http://user:pw@cam/x"}})}),
         "camera 'dock-1' url must not contain a username or password; use the credential fields"},
        {json::array({cam({{"onvifUrl", "ftp://cam/"}})}),
         "camera 'dock-1' onvifUrl must start with http:// or https://"},
        {json::array({cam({{"snapshotUrl", "rtsp://cam/"}})}),
         "camera 'dock-1' snapshotUrl must start with http:// or https://"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCameras(c.array).error, c.error) << c.array.dump();
}

TEST(CameraConfig, ParseReadsLenientlyAndNeverUsesACleartextPassword) {
    auto parsed = parseCameras(json::array({
        cam({{"id", std::string(48, 'a')}, {"name", ""}, {"ptz", "yes"}, {"profileToken", ""},
             {"url", "http://cam/a@b"}, {"password", "plain"}}),
        json{{"id", "cam-1_a"}, {"kind", "rtsp"}, {"url", "RTSP://Cam/x"}, {"ptz", true},
             {"password", {{"secret", "camera-cam-1_a-password"}}}},
    }));
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.cameras.size(), 2u);
    const auto& a = parsed.cameras[0];
    EXPECT_EQ(a.name, a.id);
    EXPECT_FALSE(a.ptz);
    EXPECT_EQ(a.profileToken, "Profile_1");
    EXPECT_EQ(a.password, "");
    const auto& b = parsed.cameras[1];
    EXPECT_EQ(b.url, "RTSP://Cam/x");
    EXPECT_TRUE(b.ptz);
    EXPECT_EQ(b.password, "camera-cam-1_a-password");
    EXPECT_EQ(parseCameras(nullptr).error, "");
}

struct StoreFixture : ::testing::Test {
    test::TempDir dir;
    security::SecretsManager store{dir / "ostrel_secrets.json"};
};

TEST_F(StoreFixture, PasswordsMoveIntoTheStoreAndNeverStayInTheDocument) {
    auto saved = storeCameraPasswords(json::array(), json::array({cam({{"password", "s3cret"}})}), &store);
    ASSERT_EQ(saved.error, "");
    EXPECT_EQ(saved.cameras[0]["password"], json({{"secret", "camera-dock-1-password"}}));
    EXPECT_EQ(store.get("camera-dock-1-password"), "s3cret");
    EXPECT_EQ(saved.cameras.dump().find("s3cret"), std::string::npos);

    // The administrators' view sent back unchanged keeps the password.
    const auto view = cameraConfigToClientJson(parseCameras(saved.cameras).cameras[0]);
    EXPECT_EQ(view["password"], kMask);
    auto again = storeCameraPasswords(saved.cameras, json::array({view}), &store);
    EXPECT_EQ(again.cameras, saved.cameras);
    EXPECT_EQ(store.get("camera-dock-1-password"), "s3cret");

    // An empty value clears; a removed camera takes its secret with it.
    store.put("camera-other-password", "x");
    auto cleared = storeCameraPasswords(
        json::array({saved.cameras[0], cam({{"id", "other"}, {"password", {{"secret", "camera-other-password"}}}})}),
        json::array({cam({{"password", ""}})}), &store);
    EXPECT_FALSE(cleared.cameras[0].contains("password"));
    EXPECT_EQ(store.get("camera-dock-1-password"), std::nullopt);
    EXPECT_EQ(store.get("camera-other-password"), std::nullopt);
}

TEST_F(StoreFixture, CleartextInTheDocumentIsMigratedOnSave) {
    auto saved = storeCameraPasswords(json::array({cam({{"password", "old-plain"}})}),
                                      json::array({cam({{"password", kMask}})}), &store);
    EXPECT_EQ(saved.cameras[0]["password"], json({{"secret", "camera-dock-1-password"}}));
    EXPECT_EQ(store.get("camera-dock-1-password"), "old-plain");
}

// A stored password goes only to the hosts it was entered for.
TEST_F(StoreFixture, AStoredPasswordDoesNotFollowAnAddressToAnotherHost) {
    const json previous = json::array(
        {cam({{"url", "http://cam-a/mjpeg"}, {"password", {{"secret", "camera-dock-1-password"}}}})});
    const struct {
        const char* what;
        json sent;
        std::optional<std::string> stored;  // what the store holds afterwards
    } cases[] = {
        {"the same address", cam({{"url", "http://cam-a/mjpeg"}}), "s3cret"},
        {"the same host in other letters and port", cam({{"url", "http://CAM-A:8080/other"}, {"password", kMask}}),
         "s3cret"},
        {"a snapshot address on the same host", cam({{"url", "http://cam-a/mjpeg"}, {"snapshotUrl", "http://cam-a/jpg"}}),
         "s3cret"},
        {"the stream on another host", cam({{"url", "http://cam-b/mjpeg"}}), std::nullopt},
        {"the stream on another host, masked", cam({{"url", "http://cam-b/mjpeg"}, {"password", kMask}}), std::nullopt},
        {"ONVIF on another host", cam({{"url", "http://cam-a/mjpeg"}, {"onvifUrl", "http://cam-b/onvif"}}),
         std::nullopt},
        {"snapshots on another host", cam({{"url", "http://cam-a/mjpeg"}, {"snapshotUrl", "http://cam-b/jpg"}}),
         std::nullopt},
        {"another host with its own password", cam({{"url", "http://cam-b/mjpeg"}, {"password", "new"}}), "new"},
    };
    for (const auto& c : cases) {
        store.put("camera-dock-1-password", "s3cret");
        const auto saved = storeCameraPasswords(previous, json::array({c.sent}), &store);
        ASSERT_EQ(saved.error, "") << c.what;
        EXPECT_EQ(store.get("camera-dock-1-password"), c.stored) << c.what;
        EXPECT_EQ(saved.cameras[0].contains("password"), c.stored.has_value()) << c.what;
    }
}

// URL clients end the host at '/', '?' or '#'; an '@' after that must not make another host look known.
TEST_F(StoreFixture, AnAddressHidingItsHostKeepsNoStoredPassword) {
    const json previous = json::array(
        {cam({{"url", "http://cam-a/mjpeg"}, {"password", {{"secret", "camera-dock-1-password"}}}})});
    const struct {
        const char* what;
        json sent;
        bool kept;
    } cases[] = {
        {"an at sign in the query", cam({{"url", "http://evil.example?x=@cam-a/mjpeg"}}), false},
        {"an at sign in the fragment, masked", cam({{"url", "http://evil.example#@cam-a/mjpeg"}, {"password", kMask}}),
         false},
        {"a snapshot address with a fragment",
         cam({{"url", "http://cam-a/mjpeg"}, {"snapshotUrl", "http://evil.example#@cam-a/jpg"}}), false},
        {"ONVIF with a query", cam({{"url", "http://cam-a/mjpeg"}, {"onvifUrl", "http://evil.example?@cam-a/onvif"}}),
         false},
        {"an IPv6 host before the query", cam({{"url", "http://[fe80::1]?@cam-a/mjpeg"}}), false},
        {"a percent-encoded at sign", cam({{"url", "http://evil.example%40cam-a/mjpeg"}}), false},
        {"a trailing dot", cam({{"url", "http://cam-a./mjpeg"}}), false},
        {"the known host with a port and an at sign in the query", cam({{"url", "http://cam-a:8080?x=@evil/mjpeg"}}),
         true},
    };
    for (const auto& c : cases) {
        store.put("camera-dock-1-password", "s3cret");
        const auto saved = storeCameraPasswords(previous, json::array({c.sent}), &store);
        ASSERT_EQ(saved.error, "") << c.what;
        EXPECT_EQ(store.get("camera-dock-1-password").has_value(), c.kept) << c.what;
        EXPECT_EQ(saved.cameras[0].contains("password"), c.kept) << c.what;
    }
}

TEST_F(StoreFixture, RefusalsTouchNothing) {
    EXPECT_EQ(storeCameraPasswords(json::array(), json::array({cam({{"password", nullptr}})}), &store).error,
              "password must be a string");
    EXPECT_EQ(storeCameraPasswords(json::array(), json::array({cam({{"password", "new"}})}), nullptr).error,
              "the secret store is unavailable; cannot save a camera password");
    EXPECT_EQ(storeCameraPasswords(json::array(), json::array({cam({{"password", "new"}}), cam({})}), &store).error,
              "duplicate camera id 'dock-1'");
    EXPECT_TRUE(store.listNames().empty());
    // A mask or an empty value needs no store.
    EXPECT_EQ(storeCameraPasswords(json::array(), json::array({cam({{"password", kMask}})}), nullptr).error, "");
}

TEST(CameraConfig, PublicEntryHoldsNoAddressOrCredential) {
    CameraConfig c;
    c.id = "dock-1";
    c.name = "Dock";
    c.kind = CameraKind::Rtsp;
    c.url = "rtsp://cam/x";
    c.username = "admin";
    c.password = "camera-dock-1-password";
    c.onvifUrl = "http://cam/onvif";
    const json entry = cameraPublicJson(c, CameraState::RelayUnavailable);
    EXPECT_EQ(entry, json({{"id", "dock-1"}, {"name", "Dock"}, {"kind", "rtsp"}, {"ptz", false},
                           {"playback", "webrtc"}, {"state", "relay-unavailable"}, {"snapshot", false}}));
    EXPECT_EQ(cameraPublicJson(c, static_cast<CameraState>(9))["state"], "offline");
    c.kind = CameraKind::Mjpeg;
    EXPECT_EQ(cameraPublicJson(c, CameraState::Online)["snapshot"], true);
    EXPECT_EQ(cameraConfigToClientJson(CameraConfig{})["password"], "");
}

TEST(CameraRelaySettings, ValuesAreClampedAndOthersLeftAtDefaults) {
    const auto o = parseCameraRelaySettings(json{{"maxCameras", 2.9}, {"maxViewersPerCamera", 500},
                                                 {"idleSeconds", 0.2}, {"reconnectMinMs", 5000},
                                                 {"reconnectMaxMs", 2000}, {"icePort", 70000},
                                                 {"rtspTransport", "UDP"}, {"maxSessions", "8"},
                                                 {"iceServers", json::array({"", 3, "stun:stun.example:3478"})}});
    EXPECT_EQ(o.maxCameras, 2u);
    EXPECT_EQ(o.maxViewersPerCamera, 256u);
    EXPECT_EQ(o.idleMs, 1000);
    EXPECT_EQ(o.reconnectMinMs, 5000);
    EXPECT_EQ(o.reconnectMaxMs, 5000);
    EXPECT_EQ(o.icePort, 65535);
    EXPECT_EQ(o.rtspTransport, "tcp");
    EXPECT_EQ(o.maxSessions, 64u);
    EXPECT_EQ(o.iceServers, std::vector<std::string>{"stun:stun.example:3478"});

    EXPECT_EQ(parseCameraRelaySettings(json{{"maxCameras", 0}, {"icePort", -1}, {"reconnectMaxMs", 10},
                                            {"rtspTransport", "udp"}, {"idleSeconds", 86400}})
                  .maxCameras,
              1u);
    const auto bounds = parseCameraRelaySettings(json{{"maxCameras", 500}, {"icePort", -1}, {"reconnectMaxMs", 10},
                                                      {"rtspTransport", "udp"}, {"idleSeconds", 86400}});
    EXPECT_EQ(bounds.maxCameras, 64u);
    EXPECT_EQ(bounds.icePort, 0);
    EXPECT_EQ(bounds.reconnectMaxMs, 1000);
    EXPECT_EQ(bounds.rtspTransport, "udp");
    EXPECT_EQ(cameraRelaySettingsToJson(bounds)["idleSeconds"], 3600);

    for (const json& section : {json::array(), json("x"), json(nullptr), json{{"iceServers", "stun:x"}}})
        EXPECT_EQ(cameraRelaySettingsToJson(parseCameraRelaySettings(section)),
                  cameraRelaySettingsToJson(RelayOptions{}));
    const json written = cameraRelaySettingsToJson(bounds);
    EXPECT_EQ(written.size(), 9u);
    EXPECT_EQ(cameraRelaySettingsToJson(parseCameraRelaySettings(written)), written);
}

TEST(NullCameraRelay, RefusesEverySession) {
    NullCameraRelay relay;
    EXPECT_FALSE(relay.describe().available);
    EXPECT_EQ(relay.describe().name, "none");
    EXPECT_EQ(relay.openSession(CameraConfig{}, CameraCredentials{}, "v=0").error(), "relay not installed");
    EXPECT_EQ(relay.snapshot().error(), "relay not installed");
}

}  // namespace
}  // namespace ostrel::video
