#pragma once
// ONVIF requests: SOAP 1.2 over HTTP POST with a WS-Security UsernameToken,
// and the classification of failed requests.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "video/CameraConfig.h"

namespace ostrel::video {

struct SoapRequest {
    std::string url;
    std::string action;
    std::string body;
};

using SoapTransport = std::function<std::expected<std::string, std::string>(const SoapRequest&)>;

enum class OnvifErrorKind : int { Unreachable = 0, Unauthorized = 1, Unsupported = 2 };

struct OnvifError {
    OnvifErrorKind kind = OnvifErrorKind::Unreachable;
    std::string message;
};

inline constexpr const char* kNsSoap = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kNsDevice = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr const char* kNsMedia = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr const char* kNsPtz = "http://www.onvif.org/ver20/ptz/wsdl";
inline constexpr const char* kNsSchema = "http://www.onvif.org/ver10/schema";

// A reply larger than this is refused as unreachable.
inline constexpr std::size_t kMaxSoapReplyBytes = 4 * 1024 * 1024;

SoapTransport curlSoapTransport(long timeoutSeconds);

std::string buildDeviceEnvelope(std::string_view securityHeader, std::string_view body);
std::string buildPtzEnvelope(std::string_view securityHeader, std::string_view body);
std::string buildUsernameToken(std::string_view username, std::string_view password, std::string_view nonce,
                               std::string_view created);
// UTC, whole seconds (floor), "YYYY-MM-DDTHH:MM:SSZ"; ticks are 100 ns since 1970.
std::string soapTimestamp(std::int64_t ticks);
// The header for one request at the given time, empty without a user name.
std::string securityHeaderAt(const CameraCredentials& credentials, std::int64_t ticks);
std::string ptzSecurityHeader(const CameraCredentials& credentials);

bool isAuthFailure(std::string_view text);
OnvifError classifyOnvifFailure(std::string_view text);

}  // namespace ostrel::video
