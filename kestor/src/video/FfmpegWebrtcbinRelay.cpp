/*
 * Serves H.264 camera streams to WebRTC viewers without transcoding. Opening a session subscribes
 * it to the camera's stream in the shared hub and builds a peer that answers the offer; pictures
 * then flow from the hub into the session, wait there until the peer connects, and go out through
 * it. A sweeper thread finds viewers that failed, timed out or lost their stream, and a teardown
 * queue closes them. One mutex guards the relay's session map, hub pointer and options, and each
 * session has its own. Where both are held, the relay's is taken first.
 */
#include "video/FfmpegWebrtcbinRelay.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "video/CameraService.h"
#include "video/FfmpegCheck.h"
#include "video/H264Offer.h"
#include "video/RtspSource.h"
#include "video/WebrtcbinPeer.h"

namespace ostrel::video {

namespace {

using Clock = std::chrono::steady_clock;

// The first limit is for pictures held before a viewer connects, the second for bytes queued in
// its peer afterwards.
constexpr std::uint64_t kPendingLimitBytes = 4 * 1024 * 1024;
constexpr std::uint64_t kCongestedBytes = 2 * 1024 * 1024;
constexpr auto kSweepInterval = std::chrono::milliseconds(500);

// The values are matched by position, so their order must follow the fields of StreamHub::Limits.
StreamHub::Limits limitsOf(const RelayOptions& o) {
    return {o.maxCameras, o.maxViewersPerCamera, o.idleMs,         o.reconnectMinMs,
            o.reconnectMaxMs, o.subscribeWaitMs, o.cacheLimitBytes};
}

// A code without a case of its own reads as an offline camera.
std::string subscribeErrorText(SubscribeErrorCode code) {
    switch (code) {
        case SubscribeErrorCode::Limit: return "relay is at its limit";
        case SubscribeErrorCode::Auth: return "camera rejected the sign-in";
        case SubscribeErrorCode::Codec: return "codec not supported by relay";
        default: return "camera offline";
    }
}

}  // namespace

// One viewer. It queues pictures until its peer connects, then sends them directly, and takes none
// once closed. The mutex is needed because the hub, the peer, the sweeper and callers reach it
// from their own sides.
struct FfmpegWebrtcbinRelay::Session {
    std::string id;
    std::string cameraId;
    Clock::time_point createdAt = Clock::now();
    std::mutex mutex;
    std::unique_ptr<WebrtcbinPeer> peer;
    std::unique_ptr<StreamHub::Subscription> subscription;
    bool live = false;
    // Set together with `live` but kept after a close; it exempts the viewer from the connect
    // timeout.
    bool opened = false;
    bool closed = false;
    // Starts true because a decoder cannot begin with a picture that refers to earlier ones.
    bool needKeyFrame = true;
    // The hub replaced the camera's stream: this viewer gets no more pictures.
    std::atomic<bool> replaced{false};
    std::vector<VideoPacket> pending;
    std::uint64_t pendingBytes = 0;

    void deliver(const VideoPacket& packet) {
        std::lock_guard lock(mutex);
        if (closed) return;
        if (live) return send(packet);
        // Decoding can start afresh at a key frame, so what was queued before it is no longer
        // needed.
        if (packet.keyFrame) {
            pending.clear();
            pendingBytes = 0;
        }
        if (!packet.keyFrame && pending.empty()) return;
        pendingBytes += packet.data.size();
        // The queue is dropped whole, since the rest is useless with a gap in it. With 3 MiB
        // queued, pictures of 0.6 MiB make 3.6 and then 4.2 MiB: the second empties the queue, and
        // later pictures are ignored until a key frame comes.
        if (pendingBytes > kPendingLimitBytes) {
            pending.clear();
            pendingBytes = 0;
            return;
        }
        pending.push_back(packet);
    }

