#pragma once
// Live H.264 from RTSP cameras to browsers over WebRTC, without transcoding:
// one shared upstream per camera (stream hub), one send-only GStreamer
// webrtcbin connection per viewer, and a sweeper that ends viewers whose
// connection failed or never came up.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "video/CameraRelay.h"
#include "video/StreamHub.h"
#include "video/TeardownQueue.h"
#include "video/VideoSource.h"

namespace ostrel::video {

class FfmpegWebrtcbinRelay final : public ICameraRelay {
public:
    // Without a factory, cameras are read with the RTSP source, which keeps
    // the transport and time limits of `options` for the relay's life.
    FfmpegWebrtcbinRelay(RelayOptions options, SourceFactory sourceFactory = {});
    ~FfmpegWebrtcbinRelay() override;
    FfmpegWebrtcbinRelay(const FfmpegWebrtcbinRelay&) = delete;
    FfmpegWebrtcbinRelay& operator=(const FfmpegWebrtcbinRelay&) = delete;

    RelayDescription describe() const override;
    std::expected<RelaySession, std::string> openSession(const CameraConfig& camera,
                                                         const CameraCredentials& credentials,
                                                         const std::string& offer) override;
    void closeSession(const std::string& sessionId) override;
    std::string sessionState(const std::string& sessionId) const override;
    std::expected<std::string, std::string> snapshot() const override;

    RelayOptions options() const;
    // The hub's limits apply at once; session limits and ICE settings from
    // the next openSession; the RTSP transport and source time limits stay.
    void setOptions(RelayOptions options);

    // Ends every session, the sweeper and the camera upstreams, and joins
    // their threads; later offers are refused. Safe to repeat. An offer
    // being answered meanwhile gives up and lets the hub go when it returns.
    // Session teardowns are waited for up to TeardownQueue::kFinishWait.
    void stop();

private:
    struct Session;

    void sweepSessions();
    void closeAll();
    // Tears the session down on the teardown thread, with the hub its subscription needs.
    void retire(std::shared_ptr<Session> session, std::shared_ptr<StreamHub> hub);

    mutable std::mutex mutex_;
    RelayOptions options_;
    std::string disabledReason_;
    std::string ffmpegProblem_;
    std::shared_ptr<StreamHub> hub_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
    // Places taken by offers being answered; counted against maxSessions.
    std::uint64_t opening_ = 0;
    bool stopping_ = false;
    bool sweepNow_ = false;  // a stream was replaced: sweep without waiting
    std::stop_source stopSource_;
    std::condition_variable wake_;
    std::thread sweeper_;
    std::mutex stopMutex_;  // one stop at a time
    TeardownQueue teardowns_;
};

}  // namespace ostrel::video
