#include <gtest/gtest.h>

#include <deque>

#include "FakeBackend.h"
#include "historian/BufferReader.h"
#include "support/LogCapture.h"

using namespace ostrel::historian;
using ostrel::historian::test::FakeBackend;
using ostrel::historian::test::FakeState;

namespace {

// How one try at the reader goes wrong: makeReader throws, or the made reader's open throws or refuses.
struct ReaderFault {
    enum Kind { MakeThrows, OpenThrows, OpenRefuses } kind;
    std::string cause;
};

class FaultyReader : public FakeBackend {
public:
    FaultyReader(std::shared_ptr<FakeState> state, std::deque<ReaderFault>& faults, int& opens)
        : FakeBackend(std::move(state)), faults_(faults), opens_(opens) {}
    bool open() override {
        ++opens_;
        if (!faults_.empty() && faults_.front().kind != ReaderFault::MakeThrows) {
            const ReaderFault fault = faults_.front();
            faults_.pop_front();
            if (fault.kind == ReaderFault::OpenThrows) throw std::runtime_error(fault.cause);
            return false;
        }
        return FakeBackend::open();
    }

private:
    std::deque<ReaderFault>& faults_;
    int& opens_;
};

// A buffer that meets each queued fault in turn, then makes readers that open.
class FaultyBuffer : public FakeBackend {
public:
    explicit FaultyBuffer(std::deque<ReaderFault> faults)
        : FakeBackend(std::make_shared<FakeState>()), faults_(std::move(faults)) {}
    std::unique_ptr<IHistorianBackend> makeReader() const override {
        ++makes;
        if (!faults_.empty() && faults_.front().kind == ReaderFault::MakeThrows) {
            const std::string cause = faults_.front().cause;
            faults_.pop_front();
            throw std::runtime_error(cause);
        }
        return std::make_unique<FaultyReader>(std::make_shared<FakeState>(), faults_, opens);
    }
    mutable int makes = 0;
    mutable int opens = 0;

private:
    mutable std::deque<ReaderFault> faults_;
};

}  // namespace

// A reader that could not be made or opened leaves reads on the buffer itself, and is tried again
// only once the pause is over, not at every read; a lasting cause is named once, escaped and cut short.
TEST(BufferReader, AFailedMakeOrOpenIsTriedAgainAfterAPauseAndLoggedOnce) {
    const std::string longCause = "disk busy\nerror [Forged] line " + std::string(400, 'x');
    const std::string escaped = "disk busy\\nerror [Forged] line ";
    const ReaderFault make{ReaderFault::MakeThrows, "out of file handles"};
    const ReaderFault makeLong{ReaderFault::MakeThrows, longCause};
    const ReaderFault openLong{ReaderFault::OpenThrows, longCause};
    const ReaderFault refused{ReaderFault::OpenRefuses, {}};
    struct Case {
        std::string name;
        std::deque<ReaderFault> faults;
        int warnings;  // lines naming a cause
    };
    const std::vector<Case> cases = {
        {"the make throws once", {make}, 1},
        {"the make throws the same cause thrice", {makeLong, makeLong, makeLong}, 1},
        {"the open throws thrice", {openLong, openLong, openLong}, 1},
        {"the open refused twice", {refused, refused}, 1},
        {"a make and an open fail", {make, openLong, refused}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        FaultyBuffer buffer(c.faults);
        auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        BufferReader reader([&] { return clock; });
        for (std::size_t failed = 0; failed < c.faults.size(); ++failed) {
            std::shared_ptr<IHistorianBackend> got;
            ASSERT_NO_THROW(got = reader.get(buffer));
            EXPECT_EQ(got, nullptr);
            const int tries = buffer.makes + buffer.opens;
            // Reads during the pause use the buffer itself without trying again.
            for (int read = 0; read < 3; ++read) EXPECT_EQ(reader.get(buffer), nullptr);
            EXPECT_EQ(buffer.makes + buffer.opens, tries) << "tried again during the pause";
            clock += BufferReader::kLongestRetryPause;
        }
        const auto got = reader.get(buffer);
        ASSERT_NE(got, nullptr) << "no reader after the pause";
        EXPECT_TRUE(got->isOpen());
        EXPECT_EQ(reader.get(buffer), got);
        EXPECT_EQ(log.countContaining("Read connection of the local buffer could not be made: ") +
                      log.countContaining("Read connection of the local buffer failed to open: "),
                  c.warnings);
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find('\n'), std::string::npos);
            EXPECT_LT(line.size(), 400u) << "the cause was not cut short";
        }
        if (c.faults.back().cause == longCause) EXPECT_EQ(log.countContaining(escaped), 1);
    }
}
