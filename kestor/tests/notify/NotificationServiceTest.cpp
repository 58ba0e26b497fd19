// The notification service on its own thread with recording drivers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/EventBus.h"
#include "core/ITagWritePipeline.h"
#include "core/InternalProvider.h"
#include "core/TagManager.h"
#include "notify/AlarmNotificationService.h"
#include "security/AuditLogger.h"
#include "tagapi/TagWritePipeline.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/Process.h"

using namespace ostrel::core::notify;
using ostrel::core::AlarmRecord;
using ostrel::core::AlarmState;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Records what it is asked to send. E-mail to a "slow" address is held, as by a mail server
// that takes its time, until the test lets it go.
class RecordingDriver : public IDeliveryDriver {
public:
    explicit RecordingDriver(NotificationChannel channel) : channel_(channel) {}
    bool accepts(NotificationChannel channel) const override { return channel == channel_; }
    bool send(const DeliveryRequest& request, const std::atomic<bool>&) override {
        std::unique_lock lock(mutex_);
        if (request.address.starts_with("slow")) {
            ++slowSends_;
            changed_.notify_all();
            changed_.wait_for(lock, 60s, [&] { return slowReleased_; });
        }
        sent_.push_back(request);
        changed_.notify_all();
        return true;
    }
    std::vector<DeliveryRequest> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Waits until `n` messages went out; returns them.
    std::vector<DeliveryRequest> waitFor(std::size_t n, std::chrono::milliseconds timeout = 60s) const {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return sent_.size() >= n; });
        return sent_;
    }
    // Waits until `n` sends to a slow address are being held.
    bool waitForSlowSends(std::size_t n, std::chrono::milliseconds timeout = 60s) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return slowSends_ >= n; });
    }
    void releaseSlowSends() {
        std::lock_guard lock(mutex_);
        slowReleased_ = true;
        changed_.notify_all();
    }

private:
    NotificationChannel channel_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<DeliveryRequest> sent_;
    std::size_t slowSends_ = 0;
    bool slowReleased_ = false;
};

std::vector<std::string> subjectsOf(const std::vector<DeliveryRequest>& mails) {
    std::vector<std::string> out;
    for (const auto& m : mails) out.push_back(m.subject);
    return out;
}

json projectDocument(int ackTimeoutSec, bool notifyOnClear) {
    return {{"notification",
             {{"enabled", true},
              {"contacts", {{{"id", "op1"}, {"email", "op1@plant"}, {"phone", "+100"}},
                            {{"id", "op2"}, {"email", "op2@plant"}},
                            {{"id", "slow"}, {"email", "slow@plant"}}}},
              {"rosters", {{{"id", "day"}, {"entries", {{{"contact", "op1"}, {"channels", {"email", "sms"}}}}}},
                           {{"id", "boss"}, {"entries", {{{"contact", "op2"}, {"channels", {"email"}}}}}},
                           {{"id", "slowpoke"}, {"entries", {{{"contact", "slow"}, {"channels", {"email"}}}}}}}},
              {"policies", {{{"id", "esc"}, {"notifyOnClear", notifyOnClear},
                             {"stages", {{{"roster", "day"}, {"ackTimeoutSec", ackTimeoutSec}},
                                         {{"roster", "boss"}, {"ackTimeoutSec", 600}}}}},
                            {{"id", "slow"}, {"stages", {{{"roster", "slowpoke"}, {"ackTimeoutSec", 600}}}}}}}}},
            {"alarmPipelines",
             {{"enabled", true},
              {"pipelines",
               {{{"id", "main"},
                 {"nodes", {{{"id", "s"}, {"type", "start"}}, {{"id", "n"}, {"type", "notification"}, {"props", {{"policy", "esc"}}}}}},
                 {"edges", {{{"fromNode", "s"}, {"toNode", "n"}}}}},
                {{"id", "slowline"},
                 {"nodes", {{{"id", "s"}, {"type", "start"}}, {{"id", "n"}, {"type", "notification"}, {"props", {{"policy", "slow"}}}}}},
                 {"edges", {{{"fromNode", "s"}, {"toNode", "n"}}}}}}}}}};
}

AlarmRecord record(const std::string& id, AlarmState state = AlarmState::Unacknowledged, bool active = true) {
    AlarmRecord r;
    r.id = id;
    r.tagPath = "[DEFAULT]" + id;
    r.limitKey = "hi";
    r.message = "level high";
    r.priority = ostrel::core::AlarmPriority::High;
    r.state = state;
    r.active = active;
    r.activeTime = 17'000'000'000'000'000LL;
    return r;
}

struct Rig {
    RecordingDriver email{NotificationChannel::Email};
    RecordingDriver sms{NotificationChannel::Sms};
    AlarmNotificationService service;
    explicit Rig(const json& document, const std::string& statePath = {}) {
        service.addDeliveryDriver(&email);
        service.addDeliveryDriver(&sms);
        if (!statePath.empty()) service.setStatePath(statePath);
        service.applyConfig(parseAlarmPipelines(document), parseNotificationSettings(document));
    }
};

}  // namespace

