// Reading ONVIF replies and WS-Discovery answers, and the PTZ request rules.

#include <gtest/gtest.h>

#include <array>

#include <nlohmann/json.hpp>

#include "video/OnvifDiscovery.h"
#include "video/OnvifPtz.h"
#include "video/OnvifSetup.h"
#include "video/OnvifSoap.h"
#include "video/OnvifXml.h"

namespace ostrel::video {
namespace {

using nlohmann::json;

TEST(OnvifXml, ElementsMatchAnyPrefixAndTheShortestContent) {
    const struct {
        std::string xml, name, content;
    } cases[] = {
        {"<tt:Model>SC-1</tt:Model>", "Model", "SC-1"},
        {"<tds:Model a=\"1\">A &amp; B</tds:Model><Model>later</Model>", "Model", "A & B"},
        {"<Model/><x:Model>second</x:Model>", "Model", "second"},
        {"<Model/>", "Model", ""},
        {"<ModelName>n</ModelName>", "Model", ""},
        {"<a:Uri>one</b:Uri><Uri>two</Uri>", "Uri", "one"},
        {"<Name>x<Name>y</Name>z</Name>", "Name", "x<Name>y"},
        {"<Model>never closed", "Model", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extractElement(c.xml, c.name), c.content) << c.xml;
    EXPECT_EQ(xmlUnescape("&amp;lt; &lt;&gt;&quot;&apos; &#38;"), "&lt; <>\"' &#38;");
    EXPECT_EQ(xmlEscape("a&b<\"'>"), "a&amp;b&lt;&quot;&apos;&gt;");
}

TEST(OnvifXml, HostileRepliesAreReadWithoutDeepRecursion) {
    // Nesting and sizes that overflow a backtracking regex engine's stack.
    const std::string deep = std::string(2'000'000, '<') + "Model>x";
    EXPECT_EQ(extractElement(deep, "Model"), "");
    std::string nested;
    for (int i = 0; i < 200000; ++i) nested += "<a>";
    EXPECT_EQ(extractElement(nested + "<Model>m</Model>", "Model"), "m");
    const std::string big = "<d:ProbeMatch>" + std::string(60000, 'x') + "</d:ProbeMatch>";
    EXPECT_TRUE(parseProbeMatches({big, nested}).empty());
    // Openings that never end: each used to search the rest of the reply for its ">".
    std::string unended;
    for (int i = 0; i < 2'000'000; ++i) unended += "<tt:Profiles ";
    EXPECT_EQ(extractElement(unended, "Profiles"), "");
    EXPECT_FALSE(findXmlElement(unended, "Profiles", TagTail::Boundary).has_value());
}

TEST(OnvifXml, UrlHostTakesTheBareHost) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://user:pw@192.168.1.20:8080/onvif", "192.168.1.20"},
        {"http://[fe80::1]:80/x", "[fe80::1]"},
        {"http://fe80::1/x", "fe80::1"},
        {"cam.local:80/path", "cam.local"},
        {"http://cam:/x", "cam"},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(urlHost(url), host) << url;
}

TEST(OnvifSoap, TokensAndTimeStamps) {
    EXPECT_EQ(securityHeaderAt(CameraCredentials{"", "pw"}, 0), "");
    const std::string header = securityHeaderAt(CameraCredentials{"a&b", "pw"}, 17'000'000'005'000'000);
    EXPECT_NE(header.find("<Username>a&amp;b</Username>"), std::string::npos);
    EXPECT_EQ(header.find("pw<"), std::string::npos);
    EXPECT_EQ(buildDeviceEnvelope("", "<x/>").find("s:Header"), std::string::npos);
    EXPECT_EQ(soapTimestamp(15'000'000), "1970-01-01T00:00:01Z");
    EXPECT_EQ(soapTimestamp(-5'000'000), "1969-12-31T23:59:59Z");
    EXPECT_TRUE(isAuthFailure("camera answered HTTP 401"));
    EXPECT_EQ(classifyOnvifFailure("camera answered HTTP 500").kind, OnvifErrorKind::Unreachable);
    EXPECT_EQ(classifyOnvifFailure("<s:Value>ter:NotAuthorized</s:Value>").kind, OnvifErrorKind::Unauthorized);
}

TEST(OnvifSetup, RepliesAreRead) {
    const auto profiles = parseMediaProfiles(
        "<trt:Profiles token=\"a&amp;b\" fixed=\"true\"><tt:VideoEncoderConfiguration><tt:Encoding>h.265"
        "</tt:Encoding><tt:Resolution><tt:Width>3840</tt:Width><tt:Height>2160</tt:Height></tt:Resolution>"
        "</tt:VideoEncoderConfiguration><tt:PTZConfiguration/></trt:Profiles>"
        "<Profiles><Name>no token</Name></Profiles>"
        "<Profiles token=\"p2\"><Name> Sub </Name><VideoEncoderConfiguration><Encoding>JPEG</Encoding>"
        "</VideoEncoderConfiguration></Profiles>");
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].token, "a&b");
    EXPECT_EQ(profiles[0].name, "a&b");
    EXPECT_EQ(profiles[0].codec, "H265");
    EXPECT_EQ(profiles[0].width, 3840);
    EXPECT_TRUE(profiles[0].ptz);
    EXPECT_EQ(profiles[1].name, "Sub");
    EXPECT_EQ(profiles[1].codec, "JPEG");

