/*
 * Exercises installer lookup, favicon upload and log tailing against real files in temporary
 * directories. The installer tests write a version file and packages, then compare what a folder
 * scan, the cached catalogue and the resolver report as those files change. The favicon tests go
 * from content checks on bytes in memory to uploads that replace the served icon. The log tests
 * rewrite one file and read its last lines back. Steps inside a test build on the disk state left
 * by earlier steps, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "admin/DownloadManager.h"
#include "admin/Favicon.h"
#include "admin/SystemAdmin.h"
#include "support/LogCapture.h"
#include "support/Process.h"

namespace ostrel::admin {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" as written on every platform, which the line-end tests rely on. The
// stream is a temporary, so it is closed and flushed at the end of its statement, before the
// caller reads the file. An existing file is truncated, which lets tests replace contents by
// calling this again.
void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A match may touch '-', '_' or an end of the name, but not a digit or a dot. In
// "setup-11.2-x64.exe" the text "1.2" follows another 1, and in "setup-1.2.3.exe" it runs on into
// ".3". The dot rule also refuses "setup-1.2.exe", where only the file extension follows.
TEST(Installers, VersionMatchNeedsABoundary) {
    const struct {
        const char* name;
        bool carried;
    } cases[] = {{"setup-1.2-x64.exe", true}, {"setup_1.2", true},        {"setup-1.2.3.exe", false},
                 {"setup-11.2-x64.exe", false}, {"setup-1.2.exe", false}, {"1.2", true}};
    for (const auto& c : cases) EXPECT_EQ(carriesVersion(c.name, "1.2"), c.carried) << c.name;
}

TEST(Installers, FolderScanChoosesTheVersionedFile) {
    test::TempDir dir;
    const fs::path root = dir.path();
    DownloadManager manager(root);
    // The folder does not exist yet; the scan has to answer "not available" instead of throwing.
    EXPECT_FALSE(manager.scanProductFolder(root / "tessan" / "mac").available);

    // The version comes back without its CRLF, and it is reported even while the folder holds no
    // installer.
    writeFile(root / "tessan" / "linux" / "version.txt", "2.0\r\n");
    EXPECT_EQ(manager.scanProductFolder(root / "tessan" / "linux").version, "2.0");
    writeFile(root / "tessan" / "linux" / "t-2.0-b.deb", "b");
    writeFile(root / "tessan" / "linux" / "t-2.0-a.deb", "a");
    writeFile(root / "tessan" / "linux" / "t-1.9-x64.deb", "old");
    // The link carries the version and sorts before "t-2.0-a.deb", so picking the latter shows
    // that symlinks are passed over. Of the two regular 2.0 files the first by name wins, although
    // "b" was written first.
    fs::create_symlink(root / "tessan" / "linux" / "t-2.0-a.deb", root / "tessan" / "linux" / "t-2.0-0.deb");
    const auto info = manager.scanProductFolder(root / "tessan" / "linux");
    ASSERT_TRUE(info.available);
    EXPECT_EQ(info.filename, "t-2.0-a.deb");
    // SHA-256 of the single byte "a", the file's whole content.
    EXPECT_EQ(info.sha256, "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");

    // Same name, new contents: digested anew.
    writeFile(root / "tessan" / "linux" / "t-2.0-a.deb", "a2");
    // The size goes from 1 to 2 bytes, so the change can be seen even if both writes get the same
    // timestamp.
    EXPECT_NE(manager.scanProductFolder(root / "tessan" / "linux").sha256, info.sha256);

    EXPECT_TRUE(manager.resolveInstaller("tessan", "linux"));
    // Product and system must match exactly: a capital letter, "macos" where the key is "mac", and
    // a path step are refused. The last pair fails because nothing has been written for oculan on
    // linux.
    for (const auto& [product, system] : {std::pair{"Tessan", "linux"}, std::pair{"tessan", "macos"},
                                          std::pair{"../tessan", "linux"}, std::pair{"oculan", "linux"}})
        EXPECT_FALSE(manager.resolveInstaller(product, system)) << product << "/" << system;

    writeFile(root / "oculan" / "windows" / "k.msi", "k");
    EXPECT_FALSE(manager.scanProductFolder(root / "oculan" / "windows").available);  // no version.txt
}

TEST(Installers, CatalogueIsKeptUntilAFolderChanges) {
    test::TempDir dir;
    const fs::path folder = fs::path(dir.path()) / "tessan" / "linux";
    writeFile(folder / "version.txt", "2.0\n");
    writeFile(folder / "t-2.0-x64.deb", "a");
    writeFile(folder / "t-1.9-x64.deb", "old");
    DownloadManager manager(dir.path());
    // Capture starts before the first catalogue() call, so a warning from the first scan is
    // counted. The 1.9 package beside version 2.0 is what gives it a reason to warn.
    LogCapture log;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(manager.catalogue().tessan["linux"].filename, "t-2.0-x64.deb");
    // Warned once for the folder, not once per request.
    EXPECT_EQ(log.countContaining("Superseded files are still on disk"), 1);
    EXPECT_EQ(manager.catalogue().oculan["mac"].available, false);

    // A replaced installer and a new release show at the next request.
    const auto first = manager.catalogue().tessan["linux"].sha256;
    writeFile(folder / "t-2.0-x64.deb", "a2");
    const auto replaced = manager.catalogue().tessan["linux"];
    EXPECT_NE(replaced.sha256, first);
    // Catalogue and resolver must agree on the digest, or users would see a checksum that does not
    // fit the file they download.
    EXPECT_EQ(replaced.sha256, manager.resolveInstaller("tessan", "linux")->sha256);
    writeFile(folder / "t-2.1-x64.deb", "b");
    writeFile(folder / "version.txt", "2.1\n");
    // Three packages are now on disk; version.txt alone moves the choice from 2.0 to 2.1.
    EXPECT_EQ(manager.catalogue().tessan["linux"].filename, "t-2.1-x64.deb");
    EXPECT_EQ(manager.resolveInstaller("tessan", "linux")->filename, "t-2.1-x64.deb");
}

TEST(Favicon, ContentDecidesNotTheName) {
    // Eight signature bytes and four of filler, so a valid signature is enough and no real image
    // is needed.
    const std::string png("\x89PNG\r\n\x1A\n....", 12);
    // An XML prolog and a comment may come before the svg root, but an svg nested in html does not
    // count. Real content under the wrong extension is refused in both directions.
    const struct {
        std::string bytes;
        const char* extension;
        bool accepted;
    } cases[] = {{png, ".png", true},
                 {"<svg xmlns='http://www.w3.org/2000/svg'/>", ".png", false},
                 {"<?xml version='1.0'?><!-- c --><svg width='1'></svg>", ".svg", true},
                 {"<html><svg></svg></html>", ".svg", false},
                 {png, ".svg", false},
                 {"GIF89a", ".svg", false}};
    for (const auto& c : cases) EXPECT_EQ(contentMatchesExtension(c.bytes, c.extension), c.accepted) << c.bytes;
    EXPECT_EQ(uploadExtension("dir/ICON.SVG"), ".svg");
    // A name that is only a dot and letters has no extension, as in std::filesystem, so it yields
    // an empty string like "svg" does.
    EXPECT_EQ(uploadExtension(".svg"), "");
    EXPECT_EQ(uploadExtension("svg"), "");
}

TEST(Favicon, UploadReplacesAndARefusalKeepsTheOldIcon) {
    test::TempDir dir;
    const fs::path root = dir.path();
    EXPECT_FALSE(servedFavicon(root));
    writeFile(root / "favicon.ico", "ico");
    EXPECT_EQ(servedFavicon(root)->filename(), "favicon.ico");

    // The stored name is built from the extension, not from the uploaded name: "a.svg" becomes
    // favicon.svg and is served in place of favicon.ico.
    ASSERT_EQ(saveFavicon(root, "a.svg", "<svg/>", "admin").status, 200);
    EXPECT_EQ(servedFavicon(root)->filename(), "favicon.svg");
    const std::string png("\x89PNG\r\n\x1A\nxx", 10);
    ASSERT_EQ(saveFavicon(root, "b.PNG", png, "admin").status, 200);
    EXPECT_EQ(servedFavicon(root)->filename(), "favicon.png");
    // Saving the PNG has to remove the earlier SVG, otherwise two uploaded icons would compete to
    // be served.
    EXPECT_FALSE(fs::exists(root / "favicon.svg"));

    // One byte over the limit, and not PNG data either: the message shows that size is reported
    // ahead of content.
    EXPECT_EQ(saveFavicon(root, "c.png", std::string(kMaxFaviconBytes + 1, 'x'), "admin").message,
              "File too large. Maximum size is 1MB");
    EXPECT_EQ(saveFavicon(root, "c.gif", "GIF89a", "admin").message, "Invalid file type. Only .svg and .png are allowed");
    EXPECT_EQ(saveFavicon(root, "c.svg", "not svg", "admin").status, 400);
    EXPECT_EQ(servedFavicon(root)->filename(), "favicon.png");
}

TEST(LogTail, LimitsAndLineEnds) {
    const struct {
        const char* text;
        std::int32_t expected;
    } limits[] = {{"", 200}, {"abc", 200}, {"5", 5}, {"5x", 5}, {"100000", 2000}, {"-4", 0}, {"99999999999", 200}};
    for (const auto& l : limits) EXPECT_EQ(parseLimit(l.text, kLogTailDefault, kLogTailMax), l.expected) << l.text;

    test::TempDir dir;
    const fs::path log = fs::path(dir.path()) / "k.log";
    std::string text;
    for (int i = 1; i <= 12; ++i) text += "line " + std::to_string(i) + (i == 12 ? "\r\n" : "\n");
    writeFile(log, text);
    const auto tail = readLogTail(log, 5);
    ASSERT_TRUE(tail);
    EXPECT_EQ(*tail, (std::vector<std::string>{"line 8", "line 9", "line 10", "line 11", "line 12"}));
    // Zero lines from a readable file is an empty list, while a missing file gives no value at
    // all. Callers can tell the two apart.
    EXPECT_TRUE(readLogTail(log, 0)->empty());
    EXPECT_FALSE(readLogTail(fs::path(dir.path()) / "missing.log", 5));
}

TEST(LogTail, ReadsBackFromTheEndWithLinesCut) {
    using Lines = std::vector<std::string>;
    // A newline ends a line and does not open another, so "a\n" is one line and "a\n\n" is two,
    // the second empty. Blank lines count towards the limit.
    const struct {
        std::string text;
        std::int32_t limit;
        Lines expected;
    } cases[] = {
        {"", 3, {}},
        {"\n", 3, {""}},
        {"a", 3, {"a"}},
        {"a\n", 3, {"a"}},
        {"a\n\nb", 3, {"a", "", "b"}},
        {"a\n\n", 3, {"a", ""}},
        {"a\r\nb\r\n", 1, {"b"}},
        {"x\ny\nz", 2, {"y", "z"}},
    };
    test::TempDir dir;
    const fs::path log = fs::path(dir.path()) / "k.log";
    for (const auto& c : cases) {
        writeFile(log, c.text);
        const auto tail = readLogTail(log, c.limit);
        ASSERT_TRUE(tail);
        EXPECT_EQ(*tail, c.expected) << testing::PrintToString(c.text);
    }

    // Lines across several read chunks, and one far longer than a log line may be.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "entry " + std::to_string(i) + "\n";
    // This line is three times the allowed length. It must come back as one entry cut to
    // kLogLineMax, without shifting the count of the lines before it.
    text += std::string(kLogLineMax * 3, 'L') + "\r\n" + "last\n";
    writeFile(log, text);
    const auto tail = readLogTail(log, 3);
    ASSERT_TRUE(tail);
    EXPECT_EQ(*tail, (Lines{"entry 19999", std::string(kLogLineMax, 'L'), "last"}));
    const auto many = readLogTail(log, 2000);
    ASSERT_TRUE(many);
    ASSERT_EQ(many->size(), 2000u);
    // The last two of the 2000 lines are "last" and the long one, leaving 1998 entries: 19999 -
    // 1997 = 18002.
    EXPECT_EQ(many->front(), "entry 18002");
}

}  // namespace
}  // namespace ostrel::admin
