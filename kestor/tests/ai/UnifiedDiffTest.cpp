/*
 * Checks unifiedDiff three ways: against exact expected text for small inputs, by letting git
 * apply a generated diff and comparing the file it leaves, and with a middle part too large for a
 * line-by-line match.
 */
#include <gtest/gtest.h>

#include "ai/UnifiedDiff.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace ostrel::ai {
namespace {

// Both ends are included: lines(1, 3) gives "l1\nl2\nl3\n".
std::string lines(int from, int to, const std::string& prefix = "l") {
    std::string s;
    for (int i = from; i <= to; ++i) s += prefix + std::to_string(i) + "\n";
    return s;
}

TEST(UnifiedDiffTest, HunksAndContext) {
    EXPECT_EQ(unifiedDiff("", "", "f"), "");
    EXPECT_EQ(unifiedDiff("", "a\nb\n", "f"), "--- a/f\n+++ b/f\n@@ -0,0 +1,2 @@\n+a\n+b\n");
    EXPECT_EQ(unifiedDiff("a\nb\nc\n", "a\nX\nc\n", "f"), "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n a\n-b\n+X\n c\n");
    // Texts that differ just in the final newline get the two header lines and no hunk.
    EXPECT_EQ(unifiedDiff("a\nb", "a\nb\n", "f"), "--- a/f\n+++ b/f\n");
    // Changes 6 lines apart share a hunk; 7 apart they do not.
    const std::string base = lines(1, 20);
    auto change = [&](std::string text, int a, int b) {
        // The newline in the search keeps "l1" from matching "l10"; the length adds 2 for the 'l'
        // and the newline.
        for (int n : {a, b}) text.replace(text.find("l" + std::to_string(n) + "\n"), std::to_string(n).size() + 2, "X\n");
        return text;
    };
    auto hunks = [](const std::string& d) {
        int n = 0;
        for (std::size_t p = 0; (p = d.find("\n@@ ", p)) != std::string::npos; ++p) ++n;
        return n;
    };
    // Between 5 and 12 lie six unchanged lines, 6 to 11.
    EXPECT_EQ(hunks(unifiedDiff(base, change(base, 5, 12), "f")), 1);
    EXPECT_EQ(hunks(unifiedDiff(base, change(base, 5, 13), "f")), 2);
}

TEST(UnifiedDiffTest, GitAppliesTheDiff) {
    test::TempDir dir;
    const std::string oldText = lines(1, 60) + "tail\n";
    std::string newText = oldText;
    newText.replace(newText.find("l7\n"), 3, "seven\nextra\n");
    newText.replace(newText.find("l40\n"), 4, "");
    newText += "added at end\n";
    test::spit(dir / "screen.json", oldText);
    test::spit(dir / "change.diff", unifiedDiff(oldText, newText, "screen.json"));
    const auto r = test::runProcess({"/usr/bin/git", "apply", "--unsafe-paths", "change.diff"}, {}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err << test::slurp(dir / "change.diff");
    EXPECT_EQ(test::slurp(dir / "screen.json"), newText);
}

TEST(UnifiedDiffTest, LargeMiddlesFallBackToReplacement) {
    const std::string a = lines(1, 2000, "a"), b = lines(1, 2001, "a");
    // 2000 x 2001 is over the table's limit: every old line removed, every new one added.
    const std::string d = unifiedDiff("head\n" + a, "head\n" + lines(1, 2000, "b") + "a7\n", "f");
    // a7 is in both texts, so a matching diff would keep it as context instead of listing it
    // twice.
    EXPECT_NE(d.find("-a7\n"), std::string::npos);
    EXPECT_NE(d.find("+a7\n"), std::string::npos);
    // The last code point U+10FFFF passes; an overlong '/' and the surrogate U+D800 do not.
    EXPECT_TRUE(isValidUtf8("\xf4\x8f\xbf\xbf"));
    EXPECT_FALSE(isValidUtf8("\xc0\xaf"));
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));
    (void)b;
}

}  // namespace
}  // namespace ostrel::ai
