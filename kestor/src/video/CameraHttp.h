#pragma once
// Blocking HTTP(S) reads from cameras over libcurl: a bounded GET, one JPEG
// frame from a motion-JPEG stream, and a streamed pass-through.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "video/CameraConfig.h"

namespace ostrel::video {

struct FetchResult {
    int status = 0;
    std::string contentType;
    std::string body;
};

struct ProxyHead {
    int status = 200;
    std::string contentType;
    std::string contentRange;
    std::string acceptRanges;
    std::int64_t contentLength = -1;
};

struct StreamHandlers {
    std::function<bool(const ProxyHead&)> onHead;
    std::function<bool(const char*, std::size_t)> onData;
};

inline constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;

std::expected<FetchResult, std::string> fetchCameraHttp(const std::string& url, const CameraCredentials& credentials,
                                                        unsigned timeoutSeconds, std::uint64_t maxBytes);
std::expected<std::string, std::string> fetchMjpegFrame(const std::string& url, const CameraCredentials& credentials,
                                                        unsigned timeoutSeconds);
// Empty text when the transfer ran to its end or the consumer stopped it.
std::string streamCameraHttp(const std::string& url, const CameraCredentials& credentials, const std::string& range,
                             const StreamHandlers& handlers);

// Finds where one JPEG image ends by walking its marker segments, so an
// embedded thumbnail's end-of-image does not cut it short. Fed a growing
// buffer, it resumes where it stopped.
class JpegFrameScanner {
public:
    // (start, end exclusive) once the first image is complete.
    std::optional<std::pair<std::size_t, std::size_t>> feed(std::string_view buffer);

private:
    enum class Stage { SeekStart, Segments, Entropy, Plain };
    Stage stage_ = Stage::SeekStart;
    std::size_t pos_ = 0;
    std::size_t start_ = 0;
};

std::optional<std::pair<std::size_t, std::size_t>> findJpegFrame(std::string_view buffer);

std::string trimHeaderValue(std::string_view value);
// Applies the options every camera transfer shares.
void setCameraCurlOptions(void* curl, const std::string& url, const CameraCredentials& credentials);
// Makes every running and later camera transfer end at once (shutdown).
void stopCameraTransfers();
// Lets a transfer end early on stop; for transfers set up elsewhere.
void abortCameraTransferOnStop(void* curl);

}  // namespace ostrel::video
