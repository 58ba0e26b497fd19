// Read sessions of one history connection when the connection's writer cannot make one for a while.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <utility>

#include "FakeBackend.h"
#include "historian/ReadSessions.h"
#include "support/LogCapture.h"

using namespace ostrel::historian;
using ostrel::historian::test::FakeBackend;
using ostrel::historian::test::FakeState;

namespace {

// How one try at a session goes wrong: makeReader throws, or the made session's open throws or refuses.
struct Fault {
    enum Kind { MakeThrows, OpenThrows, OpenRefuses } kind;
    std::string cause;
};

// A read session that opens on its own connection state and counts its opens.
class CountingReader : public FakeBackend {
public:
    CountingReader(std::shared_ptr<FakeState> state, std::deque<Fault>& faults, int& opens,
                   std::function<void()>& onIsOpen)
        : FakeBackend(std::move(state)), faults_(faults), opens_(opens), onIsOpen_(onIsOpen) {}
    bool isOpen() const override {
        if (onIsOpen_) std::exchange(onIsOpen_, {})();
        return FakeBackend::isOpen();
    }
    bool open() override {
        ++opens_;
        if (!faults_.empty() && faults_.front().kind != Fault::MakeThrows) {
            const Fault fault = faults_.front();
            faults_.pop_front();
            if (fault.kind == Fault::OpenThrows) throw std::runtime_error(fault.cause);
            return false;
        }
        return FakeBackend::open();
    }

private:
    std::deque<Fault>& faults_;
    int& opens_;
    std::function<void()>& onIsOpen_;
};

// A writer that meets each queued fault in turn, then makes sessions that open; each session
// made gets a connection state of its own (readerStates, in the order made).
class FlakyMaker : public FakeBackend {
public:
    FlakyMaker(std::shared_ptr<FakeState> state, std::deque<Fault> faults)
        : FakeBackend(std::move(state)), faults_(std::move(faults)) {}
    std::unique_ptr<IHistorianBackend> makeReader() const override {
        ++makes;
        if (!faults_.empty() && faults_.front().kind == Fault::MakeThrows) {
            const std::string cause = faults_.front().cause;
            faults_.pop_front();
            throw std::runtime_error(cause);
        }
        readerStates.push_back(std::make_shared<FakeState>());
        return std::make_unique<CountingReader>(readerStates.back(), faults_, opens, onIsOpen);
    }
    // Run once, at the next look of any made session at whether it is open.
    mutable std::function<void()> onIsOpen;
    mutable int makes = 0;
    mutable int opens = 0;
    mutable std::vector<std::shared_ptr<FakeState>> readerStates;

private:
    mutable std::deque<Fault> faults_;
};

}  // namespace

// A failed make, or a made session that does not open, leaves that read on the writer only: a
// later read, once the pause is over, gets a session of its own. A cause that lasts is named once,
// escaped and cut short, and not tried on every read in between.
TEST(ReadSessions, AFailedMakeFailsThatReadOnlyAndIsTriedAgainAfterAPause) {
    const std::string longCause = "server busy\nwarning [Forged] line " + std::string(400, 'x');
    const std::string escaped = "server busy\\nwarning [Forged] line ";
    struct Case {
        std::string name;
        std::deque<Fault> faults;
        int warnings;  // lines naming a cause
    };
    const Fault make{Fault::MakeThrows, "too many clients"};
    const Fault makeLong{Fault::MakeThrows, longCause};
    const Fault openLong{Fault::OpenThrows, longCause};
    const Fault refused{Fault::OpenRefuses, {}};
    const std::vector<Case> cases = {
        {"fails once", {make}, 1},
        {"the same cause thrice", {makeLong, makeLong, makeLong}, 1},
        {"two causes", {make, makeLong}, 2},
        {"made, the open throws thrice", {openLong, openLong, openLong}, 1},
        {"made, the open refused twice", {refused, refused}, 1},
        {"a make and an open fail", {make, openLong, refused}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto state = std::make_shared<FakeState>();
        auto writer = std::make_shared<FlakyMaker>(state, c.faults);
        ASSERT_TRUE(writer->open());
        auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        auto sessions = std::make_shared<ReadSessions>("line", 2, std::chrono::milliseconds(1000), [&] { return clock; });

        for (std::size_t failed = 0; failed < c.faults.size(); ++failed) {
            {
                auto lease = sessions->acquire(writer);
                EXPECT_EQ(&*lease, writer.get()) << "a failed make still leaves the read on the writer";
            }
            EXPECT_EQ(writer->makes, static_cast<int>(failed + 1));
            // Reads during the pause use the writer without trying again.
            for (int read = 0; read < 3; ++read) EXPECT_EQ(&*sessions->acquire(writer), writer.get());
            EXPECT_EQ(writer->makes, static_cast<int>(failed + 1));
            clock += ReadSessions::kLongestRetryPause;
        }
        {
            auto lease = sessions->acquire(writer);
            EXPECT_NE(&*lease, writer.get()) << "the read after the pause got no session of its own";
            EXPECT_EQ(sessions->sessions().size(), 1u);
        }
        EXPECT_EQ(log.countContaining("Read connection of 'line' could not be made: ") +
                      log.countContaining("Read connection of 'line' failed to open: "),
                  c.warnings);
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find('\n'), std::string::npos);
            EXPECT_LT(line.size(), 400u) << "the cause was not cut short";
        }
        if (c.faults.back().cause == longCause) EXPECT_EQ(log.countContaining(escaped), 1);
    }
}

