/*
 * Takes over FFmpeg's log callback and passes its errors to spdlog as single cleaned lines.
 */
#include "video/FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <spdlog/spdlog.h>

#include <cstdarg>
#include <mutex>

#include "platform/LogText.h"
#include "video/RtspUrl.h"

namespace ostrel::video {

namespace {

void toLogger(void* context, int level, const char* format, va_list args) {
    // Lower numbers are more severe, so fatal messages pass as well. The test is needed here
    // because FFmpeg leaves level filtering to the callback.
    if (level > AV_LOG_ERROR) return;
    try {
        char line[1024];
        int printPrefix = 1;
        if (av_log_format_line2(context, level, format, args, line, sizeof line, &printPrefix) < 0) return;
        const auto text = ffmpegLogText(line);
        if (!text.empty()) spdlog::error("[CameraRelay] FFmpeg: {}", text);
    } catch (...) {
        // A message that can't be logged is dropped; FFmpeg must not see an exception.
    }
}

}  // namespace

std::string ffmpegLogText(std::string_view message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
    // The login is cut out first, so escaping and shortening work on text that no longer holds it.
    return platform::sanitizedForLog(withoutUserInfo(message), 300);
}

void routeFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(toLogger);
    });
}

}  // namespace ostrel::video
