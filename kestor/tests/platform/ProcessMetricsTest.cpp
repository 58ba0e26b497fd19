/*
 * Reads each figure before and after a known change to the process itself. The exact +1 checks
 * hold only while nothing else here starts a thread or opens a file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/ProcessMetrics.h"

using namespace ostrel::platform;

TEST(ProcessMetrics, MeasuresTheOwnProcess) {
    EXPECT_GT(residentSetBytes(), 1024u * 1024u);

    const int32_t threads = processThreadCount();
    EXPECT_GE(threads, 1);
    {
        // Alive until counted, however long the count takes to come.
        std::promise<void> counted;
        std::jthread extra([done = counted.get_future()] { done.wait(); });
        EXPECT_EQ(processThreadCount(), threads + 1);
        counted.set_value();
    }

    const int32_t handles = processHandleCount();
    const int fd = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(processHandleCount(), handles + 1);
    ::close(fd);

    const int64_t cpu = processCpuTimeNs();
    // Volatile makes every store count, so the loop cannot be optimised away and uses CPU time.
    volatile double sink = 0;
    for (int i = 0; i < 5'000'000; ++i) sink = sink + i * 0.5;
    EXPECT_GT(processCpuTimeNs(), cpu);
}
