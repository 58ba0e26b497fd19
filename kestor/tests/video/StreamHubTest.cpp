// The stream hub over a scripted source: sharing, late joiners, failures,
// limits, idle close, replaced streams, reconnect delays and shutdown.

#include <gtest/gtest.h>

#include <thread>

#include "support/LogCapture.h"
#include "video/ScriptedSource.h"
#include "video/StreamHub.h"

namespace ostrel::video {
namespace {

using test::eventually;
using test::picture;
using test::SourceScript;
using test::Viewer;

// Tests that pass the same id, URL and login mean the same upstream; another id counts as another
// camera, and another URL replaces the stream. The scripted factory ignores the config, so the URL
// is compared but not dialled.
CameraConfig hubCamera(const std::string& id = "dock-1") {
    CameraConfig c;
    c.id = id;
    c.url = "rtsp://192.0.2.10:554/stream";
    return c;
}

const CameraCredentials kViewerLogin{"viewer", "secret"};

// Retry delays are a few milliseconds so that failures replay quickly, while the 60 s idle time
// keeps an unwatched live stream open unless a test lowers it. A test that depends on a limit sets
// its own value on top of these.
StreamHub::Limits fastLimits() {
    StreamHub::Limits l;
    l.reconnectMinMs = 10;
    l.reconnectMaxMs = 40;
    l.idleMs = 60000;
    l.subscribeWaitMs = 10000;
    return l;
}

TEST(StreamHub, ViewersShareOneUpstreamAndLateJoinerStartsAtTheLastKeyFrame) {
    SourceScript script;
    // Locals are destroyed in reverse order: subscriptions, viewers, hub, then script. The script
    // has to outlive the hub because the factory and its sources refer to it, and a subscription
    // has to go before the viewer its sink writes to.
    StreamHub hub(script.factory(), fastLimits());
    Viewer first, second;
    auto a = hub.subscribe(hubCamera(), kViewerLogin, first.sink());
    ASSERT_TRUE(a.has_value()) << a.error().message;
    script.push(picture(0, false));  // before any key frame: nobody gets it
    script.push(picture(1, true));
    script.push(picture(2, false));
    script.push(picture(3, false));
    // Pictures 1 to 3 must have passed through the hub before the second viewer joins, or its
    // replay could be shorter than the one checked below.
    ASSERT_TRUE(first.waitCount(3));

    auto b = hub.subscribe(hubCamera(), kViewerLogin, second.sink());
    ASSERT_TRUE(b.has_value()) << b.error().message;
    EXPECT_EQ(second.indexes(), (std::vector<int>{1, 2, 3}));  // replayed during subscribe
    script.push(picture(4, false));
    script.push(picture(5, true));
    ASSERT_TRUE(first.waitCount(5));
    ASSERT_TRUE(second.waitCount(5));
    EXPECT_EQ(first.indexes(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(second.indexes(), (std::vector<int>{1, 2, 3, 4, 5}));
    // One source made for two subscribes shows that the second viewer joined the existing
    // upstream.
    EXPECT_EQ(script.madeCount(), 1);
    EXPECT_EQ((*a)->state(), StreamState::Live);
}

TEST(StreamHub, LateJoinerWaitsForTheNextKeyFrameWhenTheCacheOverflowed) {
    SourceScript script;
    auto limits = fastLimits();
    limits.cacheLimitBytes = 1000;
    StreamHub hub(script.factory(), limits);
    Viewer first, late;
    auto a = hub.subscribe(hubCamera(), kViewerLogin, first.sink());
    ASSERT_TRUE(a.has_value());
    script.push(picture(1, true, 600));
    // With a 1000-byte cache, 600 + 600 = 1200 no longer fits, so the run since key frame 1 cannot
    // be replayed to a viewer who joins now.
    script.push(picture(2, false, 600));  // 1200 bytes since the key frame
    ASSERT_TRUE(first.waitCount(2));
    auto b = hub.subscribe(hubCamera(), kViewerLogin, late.sink());
    ASSERT_TRUE(b.has_value());
    script.push(picture(3, false, 10));
    script.push(picture(4, true, 10));
    ASSERT_TRUE(first.waitCount(4));
    ASSERT_TRUE(late.waitCount(1));
    // Picture 3 is not a key frame and could not be decoded without the pictures before it, so the
    // late viewer starts at 4. Had 3 been delivered, it would stand first in this list.
    EXPECT_EQ(late.indexes(), (std::vector<int>{4}));
}

// The reader hands pictures to a viewer that joined while the camera connected
// before that viewer's subscribe wakes: none may arrive twice.
TEST(StreamHub, ViewerJoiningWhileConnectingGetsEachPictureOnceFromAKeyFrame) {
    // The outcome depends on how two threads interleave, so the race is run five times.
    for (int round = 0; round < 5; ++round) {
        SourceScript script;
        script.openGate = false;
        // Filled without the lock, since no hub or reader exists yet. Pictures 0 and 1 precede the
        // first key frame and are dropped, which leaves 2 to 39, or 38 pictures. The second key
        // frame at 27 gives a wrongly repeated replay a later place to start from.
        for (int i = 0; i < 40; ++i) script.feed.push_back(picture(i, i == 2 || i == 27));
        StreamHub hub(script.factory(), fastLimits());
        Viewer viewer;
        // Starts as an error because a default-made expected holds a value, here a null pointer,
        // and would read as success.
        std::expected<std::unique_ptr<StreamHub::Subscription>, SubscribeError> sub =
            std::unexpected(SubscribeError{});
        std::thread t([&] { sub = hub.subscribe(hubCamera(), kViewerLogin, viewer.sink()); });
        // Once the open is counted, the reader is held at the closed gate and the subscriber is
        // still waiting for it. Releasing the gate then makes the whole feed readable at once,
        // while the subscriber is still waking up.
        ASSERT_TRUE(script.waitUntil([](SourceScript& s) { return s.opens == 1; }));
        script.change([](SourceScript& s) { s.openGate = true; });
        t.join();
        ASSERT_TRUE(sub.has_value()) << sub.error().message;
        ASSERT_TRUE(viewer.waitCount(38));
        std::vector<int> expected;
        for (int i = 2; i < 40; ++i) expected.push_back(i);
        EXPECT_EQ(viewer.indexes(), expected) << "round " << round;
    }
}

// Each case makes the source fail in one way and checks the code and text the viewer gets. The
// text is the hub's own: a source error of "cannot open x: 401" reaches the viewer as "camera
// rejected the sign-in".
TEST(StreamHub, FailedSubscribeSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(SourceScript&)> setUp;
        std::int64_t subscribeWaitMs;
        SubscribeErrorCode code;
        const char* message;
    };
    // The first four cases fail by themselves well within 10 s. In the last the gate stays closed,
    // so the 100 ms subscribe wait is what ends the call.
    const std::vector<Case> cases = {
        {"kViewerLogin refused", [](SourceScript& s) { s.openError = SourceError{SourceErrorKind::Auth, "cannot open x: 401"}; },
         10000, SubscribeErrorCode::Auth, "camera rejected the sign-in"},
        {"not H.264", [](SourceScript& s) { s.openError = SourceError{SourceErrorKind::Codec, "camera sends hevc"}; },
         10000, SubscribeErrorCode::Codec, "codec not supported by relay"},
        {"unreachable", [](SourceScript& s) { s.openError = SourceError{SourceErrorKind::Other, "cannot open x"}; },
         10000, SubscribeErrorCode::Offline, "camera offline"},
        {"no source", [](SourceScript& s) { s.makeNothing = true; }, 10000, SubscribeErrorCode::Offline,
         "camera offline"},
        {"open outlasts the wait", [](SourceScript& s) { s.openGate = false; }, 100, SubscribeErrorCode::Offline,
         "camera offline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourceScript script;
        c.setUp(script);
        auto limits = fastLimits();
        limits.subscribeWaitMs = c.subscribeWaitMs;
        StreamHub hub(script.factory(), limits);
        Viewer viewer;
        auto sub = hub.subscribe(hubCamera(), kViewerLogin, viewer.sink());
        ASSERT_FALSE(sub.has_value());
        EXPECT_EQ(sub.error().code, c.code);
        EXPECT_EQ(sub.error().message, c.message);
    }
}

TEST(StreamHub, LimitsRefuseNewCamerasAndViewersButKeepTheOpenOnes) {
    SourceScript script;
    auto limits = fastLimits();
    limits.maxCameras = 1;
    limits.maxViewersPerCamera = 2;
    StreamHub hub(script.factory(), limits);
    Viewer v1, v2, v3, other;
    auto a = hub.subscribe(hubCamera(), kViewerLogin, v1.sink());
    ASSERT_TRUE(a.has_value());
    // Refused for the number of cameras, as "gate" has no viewers yet. The next subscribe to the
    // first camera still succeeds because its stream is already open and takes no new camera slot.
    auto b = hub.subscribe(hubCamera("gate"), kViewerLogin, other.sink());
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().code, SubscribeErrorCode::Limit);
    EXPECT_EQ(b.error().message, "too many cameras are streaming");
    auto c = hub.subscribe(hubCamera(), kViewerLogin, v2.sink());
    ASSERT_TRUE(c.has_value());
    auto d = hub.subscribe(hubCamera(), kViewerLogin, v3.sink());
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().message, "too many viewers on this camera");

    limits.maxViewersPerCamera = 1;  // lowering cuts nobody
    hub.setLimits(limits);
    script.push(picture(1, true));
    ASSERT_TRUE(v1.waitCount(1));
    ASSERT_TRUE(v2.waitCount(1));
}

TEST(StreamHub, IdleStreamClosesAfterIdleTimeAndIsReusedBefore) {
    LogCapture log;
    SourceScript script;
    StreamHub hub(script.factory(), fastLimits());  // idle time 60 s
    Viewer v1, v2;
    {
        auto a = hub.subscribe(hubCamera(), kViewerLogin, v1.sink());
        ASSERT_TRUE(a.has_value());
        script.push(picture(1, true));
        ASSERT_TRUE(v1.waitCount(1));
    }
    // The block above destroyed the first subscription, leaving the stream without viewers.
    // Picture 1 then comes from the cache, as nothing new is pushed before the check.
    auto b = hub.subscribe(hubCamera(), kViewerLogin, v2.sink());  // within the idle time: same upstream
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(v2.indexes(), (std::vector<int>{1}));
    EXPECT_EQ(script.madeCount(), 1);

    auto limits = fastLimits();
    limits.idleMs = 100;
    hub.setLimits(limits);
    // The arrow reaches the unique_ptr inside the expected, so this destroys the subscription,
    // which is how a viewer leaves. The hub then counts the new 100 ms idle time.
    b->reset();
    ASSERT_TRUE(eventually([&] { return log.has("info [StreamHub] 'dock-1' idle; upstream closed"); }));
    EXPECT_EQ(script.interruptedCalls, 1);  // the blocked read was abandoned
}

TEST(StreamHub, CameraThatIsNotLiveClosesAtOnceWhenItsViewerFails) {
    LogCapture log;
    SourceScript script;
    script.openError = SourceError{SourceErrorKind::Other, "cannot open 192.0.2.10:554: refused"};
    // The failed subscribe leaves no viewer and a stream that was not live, so the close is not
    // put off for the idle time.
    StreamHub hub(script.factory(), fastLimits());  // idle time 60 s
    Viewer viewer;
    ASSERT_FALSE(hub.subscribe(hubCamera(), kViewerLogin, viewer.sink()).has_value());
    ASSERT_TRUE(eventually([&] { return log.has("info [StreamHub] 'dock-1' idle; upstream closed"); }));
    // At least one, because the reader may retry after 10 ms and log the same failure again before
    // the stream closes.
    EXPECT_GE(log.count("warning [StreamHub] 'dock-1' could not open: cannot open 192.0.2.10:554: refused"), 1);
}

TEST(StreamHub, ReplacedStreamTellsItsViewersAndStopsFeedingThem) {
    SourceScript script;
    StreamHub hub(script.factory(), fastLimits());
    Viewer old1, old2, fresh;
    auto a = hub.subscribe(hubCamera(), kViewerLogin, old1.sink(), old1.onReplaced());
    auto b = hub.subscribe(hubCamera(), kViewerLogin, old2.sink(), old2.onReplaced());
    ASSERT_TRUE(a.has_value() && b.has_value());
    script.push(picture(1, true));
    ASSERT_TRUE(old1.waitCount(1) && old2.waitCount(1));

    // Same camera id and user name; the different password alone is enough to replace the stream.
    const CameraCredentials changed{"viewer", "new secret"};
    auto c = hub.subscribe(hubCamera(), changed, fresh.sink(), fresh.onReplaced());
    ASSERT_TRUE(c.has_value()) << c.error().message;
    // Read without waiting: the replaced callbacks must have run by the time the new subscribe
    // returns.
    EXPECT_EQ(old1.replaced, 1);  // told before the new viewer's subscribe returned
    EXPECT_EQ(old2.replaced, 1);
    EXPECT_EQ((*a)->state(), StreamState::Retrying);
    {
        // Reader threads add to this list through the factory, so it is read under the script's
        // lock.
        std::lock_guard lock(script.mutex);
        ASSERT_EQ(script.made.size(), 2u);
        EXPECT_EQ(script.made[1].password, "new secret");
    }

    a->reset();  // an old viewer leaving does not touch the new stream
    script.push(picture(2, true));
    ASSERT_TRUE(fresh.waitCount(1));
    // Picture 1 belonged to the old stream, so its absence shows that the cache was not carried
    // over. The second old viewer is still subscribed here, yet its count stays at 1.
    EXPECT_EQ(fresh.indexes(), (std::vector<int>{2}));
    EXPECT_EQ((*c)->state(), StreamState::Live);
    EXPECT_FALSE(old1.gotAfterReplaced || old2.gotAfterReplaced);
    EXPECT_EQ(old2.count(), 1u);
    EXPECT_EQ(fresh.replaced, 0);

    CameraConfig moved = hubCamera();
    moved.url = "rtsp://192.0.2.11:554/stream";  // a new URL replaces it as well
    Viewer next;
    // The login is the same as for the stream being replaced, so the URL is the one difference.
    // The replaced callback is left out, as it is optional.
    auto d = hub.subscribe(moved, changed, next.sink());
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(fresh.replaced, 1);
}

TEST(StreamHub, ViewerLeavingWhileItsStreamIsReplacedHearsNothingOnceItHasLeft) {
    SourceScript script;
    StreamHub hub(script.factory(), fastLimits());
    std::mutex mutex;
    std::condition_variable changed;
    // All of these are guarded by the local mutex, since the reader, the leaving thread and the
    // test thread share them.
    bool inSink = false, release = false, sinkRunning = false, left = false, heardAfterLeaving = false;
    auto a = hub.subscribe(
        hubCamera(), kViewerLogin,
        [&](const VideoPacket&) {
            // The sink stays in its wait until released, which pins the reader inside the old
            // viewer's callback. Waiting gives up the mutex, so the other threads can still set
            // and read the flags.
            std::unique_lock lock(mutex);
            if (left) heardAfterLeaving = true;
            inSink = sinkRunning = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
            sinkRunning = false;
        },
        [&] {
            std::lock_guard lock(mutex);
            if (left) heardAfterLeaving = true;
        });
    ASSERT_TRUE(a.has_value()) << a.error().message;
    script.push(picture(1, true));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return inSink; }));
    }

    // The replacing subscribe waits for the reader, which is inside the old viewer's sink.
    Viewer fresh;
    std::expected<std::unique_ptr<StreamHub::Subscription>, SubscribeError> c = std::unexpected(SubscribeError{});
    std::thread replacing([&] { c = hub.subscribe(hubCamera(), {"viewer", "new secret"}, fresh.sink()); });
    // The old stream turning to Retrying shows that the replacement is under way, so the viewer
    // really leaves in the middle of it.
    ASSERT_TRUE(eventually([&] { return (*a)->state() == StreamState::Retrying; }));
    bool runningWhenLeft = false;
    std::thread leaving([&] {
        // Destroying the subscription must block until the running sink has returned. The flag is
        // sampled right afterwards, so a reset that came back early would find the sink still
        // running.
        a->reset();
        std::lock_guard lock(mutex);
        runningWhenLeft = sinkRunning;
        left = true;
        changed.notify_all();
    });
    {
        // Leaving must wait for the sink; one that doesn't has left by now.
        std::unique_lock lock(mutex);
        // The result is ignored on purpose: running out the full second is the expected path,
        // because the viewer cannot leave before the sink is released.
        changed.wait_for(lock, std::chrono::seconds(1), [&] { return left; });
        release = true;
        changed.notify_all();
    }
    // Both threads are joined before the result is read, so it needs no lock, and the final checks
    // see every callback that ran during the replacement.
    leaving.join();
    replacing.join();
    ASSERT_TRUE(c.has_value()) << c.error().message;
    std::lock_guard lock(mutex);
    EXPECT_FALSE(runningWhenLeft);
    EXPECT_FALSE(heardAfterLeaving);
}

