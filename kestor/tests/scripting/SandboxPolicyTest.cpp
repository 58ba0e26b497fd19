// The parts of the sandbox and the engine that need no interpreter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "scripting/IScriptMailSender.h"
#include "scripting/PythonHome.h"
#include "scripting/SandboxPolicy.h"
#include "scripting/WriterPreferringMutex.h"

using namespace ostrel::scripting;
namespace fs = std::filesystem;

// Normalising turns backslashes into slashes, lowers the case of drive paths and resolves dots and
// doubled slashes as text. Climbing above the root stays at the root, and a relative path gives an
// empty string.
TEST(SandboxPolicy, PathsAreNormalisedAndContainedOnlyUnderALibraryRoot) {
    const struct {
        const char* path;
        const char* normal;
    } cases[] = {
        {"C:\\Py\\Lib\\..\\Lib\\json\\__init__.py", "c:/py/lib/json/__init__.py"},
        {"/usr/lib/./python3.13//json/../os.py", "/usr/lib/python3.13/os.py"},
        {"/..", "/"},
        {"relative/path.py", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeSandboxPath(c.path), c.normal) << c.path;

    // A root with a single segment is too wide to keep.
    const SandboxPolicy* policy = buildSandboxPolicy({"C:/Py", "C:/Py/Lib", "/"}, {}, {});
    ASSERT_EQ(policy->libRoots, std::vector<std::string>{"c:/py/lib"});
    EXPECT_TRUE(policy->containsPath("C:\\Py\\Lib\\..\\Lib\\json\\__init__.py"));
    EXPECT_TRUE(policy->containsPath("c:/py/lib"));
    // This path begins with the same characters as the root but is a different directory, so a
    // match has to end at a slash or at the end of the path.
    EXPECT_FALSE(policy->containsPath("c:/py/library/x.py"));
    // The dots are resolved before the comparison, which turns this into c:/py/secrets.txt.
    EXPECT_FALSE(policy->containsPath("c:/py/lib/../secrets.txt"));
    EXPECT_FALSE(policy->containsPath("lib/json.py"));
    // Building a policy also installs it as the current one, so a later build in the same process
    // replaces it.
    EXPECT_EQ(currentSandboxPolicy(), policy);
}

TEST(SandboxPolicy, ASymbolicLinkInsideALibraryRootDoesNotLeadOutOfIt) {
    // The process id keeps test runs that overlap on one machine out of each other's directories.
    const fs::path base = fs::temp_directory_path() / ("ostrel-sandbox-" + std::to_string(::getpid()));
    fs::create_directories(base / "lib" / "pkg");
    fs::create_directories(base / "outside");
    fs::create_symlink(base / "outside", base / "lib" / "pkg" / "escape");
    const SandboxPolicy* policy = buildSandboxPolicy({(base / "lib").string()}, {}, {});
    EXPECT_TRUE(policy->containsPath((base / "lib" / "pkg").string()));
    // As text this path lies under the root. It is turned down because the link is followed to its
    // target outside before comparing.
    EXPECT_FALSE(policy->containsPath((base / "lib" / "pkg" / "escape").string()));
    fs::remove_all(base);
}

TEST(PythonHome, CandidatesAreTriedInOrderAndAMissingOneIsPassedOver) {
    const fs::path exe = "/opt/ostrel/bin";
    // Stands in for the file system: the returned check knows just the listed paths, so results do
    // not depend on what is installed. The list is captured by copy because the parameter is gone
    // when the check is called.
    const auto only = [](std::vector<fs::path> existing) {
        return [existing](const fs::path& p) { return std::find(existing.begin(), existing.end(), p) != existing.end(); };
    };
    // The order is environment variable, python beside the executable, build-time path. The first
    // row has all three present and takes the variable; in the second /missing does not exist and
    // is passed over; an empty variable counts as unset; with nothing found the home is empty.
    const struct {
        std::vector<fs::path> existing;
        const char* env;
        const char* home;
        PythonHomeSource source;
    } cases[] = {
        {{"/env", "/opt/ostrel/bin/python", "/usr"}, "/env", "/env", PythonHomeSource::environmentVariable},
        {{"/opt/ostrel/bin/python", "/usr"}, "/missing", "/opt/ostrel/bin/python", PythonHomeSource::besideExecutable},
        {{"/usr"}, "", "/usr", PythonHomeSource::buildTime},
        {{}, "/env", "", PythonHomeSource::notFound},
    };
    for (const auto& c : cases) {
        const auto r = resolvePythonHome(c.env, exe, "/usr", only(c.existing));
        EXPECT_EQ(r.home, fs::path(c.home)) << c.env;
        EXPECT_EQ(r.source, c.source) << c.env;
    }
    EXPECT_STREQ(pythonHomeSourceName(PythonHomeSource::besideExecutable), "bundled runtime beside the executable");
    // A value outside the enumeration still gets a printable name.
    EXPECT_STREQ(pythonHomeSourceName(static_cast<PythonHomeSource>(9)), "unknown");
}

TEST(WriterPreferringMutex, AWaitingWriterStopsNewReadersSoASyncIsNotStarved) {
    WriterPreferringMutex lock;
    // Held by this thread until the end, so the writer has to wait and cannot finish early.
    lock.lock_shared();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        lock.lock();
        written = true;
        lock.unlock();
    });
    // Once the writer waits, a new reader is turned away although only readers hold the lock.
    bool refused = false;
    // The writer may not have reached lock() yet, so early attempts can succeed and must be
    // released again. 500 rounds of 2 ms give it about a second.
    for (int i = 0; i < 500 && !refused; ++i) {
        if (lock.try_lock_shared()) lock.unlock_shared();
        else refused = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(written.load());
    // Has to come before join(): the writer needs this lock to finish, and joining first would
    // wait for ever.
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(written.load());
}

