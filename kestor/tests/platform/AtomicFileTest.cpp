/*
 * Tests the writing of a file through a temporary one that is renamed over the target, and the
 * restriction of a file to its owner. The tests work in temporary folders and check the target's
 * content and, where it matters, its mode and the names left beside it. Hooks for restricting,
 * renaming and sleeping let a test observe the order of steps or make one fail without a real
 * fault or a real wait. Error texts are caught through errorOf and compared, and the last test
 * reads the captured log.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/AtomicFile.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

using namespace ostrel;
namespace fs = std::filesystem;

using test::errorOf;
using test::modeOf;
using test::slurp;

namespace {

// The mode is set after the write, so it is exact whatever the umask is.
void spit(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    test::spit(p, text);
    fs::permissions(p, static_cast<fs::perms>(mode));
}

// Names of the folder's entries, sorted.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, and the lists are compared element by element.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(AtomicFile, ReplacesWholeFileInEveryStartingState) {
    struct Case {
        const char* name;
        bool targetExists;
        bool staleTemp;
        std::string bytes;
    };
    const Case cases[] = {
        {"new target", false, false, "hello"},
        {"existing target", true, false, "new content"},
        {"stale temp from a crash", true, true, "x"},
        {"empty content", true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path target = dir / "a.json";
        // Longer than the new contents it is paired with, so an overwrite without truncation would
        // leave a visible tail.
        if (c.targetExists) spit(target, "old old old old");
        if (c.staleTemp) spit(dir / "a.json.tmp", "leftover bytes that are longer");
        platform::writeFileAtomic(target, c.bytes, false);
        EXPECT_EQ(slurp(target), c.bytes);
        // The leftover a.json.tmp is neither reused nor deleted: the writer's own temporary names
        // continue after .tmp- with a suffix.
        const std::vector<std::string> expected =
            c.staleTemp ? std::vector<std::string>{"a.json", "a.json.tmp"} : std::vector<std::string>{"a.json"};
        EXPECT_EQ(entries(dir.path()), expected);
    }
}

TEST(AtomicFile, OwnerOnlyModeIsSetBeforeTheFirstByteAndDroppedByAPlainWrite) {
    test::TempDir dir;
    const fs::path target = dir / "secret.json";
    spit(dir / "secret.json.tmp", "stale", 0644);  // a looser leftover must not be reused

    platform::AtomicWriteHooks hooks;
    std::vector<std::uintmax_t> sizesSeen;
    // Records the size before doing the real restriction, so the first entry tells whether the
    // file was still empty at that point.
    hooks.restrict = [&](const fs::path& p) {
        sizesSeen.push_back(fs::file_size(p));
        return platform::restrictToOwner(p);
    };
    platform::writeFileAtomic(target, "s3cret", true, hooks);
    EXPECT_EQ(modeOf(target), 0600u);
    ASSERT_EQ(sizesSeen.size(), 2u);  // restricted while empty, confirmed before the rename
    EXPECT_EQ(sizesSeen[0], 0u);
    EXPECT_TRUE(platform::isOwnerOnly(target));

    // umask() returns the old mask only by setting a new one, so a value is set and the old one
    // put back at once. With a mask of 022 the expected mode is 0644; the 0600 of the replaced
    // file is not carried over.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    platform::writeFileAtomic(target, "plain", false);
    EXPECT_EQ(modeOf(target), 0666u & ~mask);
    EXPECT_EQ(slurp(target), "plain");
}

TEST(AtomicFile, FailuresLeaveTheOldTargetAndNoTemporaryFile) {
    struct Case {
        const char* name;
        int restrictFailsOnCall;  // 0: never
        std::string expected;
    };
    const Case cases[] = {
        {"restriction fails on the empty file", 1, "cannot restrict temp file '"},
        {"restriction lost before the rename", 2, "cannot restrict temp file '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path target = dir / "k.json";
        spit(target, "old");
        int calls = 0;
        bool wroteBeforeFailure = false;
        platform::AtomicWriteHooks hooks;
        // Returns true without restricting anything until the chosen call, which lets the second
        // case get past the empty file and fail just before the rename.
        hooks.restrict = [&](const fs::path& p) {
            ++calls;
            if (calls == c.restrictFailsOnCall) {
                wroteBeforeFailure = fs::file_size(p) > 0;
                return false;
            }
            return true;
        };
        const std::string err = errorOf([&] { platform::writeFileAtomic(target, "secret", true, hooks); });
        EXPECT_EQ(err.rfind(c.expected, 0), 0u) << err;
        EXPECT_NE(err.find("refusing to write a secret into it"), std::string::npos);
        // At the second call the content is already written, so this holds for the first case
        // alone.
        if (c.restrictFailsOnCall == 1) EXPECT_FALSE(wroteBeforeFailure);
        EXPECT_EQ(slurp(target), "old");
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"k.json"});
    }

    test::TempDir dir;
    const fs::path missing = fs::path(dir.path()) / "no-such-folder" / "x.json";
    const std::string err = errorOf([&] { platform::writeFileAtomic(missing, "x", false); });
    // The missing folder is not created: opening the temporary file fails, and the message names
    // its path, which starts with the target's.
    EXPECT_EQ(err.rfind("cannot open temp file '" + missing.string() + ".tmp-", 0), 0u) << err;
}

TEST(AtomicFile, OverlappingWritersOfOneTargetNeverMixTheirFiles) {
    test::TempDir dir;
    const fs::path target = dir / "shared.json";
    std::atomic<int> failures{0};
    auto writer = [&](char fill) {
        // One repeated letter per writer makes any mixture of two files visible in the result.
        const std::string bytes(64 * 1024, fill);
        for (int i = 0; i < 300; ++i) {
            // An exception leaving the thread function would end the whole program, so failures
            // are counted here and checked after the joins.
            try {
                platform::writeFileAtomic(target, bytes, false);
            } catch (const std::exception&) {
                ++failures;
            }
        }
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string content = slurp(target);
    ASSERT_EQ(content.size(), 64u * 1024);
    EXPECT_TRUE(content == std::string(content.size(), 'a') || content == std::string(content.size(), 'b'));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"shared.json"});
}

TEST(AtomicFile, BlockedRenameIsRetriedWithGrowingWaits) {
    struct Case {
        int failures;
        bool succeeds;
        std::vector<int> waits;
    };
    // The wait grows by 20 ms per failed attempt. Three failures give three waits and the fourth
    // rename succeeds; ten attempts give nine waits, as none follows the last. The sleep hook
    // below records them without sleeping.
    const Case cases[] = {
        {3, true, {20, 40, 60}},
        {10, false, {20, 40, 60, 80, 100, 120, 140, 160, 180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        test::TempDir dir;
        const fs::path target = dir / "p.json";
        spit(target, "old");
        int renames = 0;
        std::vector<int> waits;
        platform::AtomicWriteHooks hooks;
        hooks.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
            if (++renames <= c.failures) return std::make_error_code(std::errc::device_or_resource_busy);
            return platform::replacingRename(from, to);
        };
        hooks.sleep = [&](std::chrono::milliseconds ms) { waits.push_back(static_cast<int>(ms.count())); };
        const std::string err = errorOf([&] { platform::writeFileAtomic(target, "new", false, hooks); });
        EXPECT_EQ(waits, c.waits);
        if (c.succeeds) {
            EXPECT_EQ(err, "(no error)");
            EXPECT_EQ(slurp(target), "new");
        } else {
            // Taken from the library, since the wording of the message differs between platforms.
            const std::string busy = std::make_error_code(std::errc::device_or_resource_busy).message();
            EXPECT_EQ(err.rfind("rename '" + target.string() + ".tmp-", 0), 0u) << err;
            EXPECT_TRUE(err.ends_with("' -> '" + target.string() + "' failed after 10 attempts: " + busy)) << err;
            EXPECT_EQ(slurp(target), "old");
        }
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"p.json"});
    }
}

TEST(AtomicFile, RestrictToOwnerRefusesWhatItCannotSecure) {
    test::TempDir dir;
    const fs::path file = dir / "f";
    spit(file, "x", 0664);
    EXPECT_TRUE(platform::restrictToOwner(file));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_TRUE(platform::restrictToOwner(file.string()));

    EXPECT_FALSE(platform::restrictToOwner(dir / "missing"));
    // The link points to a regular file that was accepted above, so the refusal is for the link
    // itself.
    fs::create_symlink(file, dir / "link");
    EXPECT_FALSE(platform::restrictToOwner(dir / "link"));
    fs::create_directory(dir / "sub");
    EXPECT_FALSE(platform::restrictToOwner(dir / "sub"));
}

// A file's name may come from the project or a client: the lines about it reach the log escaped
// and cut short.
TEST(AtomicFile, FileNamesReachTheLogEscapedAndCutShort) {
    test::TempDir dir;
    // About 200 bytes, which leaves room for the temporary suffix within the usual 255-byte limit
    // on a name. A raw escape character could colour or rewrite a line on a terminal.
    const std::string name = "x\n[error] forged \x1b[31m" + std::string(180, 'A');
    LogCapture log;
    platform::AtomicWriteHooks hooks;
    hooks.rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::device_or_resource_busy); };
    hooks.sleep = [](std::chrono::milliseconds) {};
    EXPECT_THROW(platform::writeFileAtomic(dir / name, "new", false, hooks), std::runtime_error);
    EXPECT_FALSE(platform::restrictToOwner(dir / name));  // not there
    fs::create_directory(dir / name);
    EXPECT_FALSE(platform::restrictToOwner(dir / name));  // not a file
    // In the raw string the escapes are plain text, so a line counts only if it holds the escaped
    // name.
    EXPECT_EQ(log.countContaining(R"(x\n[error] forged \x1b[31mAAAA)"), 11);
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
        EXPECT_LT(line.size(), 400u) << line.substr(0, 200);
    }
}
