#pragma once
// One upstream connection per camera, shared by all its viewers: opened on
// first demand, read on a thread of its own, reopened with growing delays,
// the pictures since the last key frame kept for late joiners, and closed a
// while after the last viewer left.

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "video/VideoSource.h"

namespace ostrel::video {

using VideoSink = std::function<void(const VideoPacket&)>;

enum class StreamState : std::int32_t { Connecting = 0, Live = 1, Retrying = 2, Codec = 3 };

enum class SubscribeErrorCode : std::int32_t { Limit = 0, Offline = 1, Auth = 2, Codec = 3 };

struct SubscribeError {
    SubscribeErrorCode code = SubscribeErrorCode::Offline;
    std::string message;
};

class StreamHub {
public:
    struct Limits {
        std::uint64_t maxCameras = 8;
        std::uint64_t maxViewersPerCamera = 16;
        std::int64_t idleMs = 10000;
        std::int64_t reconnectMinMs = 1000;
        std::int64_t reconnectMaxMs = 30000;
        std::int64_t subscribeWaitMs = 5000;
        std::uint64_t cacheLimitBytes = 4 * 1024 * 1024;
    };

    // Unsubscribes when destroyed; must not outlive the hub.
    class Subscription {
    public:
        Subscription(StreamHub* hub, std::string cameraId, std::uint64_t viewerId);
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        // Retrying when the hub no longer holds a stream for the camera.
        StreamState state() const;

    private:
        StreamHub* hub_;
        std::string cameraId_;
        std::uint64_t viewerId_;
    };

    StreamHub(SourceFactory sourceFactory, Limits limits);
    ~StreamHub();
    StreamHub(const StreamHub&) = delete;
    StreamHub& operator=(const StreamHub&) = delete;

    // Blocks for at most about subscribeWaitMs (plus stopping an outdated
    // stream of the same camera). `onReplaced` is called, without any hub
    // lock held, when a later subscribe with another URL or login replaces
    // this viewer's stream: that viewer would never get another picture. It
    // runs on the replacing caller's thread, possibly before this subscribe
    // has returned to its own caller, under that viewer's lock (never once its
    // Subscription is gone), and must not call back into the hub.
    std::expected<std::unique_ptr<Subscription>, SubscribeError> subscribe(const CameraConfig& camera,
                                                                          const CameraCredentials& credentials,
                                                                          VideoSink sink,
                                                                          std::function<void()> onReplaced = {});
    void unsubscribe(const std::string& cameraId, std::uint64_t viewerId);
    void setLimits(Limits limits);

private:
    struct Entry;
    struct Stream;

    void runStream(std::shared_ptr<Stream> stream);
    void readLoop(Stream& stream, IVideoSource& source, std::int64_t& backoffMs);
    void sweepIdle();
    StreamState stateOf(const std::string& cameraId, std::uint64_t viewerId) const;

    SourceFactory sourceFactory_;
    Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<Stream>> streams_;
    // Streams taken out by a replacing subscribe and not yet joined.
    std::vector<std::shared_ptr<Stream>> retired_;
    std::uint64_t nextSubscriberId_ = 1;
    bool stopping_ = false;
    // subscribe calls under way; the destructor waits for them to leave.
    std::uint64_t callers_ = 0;
    std::thread janitor_;
};

}  // namespace ostrel::video
