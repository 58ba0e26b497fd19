#pragma once
// Camera URLs on their way to FFmpeg and into messages and logs.

#include <string>
#include <string_view>

#include "video/CameraConfig.h"

namespace ostrel::video {

// Keeps ASCII letters, digits and "-._~"; every other byte becomes %XX.
std::string percentEncode(std::string_view text);
// The URL with user and password (percent-encoded) after the first "://";
// unchanged when the user name is empty or the URL has no "://".
std::string urlWithCredentials(const std::string& url, const CameraCredentials& credentials);
// Host and port only: no user information, path or query.
std::string urlHostPart(std::string_view url);
// The host alone, lower case and without brackets; empty when the URL names none.
std::string urlHostName(std::string_view url);
// Whether two URLs name the same host (any port, any letter case): a camera's
// login goes only to the host of its stream address.
bool sameUrlHost(std::string_view a, std::string_view b);
// `text` with the user information cut out of every URL in it.
std::string withoutUserInfo(std::string_view text);

}  // namespace ostrel::video