TEST(StreamHub, ReopensWithGrowingDelaysCappedAtTheLongest) {
    SourceScript script;
    auto limits = fastLimits();
    limits.reconnectMinMs = 20;
    limits.reconnectMaxMs = 80;
    StreamHub hub(script.factory(), limits);
    // A viewer that joined while live keeps the stream open through its failures.
    Viewer viewer;
    auto sub = hub.subscribe(hubCamera(), kViewerLogin, viewer.sink());
    ASSERT_TRUE(sub.has_value());
    script.push(picture(1, true));
    ASSERT_TRUE(viewer.waitCount(1));
    // Both changes are made under one lock, so the reader cannot lose the stream and then reopen
    // it successfully in between.
    script.change([](SourceScript& s) {
        s.openError = SourceError{SourceErrorKind::Other, "cannot open"};
        s.endReads = true;
    });
    ASSERT_TRUE(script.waitUntil([](SourceScript& s) { return s.made.size() >= 6; }));
    std::lock_guard lock(script.mutex);
    // The delay doubles from 20 to 40 to 80, and the next step of 160 is capped at 80. Six sources
    // give five gaps, the first of which also includes the time spent live. Only lower bounds are
    // checked, since a busy machine can stretch a gap.
    const std::vector<int> least = {20, 40, 80, 80, 80};  // from the lost stream on
    for (std::size_t i = 0; i < least.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(script.madeAt[i + 1] - script.madeAt[i]);
        EXPECT_GE(gap.count(), least[i]) << "between attempts " << i << " and " << i + 1;
    }
}

