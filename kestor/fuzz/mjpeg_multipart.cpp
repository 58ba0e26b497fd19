// A camera's HTTP answer (status, head and a motion-JPEG multipart body, or any other) as
// the gateway's camera reads take it over a real connection: one frame out of the stream
// for a snapshot, a bounded fetch, and the streamed pass-through with its head.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "HttpPeer.h"
#include "video/CameraHttp.h"

using namespace ostrel::video;
using ostrel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) return -1;
    static ostrel::fuzz::HttpPeer camera;
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    camera.serve(reply);
    const CameraCredentials none;

    // A snapshot of a motion-JPEG camera: the first whole image of the stream.
    if (const auto frame = fetchMjpegFrame(camera.url("/mjpeg"), none, 10)) {
        require(frame->size() >= 4 && frame->size() <= size, "frame larger than the answer");
        require(frame->starts_with("\xFF\xD8") && frame->ends_with("\xFF\xD9"), "frame is not one image");
        require(findJpegFrame(*frame) == std::pair<std::size_t, std::size_t>{0, frame->size()},
                "frame holds another frame");
    } else {
        require(!frame.error().empty(), "a failed snapshot without a reason");
    }

    // A still image or an ONVIF snapshot, read whole within its cap.
    constexpr std::uint64_t kCap = 64 * 1024;
    if (const auto fetched = fetchCameraHttp(camera.url("/still.jpg"), none, 10, kCap)) {
        require(fetched->body.size() <= kCap, "fetched body above its cap");
        findJpegFrame(fetched->body);
    }

    // The pass-through to a viewer: the head once, then the body as it comes.
    std::size_t heads = 0;
    std::size_t bytes = 0;
    JpegFrameScanner scanner;
    std::string seen;
    StreamHandlers handlers;
    handlers.onHead = [&](const ProxyHead& head) {
        ++heads;
        trimHeaderValue(head.contentType);
        return true;
    };
    handlers.onData = [&](const char* chunk, std::size_t length) {
        require(heads == 1, "body before its head");
        bytes += length;
        if (seen.size() < kCap) {
            seen.append(chunk, length);
            scanner.feed(seen);
        }
        return true;
    };
    const auto error = streamCameraHttp(camera.url("/stream"), none, size % 2 ? "0-" : "", handlers);
    require(heads <= 1 && bytes <= size, "pass-through delivered more than the answer");
    (void)error;
    return 0;
}
