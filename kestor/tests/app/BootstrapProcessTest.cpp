// Drives the real gateway through its start-up phases and teardown.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/Http.h"
#include "support/Process.h"
#include "support/TestFiles.h"

using ostrel::test::Process;
using ostrel::test::readWholeFile;
using ostrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kBin = OSTREL_KESTOR_BIN;
const std::map<std::string, std::string> kCleanEnv = {
    {"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_DATA_DIR", ""}};

// Starts the gateway on `dir`, waits for `line`, stops it with SIGTERM and
// returns the exit code; the log text is left in `log`.
int startAndStop(const TempDir& dir, const std::string& line, std::string& log,
                 std::vector<std::string> extra = {}) {
    // A port of its own, so parallel tests never meet on the default port.
    ostrel::test::writeProjectFile(dir / "ostrel_project.json", ostrel::test::freeTcpPort(), 0, R"("tlsDisable": true)");
    std::vector<std::string> args{kBin, "--data-dir", dir.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    Process p(args, kCleanEnv);
    const bool seen = p.waitForOutput(line);
    p.signal(SIGTERM);
    const int code = p.wait();
    log = p.out() + p.err();
    return seen ? code : -100;
}

// Runs the gateway until it ends on its own (a failed start).
int runToEnd(const TempDir& dir, std::string& log, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{kBin, "--data-dir", dir.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    Process p(args, kCleanEnv);
    const int code = p.wait(std::chrono::seconds(30));
    log = p.out() + p.err();
    return code;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(BootstrapProcess, FirstStartCreatesItsFilesAndStopsCleanly) {
    TempDir dir;
    std::string log;
    ASSERT_EQ(startAndStop(dir, "[Kestor] Source control: created a repository at", log), 0) << log;
    EXPECT_TRUE(has(log, "[Kestor] Shutdown requested.")) << log;
    EXPECT_TRUE(has(log, "[Kestor] Kestor stopped cleanly."));
    EXPECT_LT(log.find("[Kestor] Shutdown requested."), log.find("[Kestor] Kestor stopped cleanly."));
    EXPECT_EQ(ostrel::test::modeOf(dir / "ostrel_secrets.json"), 0600u);
    EXPECT_TRUE(fs::is_directory(dir / ".git"));
    EXPECT_TRUE(fs::exists(dir / ".gitignore"));
}

TEST(BootstrapProcess, UnusableSecretStoreEndsStartUp) {
    TempDir dir;
    fs::create_directories(dir / "ostrel_secrets.json");  // a folder where the file should be
    std::string log;
    EXPECT_EQ(runToEnd(dir, log), 1) << log;
    EXPECT_TRUE(has(log, "[Kestor] Bootstrap failed: secrets store unavailable: ")) << log;
    EXPECT_FALSE(has(log, "[Kestor] Shutdown requested."));
}
