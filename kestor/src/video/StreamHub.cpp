#include "video/StreamHub.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/LogText.h"

namespace ostrel::video {

using Clock = std::chrono::steady_clock;

struct StreamHub::Entry {
    std::mutex mutex;  // the viewer lock: one sink call at a time
    VideoSink sink;
    std::function<void()> onReplaced;
    bool needKeyFrame = true;  // viewer lock
    bool gone = false;         // viewer lock: unsubscribed, so nothing more reaches it
    bool subscribed = false;   // hub lock: subscribe succeeded
    // Sequence number of the first picture the reader routes to this viewer;
    // cached pictures before it are replayed by subscribe (hub lock, fixed once set).
    std::uint64_t joinSeq = 0;
};

struct StreamHub::Stream {
    std::string cameraId;
    CameraConfig camera;
    CameraCredentials credentials;
    std::thread reader;  // joined by whoever removes the stream
    // Everything below is guarded by the hub lock.
    bool stop = false;
    StreamState state = StreamState::Connecting;
    std::map<std::uint64_t, std::shared_ptr<Entry>> subscribers;
    std::deque<VideoPacket> cache;
    std::uint64_t cacheBytes = 0;
    bool cacheOverflow = false;
    std::uint64_t cacheFirstSeq = 0;  // sequence number of cache.front()
    std::uint64_t nextSeq = 0;        // sequence number of the next picture read
    IVideoSource* source = nullptr;
    std::uint64_t failures = 0;
    SourceErrorKind lastErrorKind = SourceErrorKind::Other;
    std::string lastError;
    std::optional<Clock::time_point> idleSince;
};

namespace {

using platform::sanitizedForLog;

// Under the entry's viewer lock, held by the caller. A sink that throws loses
// that one picture; the reader and the other viewers go on.
void deliverLocked(const std::string& cameraId, const VideoSink& sink, bool& needKeyFrame,
                   const VideoPacket& packet) {
    if (needKeyFrame && !packet.keyFrame) return;
    needKeyFrame = false;
    if (!sink) return;
    try {
        sink(packet);
    } catch (const std::exception& e) {
        spdlog::debug("[StreamHub] '{}' viewer failed: {}", sanitizedForLog(cameraId), sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::debug("[StreamHub] '{}' viewer failed", sanitizedForLog(cameraId));
    }
}

Clock::duration millis(std::int64_t ms) { return std::chrono::milliseconds(ms); }

}  // namespace

StreamHub::Subscription::Subscription(StreamHub* hub, std::string cameraId, std::uint64_t viewerId)
    : hub_(hub), cameraId_(std::move(cameraId)), viewerId_(viewerId) {}

StreamHub::Subscription::~Subscription() {
    try {
        if (hub_) hub_->unsubscribe(cameraId_, viewerId_);
    } catch (...) {
        // Nothing may leave a destructor; the janitor still closes an idle stream.
    }
}

StreamState StreamHub::Subscription::state() const { return hub_->stateOf(cameraId_, viewerId_); }

StreamHub::StreamHub(SourceFactory sourceFactory, Limits limits)
    : sourceFactory_(std::move(sourceFactory)), limits_(limits) {
    janitor_ = std::thread([this] { sweepIdle(); });
}

StreamHub::~StreamHub() {
    std::vector<std::shared_ptr<Stream>> all;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        for (auto& [id, stream] : streams_) {
            stream->stop = true;
            if (stream->source) stream->source->interrupt();
            all.push_back(stream);
        }
        streams_.clear();
        changed_.notify_all();
        // A subscribe still under way wakes on `stopping_` and leaves; it may be
        // joining an outdated stream, which its interrupt makes prompt.
        changed_.wait(lock, [this] { return callers_ == 0; });
    }
    changed_.notify_all();
    if (janitor_.joinable()) janitor_.join();
    for (auto& stream : all)
        if (stream->reader.joinable()) stream->reader.join();
}

std::expected<std::unique_ptr<StreamHub::Subscription>, SubscribeError> StreamHub::subscribe(
    const CameraConfig& camera, const CameraCredentials& credentials, VideoSink sink,
    std::function<void()> onReplaced) {
    auto entry = std::make_shared<Entry>();
    entry->sink = std::move(sink);
    entry->onReplaced = std::move(onReplaced);

    std::unique_lock lock(mutex_);
    if (stopping_) return std::unexpected(SubscribeError{SubscribeErrorCode::Offline, "relay is shutting down"});
    ++callers_;
    struct Leave {
        StreamHub* hub;
        ~Leave() {
            --hub->callers_;
            hub->changed_.notify_all();
        }
    } leave{this};  // runs with the lock held: declared after it, destroyed before it

    std::shared_ptr<Stream> stream;
    for (;;) {
        auto found = streams_.find(camera.id);
        if (found == streams_.end()) break;
        auto& current = found->second;
        if (current->camera.url == camera.url && current->credentials.username == credentials.username &&
            current->credentials.password == credentials.password) {
            stream = current;
            break;
        }
        // Another URL or login: the old upstream can never serve this camera again.
        auto outdated = current;
        outdated->stop = true;
        if (outdated->source) outdated->source->interrupt();
        streams_.erase(found);
        // Its viewers can still leave while the reader is joined.
        retired_.push_back(outdated);
        std::vector<std::shared_ptr<Entry>> orphans;
        // Viewers still inside subscribe fail it instead.
        for (auto& [viewerId, e] : outdated->subscribers)
            if (e->subscribed) orphans.push_back(e);
        lock.unlock();
        changed_.notify_all();
        if (outdated->reader.joinable()) outdated->reader.join();
        // The reader has ended, so these viewers get no further picture; their
        // owners learn it here, without any hub lock held.
        for (auto& orphan : orphans) {
            std::lock_guard viewer(orphan->mutex);
            if (!orphan->onReplaced || orphan->gone) continue;
            try {
                orphan->onReplaced();
            } catch (const std::exception& e) {
                spdlog::warn("[StreamHub] '{}' replaced-stream handler failed: {}", sanitizedForLog(camera.id),
                             sanitizedForLog(e.what()));
            } catch (...) {
                spdlog::warn("[StreamHub] '{}' replaced-stream handler failed", sanitizedForLog(camera.id));
            }
        }
        lock.lock();
        std::erase(retired_, outdated);
        if (stopping_)
            return std::unexpected(SubscribeError{SubscribeErrorCode::Offline, "relay is shutting down"});
    }

    if (!stream) {
        if (streams_.size() >= limits_.maxCameras)
            return std::unexpected(SubscribeError{SubscribeErrorCode::Limit, "too many cameras are streaming"});
        stream = std::make_shared<Stream>();
        stream->cameraId = camera.id;
        stream->camera = camera;
        stream->credentials = credentials;
        streams_.emplace(camera.id, stream);
        try {
            stream->reader = std::thread([this, stream] { runStream(stream); });
        } catch (...) {
            streams_.erase(camera.id);
            throw;
        }
    }

    if (stream->subscribers.size() >= limits_.maxViewersPerCamera) {
        if (stream->subscribers.empty()) {
            stream->idleSince = Clock::now() - millis(limits_.idleMs);
            changed_.notify_all();  // the janitor waits for the first idle stream's time
        }
        return std::unexpected(SubscribeError{SubscribeErrorCode::Limit, "too many viewers on this camera"});
    }

    const std::uint64_t viewerId = nextSubscriberId_++;
    entry->joinSeq = stream->nextSeq;
    stream->subscribers.emplace(viewerId, entry);
    stream->idleSince.reset();

    const std::uint64_t startFailures = stream->failures;
    const auto deadline = Clock::now() + millis(limits_.subscribeWaitMs);
    changed_.wait_until(lock, deadline, [&] {
        return stopping_ || stream->stop || stream->state == StreamState::Live ||
               stream->state == StreamState::Codec || stream->failures > startFailures;
    });

    if (stream->state == StreamState::Live && !stream->stop && !stopping_) {
        // Only pictures read before this viewer joined; the reader hands it every later one.
        entry->subscribed = true;
        std::vector<VideoPacket> replay;
        for (std::size_t i = 0; i < stream->cache.size(); ++i)
            if (stream->cacheFirstSeq + i < entry->joinSeq) replay.push_back(stream->cache[i]);
        std::unique_lock viewer(entry->mutex);
        lock.unlock();
        for (const auto& packet : replay) deliverLocked(camera.id, entry->sink, entry->needKeyFrame, packet);
        viewer.unlock();
        lock.lock();  // for `leave`
        return std::make_unique<Subscription>(this, camera.id, viewerId);
    }

    SourceErrorKind kind = SourceErrorKind::Other;
    if (stream->state == StreamState::Codec) kind = SourceErrorKind::Codec;
    else if (stream->failures > startFailures) kind = stream->lastErrorKind;
    stream->subscribers.erase(viewerId);
    if (stream->subscribers.empty()) stream->idleSince = Clock::now() - millis(limits_.idleMs);
    changed_.notify_all();
    switch (kind) {
    case SourceErrorKind::Auth:
        return std::unexpected(SubscribeError{SubscribeErrorCode::Auth, "camera rejected the sign-in"});
    case SourceErrorKind::Codec:
        return std::unexpected(SubscribeError{SubscribeErrorCode::Codec, "codec not supported by relay"});
    default:
        return std::unexpected(SubscribeError{SubscribeErrorCode::Offline, "camera offline"});
    }
}

void StreamHub::unsubscribe(const std::string& cameraId, std::uint64_t viewerId) {
    std::shared_ptr<Entry> removed;
    {
        std::lock_guard lock(mutex_);
        auto found = streams_.find(cameraId);
        if (found != streams_.end()) {
            auto& stream = *found->second;
            if (auto viewer = stream.subscribers.find(viewerId); viewer != stream.subscribers.end()) {
                removed = viewer->second;
                stream.subscribers.erase(viewer);
                if (stream.subscribers.empty())
                    stream.idleSince =
                        stream.state == StreamState::Live ? Clock::now() : Clock::now() - millis(limits_.idleMs);
            }
        }
        // A viewer of a stream being replaced is not in the current one.
        for (auto& stream : retired_) {
            if (removed) break;
            if (auto viewer = stream->subscribers.find(viewerId); viewer != stream->subscribers.end()) {
                removed = viewer->second;
                stream->subscribers.erase(viewer);
            }
        }
        if (!removed) return;
    }
    // A delivery or replaced-stream notice under way has ended once this
    // returns, and none starts later.
    {
        std::lock_guard viewer(removed->mutex);
        removed->gone = true;
    }
    changed_.notify_all();
}

void StreamHub::setLimits(Limits limits) {
    {
        std::lock_guard lock(mutex_);
        limits_ = limits;
    }
    changed_.notify_all();
}

StreamState StreamHub::stateOf(const std::string& cameraId, std::uint64_t viewerId) const {
    std::lock_guard lock(mutex_);
    auto found = streams_.find(cameraId);
    if (found == streams_.end() || !found->second->subscribers.contains(viewerId)) return StreamState::Retrying;
    return found->second->state;
}

void StreamHub::runStream(std::shared_ptr<Stream> stream) {
    std::int64_t backoffMs = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stream->stop || stopping_) return;
        stream->state = StreamState::Connecting;
        if (backoffMs == 0) backoffMs = limits_.reconnectMinMs;
        lock.unlock();