    // Called with `mutex` held.
    void send(const VideoPacket& packet) {
        if (!peer) return;
        // Cleared before the congestion test below, so a key frame that meets a full queue sets
        // the flag again and is skipped too.
        if (packet.keyFrame) needKeyFrame = false;
        if (needKeyFrame) return;
        // A congested viewer resumes at the next key frame.
        if (peer->queuedBytes() > kCongestedBytes) {
            needKeyFrame = true;
            return;
        }
        if (!peer->send(packet)) spdlog::debug("[CameraRelay] send failed on {}: {}", id, "the pipeline refused it");
    }

    // Switches from queueing to sending. The lock is held until the queued pictures are handed
    // over, so one arriving meanwhile waits in deliver() and keeps its place behind them. A
    // repeated Connected state changes nothing.
    void onTrackOpen() {
        std::lock_guard lock(mutex);
        if (closed || !peer || live) return;
        live = true;
        opened = true;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - createdAt).count();
        spdlog::info("[CameraRelay] viewer {} connected {} ms after the offer; {} cached pictures sent", id, ms,
                     pending.size());
        auto taken = std::exchange(pending, {});
        pendingBytes = 0;
        for (const auto& packet : taken) send(packet);
    }

    // Safe to repeat.
    void close() {
        // Both are taken out under the lock but ended after its release, because a callback still
        // running may need that lock to finish. A second call finds them empty.
        std::unique_ptr<StreamHub::Subscription> sub;
        std::unique_ptr<WebrtcbinPeer> oldPeer;
        {
            std::lock_guard lock(mutex);
            closed = true;
            live = false;
            pending.clear();
            pendingBytes = 0;
            sub = std::move(subscription);
            oldPeer = std::move(peer);
        }
        sub.reset();
        if (oldPeer) oldPeer->close();
    }
};

FfmpegWebrtcbinRelay::FfmpegWebrtcbinRelay(RelayOptions options, SourceFactory sourceFactory)
    : options_(std::move(options)) {
    disabledReason_ = WebrtcbinPeer::missingElements();
    // Debian's FFmpeg is linked, not shipped: the check informs, it does not disable.
    ffmpegProblem_ = ffmpegBuildProblem();
    if (!sourceFactory) {
        // Transport and timeouts are copied into the factory, so a later setOptions() does not
        // change them for new sources.
        sourceFactory = [transport = options_.rtspTransport, openMs = options_.openTimeoutMs,
                         readMs = options_.readTimeoutMs](const CameraConfig& camera,
                                                          const CameraCredentials& credentials)
            -> std::unique_ptr<IVideoSource> {
            return std::make_unique<RtspSource>(camera, credentials, transport, openMs, readMs);
        };
    }
    hub_ = std::make_shared<StreamHub>(std::move(sourceFactory), limitsOf(options_));
    if (!disabledReason_.empty()) {
        spdlog::error("[CameraRelay] disabled: {}", disabledReason_);
    } else {
        spdlog::info("[CameraRelay] ready: {}", ffmpegVersionText());
        if (!ffmpegProblem_.empty()) spdlog::warn("[CameraRelay] FFmpeg build check: {}", ffmpegProblem_);
    }
    // Started last, as the thread uses the hub and options set above. It runs even when the relay
    // is disabled, and then sleeps because no session gets stored.
    sweeper_ = std::thread([this] { sweepSessions(); });
}

FfmpegWebrtcbinRelay::~FfmpegWebrtcbinRelay() { stop(); }

void FfmpegWebrtcbinRelay::stop() {
    // Makes a second caller wait for the first; it then finds no thread to join and no sessions
    // left.
    std::lock_guard once(stopMutex_);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // openSession() hands this token to the peer's answer, so that a wait for ICE candidates can
    // be told to end.
    stopSource_.request_stop();
    wake_.notify_all();
    // The sweeper is joined before the sessions are closed, so it posts no teardown after finish()
    // below.
    if (sweeper_.joinable()) sweeper_.join();
    closeAll();
    teardowns_.finish(TeardownQueue::kFinishWait);
    std::shared_ptr<StreamHub> hub;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock and released after it, so the hub's destructor does not run
        // with `mutex_` held. A teardown still holding the hub keeps it alive.
        hub = std::move(hub_);
    }
    hub.reset();
}

