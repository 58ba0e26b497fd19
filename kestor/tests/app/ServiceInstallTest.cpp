// The systemd service: data-directory checks, the unit text, install and
// removal against a unit folder of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/DataDirectoryCheck.h"
#include "app/ServiceInstaller.h"
#include "app/ServiceUnit.h"
#include "platform/SystemAccounts.h"
#include "support/Process.h"

using namespace ostrel::app;
using ostrel::test::TempDir;
namespace fs = std::filesystem;

// An empty reason marks an accepted row. Flag, path and message are compared together, so a
// refused input must also come back with an empty path.
TEST(ServiceDataDirectory, ChecksAsATable) {
    const auto protectedDirs = protectedDirectories();
    struct Case {
        std::string input, path, reason;
    };
    // Clean-up comes before the protected-directory check: '/srv/../proc/1' is refused as
    // '/proc/1'. Matching goes by whole path parts, so '/usrdata' passes although '/usr' is
    // protected. In the second row the doubled slash, the '.', the trailing slash and the blanks
    // after it go, leaving '/var/lib/ostrel'.
    const Case cases[] = {
        {"/var/lib/ostrel", "/var/lib/ostrel", ""},
        {"/var//lib/./ostrel/ \t", "/var/lib/ostrel", ""},
        {"/srv/a/../plant/", "/srv/plant", ""},
        {"/usrdata", "/usrdata", ""},
        {"", "", "the data directory is empty"},
        {"  ", "", "the data directory is empty"},
        {"var/lib/ostrel", "", "the data directory must be an absolute path (/...)"},
        {"/..", "", "the data directory climbs above the root with .."},
        {"/srv/../../etc", "", "the data directory climbs above the root with .."},
        {"/", "", "refusing the root directory as the data directory"},
        {"/srv/..", "", "refusing the root directory as the data directory"},
        {"/etc", "", "refusing '/etc': it is, or is inside, the protected directory '/etc'"},
        {"/usr/local/ostrel", "", "refusing '/usr/local/ostrel': it is, or is inside, the protected directory '/usr'"},
        {"/lib64/x", "", "refusing '/lib64/x': it is, or is inside, the protected directory '/lib64'"},
        {"/srv/../proc/1", "", "refusing '/proc/1': it is, or is inside, the protected directory '/proc'"},
        {"/srv/a\nb", "", "the data directory contains control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto check = validateDataDirectory(c.input, protectedDirs);
        EXPECT_EQ(check.ok, c.reason.empty());
        EXPECT_EQ(check.path, c.path);
        EXPECT_EQ(check.reason, c.reason);
    }
}

TEST(ServiceUnit, CommandLineCarriesOnlyTheServiceOptionsQuotedForSystemd) {
    // The empty third field adds no option to the command line, and the account goes into the User
    // line instead of the arguments.
    ServiceUnitSettings s{"/opt/ostrel/bin/ostrel-kestor", "/srv/plant data", "", "/opt/web \"dist\"", "info", "ostrel"};
    EXPECT_EQ(serviceCommandLine(s),
              "\"/opt/ostrel/bin/ostrel-kestor\" --service --data-dir \"/srv/plant data\" "
              "--web-dist \"/opt/web \\\"dist\\\"\" --log-level \"info\"");
    // systemd expands % specifiers and $ variables in ExecStart and reads backslash escapes inside
    // quotes, so the three characters are doubled to reach the program as they were typed.
    EXPECT_EQ(quoteUnitArgument("50%$HOME\\x"), "\"50%%$$HOME\\\\x\"");

    const std::string unit = renderServiceUnit(s);
    for (const char* line : {"Type=notify\n", "User=ostrel\n", "Restart=on-failure\n", "RestartSec=5s\n",
                             "RestartMaxDelaySec=60s\n", "TimeoutStopSec=120s\n", "WantedBy=multi-user.target\n",
                             "UMask=0077\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    s.account = "LocalSystem";
    EXPECT_NE(renderServiceUnit(s).find("User=root\n"), std::string::npos);
}

namespace {

// Stands in for the machine: units go to a temporary folder and commands are recorded, not run.
// The run callback keeps a pointer to this object, so a ServiceHost from host() must not be used
// after its FakeHost is gone or moved.
struct FakeHost {
    TempDir dir;
    std::vector<std::vector<std::string>> calls;
    int failOn = -1;  // index of the call that fails

    ServiceHost host() {
        ServiceHost h;
        h.unitDirectory = dir / "units";
        h.executable = "/opt/ostrel/ostrel-kestor";
        h.run = [this](const std::vector<std::string>& argv) {
            calls.push_back(argv);
            // The call is already in the list here, so its own index is the size minus one: with
            // failOn at 1 the first command returns 0 and the second returns 1.
            return int(calls.size()) - 1 == failOn ? 1 : 0;
        };
        return h;
    }
    std::string unitPath() { return dir / "units/ostrel-kestor.service"; }
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(ServiceInstall, WritesAnOwnerOnlyDataDirectoryAndTheUnitThenRefusesASecondInstall) {
    if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
    FakeHost fake;
    const std::string data = fake.dir / "data/plant";
    const auto nobody = ostrel::platform::lookupAccount("nobody");
    ASSERT_TRUE(nobody);

    ASSERT_EQ(installService({data, "", "", "warn", "nobody"}, fake.host()), 0);
    EXPECT_EQ(modeOf(data), 0700u);
    struct stat st {};
    ::stat(data.c_str(), &st);
    EXPECT_EQ(st.st_uid, nobody->uid);
    EXPECT_EQ(modeOf(fake.unitPath()), 0644u);
    const std::string unit = ostrel::test::readWholeFile(fake.unitPath());
    EXPECT_NE(unit.find("ExecStart=\"/opt/ostrel/ostrel-kestor\" --service --data-dir \"" + data +
                        "\" --log-level \"warn\"\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("User=nobody\n"), std::string::npos);
    // Exactly two commands: the install enables the unit for the next boot and does not start it.
    // The reload comes first so that systemd knows the new file.
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0], (std::vector<std::string>{"systemctl", "daemon-reload"}));
    EXPECT_EQ(fake.calls[1], (std::vector<std::string>{"systemctl", "enable", "ostrel-kestor.service"}));

    // A second install never overwrites the unit.
    ::testing::internal::CaptureStderr();
    // The refusal must come before any work on disk: the unit keeps its text and the new data
    // folder is not made.
    EXPECT_EQ(installService({fake.dir / "other", "", "", "", "nobody"}, fake.host()), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ostrel-kestor: service 'ostrel-kestor' already exists. Uninstall it first:\n"
              "  ostrel-kestor --uninstall-service\n");
    EXPECT_EQ(ostrel::test::readWholeFile(fake.unitPath()), unit);
    EXPECT_FALSE(fs::exists(fake.dir / "other"));

    // Removal stops, disables and deletes the unit and keeps the data.
    fake.calls.clear();
    EXPECT_EQ(uninstallService(fake.host()), 0);
    EXPECT_FALSE(fs::exists(fake.unitPath()));
    EXPECT_TRUE(fs::is_directory(data));
    // At least three calls leaves room for stop and disable in front. The reload must be the last,
    // after the unit file is gone, or systemd would keep the removed unit in memory.
    ASSERT_GE(fake.calls.size(), 3u);
    EXPECT_EQ(fake.calls.back(), (std::vector<std::string>{"systemctl", "daemon-reload"}));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(uninstallService(fake.host()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Service 'ostrel-kestor' is not installed \xE2\x80\x94 nothing to do.\n");
}

TEST(ServiceInstall, RefusesWhatItMustNotTakeOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
    struct Case {
        std::string name, dataDir, account, stderrPart;
    };
    FakeHost fake;
    fs::create_directories(fake.dir / "rootowned");  // owned by root, as the test runs
    // Taken before the attempts, so the comparison at the end shows that a refused folder was not
    // given a new mode.
    const mode_t rootOwnedMode = modeOf(fake.dir / "rootowned");
    // The refusal names '/etc' and not the link, so the check has to judge where the link leads.
    fs::create_directory_symlink("/etc", fake.dir / "link");
    // The rows share one FakeHost, so a unit left behind by one would make the next fail with
    // 'already exists'. The account name with a newline would otherwise begin a new line in the
    // unit text.
    const Case cases[] = {
        {"another account's folder", fake.dir / "rootowned", "nobody",
         "belongs to 'root', not to the service account 'nobody'; refusing to take it over."},
        {"a link into a system folder", fake.dir / "link", "nobody", "unsafe --data-dir: refusing '/etc'"},
        {"a protected folder", "/usr/share/ostrel", "nobody", "unsafe --data-dir: refusing '/usr/share/ostrel'"},
        {"an unsafe account name", fake.dir / "new", "bad\nname", "invalid --service-account"},
        {"a missing named account", fake.dir / "new", "no-such-user-xyz",
         "the service account 'no-such-user-xyz' does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(installService({c.dataDir, "", "", "", c.account}, fake.host()), 1);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.stderrPart), std::string::npos);
        EXPECT_FALSE(fs::exists(fake.unitPath()));
    }
    EXPECT_EQ(modeOf(fake.dir / "rootowned"), rootOwnedMode);
    EXPECT_FALSE(fs::exists(fake.dir / "new"));

    // systemctl failing is a failed install, with the unit left for removal.
    fake.calls.clear();
    // Index 0 is the reload and index 1 the enable; the list was emptied first so that the count
    // starts again at zero.
    fake.failOn = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(installService({fake.dir / "new", "", "", "", "root"}, fake.host()), 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("'systemctl enable' failed (exit code 1)"),
              std::string::npos);
}

TEST(ServiceInstall, WrittenUnitPassesSystemdVerify) {
    if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze";
    FakeHost fake;
    auto host = fake.host();
    // systemd-analyze verify checks that the ExecStart program exists and can be executed, which
    // the made-up path in FakeHost would not meet.
    host.executable = "/bin/true";
    ASSERT_EQ(installService({fake.dir / "data", "", "", "", "root"}, host), 0);
    const auto r = ostrel::test::runProcess({"/usr/bin/systemd-analyze", "verify", fake.unitPath()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}
