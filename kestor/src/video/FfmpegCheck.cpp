/*
 * Asks the linked FFmpeg libraries for their licence, build options and registered components, and
 * turns the answers into a reason text. Gathering is kept apart from judging, so the rules work on
 * plain strings and counts. The licence is judged first, and components are counted only when it
 * raises no problem.
 */
#include "video/FfmpegCheck.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <array>

namespace ostrel::video {

std::string licenseProblemOf(std::string_view license, std::string_view configuration) {
    if (license.size() > 3 && license.starts_with("LGPL")) {
        // An LGPL version 3 build also starts with "LGPL", so the licence text alone would let it
        // pass; the option list catches it.
        static constexpr std::array<std::string_view, 5> kRefused = {
            "--enable-gpl", "--enable-nonfree", "--enable-version3", "--enable-libx264", "--enable-libx265"};
        for (auto option : kRefused)
            if (configuration.find(option) != std::string_view::npos)
                return "FFmpeg was configured with " + std::string(option) + " and must not be shipped";
        return {};
    }
    return "FFmpeg reports license '" + std::string(license) +
           "': it was built with GPL or nonfree components and must not be shipped";
}

std::string componentProblemOf(std::uint64_t decoders, std::uint64_t encoders, std::uint64_t parsers,
                               std::uint64_t muxers) {
    // One component of these four kinds is enough for a problem: counts of 1, 0, 0 and 0 give a
    // text. Demuxers and protocols are not counted.
    if (decoders == 0 && encoders == 0 && parsers == 0 && muxers == 0) return {};
    return "FFmpeg contains " + std::to_string(decoders) + " decoders, " + std::to_string(encoders) + " encoders, " +
           std::to_string(parsers) + " parsers and " + std::to_string(muxers) +
           " muxers; Ostrel ships a demux-only build";
}

std::string ffmpegLicenseProblem() {
    // Each library carries its own configuration string, so both are searched.
    std::string configuration = avformat_configuration();
    configuration += " ";
    configuration += avcodec_configuration();
    return licenseProblemOf(avutil_license(), configuration);
}

std::string ffmpegComponentProblem() {
    std::uint64_t decoders = 0, encoders = 0, parsers = 0, muxers = 0;
    void* at = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&at)) {
        decoders += av_codec_is_decoder(codec) ? 1 : 0;
        encoders += av_codec_is_encoder(codec) ? 1 : 0;
    }
    // The cursor must be null to start a list; the one left by the codec loop belongs to another
    // list.
    at = nullptr;
    while (av_parser_iterate(&at)) ++parsers;
    at = nullptr;
    while (av_muxer_iterate(&at)) ++muxers;
    return componentProblemOf(decoders, encoders, parsers, muxers);
}

std::string ffmpegVersionText() {
    return std::string("FFmpeg avformat ") + av_version_info() + " (" + avutil_license() + ")";
}

std::string ffmpegBuildProblem() {
    auto problem = ffmpegLicenseProblem();
    return problem.empty() ? ffmpegComponentProblem() : problem;
}

}  // namespace ostrel::video