    EXPECT_EQ(extractMediaUri("<MediaUri><Uri>rtsp://u:p@0.0.0.0:554/s?a#b</Uri></MediaUri>", "10.0.0.5"),
              "rtsp://10.0.0.5:554/s?a#b");
    EXPECT_EQ(extractMediaUri("<Uri>rtsp://localhost/s</Uri>", "10.0.0.5"), "rtsp://10.0.0.5/s");
    EXPECT_EQ(extractMediaUri("<Uri>no-scheme</Uri>", "10.0.0.5"), "");
    EXPECT_TRUE(acceptServiceAddress("http://CAM:80/media", "cam"));
    EXPECT_FALSE(acceptServiceAddress("http://other/media", "cam"));

    const auto t = parseCameraUtcTime(
        "<UTCDateTime><Time><Hour>2</Hour><Minute>0</Minute><Second>1</Second></Time>"
        "<Date><Year>1970</Year><Month>1</Month><Day>2</Day></Date></UTCDateTime>");
    EXPECT_EQ(t, (86400LL + 7201) * 10'000'000);
    EXPECT_EQ(parseCameraUtcTime("<UTCDateTime><Time><Hour>1</Hour></Time><Date><Year>2023</Year><Month>2</Month>"
                                 "<Day>29</Day></Date></UTCDateTime>"),
              std::nullopt);
    const auto at = [](const std::string& year, const std::string& h, const std::string& m, const std::string& s) {
        return parseCameraUtcTime("<UTCDateTime><Time><Hour>" + h + "</Hour><Minute>" + m + "</Minute><Second>" + s +
                                  "</Second></Time><Date><Year>" + year +
                                  "</Year><Month>12</Month><Day>31</Day></Date></UTCDateTime>");
    };
    // A leap second at the last moment that fits; out-of-range fields are not a time (not an overflow).
    EXPECT_EQ(at("9999", "23", "59", "60"), (253402300800LL) * 10'000'000);
    for (const auto& [year, h, m, s] : std::vector<std::array<std::string, 4>>{
             {"2024", "24", "0", "0"},
             {"2024", "-1", "0", "0"},
             {"2024", "0", "60", "0"},
             {"2024", "0", "0", "61"},
             {"2024", "9223372036854775807", "0", "0"},
             {"2024", "0", "-9223372036854775808", "0"},
             {"-30000", "0", "0", "0"},
             {"30000", "0", "0", "0"}})
        EXPECT_EQ(at(year, h, m, s), std::nullopt) << year << " " << h << ":" << m << ":" << s;
}

TEST(OnvifPtz, RequestsAreValidated) {
    const struct {
        json body;
        std::string error;
    } refused[] = {
        {json::array(), "body must be an object"},
        {json::object(), "action must be move, stop or preset"},
        {json{{"action", "Stop"}}, "action must be move, stop or preset"},
        {json{{"action", 123}}, "action must be move, stop or preset"},
        {json{{"action", "preset"}, {"preset", 3}}, "preset token is required"},
        {json{{"action", "preset"}, {"preset", std::string(65, 'p')}}, "preset token too long"},
        {json{{"action", "move"}, {"pan", "0.5"}}, "pan, tilt and zoom must be numbers"},
        {json{{"action", "move"}, {"tilt", true}}, "pan, tilt and zoom must be numbers"},
    };
    for (const auto& c : refused) EXPECT_EQ(parsePtzRequest(c.body).error(), c.error) << c.body.dump();
    EXPECT_EQ(parsePtzRequest(json{{"action", "preset"}, {"preset", std::string(64, 'p')}})->presetToken.size(), 64u);
    const auto move = parsePtzRequest(json{{"action", "move"}, {"pan", 2}, {"tilt", -5}});
    ASSERT_TRUE(move);
    CameraConfig camera;
    camera.onvifUrl = "http://cam/onvif/ptz";
    const auto request = buildPtzRequest(camera, *move, "");
    EXPECT_NE(request.body.find(R"(<tt:PanTilt x="1.000" y="-1.000"/><tt:Zoom x="0.000"/>)"), std::string::npos);
    const auto presets = parsePtzPresets(
        R"(<tptz:Preset token="1"><tt:Name>Gate</tt:Name></tptz:Preset><tptz:Preset token="a&amp;b"></tptz:Preset>)");
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].name, "Gate");
    EXPECT_EQ(presets[1].token, "a&b");
    EXPECT_EQ(presets[1].name, "a&b");
    PtzCommand gotoPreset{PtzAction::Preset, 0, 0, 0, "a&b"};
    EXPECT_NE(buildPtzRequest(camera, gotoPreset, "").body.find("<tptz:PresetToken>a&amp;b</tptz:PresetToken>"),
              std::string::npos);
}

