// The map settings routes on the real gateway over curl.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kMapKeyMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
const std::string kProviderTemplate = "https://tiles.example/{z}/{x}/{y}.png?key={key}";

std::string mapError(const HttpReply& r) {
    const json body = json::parse(r.body, nullptr, false);
    return body.is_object() ? body.value("error", "") : "";
}

json savedMaps(const SignedInGateway& gw) {
    return json::parse(slurp(gw.projectFile()))["maps"];
}

TEST(MapApiProcess, ProviderKeyGoesToTheSecretStoreAndShowsMasked) {
    SignedInGateway gw;
    EXPECT_EQ(gw.send("OPTIONS", "/api/config/maps", {}, false).status, 200);
    EXPECT_EQ(gw.send("GET", "/api/maps/config", {}, false).status, 401);

    const json provider = {{"source", "provider"}, {"urlTemplate", kProviderTemplate}};
    auto r = gw.send("PUT", "/api/config/maps", provider.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(mapError(r), "A provider source needs an API key");
    EXPECT_FALSE(json::parse(slurp(gw.projectFile())).contains("maps"));

    json withKey = provider;
    withKey["apiKey"] = "SEKRIT-map-key-4711";
    withKey["onlineHosts"] = {"HTTPS://Tiles.Example:443/"};
    r = gw.send("PUT", "/api/config/maps", withKey.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    json reply = json::parse(r.body);
    EXPECT_EQ(reply["maps"]["apiKey"], kMapKeyMask);
    EXPECT_EQ(reply["configured"], true);
    EXPECT_EQ(reply["restartRequired"], false);
    EXPECT_EQ(savedMaps(gw)["apiKey"], json({{"secret", "maps-api-key"}}));
    EXPECT_EQ(slurp(gw.projectFile()).find("SEKRIT"), std::string::npos);

    // The view saved back unchanged keeps the key and the hosts.
    json view = reply["maps"];
    view.erase("onlineHosts");
    r = gw.send("PUT", "/api/config/maps", view.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["maps"]["onlineHosts"], json::array({"https://tiles.example"}));
    r = gw.send("GET", "/api/maps/config");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["configured"], true);
    EXPECT_EQ(r.body.find("SEKRIT"), std::string::npos);
    EXPECT_NE(r.header("content-security-policy").find("https://tiles.example"), std::string::npos)
        << r.header("content-security-policy");
    EXPECT_EQ(r.header("referrer-policy"), "no-referrer");

    // An empty key removes it; a Google key switches the referrer policy.
    r = gw.send("PUT", "/api/config/maps",
                json{{"source", "none"}, {"apiKey", ""}, {"googleApiKey", "g-key"}, {"onlineHosts", json::array()}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(savedMaps(gw)["apiKey"], "");
    EXPECT_EQ(savedMaps(gw)["onlineHosts"], json::array());
    r = gw.send("GET", "/api/maps/config");
    EXPECT_EQ(json::parse(r.body)["googleApiKey"], "g-key");
    EXPECT_EQ(r.header("referrer-policy"), "strict-origin-when-cross-origin");

    r = gw.send("PUT", "/api/config/maps", json{{"source", "offline"}, {"offlinePack", "site.mbtiles"}}.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(mapError(r), "offlinePack 'site.mbtiles' is not uploaded to this gateway");
    r = gw.send("PUT", "/api/config/maps", "{not json");
    EXPECT_EQ(mapError(r), "Body must be valid JSON");
    r = gw.send("PUT", "/api/config/maps", json{{"minZoom", 30}}.dump());
    EXPECT_EQ(mapError(r), "minZoom must be between 0 and 24");
}

}  // namespace
}  // namespace ostrel::test