TEST(NotificationService, PagesTheRosterEscalatesAndStopsOnAcknowledge) {
    Rig rig(projectDocument(1, false));
    rig.service.setDeliveryPoolSize(1, 100);  // mail goes out in the order it was asked for
    rig.service.start();
    rig.service.enqueueEvent(record("A"));
    const auto first = rig.email.waitFor(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].address, "op1@plant");
    EXPECT_EQ(first[0].subject, "[HIGH] [DEFAULT]A HI");
    EXPECT_EQ(rig.sms.waitFor(1).at(0).body, "HIGH: [DEFAULT]A HI \xE2\x80\x94 level high");
    // No acknowledgement within a second: the next stage.
    const auto second = rig.email.waitFor(2);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].address, "op2@plant");
    rig.service.enqueueEvent(record("A", AlarmState::Acknowledged));
    EXPECT_TRUE(ostrel::test::eventually([&] { return rig.service.runCount() == 0; }));
    // A raise while in flight starts nothing new: a later alarm's mail comes after
    // anything the second raise could have sent.
    rig.service.enqueueEvent(record("B"));
    rig.service.enqueueEvent(record("B"));
    rig.service.enqueueEvent(record("M"));
    auto subjects = subjectsOf(rig.email.waitFor(4));
    ASSERT_GE(subjects.size(), 4u);
    subjects.resize(4);  // M's own next stage may follow
    EXPECT_EQ(subjects, (std::vector<std::string>{"[HIGH] [DEFAULT]A HI", "[HIGH] [DEFAULT]A HI",
                                                  "[HIGH] [DEFAULT]B HI", "[HIGH] [DEFAULT]M HI"}));
    rig.service.stop();
}

TEST(NotificationService, ASlowMailServerHoldsUpNoOtherAlarmAndAnAcknowledgementCancelsWhatIsQueued) {
    json document = projectDocument(600, false);
    Rig rig(document);
    rig.service.setDeliveryPoolSize(1, 100);
    rig.service.start();
    // Whichever way the test ends, the held mail is let go before the stop waits for it.
    struct Release {
        RecordingDriver& driver;
        ~Release() { driver.releaseSlowSends(); }
    } release{rig.email};
    AlarmRecord slow = record("S1");
    slow.pipelineId = "slowline";
    rig.service.enqueueEvent(slow);
    slow.id = "S2";
    rig.service.enqueueEvent(slow);  // queued behind S1's slow mail
    ASSERT_TRUE(rig.email.waitForSlowSends(1));
    rig.service.enqueueEvent(record("B"));
    // B's text goes out while S1's mail is still with the server.
    EXPECT_EQ(rig.sms.waitFor(1).size(), 1u);
    slow.state = AlarmState::Acknowledged;
    rig.service.enqueueEvent(slow);  // S2 acknowledged before its mail left
    EXPECT_TRUE(ostrel::test::eventually([&] { return !rig.service.hasRun("S2"); }));
    rig.email.releaseSlowSends();
    // B's mail was queued behind S2's: once it is out, S2's turn has passed.
    std::vector<std::string> addresses;
    for (const auto& m : rig.email.waitFor(2)) addresses.push_back(m.address);
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), "slow@plant"), 1);
    rig.service.stop();
}

TEST(NotificationService, AFullQueueKeepsEachAlarmsNewestEventAndNeverDropsAnEnd) {
    Rig rig(projectDocument(600, false));
    LogCapture log;
    for (int i = 0; i < 4096; ++i) rig.service.enqueueEvent(record("q" + std::to_string(i)));
    rig.service.enqueueEvent(record("q1", AlarmState::Acknowledged));   // coalesced with q1's raise
    rig.service.enqueueEvent(record("other", AlarmState::Normal, false));  // an end is always taken
    EXPECT_EQ(rig.service.droppedEvents(), 0u);
    rig.service.enqueueEvent(record("late"));
    EXPECT_EQ(rig.service.droppedEvents(), 1u);
    EXPECT_EQ(log.countContaining("[AlarmNotification] Event queue full (4096); dropped 1 alarm event(s)."), 1);
}

TEST(NotificationService, EventsQueuedAtStopResumeAfterARestartAndEndsWhileDownAreHonoured) {
    ostrel::test::TempDir dir;
    const std::string state = dir / "state.json";
    std::mutex m;
    std::condition_variable cv;
    bool holding = false;
    bool release = false;
    {
        Rig rig(projectDocument(600, true), state);
        rig.service.addAlarmObserver([&](AlarmEventKind, const AlarmContext& c) {
            if (c.alarmId != "hold") return;
            std::unique_lock lock(m);
            holding = true;
            cv.notify_all();
            cv.wait_for(lock, 30s, [&] { return release; });
        });
        rig.service.start();
        rig.service.enqueueEvent(record("D"));
        ASSERT_EQ(rig.email.waitFor(1).size(), 1u);  // D is being paged
        rig.service.enqueueEvent(record("hold"));
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return holding; }));
        }
        rig.service.enqueueEvent(record("B"));
        rig.service.enqueueEvent(record("C"));
        std::thread stopper([&] { rig.service.stop(); });
        // B and C are still queued when the stop is under way.
        const auto stopDeadline = std::chrono::steady_clock::now() + 30s;
        while (rig.service.running() && std::chrono::steady_clock::now() < stopDeadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(rig.service.running());
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
        stopper.join();
        for (const auto& mail : rig.email.sent())  // B and C wait for the restart
            EXPECT_TRUE(mail.subject.find("]B ") == std::string::npos && mail.subject.find("]C ") == std::string::npos)
                << mail.subject;
    }
    // While the gateway was down: D cleared, C acknowledged, B still raised.
    Rig again(projectDocument(600, true), state);
    again.service.setAlarmStateSource([] {
        return std::vector<AlarmRecord>{record("B"), record("C", AlarmState::Acknowledged), record("hold")};
    });
    again.service.setDeliveryPoolSize(1, 100);  // mail goes out in the order it was asked for
    again.service.start();
    auto subjects = subjectsOf(again.email.waitFor(2));
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"[CLEARED] [DEFAULT]D HI", "[HIGH] [DEFAULT]B HI"}));
    EXPECT_EQ(again.service.runCount(), 2u);  // B and hold
    // Nothing more from the restart: a later alarm's mail comes after anything it could have sent.
    again.service.enqueueEvent(record("M"));
    subjects = subjectsOf(again.email.waitFor(3));
    ASSERT_EQ(subjects.size(), 3u);
    EXPECT_EQ(subjects[2], "[HIGH] [DEFAULT]M HI");
    again.service.stop();
}

