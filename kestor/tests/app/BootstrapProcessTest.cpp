// Drives the real gateway through its start-up phases and teardown.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/FreePort.h"
#include "support/Http.h"
#include "support/Process.h"
#include "support/TestFiles.h"

using ostrel::test::Process;
using ostrel::test::readWholeFile;
using ostrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kBin = ostrel::test::kestorBinary();
// Shared by the gateway starts below; the last test copies it to point OSTREL_PROJECT at a file of
// its own.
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
    // A missed line does not return early: the signal and the wait still follow, so the process is
    // ended and its log can be shown by the caller.
    const bool seen = p.waitForOutput(line);
    p.signal(SIGTERM);
    const int code = p.wait();
    // Read after the wait, so the shutdown lines are included. Standard error is appended after
    // standard output, so positions in the text tell the order of events only within one stream.
    log = p.out() + p.err();
    // -100 cannot be an exit code, so a line that never came is told apart from a gateway that
    // ended with an error, even if the stop itself returned 0.
    return seen ? code : -100;
}

// Runs the gateway until it ends on its own (a failed start).
int runToEnd(const TempDir& dir, std::string& log, std::vector<std::string> extra = {}) {
    // Unlike startAndStop, this writes no project file: the caller prepares the directory, and the
    // gateway has to cope with what it finds there.
    std::vector<std::string> args{kBin, "--data-dir", dir.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    Process p(args, kCleanEnv);
    // The wait is bounded, as no signal is sent here to end a gateway that starts after all.
    const int code = p.wait(std::chrono::seconds(30));
    log = p.out() + p.err();
    return code;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Tries to bind the port on all IPv4 addresses and closes the socket again. The answer holds for
// that moment only, since nothing keeps the port reserved afterwards.
bool portFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Address reuse lets the bind succeed while old connections on the port are still in
    // TIME_WAIT; a socket that is listening there still makes it fail.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// True once every port can be bound: a gateway of the test before may still be closing.
bool portsFreeSoon(std::initializer_list<int> ports) {
    // The ports are tried at least once, then every 100 ms until the deadline. The steady clock
    // keeps the limit right if the system time is changed.
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool all = true;
        // Once one port is found taken, the rest of the list is not tried in this round.
        for (const int port : ports) all = all && portFree(port);
        if (all) return true;
        if (std::chrono::steady_clock::now() >= due) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A project file on a port of its own; `extra` is spliced in as more members.
void writeProject(const TempDir& dir, const std::string& extra) {
    // The text is joined, not built as JSON, so a non-empty extra must begin with a comma and hold
    // whole top-level members, such as `, "schemaVersion": 6`. The last brace closes the document
    // after it.
    std::ofstream(dir / "ostrel_project.json")
        << R"({"schemaVersion": 5, "tagGroups": [], "kestor": {"bindAddress": "127.0.0.1", "port": )"
        << ostrel::test::freeTcpPort() << R"(, "httpsPort": 0, "tlsDisable": true})" << extra << "}\n";
}

// Writes no project file, so a second call on the same directory starts on what the first run left
// there. The recovery test depends on this.
int runUntilReady(const TempDir& dir, std::string& log) {
    std::vector<std::string> args{kBin, "--data-dir", dir.path()};
    Process p(args, kCleanEnv);
    const bool seen = p.waitForOutput("gate OPEN");
    p.signal(SIGTERM);
    const int code = p.wait();
    log = p.out() + p.err();
    return seen ? code : -100;
}

}  // namespace

TEST(BootstrapProcess, FirstStartCreatesItsFilesAndStopsCleanly) {
    TempDir dir;
    std::string log;
    // Waits for the repository line instead of the open gate, because the checks below need .git
    // to exist before the stop is sent.
    ASSERT_EQ(startAndStop(dir, "[Kestor] Source control: created a repository at", log), 0) << log;
    EXPECT_TRUE(has(log, "[Kestor] Shutdown requested.")) << log;
    EXPECT_TRUE(has(log, "[Kestor] Kestor stopped cleanly."));
    EXPECT_LT(log.find("[Kestor] Shutdown requested."), log.find("[Kestor] Kestor stopped cleanly."));
    // Only the owner may read or write the secrets file.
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
    // A failed start ends by itself with code 1 and does not pass through the requested shutdown.
    EXPECT_FALSE(has(log, "[Kestor] Shutdown requested."));
}

TEST(BootstrapProcess, FirstStartInAnEmptyDataDirectory) {
    // The default project file listens on 8080 and 8443: tests running at once take turns.
    const ostrel::test::FixedPortTurn http(8080), https(8443);
    // The turns are taken before the ports are probed and held to the end of the test, so another
    // test that takes turns cannot claim the ports in between.
    ASSERT_TRUE(http.held() && https.held()) << "no turn on ports 8080/8443";
    if (!portsFreeSoon({8080, 8443})) GTEST_SKIP() << "ports 8080/8443 are taken on this host";
    TempDir dir;
    Process p({kBin, "--data-dir", dir.path()}, kCleanEnv);
    ASSERT_TRUE(p.waitForOutput("gate OPEN")) << p.out() << p.err();
    p.signal(SIGTERM);
    // The files and the log are read only after the exit, when the gateway has finished writing
    // them.
    ASSERT_EQ(p.wait(), 0);
    const std::string log = p.out() + p.err();

    const auto project = nlohmann::json::parse(readWholeFile(dir / "ostrel_project.json"));
    EXPECT_EQ(project["kestor"]["port"], 8080);
    EXPECT_EQ(project["kestor"]["httpsPort"], 8443);
    EXPECT_EQ(project["tagGroups"].size(), 3u);
    EXPECT_TRUE(fs::exists(dir / "ostrel_memory.db"));
    EXPECT_TRUE(fs::exists(dir / "ostrel_system.db"));
    EXPECT_TRUE(has(log, "[ConfigLoader] Default config successfully written to")) << log;
    EXPECT_TRUE(has(log, "[SystemTagPublisher] Heartbeat thread started (heartbeat=1s, metrics=5s).")) << log;
    EXPECT_TRUE(has(log, "[Kestor] Shutdown requested."));
    EXPECT_TRUE(has(log, "[Kestor] Kestor stopped cleanly."));

    // The repository's first commit holds the project file.
    const auto shown = ostrel::test::runProcess({"/usr/bin/git", "-C", dir.path(), "show", "--stat", "HEAD"});
    EXPECT_TRUE(has(shown.out, "ostrel_project.json")) << shown.out << shown.err;
}

TEST(BootstrapProcess, AVersionOneProjectIsMigratedAndAStagedSaveIsRecovered) {
    TempDir dir;
    // An old-style document with the mail password in plain text and the projects inline, so the
    // migration has both to move out.
    std::ofstream(dir / "ostrel_project.json")
        << R"({"schemaVersion": 1, "kestor": {"bindAddress": "127.0.0.1", "port": )" << ostrel::test::freeTcpPort()
        << R"(, "httpsPort": 0, "tlsDisable": true}, "smtp": {"host": "mail", "password": "hunter2"},
               "projects": [{"name": "Line1"}]})";
    std::string log;
    ASSERT_EQ(runUntilReady(dir, log), 0) << log;
    // The backup's name carries the schema version it was migrated from.
    EXPECT_TRUE(fs::exists(dir / "ostrel_project.json.v1.bak"));
    EXPECT_FALSE(has(readWholeFile(dir / "ostrel_project.json"), "hunter2"));
    EXPECT_TRUE(has(readWholeFile(dir / "ostrel_secrets.json"), "\""));
    EXPECT_TRUE(fs::is_directory(dir / "projects"));

    // One committed save of the tree and one that never got its marker.
    const fs::path staging = fs::path(dir.path()) / ".ostrel-staging";
    // A journal folder holds the new content in "tree", the name of the folder it replaces in
    // "target", and a COMMITTED marker. The folder is made first because fs::copy does not create
    // missing parents.
    fs::create_directories(staging / "1-1");
    // The staged tree is a copy of the live one, so finishing this save leaves the projects as
    // they were and the gateway can still start.
    fs::copy(dir / "projects", staging / "1-1" / "tree", fs::copy_options::recursive);
    std::ofstream(staging / "1-1" / "target") << "projects";
    std::ofstream(staging / "1-1" / "COMMITTED") << "1\n";
    // With no marker, this save counts as unfinished, so it must be dropped and not applied.
    fs::create_directories(staging / "2-2" / "tree");
    // The second start does the recovery, before the gate opens.
    ASSERT_EQ(runUntilReady(dir, log), 0) << log;
    EXPECT_TRUE(has(log, "[Kestor] Finished an interrupted project save of 'projects'.")) << log;
    EXPECT_TRUE(has(log, "[Kestor] Discarded an unfinished project save (journal '2-2'); the previous projects are "
                         "intact."))
        << log;
    EXPECT_FALSE(fs::exists(staging / "1-1"));
}

