// The map settings routes on the real gateway over curl.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "maps/MapTestPacks.h"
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

HttpReply uploadPack(const SignedInGateway& gw, const std::string& name, const std::string& file) {
    return httpRequest(gw.url("/api/maps/packs/" + name), {"-X", "PUT", "-H", "Authorization: Bearer " + gw.token,
                                                          "-H", "Content-Type: application/octet-stream",
                                                          "--data-binary", "@" + file});
}

std::vector<std::string> mapsFolderNames(const SignedInGateway& gw) {
    std::vector<std::string> names;
    const fs::path folder = fs::path(gw.dir.path()) / "maps";
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MapApiProcess, PacksAreCheckedBeforeTheyReplaceAnything) {
    SignedInGateway gw;
    const std::string mbtiles = gw.dir / "site-upload.mbtiles";
    makeMbtiles(mbtiles, rasterPackSql());
    auto r = uploadPack(gw, "site.mbtiles", mbtiles);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["valid"], true);
    r = gw.send("GET", "/api/maps/packs");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)[0]["name"], "site.mbtiles");

    const std::string text = gw.dir / "notes.txt";
    spit(text, "just some words, not a database of tiles at all");
    r = uploadPack(gw, "x.mbtiles", text);
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(mapError(r).starts_with("cannot open pack: ")) << r.body;
    // A bad upload under the name in use leaves the pack as it was.
    EXPECT_EQ(uploadPack(gw, "site.mbtiles", text).status, 400);
    EXPECT_EQ(mapsFolderNames(gw), std::vector<std::string>{"site.mbtiles"});
    EXPECT_EQ(slurp(fs::path(gw.dir.path()) / "maps" / "site.mbtiles"), slurp(mbtiles));

    spit(gw.dir / "empty", "");
    EXPECT_EQ(mapError(uploadPack(gw, "y.mbtiles", gw.dir / "empty")), "Empty upload");
    for (const std::string bad : {"..%2Fx.mbtiles", "a%5Cb.mbtiles", "x.mbtiles.part"}) {
        EXPECT_EQ(uploadPack(gw, bad, mbtiles).status, 400) << bad;
        EXPECT_EQ(gw.send("DELETE", "/api/maps/packs/" + bad).status, 400) << bad;
    }

    ASSERT_EQ(gw.send("PUT", "/api/config/maps", json{{"source", "offline"}, {"offlinePack", "site.mbtiles"}}.dump()).status,
              200);
    r = gw.send("DELETE", "/api/maps/packs/site.mbtiles");
    EXPECT_EQ(r.status, 409);
    ASSERT_EQ(gw.send("PUT", "/api/config/maps", json{{"source", "none"}}.dump()).status, 200);
    EXPECT_EQ(gw.send("DELETE", "/api/maps/packs/site.mbtiles").body, "{}");
    EXPECT_EQ(mapError(gw.send("DELETE", "/api/maps/packs/site.mbtiles")), "Pack not found: site.mbtiles");
}

TEST(MapApiProcess, PmtilesAreServedInByteRanges) {
    SignedInGateway gw;
    const fs::path folder = fs::path(gw.dir.path()) / "maps";
    fs::create_directories(folder);
    makePmtiles((folder / "city.pmtiles").string(), {"--size", "20971520"});
    const std::string url = gw.url("/api/maps/pmtiles/city.pmtiles");
    const std::string auth = "Authorization: Bearer " + gw.token;

    auto r = httpRequest(url, {"-H", auth, "-r", "0-126"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-range"), "bytes 0-126/20971520");
    EXPECT_EQ(r.body.size(), 127u);
    EXPECT_TRUE(r.body.starts_with("PMTiles"));
    EXPECT_EQ(r.header("accept-ranges"), "bytes");
    EXPECT_EQ(r.header("cache-control"), "private, max-age=3600");
    EXPECT_FALSE(r.header("etag").empty());
    r = httpRequest(url, {"-H", auth});
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.header("content-range"), "bytes */20971520");
    r = httpRequest(url, {"-H", auth, "-r", "0-"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-range"), "bytes 0-8388607/20971520");
    EXPECT_EQ(r.body.size(), 8388608u);

    spit(folder / "tiny.pmtiles", "abcde");
    r = httpRequest(gw.url("/api/maps/pmtiles/tiny.pmtiles"), {"-H", auth, "-r", "-4"});
    EXPECT_EQ(r.body, "bcde");
    EXPECT_EQ(r.header("content-range"), "bytes 1-4/5");
    // A malformed range gets the whole file, not its tail.
    for (const char* malformed : {"Range: bytes= 0-1", "Range: bytes=x-4"}) {
        r = httpRequest(gw.url("/api/maps/pmtiles/tiny.pmtiles"), {"-H", auth, "-H", malformed});
        EXPECT_EQ(r.status, 200) << malformed;
        EXPECT_EQ(r.body, "abcde") << malformed;
    }
    r = httpRequest(gw.url("/api/maps/pmtiles/tiny.pmtiles"), {"-H", auth, "-I"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-length"), "5");
    EXPECT_EQ(mapError(gw.send("GET", "/api/maps/pmtiles/site.mbtiles")), "Not a .pmtiles file name");
    EXPECT_EQ(mapError(gw.send("GET", "/api/maps/pmtiles/gone.pmtiles")), "Map not found: gone.pmtiles");

    // The street map in use shows in the runtime configuration.
    ASSERT_EQ(gw.send("PUT", "/api/config/maps", json{{"source", "vector"}, {"offlinePack", "city.pmtiles"}}.dump()).status,
              200);
    const json runtime = json::parse(gw.send("GET", "/api/maps/config").body);
    EXPECT_EQ(runtime["pack"], "city.pmtiles");
    EXPECT_EQ(runtime["packMaxZoom"], 14);
    EXPECT_EQ(runtime["attribution"], "\xC2\xA9 OpenStreetMap contributors");
}

}  // namespace
}  // namespace ostrel::test
