#include "video/CameraMedia.h"

#include <algorithm>

#include "platform/AsciiText.h"
#include "video/CameraService.h"

namespace ostrel::video {

namespace {

constexpr std::size_t kMaxMediaFileName = 200;

CameraError mediaRefusal(CameraErrorCode code, const char* message) { return CameraError{code, message}; }

}  // namespace

std::string rangeSpec(std::string_view header) {
    if (!header.starts_with("bytes=")) return {};
    const std::string_view spec = header.substr(6);
    // One range of positions, "first-last", "first-" or "-suffix"; anything
    // else is ignored (the whole file), never passed on to the camera.
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view first = spec.substr(0, dash), last = spec.substr(dash + 1);
    const auto digits = [](std::string_view text) {
        return text.size() <= 18 && std::ranges::all_of(text, [](char c) { return platform::isAsciiDigit(c); });
    };
    if ((first.empty() && last.empty()) || !digits(first) || !digits(last)) return {};
    return std::string(spec);
}

std::string playlistBase(std::string_view url) {
    const std::string_view cut = url.substr(0, url.find_first_of("?#"));
    const auto slash = cut.rfind('/');
    const auto scheme = cut.find("://");
    if (slash == std::string_view::npos || (scheme != std::string_view::npos && slash < scheme + 3))
        return std::string(cut) + "/";
    return std::string(cut.substr(0, slash + 1));
}

bool hlsFileNameAllowed(std::string_view name) {
    if (name.size() > kMaxMediaFileName || name.starts_with('/') || name.find("..") != std::string_view::npos)
        return false;
    for (char c : name) {
        if (!platform::isAsciiLetter(c) && !platform::isAsciiDigit(c) && c != '-' && c != '.' && c != '/' && c != '_')
            return false;
    }
    return true;
}

std::string announcedMediaType(const ProxyJob& job, std::string_view cameraType) {
    if (!job.contentType.empty()) return job.contentType;
    // Printable ASCII only: the value becomes a header of the gateway's answer.
    if (!std::ranges::all_of(cameraType, [](char c) { return c >= 0x20 && c <= 0x7E; })) return {};
    std::string base = platform::lowerAscii(std::string(cameraType.substr(0, cameraType.find(';'))));
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t')) base.pop_back();
    if (base.empty()) return job.mode == PlaybackMode::Mjpeg ? std::string() : std::string("application/octet-stream");
    bool expected = false;
    switch (job.mode) {
        case PlaybackMode::Mjpeg: expected = base == "multipart/x-mixed-replace" || base == "image/jpeg"; break;
        case PlaybackMode::Hls: {
            static constexpr std::string_view kHlsTypes[] = {
                "video/mp2t",  "video/mp4",  "video/iso.segment",        "audio/mp4",
                "audio/aac",   "audio/mpeg", "application/octet-stream", "application/vnd.apple.mpegurl",
                "application/x-mpegurl", "audio/mpegurl", "audio/x-mpegurl", "text/vtt"};
            expected = std::ranges::find(kHlsTypes, base) != std::end(kHlsTypes);
            break;
        }
        case PlaybackMode::File:
            expected = base.starts_with("video/") || base.starts_with("audio/") || base == "application/octet-stream";
            break;
        case PlaybackMode::Webrtc: break;
    }
    return expected ? std::string(cameraType) : std::string();
}

std::expected<ProxyJob, CameraError> planMediaFetch(CameraService& service, const std::string& cameraId,
                                                    const std::string& ticket, const std::string& fileName,
                                                    std::string_view rangeHeader) {
    auto holder = service.mediaTicketHolder(cameraId, ticket);
    if (!holder)
        return std::unexpected(mediaRefusal(CameraErrorCode::Unauthorized, "media ticket missing or expired"));
    const auto camera = service.find(cameraId);
    if (!camera || camera->url.empty())
        return std::unexpected(mediaRefusal(CameraErrorCode::NotFound, "no such camera"));
    const PlaybackMode mode = playbackModeForKind(camera->kind);
    if (mode == PlaybackMode::Webrtc)
        return std::unexpected(mediaRefusal(CameraErrorCode::BadRequest, "this camera is played over WebRTC"));
    ProxyJob job;
    job.cameraId = cameraId;
    job.url = camera->url;
    job.mode = mode;
    job.user = std::move(*holder);
    if (mode == PlaybackMode::Hls) {
        if (fileName.empty() || fileName == "index.m3u8") {
            job.contentType = kPlaylistContentType;
        } else {
            if (!hlsFileNameAllowed(fileName))
                return std::unexpected(mediaRefusal(CameraErrorCode::BadRequest, "bad media path"));
            job.url = playlistBase(camera->url) + fileName;
            if (fileName.size() >= 6 && fileName.ends_with(".m3u8")) job.contentType = kPlaylistContentType;
        }
    } else if (mode == PlaybackMode::File) {
        job.range = rangeSpec(rangeHeader);
    }
    auto credentials = service.credentials(*camera);
    job.username = std::move(credentials.username);
    job.password = std::move(credentials.password);
    return job;
}

}  // namespace ostrel::video