// The protected list is shared by the whole process, so it is cleared at the end for the tests
// that follow.
TEST(SandboxPolicy, TheGatewaysFilesAreProtectedHoweverTheyAreNamed) {
    const fs::path dir = fs::temp_directory_path() / ("ostrel-protected-" + std::to_string(::getpid()));
    // The name starts with the protected directory's own name, so a plain prefix comparison would
    // wrongly protect it.
    const fs::path elsewhere = dir.string() + "-elsewhere";
    fs::create_directories(dir / "certs");
    fs::create_directories(elsewhere);
    std::ofstream(dir / "ostrel_secrets.json") << "{}";
    fs::create_symlink(dir / "ostrel_secrets.json", elsewhere / "link.json");
    setSandboxProtectedPaths({dir.string()});
    const struct {
        std::string path;
        bool protectedPath;
    } cases[] = {
        {(dir / "ostrel_secrets.json").string(), true},
        {(dir / "certs" / ".." / "ostrel_users.json").string(), true},  // need not exist
        {(elsewhere / "link.json").string(), true},
        {(elsewhere / ".." / dir.filename() / "ostrel_history.db").string(), true},
        {dir.string(), true},
        {elsewhere.string(), false},
        {dir.string() + "-elsewhere/x", false},
        {"/usr/lib/python3.13/json/__init__.py", false},
    };
    // Dots and links are resolved first, so a link from elsewhere is protected through its target,
    // and a file that does not exist yet is covered by its directory. The directory itself counts
    // as well.
    for (const auto& c : cases) EXPECT_EQ(sandboxProtectedPath(c.path), c.protectedPath) << c.path;
    setSandboxProtectedPaths({});
    EXPECT_FALSE(sandboxProtectedPath((dir / "ostrel_secrets.json").string()));
    fs::remove_all(dir);
    fs::remove_all(elsewhere);
}

TEST(ScriptMail, AddressesAreCheckedInTheStatedOrder) {
    const struct {
        const char* address;
        const char* reason;
    } cases[] = {
        {"", "address is empty"},
        {"a\r\nBcc: x@y", "address contains a control character"},
        {"jos\xC3\xA9@example.com", "address contains a non-ASCII character"},
        {"a b@example.com", "address contains whitespace"},
        {"<a@example.com>", "address contains '<'"},
        {"a,b@example.com", "address contains ','"},
        {"@example.com", "address is not of the form local@domain"},
        {"ops", "address is not of the form local@domain"},
    };
    // An address that is accepted by mistake shows up as "ok" in the failure message.
    for (const auto& c : cases) EXPECT_EQ(validateEmailAddress(c.address).value_or("ok"), c.reason) << c.address;
    EXPECT_FALSE(validateEmailAddress("ops@plant.example").has_value());
}