// A mail server that took the connection and says nothing: every send is held until the stop
// cuts it short, and is then not delivered.
class SilentDriver : public IDeliveryDriver {
public:
    bool accepts(NotificationChannel channel) const override { return channel == NotificationChannel::Email; }
    bool send(const DeliveryRequest&, const std::atomic<bool>& abort) override {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        while (!abort.load()) changed_.wait_for(lock, 10ms);
        return false;
    }
    bool waitForHeld(std::size_t n) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return held_ >= n; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t held_ = 0;
};

// Messages still with the pools when the service stops, one being sent and one queued behind it,
// are kept in the state file and go out after the restart; the escalation had moved past their
// stage, so nothing else would send them. What was delivered is not kept.
TEST(NotificationService, MessagesNotSentAtAStopGoOutAfterTheRestart) {
    ostrel::test::TempDir dir;
    const std::string state = dir / "state.json";
    {
        SilentDriver silent;
        RecordingDriver sms{NotificationChannel::Sms};
        AlarmNotificationService service;
        service.addDeliveryDriver(&silent);
        service.addDeliveryDriver(&sms);
        service.setStatePath(state);
        const json document = projectDocument(600, false);
        service.applyConfig(parseAlarmPipelines(document), parseNotificationSettings(document));
        service.setDeliveryPoolSize(1, 100);
        service.start();
        service.enqueueEvent(record("A"));
        service.enqueueEvent(record("B"));
        ASSERT_TRUE(silent.waitForHeld(1));
        ASSERT_EQ(sms.waitFor(2).size(), 2u);  // B's mail is queued behind A's
        LogCapture log;
        service.stop();
        EXPECT_EQ(log.countContaining("2 message(s) not yet delivered kept; they are sent at the next start."), 1);
    }
    const json saved = json::parse(ostrel::test::readWholeFile(state));
    ASSERT_TRUE(saved.contains("deliveries")) << saved.dump();
    EXPECT_EQ(saved["deliveries"].size(), 2u) << saved.dump();  // the texts went out

    Rig again(projectDocument(600, false), state);
    again.service.setDeliveryPoolSize(1, 100);
    again.service.start();
    const auto mails = again.email.waitFor(2);
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(subjectsOf(mails), (std::vector<std::string>{"[HIGH] [DEFAULT]A HI", "[HIGH] [DEFAULT]B HI"}));
    for (const auto& m : mails) EXPECT_EQ(m.address, "op1@plant");
    EXPECT_TRUE(again.sms.sent().empty());
    // Sent, they leave the file; the runs stay.
    EXPECT_TRUE(ostrel::test::eventually([&] {
        const json now = json::parse(ostrel::test::readWholeFile(state), nullptr, false);
        return now.is_object() && !now.contains("deliveries") && now["runs"].size() == 2;
    }));
    again.service.stop();
}

// Messages kept across a restart were promised already: a pool made smaller meanwhile queues them
// beyond its capacity instead of dropping them, and they stay kept until they are sent.
TEST(NotificationService, KeptMessagesAreQueuedWhenThePoolIsSmallerAfterTheRestart) {
    ostrel::test::TempDir dir;
    const std::string state = dir / "state.json";
    const json document = projectDocument(600, false);
    const auto run = [&](std::size_t capacity,
                         const std::function<void(AlarmNotificationService&, RecordingDriver&)>& meanwhile) {
        SilentDriver silent;
        RecordingDriver sms{NotificationChannel::Sms};
        AlarmNotificationService service;
        service.addDeliveryDriver(&silent);
        service.addDeliveryDriver(&sms);
        service.setStatePath(state);
        service.applyConfig(parseAlarmPipelines(document), parseNotificationSettings(document));
        service.setDeliveryPoolSize(1, capacity);
        service.start();
        meanwhile(service, sms);
        ASSERT_TRUE(silent.waitForHeld(1));
        service.stop();
    };
    run(100, [](AlarmNotificationService& service, RecordingDriver& sms) {
        for (const char* id : {"A", "B", "C"}) service.enqueueEvent(record(id));
        ASSERT_EQ(sms.waitFor(3).size(), 3u);  // every alarm's mail is with the pool
    });
    ASSERT_EQ(json::parse(ostrel::test::readWholeFile(state))["deliveries"].size(), 3u);

    LogCapture log;
    // One being sent and one queued would be all a pool of one thread and one place takes.
    run(1, [](AlarmNotificationService&, RecordingDriver&) {});
    EXPECT_EQ(log.countContaining("was NOT sent"), 0);
    EXPECT_EQ(log.countContaining("3 message(s) not yet delivered kept; they are sent at the next start."), 1);
    EXPECT_EQ(json::parse(ostrel::test::readWholeFile(state))["deliveries"].size(), 3u);
}

