// Read sessions of one history connection when the connection's writer cannot make one for a while.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "FakeBackend.h"
#include "historian/ReadSessions.h"
#include "support/LogCapture.h"

using namespace ostrel::historian;
using ostrel::historian::test::FakeBackend;
using ostrel::historian::test::FakeState;

namespace {

// A writer whose makeReader throws each queued cause in turn, then makes sessions.
class FlakyMaker : public FakeBackend {
public:
    FlakyMaker(std::shared_ptr<FakeState> state, std::deque<std::string> causes)
        : FakeBackend(state), state_(std::move(state)), causes_(std::move(causes)) {}
    std::unique_ptr<IHistorianBackend> makeReader() const override {
        ++makes;
        if (!causes_.empty()) {
            const std::string cause = causes_.front();
            causes_.pop_front();
            throw std::runtime_error(cause);
        }
        return std::make_unique<FakeBackend>(state_);
    }
    mutable int makes = 0;

private:
    std::shared_ptr<FakeState> state_;
    mutable std::deque<std::string> causes_;
};

}  // namespace

// A failed make leaves that read on the writer only: a later read, once the pause is over, gets a
// session of its own. A cause that lasts is named once, escaped and cut short, and not tried on
// every read in between.
TEST(ReadSessions, AFailedMakeFailsThatReadOnlyAndIsTriedAgainAfterAPause) {
    const std::string longCause = "server busy\nwarning [Forged] line " + std::string(400, 'x');
    const std::string escaped = "server busy\\nwarning [Forged] line ";
    struct Case {
        std::string name;
        std::deque<std::string> causes;
        int warnings;  // lines naming a cause
    };
    const std::vector<Case> cases = {
        {"fails once", {"too many clients"}, 1},
        {"the same cause thrice", {longCause, longCause, longCause}, 1},
        {"two causes", {"too many clients", longCause}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto state = std::make_shared<FakeState>();
        auto writer = std::make_shared<FlakyMaker>(state, c.causes);
        ASSERT_TRUE(writer->open());
        auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        auto sessions = std::make_shared<ReadSessions>("line", 2, std::chrono::milliseconds(1000), [&] { return clock; });

        for (std::size_t failed = 0; failed < c.causes.size(); ++failed) {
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
        EXPECT_EQ(log.countContaining("Read connection of 'line' could not be made: "), c.warnings);
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find('\n'), std::string::npos);
            EXPECT_LT(line.size(), 400u) << "the cause was not cut short";
        }
        if (c.causes.back() == longCause) EXPECT_EQ(log.countContaining(escaped), 1);
    }
}
