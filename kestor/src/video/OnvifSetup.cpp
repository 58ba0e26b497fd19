/*
 * Interviews a camera in a fixed order: clock, maker and model, service addresses, profiles,
 * stream addresses, one snapshot address. Answers feed later steps: the clock gives the offset for
 * stamping signed requests, the capabilities give the media address, the profiles give the tokens.
 * probe() drives this and keeps per-run state in a local Probe; call() signs, sends and sorts
 * failures; the free functions read the replies. Many answers may be missing without ending the
 * run, but a login refused before the stream addresses are asked for, no profiles, or no stream
 * address at all ends it.
 */
#include "video/OnvifSetup.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <chrono>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "video/OnvifXml.h"

namespace ostrel::video {

namespace {

// Held as std::string, not the header's char pointers, so that + can append an operation name to
// form the action.
const std::string kDeviceNs = kNsDevice;
const std::string kMediaNs = kNsMedia;

// Same wording as in classifyOnvifFailure, so the unsigned clock request and the signed ones
// report an unreachable camera alike. Change both together.
const char* const kUnreachableText = "Could not reach the camera. Check that it is powered on and on this network.";

// Blanks and a sign, then digits; 0 when there are none.
long long leadingNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    // from_chars takes a minus sign but not a plus, so a plus is stepped over here.
    if (first != last && *first == '+') ++first;
    long long v = 0;
    // The error code is not needed: v stays 0 when there are no digits and also when the number
    // overflows 64 bits. Text after the digits is ignored, so " +42px" gives 42.
    std::from_chars(first, last, v);
    return v;
}

// The text after "<[p:]Service>" blanks "<[p:]XAddr>", up to "</".
std::optional<std::string> serviceAddress(std::string_view reply, std::string_view service) {
    // Every "<" is tried as the start of the service element. One that is not directly followed by
    // an XAddr is passed over and the search goes on.
    for (std::size_t p = reply.find('<'); p != std::string_view::npos; p = reply.find('<', p + 1)) {
        std::size_t i = matchOpeningTag(reply, p, service, TagTail::Bare);
        if (i == std::string_view::npos) continue;
        while (i < reply.size() && (reply[i] == ' ' || reply[i] == '\t' || reply[i] == '\n' || reply[i] == '\r' ||
                                    reply[i] == '\v' || reply[i] == '\f'))
            ++i;
        const std::size_t valueBegin = matchOpeningTag(reply, i, "XAddr", TagTail::Bare);
        if (valueBegin == std::string_view::npos) continue;
        const std::size_t lt = reply.find('<', valueBegin);
        // The value must run straight into a closing tag; if another element opens first, this
        // candidate is dropped.
        if (lt != std::string_view::npos && reply.substr(lt, 2) == "</")
            return std::string(reply.substr(valueBegin, lt - valueBegin));
    }
    return std::nullopt;
}

// A 32-bit count; a camera's absurd value must not wrap.
int pixels(const std::string& text) {
    // For example "5000000000" becomes 2147483647, where a plain cast would give 705032704.
    // Negative input stays negative.
    return static_cast<int>(std::clamp<long long>(leadingNumber(text), std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

bool validDate(long long y, long long m, long long d) {
    // These checks come before the casts below, because a negative month or day would turn into a
    // large unsigned number. The year must already fit an int; parseCameraUtcTime checks its range
    // first.
    if (m < 1 || m > 12 || d < 1) return false;
    const std::chrono::year_month_day date(std::chrono::year(static_cast<int>(y)),
                                           std::chrono::month(static_cast<unsigned>(m)),
                                           std::chrono::day(static_cast<unsigned>(d)));
    // ok() knows month lengths and leap years: 29 February passes for 2024 and fails for 2023.
    return date.ok();
}

}  // namespace

// State of one probe() run, passed to each call(). Keeping it out of the client lets probe() stay
// const. The offset is camera time minus local time in 100-ns ticks, and 0 while the camera's
// clock is unknown.
struct OnvifSetupClient::Probe {
    CameraCredentials credentials;
    std::int64_t offset = 0;
};

// An empty clock is allowed and means the system clock, see now(). The transport has no such
// fallback and must be callable.
OnvifSetupClient::OnvifSetupClient(SoapTransport transport, Clock clock)
    : transport_(std::move(transport)), clock_(std::move(clock)) {}

std::int64_t OnvifSetupClient::now() const {
    if (clock_) return clock_();
    const auto t = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds divided by 100 give ticks, so one second is 10,000,000 of them.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t).count() / 100;
}

std::expected<std::string, OnvifError> OnvifSetupClient::call(const Probe& probe, const std::string& url,
                                                              const char* action, const std::string& body) const {
    // Built anew for each request, so that each has its own nonce and a current timestamp. Adding
    // the offset expresses the time as the camera's clock reads it.
    const std::string header = securityHeaderAt(probe.credentials, now() + probe.offset);
    auto reply = transport_(SoapRequest{url, action, buildDeviceEnvelope(header, body)});
    if (!reply) return std::unexpected(classifyOnvifFailure(reply.error()));
    // A fault can also arrive as a successful transport reply. Searching for "Fault>" finds the
    // closing tag whatever the namespace prefix, even if the opening tag has attributes.
    if (reply->find("Fault>") != std::string::npos) {
        if (isAuthFailure(*reply))
            return std::unexpected(
                OnvifError{OnvifErrorKind::Unauthorized, "The camera did not accept that user name and password."});
        return std::unexpected(OnvifError{OnvifErrorKind::Unsupported, "The camera refused the request."});
    }
    return std::move(*reply);
}

std::expected<OnvifSetupResult, OnvifError> OnvifSetupClient::probe(const std::string& deviceUrl,
                                                                    const CameraCredentials& credentials) const {
    // Checked before anything is sent. The comparison is case-sensitive, so the scheme has to be
    // in lower case.
    if (!deviceUrl.starts_with("http://") && !deviceUrl.starts_with("https://"))
        return std::unexpected(OnvifError{OnvifErrorKind::Unreachable, "That is not a camera address."});
    // The host the caller gave, not one the camera reported. Service addresses are compared with
    // it, and it replaces loopback hosts in media addresses.
    const std::string host = urlHost(deviceUrl);
    Probe probe{credentials, 0};

    const std::string timeAction = kDeviceNs + "/GetSystemDateAndTime";
    // Sent without a security header and not through call(), because a correct timestamp needs the
    // offset that this reply provides. A transport failure here is reported as unreachable
    // whatever its text says.
    auto clock = transport_(SoapRequest{deviceUrl, timeAction, buildDeviceEnvelope("", "<tds:GetSystemDateAndTime/>")});
    if (!clock) return std::unexpected(OnvifError{OnvifErrorKind::Unreachable, kUnreachableText});
    // A camera running 90 seconds behind gives an offset of -900,000,000 ticks. If its time cannot
    // be read, the offset stays 0 and local time is used.
    if (auto cameraTime = parseCameraUtcTime(*clock)) probe.offset = *cameraTime - now();

    OnvifSetupResult result;
    // Stays in force when the capabilities request fails, names no media service, or names one
    // that is not accepted.
    result.mediaUrl = deviceUrl;
    const std::string infoAction = kDeviceNs + "/GetDeviceInformation";
    if (auto info = call(probe, deviceUrl, infoAction.c_str(), "<tds:GetDeviceInformation/>")) {
        result.manufacturer = trimWhitespace(extractElement(*info, "Manufacturer"));
        result.model = trimWhitespace(extractElement(*info, "Model"));
    } else if (info.error().kind == OnvifErrorKind::Unauthorized) {
        // Later requests use the same credentials, so a refused login ends the run. Other failures
        // only leave maker and model empty.
        return std::unexpected(info.error());
    }

    const std::string capsAction = kDeviceNs + "/GetCapabilities";
    if (auto caps = call(probe, deviceUrl, capsAction.c_str(),
                         "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>")) {
        if (auto media = serviceAddress(*caps, "Media")) {
            const std::string reported = trimWhitespace(xmlUnescape(*media));
            // Signed requests will go to this address, so it is used only if it is on the host the
            // caller named.
            if (acceptServiceAddress(reported, host))
                result.mediaUrl = reported;
            else
                spdlog::warn(
                    "[OnvifSetup] Ignoring the media service address '{}' reported by the camera at '{}': it is not "
                    "an http(s) address on that camera. Using the device service address instead.",
                    platform::sanitizedForLog(reported), platform::sanitizedForLog(host));
        }
        if (auto ptz = serviceAddress(*caps, "PTZ")) {
            const std::string reported = trimWhitespace(xmlUnescape(*ptz));
            // There is no fallback here: ptzUrl stays empty unless an accepted address is found.
            if (acceptServiceAddress(reported, host))
                result.ptzUrl = reported;
            else
                spdlog::warn(
                    "[OnvifSetup] Ignoring the PTZ service address '{}' reported by the camera at '{}': it is not an "
                    "http(s) address on that camera. PTZ will not be offered.",
                    platform::sanitizedForLog(reported), platform::sanitizedForLog(host));
        }
    } else if (caps.error().kind == OnvifErrorKind::Unauthorized) {
        return std::unexpected(caps.error());
    }

    const std::string profilesAction = kMediaNs + "/GetProfiles";
    auto profiles = call(probe, result.mediaUrl, profilesAction.c_str(), "<trt:GetProfiles/>");
    // Without profiles there are no tokens to ask streams for, so here a failure of any kind ends
    // the run.
    if (!profiles) return std::unexpected(profiles.error());
    result.profiles = parseMediaProfiles(*profiles);
    if (result.profiles.empty())
        return std::unexpected(OnvifError{OnvifErrorKind::Unsupported, "The camera reports no video streams."});
    // Each profile costs one more request below. With this cap a run sends at most 13: four up to
    // the profiles, eight for streams and one for the snapshot.
    if (result.profiles.size() > 8) result.profiles.resize(8);

    const std::string streamAction = kMediaNs + "/GetStreamUri";
    for (auto& profile : result.profiles) {
        // The token was unescaped when the profile was parsed, so it has to be escaped again
        // before it goes into XML.
        const std::string body =
            "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP"
            "</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>" +
            xmlEscape(profile.token) + "</trt:ProfileToken></trt:GetStreamUri>";
        // A failure leaves this profile's streamUri empty and the loop goes on; the check near the
        // end asks for at least one address.
        if (auto reply = call(probe, result.mediaUrl, streamAction.c_str(), body))
            profile.streamUri = extractMediaUri(*reply, host);
    }

    // Picks the H264 profile with the largest picture. Of 640x360 (230,400 pixels) and 1920x1080
    // (2,073,600) the second wins; on a tie the earlier one stays.
    std::int64_t bestArea = -1;
    int best = -1;
    for (std::size_t i = 0; i < result.profiles.size(); ++i) {
        const auto& p = result.profiles[i];
        if (p.codec != "H264") continue;
        // Widened before multiplying, since width and height may each be as large as an int allows
        // and their product would overflow it.
        const std::int64_t area = static_cast<std::int64_t>(p.width) * p.height;
        // The best < 0 test takes the first H264 profile whatever its area, even when a reported
        // size is negative.
        if (best < 0 || area > bestArea) {
            best = static_cast<int>(i);
            bestArea = area;
        }
    }
    // With no H264 profile the first one is recommended. The list is not empty at this point, so
    // the index is valid.
    result.recommended = best < 0 ? 0 : best;

    auto& chosen = result.profiles[static_cast<std::size_t>(result.recommended)];
    const std::string snapshotAction = kMediaNs + "/GetSnapshotUri";
    // Only the recommended profile is asked for a snapshot address. A failure leaves snapshotUri
    // empty and does not end the run.
    if (auto reply = call(probe, result.mediaUrl, snapshotAction.c_str(),
                          "<trt:GetSnapshotUri><trt:ProfileToken>" + xmlEscape(chosen.token) +
                              "</trt:ProfileToken></trt:GetSnapshotUri>"))
        chosen.snapshotUri = extractMediaUri(*reply, host);

    bool anyStream = false;
    for (const auto& p : result.profiles) anyStream = anyStream || !p.streamUri.empty();
    if (!anyStream)
        return std::unexpected(OnvifError{OnvifErrorKind::Unsupported, "The camera did not give a video address."});
    return result;
}

std::optional<std::int64_t> parseCameraUtcTime(const std::string& reply) {
    // Time and Date are looked up inside UTCDateTime only, because a reply may also carry a local
    // time with elements of the same names.
    const std::string utc = extractElement(reply, "UTCDateTime");
    const std::string time = extractElement(utc, "Time");
    const std::string date = extractElement(utc, "Date");
    if (utc.empty() || time.empty() || date.empty()) return std::nullopt;
    // A missing element reads as 0, which the range checks below reject for year, month and day.
    const long long y = leadingNumber(extractElement(date, "Year"));
    const long long mo = leadingNumber(extractElement(date, "Month"));
    const long long d = leadingNumber(extractElement(date, "Day"));
    // Years 1-9999 and a time of day keep the tick count inside 64 bits.
    if (y < 1 || y > 9999 || !validDate(y, mo, d)) return std::nullopt;
    const long long h = leadingNumber(extractElement(time, "Hour"));
    const long long mi = leadingNumber(extractElement(time, "Minute"));
    const long long s = leadingNumber(extractElement(time, "Second"));
    // A leap second may read 60.
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return std::nullopt;
    // Days since 1 January 1970, negative for earlier dates.
    const auto days = std::chrono::sys_days(std::chrono::year(static_cast<int>(y)) /
                                            std::chrono::month(static_cast<unsigned>(mo)) /
                                            std::chrono::day(static_cast<unsigned>(d)))
                          .time_since_epoch()
                          .count();
    // For 2 January 1970, 00:00:01, days is 1, giving 1440 minutes, then 86,401 seconds and
    // 864,010,000,000 ticks. A second of 60 simply runs over into the next minute.
    const long long seconds = (static_cast<long long>(days) * 1440 + h * 60 + mi) * 60 + s;
    return seconds * 10'000'000;
}

std::vector<OnvifProfile> parseMediaProfiles(const std::string& reply) {
    std::vector<OnvifProfile> profiles;
    for (std::size_t from = 0;;) {
        const auto match = findXmlElement(reply, "Profiles", TagTail::Boundary, from);
        if (!match) break;
        // Continue after the closing tag, so elements inside this profile are not taken for
        // further profiles and the loop moves forward.
        from = match->end;
        const auto token = quotedAttribute(match->attributes, "token");
        // Stream and snapshot requests name a profile by its token, so an entry without one is
        // left out.
        if (!token) continue;
        OnvifProfile p;
        p.token = xmlUnescape(*token);
        p.name = trimWhitespace(extractElement(match->content, "Name"));
        // Gives the profile something to show when the camera sends no name.
        if (p.name.empty()) p.name = p.token;
        const std::string encoder = extractElement(match->content, "VideoEncoderConfiguration");
        std::string codec = trimWhitespace(extractElement(encoder, "Encoding"));
        // Brings spellings to one form, as probe() compares with "H264" exactly: "h.264" becomes
        // "H.264" and then "H264". Codecs not listed here are kept in upper case.
        for (char& c : codec)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (codec == "H.264") codec = "H264";
        if (codec == "H.265" || codec == "HEVC") codec = "H265";
        p.codec = codec;
        const std::string resolution = extractElement(encoder, "Resolution");
        p.width = pixels(extractElement(resolution, "Width"));
        p.height = pixels(extractElement(resolution, "Height"));
        // The mere presence of the name in the profile counts; the configuration itself is not
        // read.
        p.ptz = match->content.find("PTZConfiguration") != std::string_view::npos;
        profiles.push_back(std::move(p));
    }
    return profiles;
}

std::string extractMediaUri(const std::string& reply, const std::string& cameraHost) {
    std::string uri = trimWhitespace(extractElement(extractElement(reply, "MediaUri"), "Uri"));
    // Falls back to a Uri element anywhere in the reply when there is none inside MediaUri.
    if (uri.empty()) uri = trimWhitespace(extractElement(reply, "Uri"));
    if (uri.empty()) return {};
    const auto sep = uri.find("://");
    if (sep == std::string::npos) return {};
    const std::string scheme = uri.substr(0, sep + 3);
    // The authority ends at the first slash, question mark or hash. The rest is kept aside
    // unchanged and put back at the end.
    const auto authorityEnd = uri.find_first_of("/?#", sep + 3);
    std::string authority =
        uri.substr(sep + 3, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - sep - 3);
    const std::string tail = authorityEnd == std::string::npos ? std::string() : uri.substr(authorityEnd);
    // Drops a user name and password from the address. The last "@" is used, so an "@" inside the
    // password goes too.
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    const std::string host = urlHost(scheme + authority);
    if ((host == "0.0.0.0" || host == "127.0.0.1" || host == "localhost") && !cameraHost.empty()) {
        const auto colon = authority.find(':');
        const bool oneColon = colon != std::string::npos && authority.find(':', colon + 1) == std::string::npos;
        authority = cameraHost + (oneColon ? authority.substr(colon) : std::string());
    }
    return scheme + authority + tail;
}

// Accepts an http or https address whose host equals the camera's, ignoring ASCII case. The port
// is not compared, so a service on another port of the same host passes. An empty camera host
// matches nothing.
bool acceptServiceAddress(const std::string& reported, const std::string& cameraHost) {
    if (!reported.starts_with("http://") && !reported.starts_with("https://")) return false;
    if (cameraHost.empty()) return false;
    const auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    return lower(urlHost(reported)) == lower(cameraHost);
}

nlohmann::json profileToJson(const OnvifProfile& p) {
    // nlohmann::json turns a braced list of pairs that start with a string into an object, not an
    // array.
    return {{"token", p.token},   {"name", p.name},           {"codec", p.codec},
            {"width", p.width},   {"height", p.height},       {"ptz", p.ptz},
            {"streamUri", p.streamUri}, {"snapshotUri", p.snapshotUri}};
}

nlohmann::json setupResultToJson(const OnvifSetupResult& r) {
    // Made an array explicitly, so that a result without profiles gives [] and not null. The
    // recommended value in the result is an index into this list.
    nlohmann::json profiles = nlohmann::json::array();
    for (const auto& p : r.profiles) profiles.push_back(profileToJson(p));
    return {{"manufacturer", r.manufacturer}, {"model", r.model},       {"mediaUrl", r.mediaUrl},
            {"ptzUrl", r.ptzUrl},             {"profiles", profiles},   {"recommended", r.recommended}};
}

}  // namespace ostrel::video
