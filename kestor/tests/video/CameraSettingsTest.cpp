// Saving camera settings into the project file, passwords into the store.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "security/SecretStore.h"
#include "support/TestFiles.h"
#include "video/CameraSettings.h"

namespace ostrel::video {
namespace {

using nlohmann::json;

json dockCamera(const std::string& password) {
    return json{{"id", "dock-1"}, {"kind", "mjpeg"}, {"password", password}};
}

TEST(CameraSettingsSave, PasswordsGoToTheStoreAndTheRelaySectionIsKept) {
    test::TempDir dir;
    security::SecretsManager store(dir / "secrets.json");
    const std::string project = dir / "ostrel_project.json";
    test::spit(project, R"({"kestor": {"port": 1}})");
    auto saved = saveCameraSettings(
        project, json{{"cameras", json::array({dockCamera("s3cret")})}, {"relay", {{"maxCameras", 4}}}}, &store);
    ASSERT_EQ(saved.status, 200) << saved.error;
    EXPECT_EQ(saved.cameras.at(0).password, "camera-dock-1-password");
    const json file = json::parse(test::slurp(project));
    EXPECT_EQ(file["cameras"][0]["password"], json({{"secret", "camera-dock-1-password"}}));
    EXPECT_EQ(file["cameraRelay"], json({{"maxCameras", 4}}));
    EXPECT_EQ(file["kestor"]["port"], 1);
    EXPECT_EQ(store.get("camera-dock-1-password"), "s3cret");

    // "relay" of another type leaves the section; a refusal writes nothing.
    saved = saveCameraSettings(project, json{{"cameras", json::array()}, {"relay", "x"}}, &store);
    ASSERT_EQ(saved.status, 200) << saved.error;
    EXPECT_EQ(json::parse(test::slurp(project))["cameraRelay"], json({{"maxCameras", 4}}));
    EXPECT_EQ(store.get("camera-dock-1-password"), std::nullopt);
    const std::string before = test::slurp(project);
    EXPECT_EQ(saveCameraSettings(project, json{{"cameras", 5}}, &store).error, "cameras must be an array");
    EXPECT_EQ(test::slurp(project), before);
}

// An ICE server the relay cannot take would fail every viewer's connection later: the save is refused.
TEST(CameraSettingsSave, RelaySectionWithAnUnusableIceServerIsRefused) {
    test::TempDir dir;
    security::SecretsManager store(dir / "secrets.json");
    const std::string project = dir / "ostrel_project.json";
    test::spit(project, R"({"kestor": {"port": 1}})");
    const auto save = [&](json servers) {
        return saveCameraSettings(project, json{{"cameras", json::array()}, {"relay", {{"iceServers", servers}}}},
                                  &store);
    };
    for (const char* bad : {"stun.example.org:3478", "http://stun.example.org", "stun:", "turn://", "stun:host 3478",
                            "turn:u:p@host\r\nx"}) {
        const std::string before = test::slurp(project);
        const auto saved = save(json::array({"stun:ok.example.org:3478", bad}));
        EXPECT_EQ(saved.status, 400) << bad;
        EXPECT_EQ(saved.error, "cameraRelay.iceServers[1] must be a stun:, turn: or turns: address") << bad;
        EXPECT_EQ(test::slurp(project), before) << bad;
    }
    // Entries the relay skips (not text, or empty) do not count against the save.
    const json good = json::array({"stun:stun.example.org:3478", "turn:u:p@turn.example.org", "turns://u:p@h:5349",
                                   "", 5});
    const auto saved = save(good);
    ASSERT_EQ(saved.status, 200) << saved.error;
    EXPECT_EQ(json::parse(test::slurp(project))["cameraRelay"]["iceServers"], good);
}

TEST(CameraSettingsSave, AFailedSaveLeavesTheSecretStoreAsItWas) {
    test::TempDir dir;
    security::SecretsManager store(dir / "secrets.json");
    store.put("camera-old-password", "kept");
    // The name leaves no room for the temporary file beside it: reading works, saving fails.
    const std::string project = dir / (std::string(245, 'p') + ".json");
    test::spit(project, json{{"cameras", json::array({{{"id", "old"}, {"kind", "mjpeg"},
                                                       {"password", {{"secret", "camera-old-password"}}}}})}}
                            .dump());
    const auto saved = saveCameraSettings(project, json{{"cameras", json::array({dockCamera("s3cret")})}}, &store);
    EXPECT_EQ(saved.status, 500);
    EXPECT_NE(saved.error, "");
    EXPECT_EQ(store.get("camera-dock-1-password"), std::nullopt);
    EXPECT_EQ(store.get("camera-old-password"), "kept");
}

}  // namespace
}  // namespace ostrel::video