        bool opened = false;
        SourceError attempt{SourceErrorKind::Other, "no source"};
        std::unique_ptr<IVideoSource> source;
        try {
            source = sourceFactory_ ? sourceFactory_(stream->camera, stream->credentials) : nullptr;
        } catch (const std::exception& e) {
            attempt.message = e.what();
        } catch (...) {
        }

        if (source) {
            lock.lock();
            if (stream->stop || stopping_) {
                lock.unlock();
                return;  // destroys the source on this thread
            }
            stream->source = source.get();
            lock.unlock();

            std::expected<StreamInfo, SourceError> info = std::unexpected(SourceError{});
            try {
                info = source->open();
            } catch (const std::exception& e) {
                info = std::unexpected(SourceError{SourceErrorKind::Other, e.what()});
            } catch (...) {
                info = std::unexpected(SourceError{SourceErrorKind::Other, "source failed"});
            }
            if (info) {
                opened = true;
                lock.lock();
                stream->cache.clear();
                stream->cacheBytes = 0;
                stream->cacheOverflow = false;
                stream->state = StreamState::Live;
                lock.unlock();
                changed_.notify_all();
                spdlog::info("[StreamHub] '{}' live ({}x{})", sanitizedForLog(stream->cameraId), info->width, info->height);
                readLoop(*stream, *source, backoffMs);
            } else {
                attempt = std::move(info.error());
            }
        }

