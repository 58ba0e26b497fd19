/*
 * Drives ProjectAssetStore through a real temporary directory, after checking the name, type and
 * encoding helpers that need no disk. One file of project P goes through a first write, a write
 * that fails, writes from four threads, and removal. The steps build on each other: the failed
 * write can show the old bytes only because the first one succeeded.
 */
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "project/ProjectAssetStore.h"
#include "support/TestFiles.h"

namespace ostrel::project {
namespace {

namespace fs = std::filesystem;

TEST(ProjectAssetStore, NamesTypesAndEncoding) {
    for (const auto* bad : {"", ".", "..", "a..b.png", "x:y.png", "a\\b.png", "a/b.png", "tab\t.png", "del\x7f.png"})
        EXPECT_FALSE(isSafeAssetName(bad)) << bad;
    for (const auto* good : {"logo.png", ".png", "caf\xC3\xA9.png", "a.b.c"}) EXPECT_TRUE(isSafeAssetName(good)) << good;

    struct Case {
        const char* name;
        const char* type;
        std::size_t limit;
    };
    // Extensions match whatever their case, and a name that is only an extension has its type too.
    // Unlisted or missing extensions have no type, which the checks below read as an empty type
    // and a limit of 0.
    for (const auto& c : std::vector<Case>{{"logo.PNG", "image/png", 16777216},
                                           {".png", "image/png", 16777216},
                                           {"doc.pdf", "application/pdf", 20971520},
                                           {"map.geojson", "application/geo+json", 16777216},
                                           {"notes.txt", "", 0},
                                           {"noext", "", 0},
                                           {"dot.", "", 0}}) {
        const auto t = assetTypeFor(assetExtension(c.name));
        EXPECT_EQ(t ? t->contentType : "", c.type) << c.name;
        EXPECT_EQ(t ? t->uploadLimit : 0, c.limit) << c.name;
    }
    EXPECT_EQ(percentEncode("a b/ü~.txt"), "a%20b%2F%C3%BC~.txt");
}

TEST(ProjectAssetStore, AFailedWriteKeepsTheOldFile) {
    test::TempDir dir;
    const ProjectAssetStore store(fs::path(dir.path()) / "assets");
    EXPECT_FALSE(store.assetDirectory(".."));
    std::string error;
    ASSERT_EQ(store.write("P", "logo.png", "old bytes", error), AssetWrite::Ok) << error;
    const auto path = *store.resolveAssetPath("P", "logo.png");

    // A file size limit makes every write past 4 bytes fail, as a full disk would.
    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    // Left at its default, SIGXFSZ would end the test process at the limit; ignored, it lets the
    // write fail with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit tiny{4, unlimited.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    const auto outcome = store.write("P", "logo.png", std::string(4096, 'n'), error);
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_EQ(outcome, AssetWrite::CannotWrite);
    EXPECT_EQ(test::slurp(path), "old bytes");
    // Nothing of the failed write may stay listed beside the old file.
    EXPECT_EQ(store.list("P"), std::vector<std::string>{"logo.png"});

    // Concurrent writers of one name leave one whole file.
    std::vector<std::thread> writers;
    for (char c : {'a', 'b', 'c', 'd'})
        writers.emplace_back([&, c] {
            std::string e;
            for (int i = 0; i < 20; ++i) store.write("P", "logo.png", std::string(100000, c), e);
        });
    for (auto& w : writers) w.join();
    const auto bytes = test::slurp(path);
    ASSERT_EQ(bytes.size(), 100000u);
    // Each writer fills the file with one letter, so a byte unlike the first would mean two writes
    // were mixed.
    EXPECT_EQ(bytes.find_first_not_of(bytes[0]), std::string::npos);

    EXPECT_TRUE(store.remove("P", "logo.png"));
    EXPECT_FALSE(store.remove("P", "logo.png"));
    EXPECT_TRUE(store.removeProject("P", error));
    // Unlike a missing file, a missing project counts as removed.
    EXPECT_TRUE(store.removeProject("Never", error));
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "assets" / "P"));
}

}  // namespace
}  // namespace ostrel::project