TEST(BootstrapProcess, BadProjectInputEndsStartUpWithItsText) {
    struct Case {
        const char* name;
        std::string extra;
        std::string text;
    };
    // Each extra is added to a document that is otherwise valid, so the named fault is what ends
    // the start. Names are compared in upper case: "Plant" and "PLANT" both become [PLANT], also
    // between a project's provider and a top-level one. A provider without a name is reported as
    // [DEFAULT].
    const Case cases[] = {
        {"newer schema", R"(, "schemaVersion": 6)",
         "[Kestor] Bootstrap failed: project config migration failed: project config declares schemaVersion 6, but "
         "this build of Ostrel supports at most 5."},
        {"colliding providers", R"(, "providers": [{"name": "Plant"}, {"name": "PLANT"}])",
         "ConfigLoader: provider 'PLANT' collides with 'Plant' (both normalize to '[PLANT]', ADR-002 "
         "case-insensitive)."},
        {"a project's provider colliding with a top-level one",
         R"(, "providers": [{"name": "Line"}], "projects": [{"name": "L", "providers": [{"name": "line"}]}])",
         "ConfigLoader: provider 'line' collides with 'Line' (both normalize to '[LINE]', ADR-002 "
         "case-insensitive)."},
        {"tag group rate 0", R"(, "tagGroups": [{"name": "fast", "rateMs": 0}])",
         "[Kestor] Bootstrap failed: Tag group configuration is invalid — refusing to start. See the preceding "
         "[ConfigLoader] error for the specific group/reason."},
        {"unknown device",
         R"(, "providers": [{"tags": [{"path": "p", "type": "device", "device": "PLC9", "address": "1"}]}])",
         "ConfigLoader: device tag '[DEFAULT]p' names device 'PLC9', which is not in deviceConnections[]."},
        {"tag path not text", R"(, "providers": [{"tags": [{"path": 5}]}])", "[Kestor] Bootstrap failed: ConfigLoader failed for"},
        {"scripts not an array", R"(, "projects": [{"name": "L", "projectScripts": [7]}])",
         "[Kestor] Bootstrap failed: ConfigLoader failed for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Later members win: the case's own keys replace the defaults.
        std::string text = c.extra;
        writeProject(dir, text);
        std::string log;
        // No signal is sent, so the code 1 comes from the gateway giving up on its own.
        EXPECT_EQ(runToEnd(dir, log), 1) << log;
        EXPECT_TRUE(has(log, c.text)) << log;
        EXPECT_FALSE(has(log, "[Kestor] Shutdown requested.")) << log;
    }
}

TEST(BootstrapProcess, AllowMissingConfigStartsOnTheDefaultDocument) {
    TempDir dir;
    // So long a name that no temporary file can be made beside it: the default file cannot be written.
    const std::string project = dir / ("cfg/" + std::string(240, 'p') + ".json");
    // The folder does exist, so the length of the file name is what makes the write fail. With
    // ".json" the name has 245 characters, within the usual limit of 255 for one name, but a
    // longer name beside it is not.
    fs::create_directories(dir / "cfg");
    std::map<std::string, std::string> env = kCleanEnv;
    env["OSTREL_PROJECT"] = project;

    // The first start shows that the flag matters: same directory and environment, but without it
    // the unwritable project file is fatal.
    Process refused({kBin, "--data-dir", dir.path()}, env);
    EXPECT_EQ(refused.wait(std::chrono::seconds(30)), 1);
    EXPECT_TRUE(has(refused.out() + refused.err(), "[Kestor] Bootstrap failed: ConfigLoader failed for"));

    // Without a project file the gateway section's own defaults apply: HTTP on 7070 (tests
    // running at once take turns on it).
    const ostrel::test::FixedPortTurn turn(7070);
    ASSERT_TRUE(turn.held()) << "no turn on port 7070";
    if (!portsFreeSoon({7070})) GTEST_SKIP() << "port 7070 is taken on this host";
    // Reuses the directory of the refused start, so that failure must leave nothing behind that
    // stops this one.
    Process allowed({kBin, "--data-dir", dir.path(), "--allow-missing-config"}, env);
    ASSERT_TRUE(allowed.waitForOutput("gate OPEN")) << allowed.out() << allowed.err();
    allowed.signal(SIGTERM);
    EXPECT_EQ(allowed.wait(), 0);
    EXPECT_TRUE(has(allowed.out() + allowed.err(), "not found — continuing with defaults (--allow-missing-config)."));
}
