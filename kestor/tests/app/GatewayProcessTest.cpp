// Drives the real ostrel-kestor binary.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <filesystem>

#include "app/CommandLine.h"
#include "support/Http.h"
#include "support/Process.h"

using ostrel::test::Process;
using ostrel::test::runProcess;
using ostrel::test::TempDir;

namespace {
const std::string kGatewayBin = ostrel::test::kestorBinary();
}

TEST(GatewayProcess, HelpIsTheUsageTextAndTouchesNoFile) {
    TempDir dir;
    // The temporary directory is offered as the data directory, so a help run that set up its data
    // there would leave something for is_empty to find.
    auto r = runProcess({kGatewayBin, "--help"}, {{"OSTREL_DATA_DIR", dir.path()}}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    // The expected text comes from the function linked into this test, called with the same
    // program path. This checks that the binary prints it in full, not how it is worded.
    EXPECT_EQ(r.out, ostrel::app::printUsage(kGatewayBin));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(GatewayProcess, VersionAndCommandLineErrors) {
    auto v = runProcess({kGatewayBin, "--version"});
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out, "Ostrel Kestor v2026.25\n");

    // A bad command line ends with code 2 and writes only to standard error, so a script reading
    // standard output gets nothing.
    auto bad = runProcess({kGatewayBin, "--log-level", "LOUD"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err, "ostrel_kestor: invalid --log-level 'LOUD' (expected: debug | info | warn | error)\n"
                       "Try '" + kGatewayBin + " --help' for usage.\n");
    EXPECT_EQ(bad.out, "");

    auto unknown = runProcess({kGatewayBin, "--nope"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("unknown argument '--nope'"), std::string::npos);
}

// The two refusals differ in exit code: verbs that contradict each other are a command line error,
// 2, while a well-formed request with a forbidden directory fails with 1.
TEST(GatewayProcess, ServiceVerbsAreAnsweredClearly) {
    auto both = runProcess({kGatewayBin, "--install-service", "--service"});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_EQ(both.err, "ostrel-kestor: --install-service, --uninstall-service and --service are mutually exclusive\n");

    auto unsafe = runProcess({kGatewayBin, "--install-service", "--data-dir", "/etc/ostrel"});
    EXPECT_EQ(unsafe.exitCode, 1);
    EXPECT_EQ(unsafe.err, "ostrel-kestor: unsafe --data-dir: refusing '/etc/ostrel': it is, or is inside, "
                          "the protected directory '/etc'\n");
}

TEST(GatewayProcess, StartsLogsAndStopsCleanlyOnSignal) {
    // Each signal gets a fresh directory and port, so the second round cannot find the first
    // round's log.
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        ostrel::test::writeProjectFile(dir / "ostrel_project.json", ostrel::test::freeTcpPort(), 0, R"("tlsDisable": true)");
        Process p({kGatewayBin, "--data-dir", dir.path()}, {{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}});
        ASSERT_TRUE(p.waitForOutput("[Kestor] Ostrel Kestor v2026.25 starting")) << p.out() << p.err();
        // A fixed pause, not a wait for the gate: the start line comes early, so the signal may
        // arrive while the gateway is still starting, and the stop must work then too.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        p.signal(sig);
        p.signal(sig);  // a second request changes nothing
        EXPECT_EQ(p.wait(), 0) << p.out() << p.err();
        EXPECT_NE(p.out().find("[Kestor] Kestor stopped cleanly."), std::string::npos);
        // Read after wait() has returned, when the process can add nothing more to the file.
        const std::string log = ostrel::test::readWholeFile(dir / "logs/ostrel_kestor.log");
        // The match begins at the closing bracket of an earlier field, so it covers the level and
        // logger name but not what stands before them.
        EXPECT_NE(log.find("] [info] [kestor] [Kestor] Ostrel Kestor v2026.25 starting (data dir: " + dir.path() + ")."),
                  std::string::npos) << log;
        EXPECT_NE(log.find("[Kestor] Kestor stopped cleanly."), std::string::npos);
    }
}

// A plain file in place of the folder blocks it even for root, whom permission bits would not
// stop.
TEST(GatewayProcess, UnwritableLogFolderFallsBackToConsole) {
    TempDir dir;
    // A file where the log folder should be.
    { std::ofstream(dir / "logs") << "x"; }
    ostrel::test::writeProjectFile(dir / "ostrel_project.json", ostrel::test::freeTcpPort(), 0, R"("tlsDisable": true)");
    Process p({kGatewayBin, "--data-dir", dir.path()}, {{"OSTREL_LOG_PATH", ""}});
    ASSERT_TRUE(p.waitForOutput("continuing with console-only logging.")) << p.out() << p.err();
    // This second wait shows that the start went on after the fallback.
    ASSERT_TRUE(p.waitForOutput("starting (data dir:"));
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

namespace {

// The service manager's end of the notify protocol.
class NotifySocket {
public:
    // Binding here means notices queue in the socket from construction on, even before next() is
    // called.
    explicit NotifySocket(const std::string& path) : path_(path) {
        // Datagrams keep their boundaries, so one recv gives one notice. SOCK_CLOEXEC keeps the
        // descriptor out of the gateway that the test starts.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Cuts a path longer than sun_path and still ends it with a zero byte.
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    ~NotifySocket() { ::close(fd_); }
    // The next notice, or "" after the time-out.
    std::string next(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        // poll gives 0 on a time-out and -1 on an error. Both become "", so a caller cannot tell
        // them apart.
        if (::poll(&p, 1, int(timeout.count())) != 1) return "";
        // A datagram longer than 512 bytes would be cut, and the rest of it dropped.
        char buf[512];
        const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, std::size_t(n)) : "";
    }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

// Checks the refusal outside a service manager first, then the two notices of a real run.
TEST(GatewayProcess, ServiceRunTellsTheServiceManagerWhenReadyAndWhenStopping) {
    auto refused = runProcess({kGatewayBin, "--service"}, {{"NOTIFY_SOCKET", ""}});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("ostrel-kestor: --service is only valid when started by the service manager"),
              std::string::npos) << refused.err;

    TempDir dir;
    ostrel::test::writeProjectFile(dir / "ostrel_project.json", ostrel::test::freeTcpPort(), 0, R"("tlsDisable": true)");
    // Must be bound before the gateway starts, or its first notice would have no receiver.
    NotifySocket manager(dir / "notify");
    Process p({kGatewayBin, "--service", "--data-dir", dir.path()},
              {{"NOTIFY_SOCKET", dir / "notify"}, {"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}});
    // next() takes the oldest queued notice, so this also proves that nothing was sent ahead of
    // READY=1.
    EXPECT_EQ(manager.next(std::chrono::seconds(60)), "READY=1") << p.out() << p.err();
    // Ready only once the gate is open.
    EXPECT_NE(p.out().find("gate OPEN, kestor is serving."), std::string::npos);
    p.signal(SIGTERM);
    // Likewise, no other notice may come between READY=1 and this one.
    EXPECT_EQ(manager.next(std::chrono::seconds(30)), "STOPPING=1");
    EXPECT_EQ(p.wait(), 0) << p.out() << p.err();
    EXPECT_NE(p.out().find("[Kestor] Kestor stopped cleanly."), std::string::npos);
}