// A session the server dropped that will not open again is tried after the same pause, not on
// every read; an open session beside it is still lent in the meantime.
TEST(ReadSessions, ADroppedSessionThatWillNotOpenIsTriedAgainAfterAPause) {
    auto writer = std::make_shared<FlakyMaker>(std::make_shared<FakeState>(), std::deque<Fault>{});
    ASSERT_TRUE(writer->open());
    auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    auto sessions = std::make_shared<ReadSessions>("line", 2, std::chrono::milliseconds(1000), [&] { return clock; });
    IHistorianBackend* dropped = nullptr;
    IHistorianBackend* kept = nullptr;
    {
        auto first = sessions->acquire(writer);
        auto second = sessions->acquire(writer);
        ASSERT_EQ(writer->makes, 2);
        kept = &*first;
        dropped = &*second;
    }  // `first` goes back last, so it is lent next
    ASSERT_EQ(writer->readerStates.size(), 2u);
    auto& droppedState = *writer->readerStates[1];
    const auto drop = [&](bool reachable) {
        std::lock_guard l(droppedState.mutex);
        droppedState.open = false;
        droppedState.reachable = reachable;
    };
    drop(false);
    {
        auto lease = sessions->acquire(writer);
        EXPECT_EQ(&*lease, kept);
        auto second = sessions->acquire(writer);
        EXPECT_EQ(&*second, writer.get()) << "a session that did not open again was lent";
    }
    const int opensAfterFailure = writer->opens;
    for (int read = 0; read < 3; ++read) {
        auto lease = sessions->acquire(writer);
        EXPECT_EQ(&*lease, kept) << "the open session was not lent during the pause";
        auto second = sessions->acquire(writer);
        EXPECT_EQ(&*second, writer.get());
    }
    EXPECT_EQ(writer->opens, opensAfterFailure) << "the dropped session was opened again during the pause";

    drop(true);
    clock += ReadSessions::kFirstRetryPause;
    auto lease = sessions->acquire(writer);
    auto second = sessions->acquire(writer);
    EXPECT_EQ(&*lease, kept);
    EXPECT_EQ(&*second, dropped) << "the dropped session was not opened again after the pause";
    EXPECT_EQ(writer->makes, 2);
}

// The connection removed (or the gateway stopping) while a read looks at a dropped session during the
// pause: the read ends with the connection's error, the session is closed, and nothing is left holding
// the sessions' lock.
TEST(ReadSessions, AConnectionClosedWhileADroppedSessionIsLookedAtDuringThePauseEndsTheRead) {
    auto writer = std::make_shared<FlakyMaker>(std::make_shared<FakeState>(), std::deque<Fault>{});
    ASSERT_TRUE(writer->open());
    auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    auto sessions = std::make_shared<ReadSessions>("line", 2, std::chrono::milliseconds(1000), [&] { return clock; });
    {
        auto first = sessions->acquire(writer);
        auto second = sessions->acquire(writer);
    }
    ASSERT_EQ(writer->readerStates.size(), 2u);
    {
        auto& droppedState = *writer->readerStates[1];
        std::lock_guard l(droppedState.mutex);
        droppedState.open = false;
        droppedState.reachable = false;
    }
    {
        auto kept = sessions->acquire(writer);
        auto onWriter = sessions->acquire(writer);  // the dropped one does not open: the pause starts
        ASSERT_EQ(&*onWriter, writer.get());
    }
    auto kept = sessions->acquire(writer);
    ASSERT_NE(&*kept, writer.get());
    writer->onIsOpen = [&] { sessions->close(false); };
    auto read = std::async(std::launch::async, [&] {
        try {
            sessions->acquire(writer);
        } catch (const std::runtime_error&) {
            return true;
        }
        return false;
    });
    if (read.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the read never ended: the sessions' lock was left held";
        std::_Exit(1);
    }
    EXPECT_TRUE(read.get()) << "a read of a removed connection was not refused";
    EXPECT_FALSE(writer->onIsOpen) << "the dropped session was not looked at";
}
