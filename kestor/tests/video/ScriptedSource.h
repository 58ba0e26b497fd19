#pragma once
// A video source the test drives: it decides how each open ends and feeds
// pictures one by one; blocked calls end on interrupt (or after 30 s, so a
// broken interrupt fails the test instead of hanging it).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.h"
#include "video/StreamHub.h"
#include "video/VideoSource.h"

namespace ostrel::test {

inline video::VideoPacket picture(int index, bool key, std::size_t bytes = 100) {
    video::VideoPacket p;
    p.data.assign(bytes, static_cast<std::uint8_t>(index));
    p.keyFrame = key;
    p.seconds = index * 0.04;
    return p;
}

// Shared by the test and every source its factory makes.
struct SourceScript {
    std::mutex mutex;
    std::condition_variable changed;
    // How the next opens end: an error, or success; `openGate` false holds them.
    std::optional<video::SourceError> openError;
    bool openGate = true;
    bool makeNothing = false;  // the factory returns null
    std::deque<video::VideoPacket> feed;
    bool endReads = false;  // reads fail with "lost" once the feed is empty
    // Observed.
    std::vector<video::CameraCredentials> made;
    std::vector<std::chrono::steady_clock::time_point> madeAt;
    int opens = 0;
    int interruptedCalls = 0;  // calls ended (or refused) through interrupt
    int expiredCalls = 0;      // blocked calls that ran into the 30 s deadline

    void push(video::VideoPacket p) {
        std::lock_guard lock(mutex);
        feed.push_back(std::move(p));
        changed.notify_all();
    }
    template <class F>
    void change(F f) {
        std::lock_guard lock(mutex);
        f(*this);
        changed.notify_all();
    }
    // Waits until `done` holds under the script's lock; false after 20 s.
    bool waitUntil(const std::function<bool(SourceScript&)>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return done(*this); });
    }
    int madeCount() {
        std::lock_guard lock(mutex);
        return static_cast<int>(made.size());
    }

    video::SourceFactory factory();
};

class ScriptedSource final : public video::IVideoSource {
public:
    explicit ScriptedSource(SourceScript& script) : script_(script) {}

    std::expected<video::StreamInfo, video::SourceError> open() override {
        std::unique_lock lock(script_.mutex);
        ++script_.opens;
        script_.changed.notify_all();
        if (!blockUntil(lock, [&] { return script_.openGate; }))
            return std::unexpected(video::SourceError{video::SourceErrorKind::Other, "closed"});
        if (script_.openError) return std::unexpected(*script_.openError);
        return video::StreamInfo{"h264", 640, 360};
    }

    std::expected<video::VideoPacket, video::SourceError> readPacket() override {
        std::unique_lock lock(script_.mutex);
        if (!blockUntil(lock, [&] { return !script_.feed.empty() || script_.endReads; }))
            return std::unexpected(video::SourceError{video::SourceErrorKind::Other, "closed"});
        if (script_.feed.empty()) return std::unexpected(video::SourceError{video::SourceErrorKind::Other, "lost"});
        auto p = std::move(script_.feed.front());
        script_.feed.pop_front();
        return p;
    }

    void interrupt() override {
        std::lock_guard lock(script_.mutex);
        interrupted_ = true;
        script_.changed.notify_all();
    }

private:
    // False when the call was abandoned.
    template <class Ready>
    bool blockUntil(std::unique_lock<std::mutex>& lock, Ready ready) {
        if (interrupted_) {
            ++script_.interruptedCalls;
            return false;
        }
        if (ready()) return true;
        const bool woke = script_.changed.wait_for(lock, std::chrono::seconds(30), [&] { return interrupted_ || ready(); });
        if (!woke) {
            ++script_.expiredCalls;
            return false;
        }
        if (interrupted_) {
            ++script_.interruptedCalls;
            script_.changed.notify_all();
            return false;
        }
        return true;
    }

    SourceScript& script_;
    bool interrupted_ = false;  // script lock
};

inline video::SourceFactory SourceScript::factory() {
    return [this](const video::CameraConfig&, const video::CameraCredentials& login) -> std::unique_ptr<video::IVideoSource> {
        std::lock_guard lock(mutex);
        made.push_back(login);
        madeAt.push_back(std::chrono::steady_clock::now());
        changed.notify_all();
        if (makeNothing) return nullptr;
        return std::make_unique<ScriptedSource>(*this);
    };
}

// Records what one viewer receives.
struct Viewer {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<video::VideoPacket> got;
    int replaced = 0;
    bool gotAfterReplaced = false;

    video::VideoSink sink() {
        return [this](const video::VideoPacket& p) {
            std::lock_guard lock(mutex);
            if (replaced) gotAfterReplaced = true;
            got.push_back(p);
            changed.notify_all();
        };
    }
    std::function<void()> onReplaced() {
        return [this] {
            std::lock_guard lock(mutex);
            ++replaced;
            changed.notify_all();
        };
    }
    bool waitCount(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
    }
    std::vector<int> indexes() {
        std::lock_guard lock(mutex);
        std::vector<int> out;
        for (auto& p : got) out.push_back(p.data.empty() ? -1 : p.data[0]);
        return out;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return got.size();
    }
};

}  // namespace ostrel::test
