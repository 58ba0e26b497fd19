#pragma once
// One camera's RTSP stream read with FFmpeg's demuxer: whole H.264 access
// units in Annex B form, never decoded.

#include <atomic>
#include <cstdint>
#include <string>

#include "video/AccessUnitAssembler.h"
#include "video/CameraConfig.h"
#include "video/CameraRelay.h"
#include "video/VideoSource.h"

struct AVFormatContext;

namespace ostrel::video {

class RtspSource final : public IVideoSource {
public:
    RtspSource(CameraConfig camera, CameraCredentials credentials, std::string transport, std::int64_t openTimeoutMs,
               std::int64_t readTimeoutMs);
    ~RtspSource() override;
    RtspSource(const RtspSource&) = delete;
    RtspSource& operator=(const RtspSource&) = delete;

    std::expected<StreamInfo, SourceError> open() override;
    std::expected<VideoPacket, SourceError> readPacket() override;
    void interrupt() override;

private:
    static int interruptCallback(void* opaque);
    void setDeadline(std::int64_t fromNowMs);
    SourceError sourceError(int code, const char* word) const;

    CameraConfig camera_;
    CameraCredentials credentials_;
    std::string transport_;
    std::int64_t openTimeoutMs_;
    std::int64_t readTimeoutMs_;
    AVFormatContext* context_ = nullptr;
    // The context being opened, watched for a redirect (the open's thread only).
    AVFormatContext* opening_ = nullptr;
    bool redirected_ = false;
    int videoStream_ = -1;
    double timeBase_ = 0.0;
    AccessUnitAssembler units_;
    std::atomic<bool> interrupted_{false};
    std::atomic<std::int64_t> deadline_{0};  // steady-clock nanoseconds; 0 = none
};

// Makes RtspSources with the transport and time limits of `options` as they
// are now; later option changes don't reach it.
SourceFactory rtspSourceFactory(const RelayOptions& options);

}  // namespace ostrel::video
