#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>

#include "platform/ChildProcess.h"

using namespace ostrel::platform;

// A handler without SA_RESTART makes a blocking wait return early; a child past its deadline is
// still reaped, not left behind as a zombie.
TEST(ChildProcess, AChildPastItsDeadlineIsReapedThoughSignalsInterruptTheWait) {
    struct sigaction caught {}, before {};
    caught.sa_handler = [](int) {};
    sigemptyset(&caught.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &caught, &before), 0);
    const itimerval often{{0, 100}, {0, 100}}, off{};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &often, nullptr), 0);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(runProgram({"sleep", "30"}, std::chrono::milliseconds(1)), -1);
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &before, nullptr);
    int status = 0;
    EXPECT_LE(::waitpid(-1, &status, WNOHANG), 0) << "a killed child was left unreaped";
}
