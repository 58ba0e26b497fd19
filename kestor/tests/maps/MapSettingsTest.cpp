/*
 * Holds map settings to two treatments of bad input: reading a section replaces or clamps what it
 * cannot use, while validating one answers with the text of the first broken rule, an empty text
 * meaning accepted. The tables pair an input with its exact message, so rewording a message means
 * changing its row. The later tests take the helpers one by one: tile templates, URL expansion,
 * attribution, pack names and sizes, origins and connection counts.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "maps/MapSettings.h"

namespace ostrel::api {
namespace {

using nlohmann::json;

// The number in each host keeps the origins distinct, so 40 of them test the limit of 32 and not
// the removal of duplicates.
json manyOrigins(int count) {
    json hosts = json::array();
    for (int i = 0; i < count; ++i) hosts.push_back("https://tiles" + std::to_string(i) + ".example");
    return hosts;
}

TEST(MapSettings, ReadingFallsBackAndClamps) {
    for (const json& section : {json(), json::array(), json("maps")}) {
        const auto s = readMapSettings(section, true, true);
        EXPECT_EQ(s.source, MapSource::None);
        EXPECT_EQ(s.minZoom, 0);
        EXPECT_EQ(s.maxZoom, 19);
        EXPECT_EQ(s.maxPackMb, 512);
        EXPECT_FALSE(s.hasApiKey);
        EXPECT_TRUE(s.onlineHosts.empty());
    }
    // Source names are case-sensitive, so "Offline" falls back to none. An integer out of range is
    // clamped (30 to 24, 0 to 1), but 5.0 is a floating-point value and gives the default 19, not
    // 5.
    auto s = readMapSettings(json{{"source", "Offline"}, {"minZoom", 30}, {"maxZoom", 5.0}, {"maxPackMb", 0}}, true, false);
    EXPECT_EQ(s.source, MapSource::None);
    EXPECT_EQ(s.minZoom, 24);
    EXPECT_EQ(s.maxZoom, 19);
    EXPECT_EQ(s.maxPackMb, 1);
    EXPECT_TRUE(s.hasApiKey);
    // Reading leaves a crossed pair such as 12 and 8 as it is; validation is what refuses it.
    s = readMapSettings(json{{"minZoom", 12}, {"maxZoom", 8}, {"maxPackMb", 9000u}, {"onlineHosts", manyOrigins(40)}},
                        false, false);
    EXPECT_EQ(s.minZoom, 12);
    EXPECT_EQ(s.maxZoom, 8);
    EXPECT_EQ(s.maxPackMb, 8192);
    EXPECT_EQ(s.onlineHosts.size(), 32u);
    // The first two entries normalize to one origin and are kept once; 5 and "*" are dropped
    // without losing the rest.
    s = readMapSettings(json{{"onlineHosts", {"HTTP://127.0.0.1:80/", "http://127.0.0.1", 5, "*"}}}, false, false);
    EXPECT_EQ(s.onlineHosts, std::vector<std::string>{"http://127.0.0.1"});
}

TEST(MapSettings, ValidationAnswersTheFirstBrokenRule) {
    const std::string tpl = "https://t.example/{z}/{x}/{y}.png";
    // Lengths count bytes: 299 letters plus a two-byte character make 301 and fail, though 300
    // letters pass. What is checked depends on the source: offline wants an .mbtiles name and
    // vector a .pmtiles one, selfHosted asks only that offlinePack be a string, and none accepts a
    // junk urlTemplate.
    const std::pair<json, std::string> cases[] = {
        {json::array(), "Body must be an object"},
        {json{{"source", 3}}, "source must be a string"},
        {json{{"source", "Offline"}}, "source must be none, offline, vector, selfHosted or provider"},
        {json{{"urlTemplate", 1}}, "urlTemplate must be a string"},
        {json{{"attribution", std::string(300, 'a')}}, ""},
        {json{{"attribution", std::string(299, 'a') + "\xC3\xA9"}}, "attribution is too long"},
        {json{{"minZoom", 30}}, "minZoom must be between 0 and 24"},
        {json{{"minZoom", 5.0}}, "minZoom must be an integer"},
        {json{{"maxZoom", -1}}, "maxZoom must be between 0 and 24"},
        {json{{"minZoom", 12}, {"maxZoom", 8}}, "minZoom cannot exceed maxZoom"},
        {json{{"maxPackMb", 0}}, "maxPackMb must be between 1 and 8192"},
        {json{{"maxPackMb", 9000}}, "maxPackMb must be between 1 and 8192"},
        {json{{"maxPackMb", "5"}}, "maxPackMb must be between 1 and 8192"},
        {json{{"onlineHosts", "x"}}, "onlineHosts must be an array of origins"},
        {json{{"onlineHosts", manyOrigins(40)}}, "onlineHosts holds at most 32 origins"},
        {json{{"onlineHosts", {"https://a.example", 1}}}, "onlineHosts must be an array of origins"},
        {json{{"onlineHosts", {"https://a.example/path"}}},
         "onlineHosts entry is not a bare http(s)://host[:port] origin: https://a.example/path"},
        {json{{"source", "offline"}, {"offlinePack", "city.pmtiles"}},
         "offlinePack must be the file name of an uploaded .mbtiles pack"},
        {json{{"source", "offline"}, {"offlinePack", "city.MBTILES"}}, ""},
        {json{{"source", "vector"}, {"offlinePack", "../x.pmtiles"}},
         "offlinePack must be the file name of an uploaded .pmtiles map"},
        {json{{"source", "selfHosted"}, {"urlTemplate", tpl}, {"offlinePack", 7}}, "offlinePack must be a string"},
        {json{{"source", "selfHosted"}, {"urlTemplate", tpl}, {"offlinePack", "not checked"}}, ""},
        {json{{"source", "none"}, {"urlTemplate", "junk"}}, ""},
    };
    for (const auto& [section, message] : cases) {
        MapSettings out;
        // The marker shows that a refused section leaves out untouched, not even reset to
        // defaults.
        out.attribution = "before";
        EXPECT_EQ(validateMapSettings(section, out), message) << section.dump().substr(0, 120);
        if (!message.empty()) EXPECT_EQ(out.attribution, "before");
    }
    MapSettings out;
    ASSERT_EQ(validateMapSettings(json{{"onlineHosts", {"HTTP://127.0.0.1:80/", "http://127.0.0.1"}}}, out), "");
    EXPECT_EQ(out.onlineHosts, std::vector<std::string>{"http://127.0.0.1"});
}

TEST(MapSettings, TileTemplateRules) {
    const std::tuple<std::string, MapSource, std::string> cases[] = {
        {"", MapSource::SelfHosted, "urlTemplate is required"},
        {"https://t/" + std::string(2048, 'a') + "{z}{x}{y}", MapSource::SelfHosted, "urlTemplate is too long"},
        {"ftp://t/{z}/{x}/{y}", MapSource::SelfHosted, "urlTemplate must start with http:// or https://"},
        {"https://t/{z}/{x}", MapSource::SelfHosted, "urlTemplate must contain {z}, {x} and {y}"},
        {"https://t/{z}/{x}/{-y}.png", MapSource::SelfHosted, ""},
        {"https:///{z}/{x}/{y}", MapSource::SelfHosted, "urlTemplate has no host"},
        {"https://{s}.t.example/{z}/{x}/{y}", MapSource::SelfHosted, "the host part of urlTemplate cannot contain placeholders"},
        {"https://t.example/{z}/{x}/{y}", MapSource::Provider,
         "a provider urlTemplate must contain {key} (the stored API key goes there)"},
        {"http://localhost:8080/{z}/{x}/{y}?k={key}", MapSource::Provider, ""},
        {"http://127.0.0.1/{z}/{x}/{y}?k={key}", MapSource::Provider, ""},
        {"http://[::1]:8080/{z}/{x}/{y}?k={key}", MapSource::Provider, ""},
        {"http://localhost.example/{z}/{x}/{y}?k={key}", MapSource::Provider,
         "a provider urlTemplate must be https (the key would travel in clear text)"},
        {"http://127.0.0.1.example/{z}/{x}/{y}?k={key}", MapSource::Provider,
         "a provider urlTemplate must be https (the key would travel in clear text)"},
    };
    for (const auto& [tpl, source, message] : cases)
        EXPECT_EQ(validateTileUrlTemplate(tpl, source), message) << tpl.substr(0, 80);

    MapSettings s;
    s.source = MapSource::Provider;
    s.urlTemplate = "https://t.example/{z}/{x}/{y}?k={key}";
    // A provider with a complete template still is not configured until hasApiKey is set.
    EXPECT_FALSE(s.isConfigured());
    s.hasApiKey = true;
    EXPECT_TRUE(s.isConfigured());
}

TEST(MapSettings, ExpansionAndEncoding) {
    // {-y} is the row counted from the other edge: 2^3 - 1 - 1 = 6 at zoom 3, and 0 at zoom 0,
    // where there is one row.
    EXPECT_EQ(expandTileUrl("/{z}/{x}/{-y}", 3, 2, 1, ""), "/3/2/6");
    EXPECT_EQ(expandTileUrl("/{z}/{x}/{-y}", 0, 0, 0, ""), "/0/0/0");
    // Unknown names, names in the wrong case and an unclosed brace are copied through.
    EXPECT_EQ(expandTileUrl("/{Z}/{q}/{y}{", 1, 1, 1, ""), "/{Z}/{q}/1{");
    EXPECT_EQ(expandTileUrl("?k={key}", 0, 0, 0, "a b/c\xC3\xA9"), "?k=a%20b%2Fc%C3%A9");
    EXPECT_EQ(percentEncode("A-z_0.~"), "A-z_0.~");

    // Vector maps get the OpenStreetMap credit in front of the custom text, unless that text
    // already names OpenStreetMap in any case.
    EXPECT_EQ(effectiveAttribution(MapSource::Vector, ""), "\xC2\xA9 OpenStreetMap contributors");
    EXPECT_EQ(effectiveAttribution(MapSource::Vector, "Plant"), "\xC2\xA9 OpenStreetMap contributors | Plant");
    EXPECT_EQ(effectiveAttribution(MapSource::Vector, "(c) OPENSTREETMAP"), "(c) OPENSTREETMAP");
    EXPECT_EQ(effectiveAttribution(MapSource::Offline, ""), "");

    auto parts = splitHttpUrl("HTTPS://T.example?x=1");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->origin, "HTTPS://T.example");
    EXPECT_EQ(parts->path, "/?x=1");
    EXPECT_TRUE(parts->https);
    EXPECT_FALSE(splitHttpUrl("file:///x"));
    EXPECT_EQ(mapSourceName(static_cast<MapSource>(9)), "none");
    EXPECT_EQ(mapSourceName(MapSource::SelfHosted), "selfHosted");
}

TEST(MapSettings, PackNamesAndServerHelpers) {
    // This check covers the name, not the extension: 128 letters alone pass, 129 do not.
    const std::pair<std::string, bool> names[] = {
        {"city.mbtiles", true}, {"", false},          {".city.mbtiles", false}, {"a..b.mbtiles", false},
        {"a/b.mbtiles", false}, {"a:b.mbtiles", false}, {std::string(129, 'a'), false}, {std::string(128, 'a'), true},
        {"caf\xC3\xA9\x7f.pmtiles", true},
    };
    for (const auto& [name, safe] : names) EXPECT_EQ(isSafePackFileName(name), safe) << name;
    EXPECT_TRUE(isMbtilesPackName("City.MBTILES"));
    EXPECT_FALSE(isMbtilesPackName(".mbtiles"));
    EXPECT_TRUE(isPackFileName("x.pmtiles"));
    EXPECT_FALSE(isPackFileName("x.png"));

    // The megabytes are held to 1..8192, and 8192 * 1048576 = 8589934592 does not fit in 32 bits.
    EXPECT_EQ(maxPackBytes(0), 1048576u);
    EXPECT_EQ(maxPackBytes(9000), 8589934592u);
    EXPECT_EQ(normalizeOrigin("HTTP://127.0.0.1:80/"), "http://127.0.0.1");
    EXPECT_EQ(normalizeOrigin("*"), "");

    const auto none = countConnected(json::object());
    EXPECT_EQ(none.objects + none.connected, 0u);
    // 5 is not an object, so three are counted; "yes" is not the boolean true, so one is
    // connected.
    const auto some = countConnected(json::array({json{{"connected", true}}, json{{"connected", "yes"}}, 5, json::object()}));
    EXPECT_EQ(some.objects, 3u);
    EXPECT_EQ(some.connected, 1u);
}

}  // namespace
}  // namespace ostrel::api