        lock.lock();
        stream->source = nullptr;
        if (stream->stop || stopping_) {
            lock.unlock();
            return;
        }
        if (!opened) {
            stream->lastErrorKind = attempt.kind;
            stream->lastError = attempt.message;
        }
        ++stream->failures;
        stream->state = !opened && attempt.kind == SourceErrorKind::Codec ? StreamState::Codec : StreamState::Retrying;
        if (opened)
            spdlog::warn("[StreamHub] '{}' stream ended; reconnecting", sanitizedForLog(stream->cameraId));
        else
            spdlog::warn("[StreamHub] '{}' could not open: {}", sanitizedForLog(stream->cameraId), sanitizedForLog(attempt.message));
        lock.unlock();
        changed_.notify_all();
        source.reset();

        lock.lock();
        if (backoffMs == 0) backoffMs = limits_.reconnectMinMs;
        const std::int64_t waitMs = stream->state == StreamState::Codec ? limits_.reconnectMaxMs : backoffMs;
        if (waitMs > 0)
            changed_.wait_until(lock, Clock::now() + millis(waitMs), [&] { return stream->stop || stopping_; });
        backoffMs = std::min(backoffMs * 2, limits_.reconnectMaxMs);
    }
}

void StreamHub::readLoop(Stream& stream, IVideoSource& source, std::int64_t& backoffMs) {
    std::vector<std::shared_ptr<Entry>> viewers;
    for (;;) {
        std::expected<VideoPacket, SourceError> read = std::unexpected(SourceError{});
        try {
            read = source.readPacket();
        } catch (const std::exception& e) {
            read = std::unexpected(SourceError{SourceErrorKind::Other, e.what()});
        } catch (...) {
            read = std::unexpected(SourceError{SourceErrorKind::Other, "source failed"});
        }
        if (!read) {
            std::lock_guard lock(mutex_);
            stream.lastErrorKind = read.error().kind;
            stream.lastError = std::move(read.error().message);
            return;
        }
        backoffMs = 0;
        const VideoPacket& packet = *read;
        viewers.clear();
        std::uint64_t seq = 0;
        {
            std::lock_guard lock(mutex_);
            if (stream.stop) return;
            seq = stream.nextSeq++;
            if (packet.keyFrame) {
                stream.cache.clear();
                stream.cacheBytes = 0;
                stream.cacheOverflow = false;
            }
            if (!stream.cacheOverflow && (packet.keyFrame || !stream.cache.empty())) {
                if (stream.cache.empty()) stream.cacheFirstSeq = seq;
                stream.cacheBytes += packet.data.size();
                stream.cache.push_back(packet);
                if (stream.cacheBytes > limits_.cacheLimitBytes) {
                    stream.cache.clear();
                    stream.cacheBytes = 0;
                    stream.cacheOverflow = true;
                }
            }
            for (auto& [id, entry] : stream.subscribers) viewers.push_back(entry);
        }
        for (auto& entry : viewers) {
            std::lock_guard viewer(entry->mutex);
            if (entry->gone) continue;  // left after the list was taken
            deliverLocked(stream.cameraId, entry->sink, entry->needKeyFrame, packet);
        }
    }
}

