// Saving camera settings into the project file, passwords into the store.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/IceServerCredentials.h"
#include "security/SecretStore.h"
#include "support/TestFiles.h"
#include "video/CameraSettings.h"

namespace ostrel::video {
namespace {

using nlohmann::json;
using config::maskedIceServer;
using config::maskedRelaySection;

// One camera entry in the shape a client submits it, with the password as plain text. The id
// matters as much as the password: the save builds the secret's name from it, so "dock-1" becomes
// "camera-dock-1-password".
json dockCamera(const std::string& password) {
    return json{{"id", "dock-1"}, {"kind", "mjpeg"}, {"password", password}};
}

TEST(CameraSettingsSave, PasswordsGoToTheStoreAndTheRelaySectionIsKept) {
    test::TempDir dir;
    security::SecretsManager store(dir / "secrets.json");
    const std::string project = dir / "ostrel_project.json";
    // The unrelated kestor section is here before the save, so the port check further down proves
    // that saving merges into the file instead of rewriting it from the request alone.
    test::spit(project, R"({"kestor": {"port": 1}})");
    auto saved = saveCameraSettings(
        project, json{{"cameras", json::array({dockCamera("s3cret")})}, {"relay", {{"maxCameras", 4}}}}, &store);
    ASSERT_EQ(saved.status, 200) << saved.error;
    // The result hands back the secret's name in place of the password, so a caller can't pass the
    // plain text on by accident.
    EXPECT_EQ(saved.cameras.at(0).password, "camera-dock-1-password");
    const json file = json::parse(test::slurp(project));
    // On disk the password becomes an object with the single key "secret"; that shape is what
    // tells a reference apart from a literal password.
    EXPECT_EQ(file["cameras"][0]["password"], json({{"secret", "camera-dock-1-password"}}));
    // The request calls the section "relay", the project file calls it "cameraRelay".
    EXPECT_EQ(file["cameraRelay"], json({{"maxCameras", 4}}));
    EXPECT_EQ(file["kestor"]["port"], 1);
    EXPECT_EQ(store.get("camera-dock-1-password"), "s3cret");

    // "relay" of another type leaves the section; a refusal writes nothing.
    saved = saveCameraSettings(project, json{{"cameras", json::array()}, {"relay", "x"}}, &store);
    ASSERT_EQ(saved.status, 200) << saved.error;
    // A string can't replace the section, yet the save still answers 200: the wrong type is
    // ignored, not refused.
    EXPECT_EQ(json::parse(test::slurp(project))["cameraRelay"], json({{"maxCameras", 4}}));
    // The empty list removed dock-1, and its secret has to go with it, or the store would collect
    // passwords that no camera refers to.
    EXPECT_EQ(store.get("camera-dock-1-password"), std::nullopt);
    // Raw text is compared, not parsed JSON, so even a rewrite with equal content but other
    // formatting would show.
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
    // The camera list is empty on each call, which leaves the ICE servers as the only thing that
    // can decide the outcome.
    const auto save = [&](json servers) {
        return saveCameraSettings(project, json{{"cameras", json::array()}, {"relay", {{"iceServers", servers}}}},
                                  &store);
    };
    // In order: no scheme, a scheme of another protocol, two schemes with nothing behind them, a
    // space inside the address, and a line break inside it.
    for (const char* bad : {"stun.example.org:3478", "http://stun.example.org", "stun:", "turn://", "stun:host 3478",
                            "turn:u:p@host\r\nx"}) {
        const std::string before = test::slurp(project);
        // A good entry goes first, so the [1] in the message shows that the index counts from zero
        // and names the bad entry, not just the list.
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
    // Skipped entries are still written: the empty string and the 5 come back in their places, so
    // the file holds the list just as it was sent.
    EXPECT_EQ(json::parse(test::slurp(project))["cameraRelay"]["iceServers"], good);
}

TEST(CameraSettingsSave, TurnPasswordsAreMaskedForClientsAndTheMaskKeepsTheStoredOne) {
    const std::string mask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
    // The password runs from the first colon after the user name to the last @ ahead of any query.
    // So "u:p@ss@h:5349" hides "p@ss" whole, while in "u:p@h?next=a@b" the @ after the question
    // mark doesn't count and only "p" is hidden. The mask has one fixed length, which keeps the
    // password's length out of the view.
    const struct {
        const char* url;
        std::string masked;
    } cases[] = {
        {"turn:u:p4ss@turn.example.org:3478", "turn:u:" + mask + "@turn.example.org:3478"},
        {"turns://u:p@ss@h:5349?transport=tcp", "turns://u:" + mask + "@h:5349?transport=tcp"},
        {"turn:u:p@h?next=a@b", "turn:u:" + mask + "@h?next=a@b"},
        {"turn:user@h", "turn:user@h"},  // a user name alone is no secret
        {"turn:u:@h", "turn:u:@h"},
        {"stun:stun.example.org:3478", "stun:stun.example.org:3478"},
        {"http://u:p@h", "http://u:p@h"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskedIceServer(c.url), c.masked) << c.url;

    test::TempDir dir;
    security::SecretsManager store(dir / "secrets.json");
    const std::string project = dir / "ostrel_project.json";
    test::spit(project, R"({"kestor": {"port": 1}})");
    const json servers = json::array({"stun:s.example.org", "turn:a:first@t1.example.org", "turn:b:second@t2.example.org"});
    ASSERT_EQ(saveCameraSettings(project, json{{"cameras", json::array()}, {"relay", {{"iceServers", servers}}}}, &store)
                  .status,
              200);
    // The view is made from what the file holds, where the TURN passwords stand in plain form;
    // masking happens on the way out, not on saving.
    const json view = maskedRelaySection(json::parse(test::slurp(project))["cameraRelay"]);
    EXPECT_EQ(view["iceServers"], json::array({"stun:s.example.org", "turn:a:" + mask + "@t1.example.org",
                                               "turn:b:" + mask + "@t2.example.org"}));

    // The view sent back, reordered and with a new entry, keeps each stored password.
    json back = view;
    back["iceServers"] = json::array({view["iceServers"][2], "turn:c:third@t3.example.org", view["iceServers"][1]});
    auto saved = saveCameraSettings(project, json{{"cameras", json::array()}, {"relay", back}}, &store);
    ASSERT_EQ(saved.status, 200) << saved.error;
    // Masks are resolved by address and user, not by position: the entry for "b" moved from index
    // 2 to 0 and still gets "second". The entry for "c" carries no mask and is stored as sent.
    EXPECT_EQ(json::parse(test::slurp(project))["cameraRelay"]["iceServers"],
              json::array({"turn:b:second@t2.example.org", "turn:c:third@t3.example.org", "turn:a:first@t1.example.org"}));

    // A mask for an address or user the stored section does not hold would become the password itself.
    const std::string before = test::slurp(project);
    // The first pairs a known user with an unknown host, the second an unknown user with a known
    // host. Both must fail, so a match needs user and address together.
    for (const std::string& unknown : {"turn:a:" + mask + "@t9.example.org", "turn:z:" + mask + "@t1.example.org"}) {
        saved = saveCameraSettings(
            project, json{{"cameras", json::array()}, {"relay", {{"iceServers", json::array({"stun:x", unknown})}}}},
            &store);
        EXPECT_EQ(saved.status, 400) << unknown;
        EXPECT_EQ(saved.error, "cameraRelay.iceServers[1] holds a masked password that is not stored for that "
                               "address; enter the password again");
        EXPECT_EQ(test::slurp(project), before);
    }
}

// The project file and the secret store change together or not at all. Here the file can't be
// written, and the store must end up with its earlier content.
TEST(CameraSettingsSave, AFailedSaveLeavesTheSecretStoreAsItWas) {
    test::TempDir dir;
    security::SecretsManager store(dir / "secrets.json");
    store.put("camera-old-password", "kept");
    // The name leaves no room for the temporary file beside it: reading works, saving fails.
    const std::string project = dir / (std::string(245, 'p') + ".json");
    // This save would both add the secret of dock-1 and drop the one of "old", so a failure has
    // two store changes to hold back.
    test::spit(project, json{{"cameras", json::array({{{"id", "old"}, {"kind", "mjpeg"},
                                                       {"password", {{"secret", "camera-old-password"}}}}})}}
                            .dump());
    const auto saved = saveCameraSettings(project, json{{"cameras", json::array({dockCamera("s3cret")})}}, &store);
    EXPECT_EQ(saved.status, 500);
    EXPECT_NE(saved.error, "");
    EXPECT_EQ(store.get("camera-dock-1-password"), std::nullopt);
    // The unchanged project file still refers to this secret; losing it would leave the old camera
    // without its password.
    EXPECT_EQ(store.get("camera-old-password"), "kept");
}

}  // namespace
}  // namespace ostrel::video
