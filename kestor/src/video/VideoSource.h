#pragma once
// One camera's compressed video, read access unit by access unit, and the
// unit that travels from a source through the stream hub to the viewers.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "video/CameraConfig.h"

namespace ostrel::video {

struct VideoPacket {
    std::vector<std::uint8_t> data;  // Annex B: NAL units behind start codes
    bool keyFrame = false;           // holds an IDR slice
    double seconds = 0.0;            // from the source's first timed unit; never decreases
};

struct StreamInfo {
    std::string codec;  // always "h264"
    std::int32_t width = 0;
    std::int32_t height = 0;
};

enum class SourceErrorKind : std::int32_t { Other = 0, Auth = 1, Codec = 2 };

struct SourceError {
    SourceErrorKind kind = SourceErrorKind::Other;
    std::string message;
};

class IVideoSource {
public:
    virtual ~IVideoSource() = default;
    // Called once, first.
    virtual std::expected<StreamInfo, SourceError> open() = 0;
    // Called again and again after a successful open; after an error the
    // caller discards the source.
    virtual std::expected<VideoPacket, SourceError> readPacket() = 0;
    // Any thread, any moment: abandons the call in progress; every later call
    // fails at once.
    virtual void interrupt() = 0;
};

using SourceFactory =
    std::function<std::unique_ptr<IVideoSource>(const CameraConfig&, const CameraCredentials&)>;

}  // namespace ostrel::video