void StreamHub::sweepIdle() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Until the first stream without viewers has been idle long enough, or a change: a
        // stream left without viewers, new limits or the stop.
        auto next = Clock::time_point::max();
        for (const auto& [id, stream] : streams_)
            if (stream->subscribers.empty() && stream->idleSince)
                next = std::min(next, *stream->idleSince + millis(limits_.idleMs));
        if (next == Clock::time_point::max()) changed_.wait(lock);
        else changed_.wait_until(lock, next);
        if (stopping_) return;
        const auto now = Clock::now();
        std::vector<std::shared_ptr<Stream>> closed;
        for (auto it = streams_.begin(); it != streams_.end();) {
            auto& stream = it->second;
            if (!stream->subscribers.empty() || !stream->idleSince ||
                now - *stream->idleSince < millis(limits_.idleMs)) {
                ++it;
                continue;
            }
            stream->stop = true;
            if (stream->source) stream->source->interrupt();
            closed.push_back(stream);
            it = streams_.erase(it);
        }
        if (closed.empty()) continue;
        lock.unlock();
        changed_.notify_all();
        for (auto& stream : closed) {
            if (stream->reader.joinable()) stream->reader.join();
            spdlog::info("[StreamHub] '{}' idle; upstream closed", sanitizedForLog(stream->cameraId));
        }
        lock.lock();
    }
}

}  // namespace ostrel::video