void FfmpegWebrtcbinRelay::closeAll() {
    std::map<std::string, std::shared_ptr<Session>> sessions;
    std::shared_ptr<StreamHub> hub;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the map in one step; a session is then found either here or by
        // closeSession(), not by both.
        sessions.swap(sessions_);
        hub = hub_;
    }
    for (auto& [id, session] : sessions) retire(std::move(session), hub);
}

// The task owns the session and the hub, so the hub is still there when close() drops the
// subscription.
void FfmpegWebrtcbinRelay::retire(std::shared_ptr<Session> session, std::shared_ptr<StreamHub> hub) {
    teardowns_.post([session = std::move(session), hub = std::move(hub)] { session->close(); });
}

RelayDescription FfmpegWebrtcbinRelay::describe() const {
    if (!disabledReason_.empty()) return {false, "none", "Relay disabled: " + disabledReason_};
    std::lock_guard lock(mutex_);
    std::string detail =
        "H.264 camera relay (no transcode). Up to " + std::to_string(options_.maxCameras) + " cameras at once.";
    if (!ffmpegProblem_.empty()) detail += " " + ffmpegProblem_;
    return {true, "webrtcbin+ffmpeg", std::move(detail)};
}

std::expected<std::string, std::string> FfmpegWebrtcbinRelay::snapshot() const {
    return std::unexpected(std::string("This camera doesn't provide snapshots"));
}

RelayOptions FfmpegWebrtcbinRelay::options() const {
    std::lock_guard lock(mutex_);
    return options_;
}

// Hub limits and the connect timeout also reach viewers already open; ICE settings apply to later
// offers, as openSession() works on its own copy.
void FfmpegWebrtcbinRelay::setOptions(RelayOptions options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
    if (hub_) hub_->setLimits(limitsOf(options_));
}

