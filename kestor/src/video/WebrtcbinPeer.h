#pragma once
// One viewer's send-only H.264 WebRTC connection on a GStreamer pipeline of
// its own: appsrc (whole Annex B access units) -> rtph264pay -> webrtcbin.
// GStreamer stays inside the implementation.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "video/VideoSource.h"

namespace ostrel::video {

class WebrtcbinPeer {
public:
    enum class State { New, Connecting, Connected, Disconnected, Failed, Closed };

    struct Setup {
        std::string sessionId;  // for log lines
        std::int32_t payloadType = 96;
        std::uint32_t ssrc = 0;
        std::string cname;
        std::string msid;
        std::vector<std::string> iceServers;  // "stun:host:port", "turn:user:pass@host:port", ...
        std::uint16_t portMin = 0;            // 0: any local port
        std::uint16_t portMax = 0;
    };

    struct Answer {
        std::string sdp;
        bool gatheringComplete = false;
    };

    // Runs on a GStreamer thread, never while a lock of the peer is held.
    using StateHandler = std::function<void(State)>;

    // Empty when every GStreamer element the peer needs is installed;
    // otherwise why it cannot run. Initialises GStreamer once.
    static std::string missingElements();

    // Builds and starts the pipeline; throws std::runtime_error when it cannot.
    WebrtcbinPeer(const Setup& setup, StateHandler onState);
    ~WebrtcbinPeer();
    WebrtcbinPeer(const WebrtcbinPeer&) = delete;
    WebrtcbinPeer& operator=(const WebrtcbinPeer&) = delete;

    // Answers the browser's offer with the candidates gathered within
    // `gatherWaitMs`. Throws std::runtime_error when webrtcbin refuses the
    // offer, does not answer in time, or `stop` is requested.
    Answer answer(const std::string& offer, std::int64_t gatherWaitMs, std::stop_token stop);

    // Queues one access unit; its time is `seconds` counted from the first
    // unit sent. False when the pipeline refused it.
    bool send(const VideoPacket& packet);
    // Bytes waiting in the appsrc queue.
    std::uint64_t queuedBytes() const;
    State state() const;
    // Stops the pipeline; no handler runs after it returns. Safe to repeat.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::video
