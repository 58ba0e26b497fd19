// The end of one JPEG image in a camera's bytes: the marker segments, entropy-coded data
// with its stuffing and restart markers, and the plain fallback, read whole and in the
// growing pieces a transfer delivers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "FuzzSupport.h"
#include "video/CameraHttp.h"

using namespace ostrel::video;
using ostrel::fuzz::require;

namespace {

void checkFrame(std::string_view buffer, const std::optional<std::pair<std::size_t, std::size_t>>& frame) {
    if (!frame) return;
    const auto [start, end] = *frame;
    require(start + 4 <= end && end <= buffer.size(), "frame outside its buffer");
    require(buffer.substr(start, 2) == "\xFF\xD8", "frame does not start at a start-of-image");
    require(buffer.substr(end - 2, 2) == "\xFF\xD9", "frame does not end at an end-of-image");
}

}  // namespace

// Input: a byte that sets the size of the pieces (1 + its value), then the bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 256 * 1024) return -1;
    const std::size_t piece = 1 + data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto whole = findJpegFrame(bytes);
    checkFrame(bytes, whole);

    // Fed a growing buffer, the scanner finds what a whole read of the same bytes finds.
    JpegFrameScanner scanner;
    std::optional<std::pair<std::size_t, std::size_t>> found;
    std::size_t length = 0;
    std::size_t pieces = 0;
    while (!found && length < bytes.size()) {
        // Past 64 pieces the rest comes at once, so a long input stays linear.
        length = ++pieces > 64 ? bytes.size() : std::min(bytes.size(), length + piece);
        found = scanner.feed(bytes.substr(0, length));
        if (found) {
            checkFrame(bytes.substr(0, length), found);
            require(found == findJpegFrame(bytes.substr(0, length)), "pieces and whole read disagree");
            require(found == whole, "a frame found early is not the frame of the whole");
        }
    }
    require(found.has_value() == whole.has_value(), "pieces missed the frame of the whole");
    return 0;
}
