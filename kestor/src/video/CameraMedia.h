#pragma once
// How a media request of a viewer turns into one fetch from the camera:
// which URL, which byte range and which content type to announce.

#include <expected>
#include <string>
#include <string_view>

#include "video/CameraConfig.h"

namespace ostrel::video {

struct CameraError;
class CameraService;

// One media fetch, moved into its proxy worker.
struct ProxyJob {
    std::string url;
    std::string username;
    std::string password;
    std::string range;        // after "bytes=", empty for the whole resource
    std::string contentType;  // announced instead of the camera's when set
    std::string cameraId;
    PlaybackMode mode = PlaybackMode::Mjpeg;
    std::string user;  // to whom the ticket was issued
};

inline constexpr const char* kPlaylistContentType = "application/vnd.apple.mpegurl";

// The byte-range spec of a "Range" header to forward: one "bytes=" range, else none.
std::string rangeSpec(std::string_view header);
// The directory of a playlist URL, ending in '/'.
std::string playlistBase(std::string_view url);
// Whether a file name may be fetched beside a camera's playlist.
bool hlsFileNameAllowed(std::string_view name);

// What a media answer announces: the job's own type, else the camera's when
// it is a media type expected of that kind of camera (application/octet-stream
// for an HLS or file camera that names none); empty when the answer is
// something else (a page, a script), which is never served from the gateway.
std::string announcedMediaType(const ProxyJob& job, std::string_view cameraType);

// Checks the ticket and the camera and builds the fetch; the refusal otherwise.
std::expected<ProxyJob, CameraError> planMediaFetch(CameraService& service, const std::string& cameraId,
                                                    const std::string& ticket, const std::string& fileName,
                                                    std::string_view rangeHeader);

}  // namespace ostrel::video