std::string match(const std::string& endpoint, const std::string& types, const std::string& xaddrs,
                  const std::string& scopes = "") {
    std::string epr = endpoint.empty() ? "" : "<w:EndpointReference><w:Address>" + endpoint + "</w:Address></w:EndpointReference>";
    return "<d:ProbeMatches><d:ProbeMatch>" + epr + "<d:Types>" + types + "</d:Types><d:Scopes>" + scopes +
           "</d:Scopes><d:XAddrs>" + xaddrs + "</d:XAddrs></d:ProbeMatch></d:ProbeMatches>";
}

TEST(OnvifDiscovery, AnswersBecomeOneEntryPerDevice) {
    const auto cameras = parseProbeMatches({
        match("urn:a", "dn:NetworkVideoTransmitter tds:Device",
              "http://169.254.1.2/onvif/device_service http://10.0.0.10/onvif/device_service",
              "onvif://www.onvif.org/name/Front%20Door onvif://www.onvif.org/name/Other "
              "onvif://www.onvif.org/location/100%zz"),
        match("urn:a", "", "http://10.0.0.10/onvif/device_service"),  // the same camera on a second interface
        match("", "", "http://10.0.0.2/onvif/device_service"),
        match("urn:c", "tds:Device", "http://10.0.0.3/"),
        match("urn:d", "", "rtsp://10.0.0.4/"),
        match("urn:e", "", "http://169.254.9.9/only"),
        match("urn:f", "", "http://cam-f.local/x"),
        match("urn:f", "", "http://10.0.0.6/x"),
    });
    ASSERT_EQ(cameras.size(), 4u);
    EXPECT_EQ(cameras[0].address, "10.0.0.10");
    EXPECT_EQ(cameras[0].name, "Front Door");
    EXPECT_EQ(cameras[0].location, "100%zz");
    EXPECT_EQ(cameras[1].address, "10.0.0.2");
    EXPECT_EQ(cameras[1].endpoint, "");
    EXPECT_EQ(cameras[2].address, "10.0.0.6");
    EXPECT_EQ(cameras[3].address, "169.254.9.9");
    EXPECT_EQ(discoveredCameraToJson(cameras[0])["xaddr"], "http://10.0.0.10/onvif/device_service");
    // The host name first, the dotted address later: the later answer wins, not the reverse.
    const auto reversed = parseProbeMatches({match("urn:f", "", "http://10.0.0.6/x"), match("urn:f", "", "http://cam/x")});
    ASSERT_EQ(reversed.size(), 1u);
    EXPECT_EQ(reversed[0].address, "10.0.0.6");
    EXPECT_EQ(splitWhitespace("\v a\tb \r\n"), (std::vector<std::string>{"a", "b"}));
}

TEST(OnvifDiscovery, ProbeAsksForVideoTransmitters) {
    std::string sent;
    const auto found = discoverCameras(
        [&](const std::string& message, int waitMs) {
            sent = message;
            EXPECT_EQ(waitMs, 300);
            return std::vector<std::string>{match("urn:x", "", "http://10.1.1.1/")};
        },
        300);
    EXPECT_EQ(found.size(), 1u);
    EXPECT_NE(sent.find("<d:Types>dn:NetworkVideoTransmitter</d:Types>"), std::string::npos);
    const auto id = extractElement(sent, "MessageID");
    ASSERT_EQ(id.size(), 41u);
    EXPECT_EQ(id[19], '4');
}

}  // namespace
}  // namespace ostrel::video
