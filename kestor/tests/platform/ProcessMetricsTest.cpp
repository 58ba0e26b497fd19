#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "platform/ProcessMetrics.h"

using namespace ostrel::platform;

TEST(ProcessMetrics, MeasuresTheOwnProcess) {
    EXPECT_GT(residentSetBytes(), 1024u * 1024u);

    const int32_t threads = processThreadCount();
    EXPECT_GE(threads, 1);
    {
        std::jthread extra([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
        EXPECT_EQ(processThreadCount(), threads + 1);
    }

    const int32_t handles = processHandleCount();
    const int fd = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(processHandleCount(), handles + 1);
    ::close(fd);

    const int64_t cpu = processCpuTimeNs();
    volatile double sink = 0;
    for (int i = 0; i < 5'000'000; ++i) sink = sink + i * 0.5;
    EXPECT_GT(processCpuTimeNs(), cpu);
}
