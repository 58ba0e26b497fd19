#pragma once
// Programs a test starts end with the test.

#include <QProcess>

#include <sys/prctl.h>
#include <csignal>
#include <unistd.h>

// Call before starting the process: it is killed when this test process ends in any
// way, a crash or the kill at a test time-out included, so no gateway, X server or
// peer outlives its test. (It goes with the thread that starts it: start it on the
// thread that runs the test.)
inline void killWithTestProcess(QProcess &process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the test ended before the line above
            ::_exit(127);
    });
}