TEST(StreamHub, CameraThatStopsSendingH264IsRetriedAtTheLongestDelay) {
    SourceScript script;
    auto limits = fastLimits();
    limits.reconnectMinMs = 10;
    limits.reconnectMaxMs = 150;
    StreamHub hub(script.factory(), limits);
    Viewer viewer;
    auto sub = hub.subscribe(hubCamera(), kViewerLogin, viewer.sink());
    ASSERT_TRUE(sub.has_value());
    script.change([](SourceScript& s) {
        s.openError = SourceError{SourceErrorKind::Codec, "camera sends hevc, not H.264"};
        s.endReads = true;
    });
    // The first source was live; this state appears once the reopened one reports the wrong codec.
    ASSERT_TRUE(eventually([&] { return (*sub)->state() == StreamState::Codec; }));
    ASSERT_TRUE(script.waitUntil([](SourceScript& s) { return s.made.size() >= 4; }));
    std::lock_guard lock(script.mutex);
    // The gap between the first two sources is skipped, as it follows an ordinary lost stream and
    // uses the short delay. The later two follow codec errors: doubling from 10 would give 20 and
    // 40, so 150 shows the jump to the longest delay.
    for (std::size_t i = 2; i < 4; ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(script.madeAt[i] - script.madeAt[i - 1]).count(),
                  150);
}

