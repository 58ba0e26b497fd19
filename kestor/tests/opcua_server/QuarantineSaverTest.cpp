#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "opcua_server/QuarantineSaver.h"

using ostrel::opcua_server::QuarantineSaver;
using Clock = std::chrono::steady_clock;

namespace {

// When each save was made, and a wait for the next one.
struct Saves {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> at;

    void save() {
        {
            std::lock_guard lock(mutex);
            at.push_back(Clock::now());
        }
        changed.notify_all();
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return at.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return at.size();
    }
};

}  // namespace

TEST(OpcUaQuarantineSaver, ManyRequestsBecomeFewWritesAndNoneIsLost) {
    constexpr auto kInterval = std::chrono::milliseconds(300);
    Saves saves;
    {
        QuarantineSaver saver([&] { saves.save(); }, kInterval);
        for (int i = 0; i < 200; ++i) saver.request();
        ASSERT_TRUE(saves.waitFor(1));
        // Whatever came during the first write, and this one, make a single second write, and only
        // once the interval has passed since the first.
        saver.request();
        ASSERT_TRUE(saves.waitFor(2));
        {
            std::lock_guard lock(saves.mutex);
            EXPECT_EQ(saves.at.size(), 2u);
            EXPECT_GE(saves.at[1] - saves.at[0], kInterval);
        }
        saver.request();  // within the interval: waits, then is written by the destructor at the latest
    }
    EXPECT_EQ(saves.count(), 3u);
}
