// ONVIF set-up and PTZ against a stand-in camera that checks WS-Security itself.

#include <gtest/gtest.h>

#include "support/FreePort.h"
#include "video/OnvifPtz.h"
#include "video/OnvifSetup.h"
#include "video/StandIns.h"

namespace ostrel::video {
namespace {

const CameraCredentials kOnvifLogin{"admin", "s3cret"};

TEST(OnvifCamera, ProbeReadsTheCameraAndRecommendsTheLargestH264) {
    test::OnvifCamera cam;
    ASSERT_NE(cam.port, 0) << cam.process->err();
    OnvifSetupClient client(curlSoapTransport(8));
    auto result = client.probe(cam.url("/onvif/device_service"), kOnvifLogin);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->manufacturer, "Standin & Co");
    EXPECT_EQ(result->model, "SC-1");
    // Only the device service address was passed in. The media and PTZ addresses are learned from
    // the camera's replies.
    EXPECT_EQ(result->mediaUrl, cam.url("/onvif/media"));
    EXPECT_EQ(result->ptzUrl, cam.url("/onvif/ptz"));
    ASSERT_EQ(result->profiles.size(), 3u);
    // An index into the profiles, not a token. Profile 1 is ruled out by its H265 codec and
    // profile 2 is only 640 wide, which leaves 0.
    EXPECT_EQ(result->recommended, 0);
    EXPECT_EQ(result->profiles[1].codec, "H265");
    EXPECT_EQ(result->profiles[2].width, 640);
    // The camera's 0.0.0.0 and its user information give way to the address probed.
    EXPECT_EQ(result->profiles[0].streamUri, "rtsp://127.0.0.1:554/stream/prof_main");
    EXPECT_EQ(result->profiles[0].snapshotUri, cam.url("/snap/prof_main.jpg"));
    // A profile without a snapshot address gets an empty string; the probe as a whole still
    // succeeds.
    EXPECT_EQ(result->profiles[1].snapshotUri, "");
    // The clock request goes without credentials; the rest carry the token.
    const auto requests = cam.requests();
    ASSERT_FALSE(requests.empty());
    // The clock has to come first: a WS-Security token carries its creation time, and a camera may
    // refuse one that is too far from its own clock.
    EXPECT_EQ(requests[0]["op"], "GetSystemDateAndTime");
    EXPECT_EQ(requests[0]["body"].get<std::string>().find("UsernameToken"), std::string::npos);
    EXPECT_NE(requests[1]["body"].get<std::string>().find("UsernameToken"), std::string::npos);
}

TEST(OnvifCamera, FailuresAreClassified) {
    test::OnvifCamera cam;
    ASSERT_NE(cam.port, 0) << cam.process->err();
    OnvifSetupClient client(curlSoapTransport(8));
    // The kinds separate a camera that can't be talked to from one that answers without being
    // usable. An oversized reply counts as unreachable, because the transport gives up on it,
    // while the deeply nested one arrives and merely yields no streams. The free port has no
    // listener, so that connection is refused.
    const struct {
        std::string url;
        CameraCredentials login;
        OnvifErrorKind kind;
        std::string message;
    } cases[] = {
        {cam.url("/onvif/device_service"), {"admin", "wrong"}, OnvifErrorKind::Unauthorized,
         "The camera did not accept that user name and password."},
        {"http://127.0.0.1:" + std::to_string(test::freeTcpPort()) + "/onvif", kOnvifLogin, OnvifErrorKind::Unreachable,
         "Could not reach the camera. Check that it is powered on and on this network."},
        {"rtsp://127.0.0.1/onvif", kOnvifLogin, OnvifErrorKind::Unreachable, "That is not a camera address."},
        {cam.url("/hostile/big"), kOnvifLogin, OnvifErrorKind::Unreachable,
         "Could not reach the camera. Check that it is powered on and on this network."},
        {cam.url("/hostile/deep"), kOnvifLogin, OnvifErrorKind::Unsupported, "The camera reports no video streams."},
    };
    for (const auto& c : cases) {
        auto r = client.probe(c.url, c.login);
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error().kind, c.kind) << c.url;
        EXPECT_EQ(r.error().message, c.message) << c.url;
    }
    // Calls the transport directly, since the probe's friendly text hides the cause: here it is
    // the size of the reply, not the network.
    EXPECT_EQ(curlSoapTransport(8)(SoapRequest{cam.url("/hostile/big"), "a", "<x/>"}).error(),
              "camera unreachable: response too large");
}

TEST(OnvifCamera, PtzCommandsAndPresetsReachTheCamera) {
    test::OnvifCamera cam;
    ASSERT_NE(cam.port, 0) << cam.process->err();
    CameraConfig camera;
    // PTZ commands go straight to this address, so it must be the PTZ service and not the device
    // service that a probe starts from.
    camera.onvifUrl = cam.url("/onvif/ptz");
    camera.profileToken = "prof_main";
    const auto transport = curlSoapTransport(8);
    // Pan 2 lies outside the range and tilt is left out. The body checked below shows the result:
    // pan is limited to 1.000 and the missing tilt is sent as 0.000.
    auto sent = sendPtzCommand(transport, camera, kOnvifLogin, *parsePtzRequest({{"action", "move"}, {"pan", 2}}));
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(sendPtzCommand(transport, camera, kOnvifLogin, PtzCommand{.action = PtzAction::Stop}));
    std::vector<std::string> ptz;
    std::string moveBody;
    for (const auto& r : cam.requests())
        if (r.contains("ptz")) {
            ptz.push_back(r["ptz"]);
            if (r["ptz"] == "ContinuousMove") moveBody = r["body"];
        }
    EXPECT_EQ(ptz, (std::vector<std::string>{"ContinuousMove", "Stop"}));
    EXPECT_NE(moveBody.find(R"(x="1.000" y="0.000")"), std::string::npos);
    EXPECT_NE(moveBody.find("<tptz:ProfileToken>prof_main</tptz:ProfileToken>"), std::string::npos);

    auto presets = fetchPtzPresets(transport, camera, kOnvifLogin);
    ASSERT_TRUE(presets) << presets.error();
    ASSERT_EQ(presets->size(), 2u);
    EXPECT_EQ((*presets)[0].name, "Gate");
    // An ampersand must be escaped in XML, so this token shows that replies are unescaped before
    // the caller sees them.
    EXPECT_EQ((*presets)[1].token, "a&b");

    // Unlike the probe, PTZ calls don't classify a refusal; the caller gets the HTTP status.
    EXPECT_EQ(sendPtzCommand(transport, camera, {"admin", "wrong"}, PtzCommand{}).error(), "camera answered HTTP 400");
    camera.onvifUrl = cam.url("/onvif/unknown");
    camera.profileToken = "x";
    EXPECT_EQ(fetchPtzPresets(transport, camera, CameraCredentials{}).error(), "camera answered HTTP 400");
    // With no address the call fails with its own text, not an HTTP status. The camera is altered
    // step by step from here on, so these last checks depend on their order.
    camera.onvifUrl.clear();
    EXPECT_EQ(sendPtzCommand(transport, camera, kOnvifLogin, PtzCommand{}).error(), "camera has no ONVIF service URL");
}

}  // namespace
}  // namespace ostrel::video
