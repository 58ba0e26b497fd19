#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "opcua_server/QuarantineSaver.h"

using ostrel::opcua_server::QuarantineSaver;

TEST(OpcUaQuarantineSaver, ManyRequestsBecomeFewWritesAndNoneIsLost) {
    std::atomic<int> saves{0};
    {
        QuarantineSaver saver([&] { ++saves; }, std::chrono::seconds(5));
        for (int i = 0; i < 200; ++i) saver.request();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (saves.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(saves.load(), 1);
        saver.request();  // within the interval: waits, then is written by the destructor at the latest
    }
    EXPECT_EQ(saves.load(), 2);
}