// Takes a place, reads the offer, subscribes to the camera, then builds the peer and stores the
// session. `mutex_` is held only for the bookkeeping at both ends, so a slow camera or ICE
// gathering does not hold up other calls.
std::expected<RelaySession, std::string> FfmpegWebrtcbinRelay::openSession(const CameraConfig& camera,
                                                                           const CameraCredentials& credentials,
                                                                           const std::string& offer) {
    if (!disabledReason_.empty()) return std::unexpected(std::string("relay not installed"));
    RelayOptions options;
    std::shared_ptr<StreamHub> hub;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || !hub_) return std::unexpected(std::string("camera offline"));
        options = options_;
        // The place is taken here, so concurrent offers cannot overrun the limit.
        if (sessions_.size() + opening_ >= options.maxSessions)
            return std::unexpected(std::string("relay is at its limit"));
        // Places still being opened count too: with a limit of 4, three stored sessions and one
        // opening refuse the next offer.
        ++opening_;
        hub = hub_;
    }
    // Gives the place back on every way out but the one that stores the session.
    struct Place {
        FfmpegWebrtcbinRelay& relay;
        bool held = true;
        ~Place() {
            if (!held) return;
            std::lock_guard lock(relay.mutex_);
            --relay.opening_;
        }
    } place{*this};

    auto video = pickH264(offer);
    if (!video) return std::unexpected(video.error());

    const std::string cameraForLog = platform::sanitizedForLog(camera.id);
    auto session = std::make_shared<Session>();
    try {
        session->id = randomHex(12);
    } catch (const std::exception& e) {
        spdlog::warn("[CameraRelay] WebRTC setup failed for '{}': {}", cameraForLog,
                     platform::sanitizedForLog(e.what()));
        return std::unexpected(std::string("could not start the video connection"));
    }
    session->cameraId = camera.id;
    // The session owns the subscription and the peer, so callbacks holding it strongly would form
    // a cycle and it would not be freed.
    std::weak_ptr<Session> weak = session;

    std::expected<std::unique_ptr<StreamHub::Subscription>, SubscribeError> subscribed;
    try {
        // Done before the peer is built, so a refused sign-in or codec costs no pipeline. Pictures
        // may arrive at once; deliver() queues them.
        subscribed = hub->subscribe(
            camera, credentials,
            [weak](const VideoPacket& packet) {
                if (auto s = weak.lock()) s->deliver(packet);
            },
            [weak, this] {
                // Runs inside the hub: only mark the viewer; the sweeper ends it.
                if (auto s = weak.lock()) s->replaced = true;
                {
                    std::lock_guard lock(mutex_);
                    sweepNow_ = true;
                }
                wake_.notify_all();
            });
    } catch (const std::exception& e) {
        // No thread for the camera's reader.
        spdlog::warn("[CameraRelay] WebRTC setup failed for '{}': {}", cameraForLog, platform::sanitizedForLog(e.what()));
        return std::unexpected(std::string("camera offline"));
    }
    if (!subscribed) return std::unexpected(subscribeErrorText(subscribed.error().code));
    {
        std::lock_guard lock(session->mutex);
        session->subscription = std::move(*subscribed);
    }

    try {
        WebrtcbinPeer::Setup setup;
        setup.sessionId = session->id;
        setup.payloadType = video->payloadType;
        setup.ssrc = relaySsrc(session->id);
        setup.cname = relayCname(camera.id);
        setup.msid = "ostrel-video";
        setup.iceServers = options.iceServers;
        if (options.icePort != 0) {
            // No single-port mux here: each connection takes a port of this range.
            setup.portMin = options.icePort;
            // Port 50000 with 16 sessions gives 50000 to 50015. From 65530 the sum is 65545, which
            // is cut to 65535 before it is narrowed to 16 bits. A limit of 0 counts as 1.
            const std::uint64_t last = options.icePort + std::max<std::uint64_t>(options.maxSessions, 1) - 1;
            setup.portMax = static_cast<std::uint16_t>(std::min<std::uint64_t>(last, 65535));
        }
        auto peer = std::make_unique<WebrtcbinPeer>(setup, [weak](WebrtcbinPeer::State state) {
            // Failed and closed peers are not handled here; the sweeper reads their state.
            if (state != WebrtcbinPeer::State::Connected) return;
            if (auto s = weak.lock()) s->onTrackOpen();
        });
        // Kept so that answer() can run without the session's mutex, which the picture and connect
        // callbacks need during the wait.
        WebrtcbinPeer* peerPtr = peer.get();
        {
            std::lock_guard lock(session->mutex);
            session->peer = std::move(peer);
        }
        // Not yet in `sessions_`: nobody else closes the peer meanwhile.
        const auto answer = peerPtr->answer(offer, options.iceGatherWaitMs, stopSource_.get_token());
        if (options.iceGatherWaitMs >= 1 && !answer.gatheringComplete)
            spdlog::warn("[CameraRelay] ICE gathering did not finish in {} ms; answering with what was found",
                         options.iceGatherWaitMs);
        spdlog::info("[CameraRelay] viewer {} opened on '{}'", session->id, cameraForLog);
        bool stopped = false;
        {
            std::lock_guard lock(mutex_);
            // The place turns into a stored session under one lock, so the total stays right for
            // other offers. Clearing `held` keeps the destructor from giving the place back twice.
            place.held = false;
            --opening_;
            // stop() may have begun during the answer. Since closeAll() takes the same mutex
            // later, a session is either stored in time for it or closed below.
            if (stopping_) stopped = true;
            else sessions_[session->id] = session;
        }
        wake_.notify_all();  // a sweeper with no session to look at waits for one
        if (stopped) {
            session->close();
            return std::unexpected(std::string("camera offline"));
        }
        return RelaySession{session->id, answer.sdp};
    } catch (const std::exception& e) {
        spdlog::warn("[CameraRelay] WebRTC setup failed for '{}': {}", cameraForLog,
                     platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::warn("[CameraRelay] WebRTC setup failed for '{}': {}", cameraForLog, "unknown error");
    }
    // Reached only after an exception: drops the subscription and any peer, while `place` gives
    // back the place if it still holds it.
    session->close();
    return std::unexpected(std::string("could not start the video connection"));
}