// Kept messages beyond the byte bound are not kept, and the stop says that bound dropped them.
TEST(NotificationService, TheStopNamesTheByteBoundWhenItDroppedKeptMessages) {
    ostrel::test::TempDir dir;
    SilentDriver silent;
    RecordingDriver sms{NotificationChannel::Sms};
    AlarmNotificationService service;
    service.addDeliveryDriver(&silent);
    service.addDeliveryDriver(&sms);
    service.setStatePath(dir / "state.json");
    const json document = projectDocument(600, false);
    service.applyConfig(parseAlarmPipelines(document), parseNotificationSettings(document));
    service.setDeliveryPoolSize(1, 100);
    service.start();
    for (const char* id : {"A", "B", "C", "D", "E"}) {
        AlarmRecord r = record(id);
        r.message = std::string(kMaxSavedDeliveryBytes / 4, 'x');
        service.enqueueEvent(r);
    }
    ASSERT_EQ(sms.waitFor(5).size(), 5u);  // every alarm's mail is with the pool
    ASSERT_TRUE(silent.waitForHeld(1));
    LogCapture log;
    service.stop();
    EXPECT_EQ(log.countContaining("2 message(s) not yet delivered were NOT kept: over the 16777216 bytes of message "
                                  "text kept across a restart."),
              1);
    EXPECT_EQ(log.countContaining("kept across a restart."), 1);
    EXPECT_EQ(log.countContaining("3 message(s) not yet delivered kept; they are sent at the next start."), 1);
}

// Each message that is over leaves the state file with a save, but a burst of them makes at most
// one save a second: with the clock held still, sixty sends make no more than the saves of the
// passes the events themselves need.
TEST(NotificationService, ABurstOfFinishedSendsRewritesTheStateFileAtMostOnceASecond) {
    ostrel::test::TempDir dir;
    const std::string state = dir / "state.json";
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    int count = 0;
    const auto saves = [&] {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && std::string(event->name) == "state.json") ++count;
                at += sizeof(inotify_event) + event->len;
            }
        return count;
    };
    // A provider that takes a few milliseconds a message, so the sends end one by one.
    struct PacedDriver : RecordingDriver {
        using RecordingDriver::RecordingDriver;
        bool send(const DeliveryRequest& request, const std::atomic<bool>& stop) override {
            std::this_thread::sleep_for(3ms);
            return RecordingDriver::send(request, stop);
        }
    } email{NotificationChannel::Email}, sms{NotificationChannel::Sms};
    std::atomic<std::int64_t> now{17'000'000'000'000'000LL};
    AlarmNotificationService service;
    service.addDeliveryDriver(&email);
    service.addDeliveryDriver(&sms);
    service.setStatePath(state);
    const json document = projectDocument(600, false);
    service.applyConfig(parseAlarmPipelines(document), parseNotificationSettings(document));
    service.setTicks([&] { return now.load(); });
    service.setDeliveryPoolSize(1, 200);
    for (int i = 0; i < 30; ++i) service.enqueueEvent(record("A" + std::to_string(i)));  // one pass
    service.start();
    ASSERT_EQ(email.waitFor(30).size(), 30u);
    ASSERT_EQ(sms.waitFor(30).size(), 30u);
    // One more event: its pass takes up every wake the sends left.
    service.enqueueEvent(record("Z"));
    ASSERT_EQ(email.waitFor(31).size(), 31u);
    ASSERT_TRUE(ostrel::test::eventually([&] { return saves() >= 2; }));
    service.stop();
    // The first pass, the sends' one pass, Z's pass, Z's sends and the stop.
    EXPECT_LE(saves(), 6);
    ::close(watch);
}

// A kept stage message goes out only while its alarm still stands: one whose alarm was
// acknowledged, cleared or shelved while the gateway was down is dropped, as it would have been
// at once; a clear notice goes out whatever the alarm did since.
TEST(NotificationService, KeptMessagesFollowWhatTheirAlarmDidWhileTheGatewayWasDown) {
    ostrel::test::TempDir dir;
    const std::string state = dir / "state.json";
    const auto run = [](const std::string& id) {
        NotificationRun r;
        r.alarmId = id;
        r.alarm = {id, "[DEFAULT]" + id, "hi", "level high", 3, "2026-01-02 03:04:05", "", "", "", ""};
        r.pipeline.alarmId = id;
        r.pipeline.finished = true;
        r.policyId = "esc";
        r.escalation = EscalationState{EscalationPhase::AwaitingAck, 0, 0, notificationNow() + 3600 * kTicksPerSecond};
        r.escalationDeadline = r.escalation->deadline;
        return r;
    };
    const auto mail = [](const std::string& alarm, const std::string& subject, bool withRun) {
        return PendingDelivery{alarm, {NotificationChannel::Email, "op1", "op1@plant", subject, "body"}, withRun};
    };
    const struct {
        PendingDelivery delivery;
        bool sent;
    } cases[] = {
        {mail("B", "B: run and alarm stand", true), true},
        {mail("C", "C: acknowledged while down", true), false},
        {mail("S", "S: shelved while down", true), false},
        {mail("E", "E: run done, alarm stands", true), true},
        {mail("D", "D: run done, alarm cleared", true), false},
        {mail("F", "F: clear notice", false), true},
    };
    std::vector<PendingDelivery> deliveries;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        deliveries.push_back(c.delivery);
        if (c.sent) expected.push_back(c.delivery.request.subject);
    }
    ASSERT_TRUE(NotificationStateStore::save(state, {run("B"), run("C"), run("S")}, deliveries));

    Rig rig(projectDocument(600, false), state);
    AlarmRecord shelved = record("S");
    shelved.shelved = true;
    rig.service.setAlarmStateSource([=] {
        return std::vector<AlarmRecord>{record("B"), record("C", AlarmState::Acknowledged), shelved, record("E")};
    });
    rig.service.setDeliveryPoolSize(1, 100);  // in the order they were asked for
    rig.service.start();
    ASSERT_EQ(rig.email.waitFor(expected.size()).size(), expected.size());
    // Nothing more: a later alarm's mail comes after anything the restart could have sent.
    rig.service.enqueueEvent(record("M"));
    expected.push_back("[HIGH] [DEFAULT]M HI");
    EXPECT_EQ(subjectsOf(rig.email.waitFor(expected.size())), expected);
    rig.service.stop();
}