TEST(StreamHub, DestructionEndsBlockedReadsOpensAndWaitingSubscribers) {
    SourceScript script;
    auto hub = std::make_unique<StreamHub>(script.factory(), fastLimits());
    Viewer reading, opening;
    auto a = hub->subscribe(hubCamera("reading"), kViewerLogin, reading.sink());  // its reader now blocks in a read
    ASSERT_TRUE(a.has_value());
    // Closing the gate holds the second camera's open, while the first is already past its own.
    script.change([](SourceScript& s) { s.openGate = false; });
    std::expected<std::unique_ptr<StreamHub::Subscription>, SubscribeError> b = std::unexpected(SubscribeError{});
    std::thread t([&] { b = hub->subscribe(hubCamera("opening"), kViewerLogin, opening.sink()); });
    // The second open has begun, so the other thread is inside subscribe when the hub is
    // destroyed.
    ASSERT_TRUE(script.waitUntil([](SourceScript& s) { return s.opens == 2; }));
    a->reset();
    // The destructor has to interrupt both sources and let the waiting subscribe return, or the
    // join below would be held up.
    hub.reset();
    t.join();
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().code, SubscribeErrorCode::Offline);
    // One for the first camera's read and one for the second camera's open. No expired calls means
    // that neither was ended by the script's 30 s deadline.
    EXPECT_EQ(script.interruptedCalls, 2);
    EXPECT_EQ(script.expiredCalls, 0);
}

}  // namespace
}  // namespace ostrel::video