void FfmpegWebrtcbinRelay::closeSession(const std::string& sessionId) {
    std::shared_ptr<Session> session;
    std::shared_ptr<StreamHub> hub;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(sessionId);
        if (it == sessions_.end()) return;
        session = std::move(it->second);
        // Once erased, the session reads as "closed" even while its teardown waits. An unknown id
        // is ignored, so closing twice is harmless.
        sessions_.erase(it);
        hub = hub_;
    }
    // Called on a web server event loop: the pipeline's stop may block.
    retire(std::move(session), std::move(hub));
}

// Tells the state of the camera's stream, not of the viewer's connection: a viewer that has not
// connected yet can already read "live".
std::string FfmpegWebrtcbinRelay::sessionState(const std::string& sessionId) const {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(sessionId);
        if (it == sessions_.end()) return "closed";
        session = it->second;
    }
    std::lock_guard lock(session->mutex);
    if (!session->subscription) return "closed";
    switch (session->subscription->state()) {
        case StreamState::Connecting: return "connecting";
        case StreamState::Retrying: return "retrying";
        case StreamState::Codec: return "codec";
        default: return "live";
    }
}

void FfmpegWebrtcbinRelay::sweepSessions() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The peers' ends are looked for every interval while there are any; with none, no wake-up.
        if (sessions_.empty()) wake_.wait(lock, [this] { return stopping_ || sweepNow_ || !sessions_.empty(); });
        else wake_.wait_for(lock, kSweepInterval, [this] { return stopping_ || sweepNow_; });
        if (stopping_) break;
        // Cleared before the scan and under the lock, so a request made later starts another
        // round. A viewer marked before it was stored is found in a later round through its own
        // flag.
        sweepNow_ = false;
        try {
            const auto now = Clock::now();
            const auto connectTimeout = std::chrono::seconds(options_.connectTimeoutSeconds);
            std::vector<std::shared_ptr<Session>> ended;
            for (auto it = sessions_.begin(); it != sessions_.end();) {
                bool end = false;
                {
                    auto& s = *it->second;
                    std::lock_guard sessionLock(s.mutex);
                    const auto state = s.peer ? s.peer->state() : WebrtcbinPeer::State::Closed;
                    // With a timeout of 20 seconds, a viewer that has not connected after 20.1 is
                    // ended, while one that has connected is exempt. A session without a peer
                    // counts as closed.
                    end = (!s.opened && now - s.createdAt > connectTimeout) ||
                          state == WebrtcbinPeer::State::Failed || state == WebrtcbinPeer::State::Closed ||
                          s.replaced.load();
                }
                if (end) {
                    ended.push_back(std::move(it->second));
                    it = sessions_.erase(it);
                } else {
                    ++it;
                }
            }
            if (ended.empty()) continue;
            // The hub is copied while the lock is held; the lock is then let go so that logging
            // and posting do not hold up other calls.
            const auto hub = hub_;
            lock.unlock();
            for (auto& s : ended) {
                spdlog::info("[CameraRelay] viewer {} ended", s->id);
                retire(std::move(s), hub);
            }
            ended.clear();
            // The wait at the top of the loop needs the lock held again.
            lock.lock();
        } catch (...) {
            // The sweeper keeps going; nothing may leave its thread.
            if (!lock.owns_lock()) lock.lock();
        }
    }
}

}  // namespace ostrel::video