// A state file that cannot be written (a full disk) is tried again after a pause that grows, not
// on every pass of the worker: a burst of alarms neither rewrites it nor logs its failure per event.
// The stop still tries.
TEST(NotificationService, AStateFileThatCannotBeWrittenIsTriedAgainAfterAGrowingPause) {
    ostrel::test::TempDir dir;
    std::ofstream(dir / "folder") << "a file where the state's folder should be";
    const std::string state = dir / "folder/state.json";
    std::atomic<std::int64_t> now{17'000'000'000'000'000LL};
    LogCapture log;
    Rig rig(projectDocument(600, false), state);
    rig.service.setTicks([&] { return now.load(); });
    rig.service.start();
    const auto failures = [&] { return log.countContaining("[NotificationStateStore] Failed to save state"); };
    for (std::size_t i = 1; i <= 5; ++i) {  // one pass each
        rig.service.enqueueEvent(record("A" + std::to_string(i)));
        ASSERT_EQ(rig.email.waitFor(i).size(), i);
    }
    EXPECT_EQ(failures(), 1);
    now += 2 * kTicksPerSecond;
    rig.service.enqueueEvent(record("B"));
    ASSERT_EQ(rig.email.waitFor(6).size(), 6u);
    EXPECT_TRUE(ostrel::test::eventually([&] { return failures() == 2; }));
    rig.service.stop();
    EXPECT_EQ(failures(), 3);
}

// The save put off after a failure is tried when its pause ends, although the only escalation
// deadline is ten minutes away and no event comes to wake the worker.
TEST(NotificationService, AStateSavePutOffAfterAFailureIsTriedWhenItsPauseEnds) {
    ostrel::test::TempDir dir;
    std::ofstream(dir / "folder") << "a file where the state's folder should be";
    const std::string state = dir / "folder/state.json";
    std::atomic<std::int64_t> now{17'000'000'000'000'000LL};
    LogCapture log;
    Rig rig(projectDocument(600, false), state);
    rig.service.setTicks([&] { return now.load(); });
    rig.service.start();
    const auto failures = [&] { return log.countContaining("[NotificationStateStore] Failed to save state"); };
    rig.service.enqueueEvent(record("A"));
    ASSERT_EQ(rig.email.waitFor(1).size(), 1u);
    ASSERT_TRUE(ostrel::test::eventually([&] { return failures() == 1; }));
    now += 2 * kTicksPerSecond;
    EXPECT_TRUE(ostrel::test::eventually([&] { return failures() == 2; }));
    rig.service.stop();
}

// A damaged state file is never written over before it is kept: moved aside, else copied, and when
// neither can be done it stays as it is while escalations go on in memory.
TEST(NotificationService, ADamagedStateFileThatCannotBeMovedIsCopiedOrLeftAsItIs) {
    const std::string damaged = "{\"version\":1,\"runs\":[{\"alarmId\":\"old\"";  // cut short mid-run
    const struct {
        const char* name;
        bool copyFails;
    } cases[] = {{"a move refused", false}, {"a move and a copy refused", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ostrel::test::TempDir dir;
        // A control byte in the name shows the log lines escape it.
        const std::filesystem::path state = dir / "state\x1b.json";
        std::ofstream(state) << damaged;
        ostrel::platform::AtomicWriteHooks hooks;
        hooks.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
            // Every rename of the state file itself fails; with `copyFails` so does any that is not a save.
            if (from == state || (c.copyFails && to != state)) return std::make_error_code(std::errc::device_or_resource_busy);
            return ostrel::platform::replacingRename(from, to);
        };
        hooks.sleep = [](std::chrono::milliseconds) {};
        const auto aside = [&] {
            std::vector<std::string> texts;
            for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                if (e.path() != state) texts.push_back(ostrel::test::readWholeFile(e.path()));
            return texts;
        };
        {
            Rig rig(projectDocument(1, false), state);
            rig.service.setStateFileHooks(hooks);
            rig.service.start();
            rig.service.enqueueEvent(record("A"));
            // The first stage and, a second later, the next: the escalation runs either way.
            EXPECT_EQ(rig.email.waitFor(2, 30s).size(), 2u);
            if (c.copyFails) {
                EXPECT_TRUE(ostrel::test::eventually([&] {
                    return log.count("error [AlarmNotification] In-flight state not saved: the damaged '" +
                                     (dir / "state\\x1b.json") +
                                     "' could not be kept aside and is not written over; escalations go on in "
                                     "memory.") == 1;
                }));
                EXPECT_EQ(log.countContaining("[NotificationStateStore] Could not keep the damaged '" +
                                              (dir / "state\\x1b.json") + "' aside (move: "),
                          1);
            } else {
                EXPECT_TRUE(ostrel::test::eventually(
                    [&] { return ostrel::test::readWholeFile(state).find("\"alarmId\":\"A\"") != std::string::npos; }));
            }
            rig.service.stop();
        }
        EXPECT_EQ(aside(), c.copyFails ? std::vector<std::string>{} : std::vector<std::string>{damaged});
        if (c.copyFails) EXPECT_EQ(ostrel::test::readWholeFile(state), damaged);
    }
}

// A state file that is there but cannot be opened or read may hold escalations: it is not taken
// for no state and written over, but left as it is while escalations go on in memory.
TEST(NotificationService, AStateFileThatCannotBeReadIsLeftAsItIs) {
    const struct {
        const char* name;
        const char* step;  // what the load says it could not do
        std::function<void(const std::filesystem::path&)> make;
        std::function<bool(const std::filesystem::path&)> untouched;
    } cases[] = {
        // Reading the process's own memory from its start fails with an I/O error.
        {"a read that fails", "read",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("/proc/self/mem", p); },
         [](const std::filesystem::path& p) {
             return std::filesystem::is_symlink(p) && std::filesystem::read_symlink(p) == "/proc/self/mem";
         }},
        // A socket cannot be opened as a file, whoever asks.
        {"a file that cannot be opened", "open",
         [](const std::filesystem::path& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(p.string().size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, p.c_str());
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         [](const std::filesystem::path& p) { return std::filesystem::is_socket(p); }},
        // Past the size limit (sparse, so the test writes next to nothing): never read whole.
        {"a file too large to read", "read",
         [](const std::filesystem::path& p) {
             std::ofstream(p) << R"({"version":1,"runs":[)";
             std::filesystem::resize_file(p, kMaxNotificationStateBytes + 1);
         },
         [](const std::filesystem::path& p) {
             return std::filesystem::is_regular_file(p) &&
                    std::filesystem::file_size(p) == kMaxNotificationStateBytes + 1;
         }},
        // No size to look at beforehand, and no end: the read stops at the limit.
        {"a file with no end", "read",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
         [](const std::filesystem::path& p) {
             return std::filesystem::is_symlink(p) && std::filesystem::read_symlink(p) == "/dev/zero";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ostrel::test::TempDir dir;
        // A control byte in the name shows the log lines escape it.
        const std::filesystem::path state = dir / "state\x1b.json";
        c.make(state);
        ASSERT_TRUE(c.untouched(state));
        const std::string shown = dir / "state\\x1b.json";
        {
            Rig rig(projectDocument(1, false), state);
            rig.service.start();
            rig.service.enqueueEvent(record("A"));
            // The first stage and, a second later, the next: the escalation runs either way.
            EXPECT_EQ(rig.email.waitFor(2, 30s).size(), 2u);
            EXPECT_TRUE(ostrel::test::eventually([&] {
                return log.count("error [AlarmNotification] In-flight state not saved: the unreadable '" + shown +
                                 "' could not be read and is not written over; escalations go on in memory.") == 1;
            }));
            rig.service.stop();
        }
        EXPECT_EQ(log.countContaining("[NotificationStateStore] Could not " + std::string(c.step) + " '" + shown +
                                      "' ("),
                  1);
        EXPECT_EQ(log.countContaining("In-flight state not saved"), 1);
        EXPECT_TRUE(c.untouched(state));
        std::vector<std::filesystem::path> beside;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) beside.push_back(e.path());
        EXPECT_EQ(beside, std::vector<std::filesystem::path>{state});
    }
}

namespace {

// The shared write path as the service sees it: records each request and
// refuses the tag that needs a signature.
class RecordingWritePath : public ostrel::api::ITagWritePipeline {
public:
    ostrel::api::WriteOutcome executeTagWrite(const ostrel::api::TagWriteRequest& request) override {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        if (request.path.ends_with("Signed"))
            return ostrel::api::makeWriteOutcome(403, "E_SIGNATURE_REQUIRED", "This tag requires an electronic signature");
        return {};
    }
    std::mutex mutex;
    std::vector<ostrel::api::TagWriteRequest> requests;
};

}  // namespace

TEST(NotificationService, SetPropertyNodesWriteThroughTheSharedWritePathAndBadBytesNeverStopAMessage) {
    ostrel::test::TempDir dir;
    auto bus = std::make_unique<ostrel::core::EventBus>();
    auto provider = std::make_unique<ostrel::core::InternalProvider>("DEFAULT", dir / "memory.db");
    ostrel::core::TagManager tags(std::move(provider), std::move(bus));
    using ostrel::core::TagSample;
    using ostrel::core::TagValue;
    tags.createTag("DEFAULT", "Flag", TagSample{TagValue(false), ostrel::core::TagQuality::Good}, false, "");
    tags.createTag("DEFAULT", "Count", TagSample{TagValue(std::int32_t(0)), ostrel::core::TagQuality::Good}, false, "");
    tags.createTag("DEFAULT", "Signed", TagSample{TagValue(0.0), ostrel::core::TagQuality::Good}, false, "");
    tags.createTag("DEFAULT", "Locked", TagSample{TagValue(0.0), ostrel::core::TagQuality::Good}, false, "");
    tags.setTagProperty("[DEFAULT]Locked", "ReadOnly", TagValue(true));

    const json steps = json::array({{{"tag", ""}, {"target", "[DEFAULT]Flag"}, {"value", "TRUE"}},
                                    {{"tag", "[DEFAULT]Count"}, {"value", " 12.9 "}},
                                    {{"tag", "[DEFAULT]Count"}, {"value", "3e9"}},
                                    {{"tag", "[DEFAULT]Locked"}, {"value", 1}},
                                    {{"tag", "[SYSTEM]Gateway/Uptime"}, {"value", 1}},
                                    {{"tag", "[DEFAULT]Nope"}, {"value", 1}},
                                    {{"tag", "[DEFAULT]Count"}, {"value", nullptr}},
                                    {{"tag", "[DEFAULT]Signed"}, {"value", 2.5}}});
    json nodes = json::array({{{"id", "s"}, {"type", "start"}}});
    json edges = json::array();
    std::string previous = "s";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string id = "w" + std::to_string(i);
        nodes.push_back({{"id", id}, {"type", "set-property"}, {"props", steps[i]}});
        edges.push_back({{"fromNode", previous}, {"toNode", id}});
        previous = id;
    }
    json document = projectDocument(600, false);
    document["alarmPipelines"]["pipelines"][0]["nodes"].push_back({{"id", "n2"}, {"type", "notification"}, {"props", {{"policy", "esc"}}}});
    document["alarmPipelines"]["pipelines"] = json::array({{{"id", "sp"}, {"nodes", nodes}, {"edges", edges}},
                                                           document["alarmPipelines"]["pipelines"][0]});
    RecordingWritePath writes;
    Rig rig(document, dir / "state.json");
    rig.service.setTagManager(&tags);
    rig.service.setTagWritePipeline(&writes);
    LogCapture log;
    rig.service.start();
    AlarmRecord bad = record("W");
    bad.pipelineId = "sp";
    rig.service.enqueueEvent(bad);
    AlarmRecord utf = record("U\xFF");
    utf.message = "level \xC3 high";
    utf.pipelineId = "main";
    rig.service.enqueueEvent(utf);
    const auto mails = rig.email.waitFor(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].body.substr(0, 16), "level \xEF\xBF\xBD high\n\n");
    // The last node of W's pipeline: every write before it has been asked for.
    EXPECT_TRUE(ostrel::test::eventually([&] {
        return log.countContaining("set-property write to '[DEFAULT]Signed' refused") == 1;
    }));
    rig.service.stop();

    ASSERT_EQ(writes.requests.size(), 3u);
    EXPECT_EQ(writes.requests[0].path, "[DEFAULT]Flag");
    EXPECT_EQ(writes.requests[0].value, TagValue(true));
    EXPECT_EQ(writes.requests[1].value, TagValue(std::int32_t(12)));
    EXPECT_EQ(writes.requests[2].path, "[DEFAULT]Signed");
    EXPECT_EQ(writes.requests[0].claims.username, "alarm-pipeline");
    EXPECT_TRUE(writes.requests[0].audit && writes.requests[0].enforcePolicy);
    for (const char* line : {"set-property value '3e9' is not valid for tag '[DEFAULT]Count'",
                             "set-property target '[DEFAULT]Locked' is read-only, not writable or disabled",
                             "set-property target '[SYSTEM]Gateway/Uptime' is in the read-only [SYSTEM] provider",
                             "set-property target '[DEFAULT]Nope' does not exist",
                             "set-property value has an unsupported type",
                             "set-property write to '[DEFAULT]Signed' refused: This tag requires an electronic signature"})
        EXPECT_EQ(log.countContaining(line), 1) << line;
    // The run of the alarm with bad bytes in its id was saved like any other.
    const json state = json::parse(ostrel::test::readWholeFile(dir / "state.json"));
    EXPECT_EQ(state["runs"].size(), 1u);
    EXPECT_EQ(state["runs"][0]["alarmId"], "U\xEF\xBF\xBD");
}

// The worker sends every page: a set-property write of a stored tag whose store is stuck is done
// after a short wait, the next is not waited for, and the page behind them goes out. A copy that
// fails afterwards still gets its failure row after its success row.
TEST(NotificationService, AStuckStoreHoldsUpNoPageBehindASetPropertyWrite) {
    ostrel::test::TempDir dir;
    using ostrel::core::TagSample;
    using ostrel::core::TagValue;
    const auto good = [](double v) { return TagSample{TagValue(v), ostrel::core::TagQuality::Good}; };
    ostrel::core::TagManager tags(std::make_unique<ostrel::core::InternalProvider>("DEFAULT", dir / "ostrel_memory.db"),
                                  std::make_unique<ostrel::core::EventBus>());
    tags.createTag("DEFAULT", "Stored", good(1.0), true, "");
    ostrel::security::AuditLogger audit(dir / "audit.db");
    ostrel::api::TagWritePipeline writes(ostrel::api::TagWriteServices{&tags, nullptr, &audit, nullptr});

    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    struct Release {
        std::promise<void>& p;
        ~Release() {
            try {
                p.set_value();
            } catch (...) {
            }
        }
    } releaseAtEnd{release};
    // The store's writer is held inside a completion, as by a disk that does not answer.
    std::promise<void> holding;
    tags.writeTag("[DEFAULT]Stored", good(1.5));
    tags.whenPersisted("[DEFAULT]Stored", [&holding, released](bool) {
        holding.set_value();
        released.wait_for(120s);
    });
    ASSERT_EQ(holding.get_future().wait_for(60s), std::future_status::ready);

    json document = projectDocument(600, false);
    document["alarmPipelines"]["pipelines"] = json::array(
        {{{"id", "sp"},
          {"nodes", {{{"id", "s"}, {"type", "start"}},
                     {{"id", "w1"}, {"type", "set-property"}, {"props", {{"tag", "[DEFAULT]Stored"}, {"value", 2.5}}}},
                     {{"id", "w2"}, {"type", "set-property"}, {"props", {{"tag", "[DEFAULT]Stored"}, {"value", 3.5}}}},
                     {{"id", "n"}, {"type", "notification"}, {"props", {{"policy", "esc"}}}}}},
          {"edges", {{{"fromNode", "s"}, {"toNode", "w1"}},
                     {{"fromNode", "w1"}, {"toNode", "w2"}},
                     {{"fromNode", "w2"}, {"toNode", "n"}}}}}});
    Rig rig(document);
    rig.service.setTagManager(&tags);
    rig.service.setTagWritePipeline(&writes);
    rig.service.setAuditLogger(&audit);
    LogCapture log;
    rig.service.start();
    rig.service.enqueueEvent(record("A"));
    // Far shorter than the two writes would take if each waited the store's long wait.
    ASSERT_EQ(rig.email.waitFor(1, 45s).size(), 1u);
    EXPECT_EQ(tags.readTag("[DEFAULT]Stored")->value, TagValue(3.5));
    EXPECT_EQ(log.countContaining("set-property write to '[DEFAULT]Stored': its value was not confirmed stored within"),
              1);
    EXPECT_EQ(log.countContaining("refused"), 0);

    // Another connection holds the write lock: the copies fail once the writer goes on.
    SQLite::Database other(dir / "ostrel_memory.db", SQLite::OPEN_READWRITE);
    other.exec("BEGIN EXCLUSIVE");
    release.set_value();
    const auto rows = [&] {
        std::vector<std::string> out;
        for (const auto& e : audit.query("", "", "", 100))
            out.push_back(e.username + " " + e.action + " " + e.target + " " + e.result + " " + e.newValue);
        std::reverse(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> expected = {"alarm-pipeline TAG_WRITE [DEFAULT]Stored success 2.500000",
                                               "alarm-pipeline TAG_WRITE [DEFAULT]Stored success 3.500000",
                                               "alarm-pipeline TAG_WRITE [DEFAULT]Stored failure 2.500000",
                                               "alarm-pipeline TAG_WRITE [DEFAULT]Stored failure 3.500000"};
    EXPECT_TRUE(ostrel::test::eventually([&] { return rows() == expected; })) << ::testing::PrintToString(rows());
    other.exec("ROLLBACK");
    EXPECT_EQ(log.countContaining("set-property write to '[DEFAULT]Stored': the value was written, but could not be "
                                  "stored to survive a restart."),
              2);
    rig.service.stop();
}

TEST(NotificationService, ARootCauseNoteReleasesTheHoldEarlyAndRosterMailIsOfferedToAgents) {
    json document = projectDocument(600, false);
    document["notification"]["policies"][0]["stages"] =
        json::array({{{"kind", "ondiraRca"}, {"agent", "rca"}, {"waitSec", 30}}, {{"roster", "day"}, {"channels", {"email"}}}});
    Rig rig(document);
    // The service's clock stands still, so the hold never runs its course: only the note can end it.
    const std::int64_t frozen = notificationNow();
    rig.service.setTicks([frozen] { return frozen; });
    // Agents that give their note when the test lets them; let go and joined however the test ends.
    struct Agents {
        std::promise<void> go;
        std::shared_future<void> goes = go.get_future().share();
        std::vector<std::thread> threads;
        bool gone = false;
        void letGo() {
            if (!std::exchange(gone, true)) go.set_value();
        }
        ~Agents() {
            letGo();
            for (auto& t : threads) t.join();
        }
    } agents;
    rig.service.setRcaRunner([&](const RcaRequest& request, AlarmNotificationService::RcaCompletion done) {
        if (request.alarm.alarmId == "declined") return false;
        agents.threads.emplace_back([done, goes = agents.goes] {
            if (goes.wait_for(60s) == std::future_status::ready) done("Pump P-101 tripped on overload.");
        });
        return true;
    });
    LogCapture log;
    rig.service.start();
    rig.service.enqueueEvent(record("A"));
    // The note comes once the hold has begun.
    EXPECT_TRUE(ostrel::test::eventually(
        [&] { return log.countContaining("Alarm 'A' Ondira RCA started (agent 'rca', bound 30 s).") == 1; }));
    EXPECT_TRUE(rig.email.sent().empty());
    agents.letGo();
    const auto mails = rig.email.waitFor(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].body.find("\nOndira (AI, may be wrong): Pump P-101 tripped on overload.\n"), std::string::npos);
    EXPECT_EQ(log.countContaining("Alarm 'A' notification sent ENRICHED with an Ondira note after"), 1);
    rig.service.enqueueEvent(record("declined"));
    EXPECT_EQ(rig.email.waitFor(2).size(), 2u);
    EXPECT_EQ(log.countContaining("Alarm 'declined' Ondira RCA stage skipped, no delay (the AI declined)."), 1);

    std::string error;
    EXPECT_TRUE(rig.service.deliverByEmail("boss", "Shift report", "All quiet", &error));
    EXPECT_EQ(rig.email.waitFor(3).at(2).address, "op2@plant");
    EXPECT_FALSE(rig.service.deliverByEmail("none", "s", "b", &error));
    EXPECT_EQ(error, "No roster named 'none'.");
    rig.service.stop();
}
