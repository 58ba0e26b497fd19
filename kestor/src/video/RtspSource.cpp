/*
 * Opens one camera's RTSP stream through libavformat and hands out its H.264 as assembled packets.
 * The caller runs open() once and then readPacket() repeatedly; open() picks the video stream, its
 * time base and the parameter sets that readPacket() and the assembler depend on. FFmpeg's
 * blocking calls are bounded by a shared deadline, which each step sets beforehand and the
 * interrupt callback checks while FFmpeg waits. interrupt() ends the source for good, because its
 * flag is never cleared.
 */
#include "video/RtspSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <tuple>

#include "video/FfmpegLog.h"
#include "video/H264Units.h"
#include "video/RtspUrl.h"

namespace ostrel::video {

namespace {

std::int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SourceError other(std::string message) { return {SourceErrorKind::Other, std::move(message)}; }

// av_packet_free wants the address of a pointer and nulls it; here that is the deleter's own
// parameter.
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

RtspSource::RtspSource(CameraConfig camera, CameraCredentials credentials, std::string transport,
                       std::int64_t openTimeoutMs, std::int64_t readTimeoutMs)
    : camera_(std::move(camera)),
      credentials_(std::move(credentials)),
      transport_(std::move(transport)),
      openTimeoutMs_(openTimeoutMs),
      readTimeoutMs_(readTimeoutMs) {
    routeFfmpegLog();
}

RtspSource::~RtspSource() {
    // Null when open() was never called or FFmpeg could not open the stream, so there is nothing
    // to close.
    if (!context_) return;
    // Closing says goodbye to the camera; a camera that doesn't listen must not hold us up.
    setDeadline(openTimeoutMs_);
    avformat_close_input(&context_);
}

// FFmpeg polls this during blocking network work, and a nonzero result aborts the call in
// progress. An interrupt is tested first, so it wins over a deadline that hasn't passed, even
// during the close in the destructor.
int RtspSource::interruptCallback(void* opaque) {
    auto* self = static_cast<RtspSource*>(opaque);
    if (self->interrupted_.load()) return 1;
    // FFmpeg follows an RTSP redirect with the login it has: the connection to
    // another host ends before anything is sent there.
    if (self->opening_ && self->opening_->url && !sameUrlHost(self->opening_->url, self->camera_.url)) {
        self->redirected_ = true;
        return 1;
    }
    const auto deadline = self->deadline_.load();
    return deadline != 0 && deadline < steadyNanos() ? 1 : 0;
}

void RtspSource::setDeadline(std::int64_t fromNowMs) {
    // Milliseconds become nanoseconds: a limit of 5000 adds 5,000,000,000 to the current
    // steady-clock time.
    deadline_.exchange(steadyNanos() + fromNowMs * 1'000'000);
}

void RtspSource::interrupt() { interrupted_.exchange(true); }

SourceError RtspSource::sourceError(int code, const char* word) const {
    char text[64] = {};
    av_strerror(code, text, sizeof text);
    // HTTP 401 and 403 become Auth, so a refused login can be told apart from a network failure.
    const auto kind = code == AVERROR_HTTP_UNAUTHORIZED || code == AVERROR_HTTP_FORBIDDEN ? SourceErrorKind::Auth
                                                                                           : SourceErrorKind::Other;
    return {kind, std::string(word) + " " + urlHostPart(camera_.url) + ": " + text};
}

std::expected<StreamInfo, SourceError> RtspSource::open() {
    if (!camera_.url.starts_with("rtsp://") && !camera_.url.starts_with("rtsps://"))
        return std::unexpected(other("stream URL is not rtsp://"));
    if (interrupted_.load()) return std::unexpected(other("closed"));
    // Allocated here rather than by avformat_open_input, so that the interrupt callback is in
    // place before the connection starts.
    AVFormatContext* context = avformat_alloc_context();
    if (!context) return std::unexpected(other("out of memory"));
    context->interrupt_callback.callback = &RtspSource::interruptCallback;
    context->interrupt_callback.opaque = this;
    context->flags |= AVFMT_FLAG_NOBUFFER | AVFMT_FLAG_FLUSH_PACKETS;
    setDeadline(openTimeoutMs_);

    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", transport_.c_str(), 0);
    av_dict_set(&options, "allowed_media_types", "video", 0);
    // FFmpeg takes this option in microseconds: 5000 ms is passed as "5000000".
    av_dict_set(&options, "timeout", std::to_string(openTimeoutMs_ * 1000).c_str(), 0);
    av_dict_set(&options, "analyzeduration", "0", 0);
    av_dict_set(&options, "probesize", "32768", 0);
    av_dict_set(&options, "fflags", "nobuffer", 0);
    av_dict_set(&options, "max_delay", "200000", 0);
    std::string url = urlWithCredentials(camera_.url, credentials_);
    // context_ is still null during the open, so the callback sees the URL in use through this
    // pointer.
    opening_ = context;
    redirected_ = false;
    const int opened = avformat_open_input(&context, url.c_str(), nullptr, &options);
    opening_ = nullptr;
    // avformat_open_input leaves the options it didn't use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    std::fill(url.begin(), url.end(), '\0');
    // Tested before the general failure, since the callback's abort would otherwise be reported as
    // a plain interrupted call.
    if (opened < 0 && redirected_)
        return std::unexpected(other("cannot open " + urlHostPart(camera_.url) + ": the camera redirected to another host"));
    if (opened < 0) return std::unexpected(sourceError(opened, "cannot open"));  // FFmpeg freed the context
    // From here the destructor owns the context, so the error returns below need no cleanup.
    context_ = context;

    for (unsigned i = 0; i < context_->nb_streams; ++i) {
        const AVStream* stream = context_->streams[i];
        if (stream->codecpar && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            videoStream_ = static_cast<int>(i);
            break;
        }
    }
    if (videoStream_ < 0) return std::unexpected(SourceError{SourceErrorKind::Codec, "camera offers no video stream"});
    const AVStream* stream = context_->streams[videoStream_];
    const AVCodecParameters* codec = stream->codecpar;
    if (codec->codec_id != AV_CODEC_ID_H264)
        return std::unexpected(SourceError{SourceErrorKind::Codec,
                                           std::string("camera sends ") + avcodec_get_name(codec->codec_id) +
                                               ", not H.264"});
    std::vector<std::uint8_t> parameterSets;
    if (codec->extradata && codec->extradata_size > 0) {
        std::span<const std::uint8_t> extra(codec->extradata, static_cast<std::size_t>(codec->extradata_size));
        // An avcC record starts with version byte 1, while Annex B data starts with the zeros of a
        // start code (00 00 00 01) and is copied as it is.
        parameterSets = extra[0] == 1 ? avccToAnnexB(extra) : std::vector<std::uint8_t>(extra.begin(), extra.end());
    }
    // Without stream probing the demuxer rarely knows the size; the SPS says it.
    int width = codec->width, height = codec->height;
    if (width <= 0 || height <= 0) {
        if (auto size = spsPictureSize(parameterSets)) std::tie(width, height) = *size;
    }
    // Seconds per tick: 1/90000 gives about 0.0000111. A zero denominator yields 0.0 instead of a
    // division by zero.
    timeBase_ = stream->time_base.den != 0
                    ? static_cast<double>(stream->time_base.num) / static_cast<double>(stream->time_base.den)
                    : 0.0;
    // The move empties parameterSets, so it has to follow the picture size lookup above.
    units_.setParameterSets(std::move(parameterSets));
    deadline_.exchange(0);
    return StreamInfo{"h264", width, height};
}

std::expected<VideoPacket, SourceError> RtspSource::readPacket() {
    if (!context_) return std::unexpected(other("closed"));
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) return std::unexpected(other("out of memory"));
    for (;;) {
        // Renewed for each read, so the limit applies to one wait for data and not to the whole
        // call: with a limit of 10 s, frames arriving every 4 s never time out, however many it
        // takes to complete a unit.
        setDeadline(readTimeoutMs_);
        const int read = av_read_frame(context_, packet.get());
        if (read < 0) {
            auto error = sourceError(read, "lost");
            // A read aborted by interrupt() is reported as "closed" instead of a lost camera.
            if (interrupted_.load()) error.message = "closed";
            return std::unexpected(std::move(error));
        }
        if (packet->stream_index != videoStream_ || packet->size <= 0) {
            av_packet_unref(packet.get());
            continue;
        }
        // The presentation time is preferred, then the decoding time; with neither, the assembler
        // is told there is no time.
        const std::int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        auto unit = units_.push(t == AV_NOPTS_VALUE ? AccessUnitAssembler::kNoTime : t,
                                {packet->data, static_cast<std::size_t>(packet->size)}, timeBase_);
        // Releases the buffer the span above points into and readies the packet for the next read.
        av_packet_unref(packet.get());
        if (unit) return std::move(*unit);
    }
}

SourceFactory rtspSourceFactory(const RelayOptions& options) {
    return [transport = options.rtspTransport, openMs = options.openTimeoutMs, readMs = options.readTimeoutMs](
               const CameraConfig& camera, const CameraCredentials& credentials) -> std::unique_ptr<IVideoSource> {
        // The source is returned unopened; no connection is made until open() is called.
        return std::make_unique<RtspSource>(camera, credentials, transport, openMs, readMs);
    };
}

}  // namespace ostrel::video
