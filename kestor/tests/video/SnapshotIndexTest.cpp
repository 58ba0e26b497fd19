// The snapshot index on its own folder: held to its size, and the listing's pages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/BoundedFileRead.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"
#include "video/SnapshotIndex.h"
#include "video/SnapshotPage.h"

namespace ostrel::video {
namespace {

namespace fs = std::filesystem;

SnapshotRecord numbered(int i) {
    const std::string id = "s" + std::to_string(i);
    return {id, "cam", "2026-01-01T00:00:00Z", "op", "", std::string(100, 'n'), id + ".jpg"};
}

// Each record that would pass the index's size makes room by dropping the oldest records, whose
// images go with them; what stays is read back the same by anyone.
TEST(SnapshotIndex, AFullIndexDropsItsOldestRecordsAndTheirImages) {
    test::TempDir dir;
    const fs::path folder = fs::path(dir.path()) / "snapshots";
    fs::create_directories(folder);
    constexpr std::uint64_t kMax = 4096;
    SnapshotIndex index(folder, kMax);
    // A record naming something else than an image takes nothing with it when dropped.
    SnapshotRecord odd = numbered(0);
    odd.file = "keep.txt";
    test::spit(folder / odd.file, "x");
    index.append(odd, 1);
    for (int i = 1; i <= 40; ++i) {
        test::spit(folder / numbered(i).file, "jpeg");
        index.append(numbered(i), 4);
        EXPECT_LE(fs::file_size(folder / "index.json"), kMax) << i;
    }
    const auto kept = index.records();
    ASSERT_GT(kept.size(), 5u);
    ASSERT_LT(kept.size(), 30u);
    EXPECT_EQ(kept.back().snapshotId, "s40");
    const int first = std::stoi(kept.front().snapshotId.substr(1));
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(41 - first));
    for (int i = 1; i <= 40; ++i) EXPECT_EQ(fs::exists(folder / numbered(i).file), i >= first) << i;
    EXPECT_TRUE(fs::exists(folder / "keep.txt"));
    EXPECT_EQ(index.usage("cam").count, kept.size());
    EXPECT_EQ(index.usage("cam").bytes, 4 * kept.size());
    EXPECT_EQ(index.findFile(numbered(first - 1).file), nullptr);

    SnapshotIndex again(folder, kMax);
    ASSERT_EQ(again.records().size(), kept.size());
    EXPECT_EQ(again.records().front().snapshotId, kept.front().snapshotId);
}

// An index past the size of any file the gateway reads is not read into memory.
TEST(SnapshotIndex, AnIndexPastTheFileLimitIsNotRead) {
    test::TempDir dir;
    const fs::path folder = fs::path(dir.path());
    const int fd = ::open((folder / "index.json").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(platform::kMaxProjectFileReadBytes + 1)), 0);  // sparse
    ::close(fd);
    SnapshotIndex index(folder);
    LogCapture log;
    EXPECT_TRUE(index.records().empty());
    EXPECT_TRUE(log.has("warning [CameraService] snapshot index unreadable: larger than 67108864 bytes"));
    index.append(numbered(1), 4);  // set aside, as an index that does not parse is
    EXPECT_EQ(index.records().size(), 1u);
    EXPECT_LT(fs::file_size(folder / "index.json"), 4096u);
}

TEST(SnapshotPage, LimitsAreWholeNumbersWithinTheirRange) {
    const struct {
        const char* limit;
        std::size_t parsed;  // 0: refused, or no limit for ""
        bool ok;
    } cases[] = {{"", 0, true},     {"1", 1, true},     {"1000", 1000, true}, {"0", 0, false},
                 {"1001", 0, false}, {"-1", 0, false},  {"2.5", 0, false},    {" 5", 0, false},
                 {"99999999999999999999", 0, false}};
    for (const auto& c : cases) {
        const auto page = parseSnapshotPage(c.limit, "s7");
        ASSERT_EQ(page.has_value(), c.ok) << c.limit;
        if (page) {
            EXPECT_EQ(page->limit, c.parsed) << c.limit;
            EXPECT_EQ(page->before, "s7");
        } else {
            EXPECT_EQ(page.error(), "limit must be a whole number from 1 to 1000");
        }
    }
}

}  // namespace
}  // namespace ostrel::video
