/*
 * Pins down how names become file paths and back, which paths may share a tree, and which relative
 * paths stay inside their root. Encoding and validating are run as a pair, so that a name has one
 * accepted spelling on disk and decodes to itself. Results are flattened to one string by outcome,
 * which lets a table list values and refusals side by side. The last test works on a real
 * directory, because a link can only be followed on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/PathRules.h"
#include "support/TestFiles.h"

using namespace ostrel::config;
namespace fs = std::filesystem;

namespace {

std::string outcome(const std::expected<std::string, std::string>& r) { return r ? *r : "ERR " + r.error(); }

}  // namespace

TEST(PathRules, EncodesNamesToOneCanonicalPath) {
    // With '.json' added, 251 letters make 256 bytes and break the limit of 255 for a segment. 250
    // letters make 255, which passes there but breaks the limit of 200 for the whole path, as does
    // 100 + 1 + 100 + 5 = 206.
    const std::string s251(251, 's'), s250(250, 's'), f100(100, 'f');
    struct Case {
        std::string name;
        bool folders;
        std::string ext;
        std::string expected;  // "ERR ..." for a refusal
    };
    // An escape is '%' and the byte in two uppercase hex digits, and '%' itself is escaped so that
    // decoding stays unambiguous. For a reserved device name, escaping the first letter is enough
    // to stop the match: 'con' becomes '%63on'. 'CON ' has its trailing space escaped too.
    const Case cases[] = {
        {"Main", false, ".json", "Main.json"},
        {"Tank: A/B?", true, ".json", "Tank%3A A/B%3F.json"},
        {"con", false, ".json", "%63on.json"},
        {"CON.backup", false, ".json", "%43ON.backup.json"},
        {"CON ", false, "", "%43ON%20"},
        {".hidden", false, ".json", "%2Ehidden.json"},
        {"trailing.", false, ".json", "trailing%2E.json"},
        {".", false, "", "%2E"},
        {"..", false, "", "%2E%2E"},
        {"50%", false, ".json", "50%25.json"},
        {"a~b", false, ".py", "a%7Eb.py"},
        {"COM1", false, "", "%43OM1"},
        {"COM10", false, "", "COM10"},
        {"lpt\xC2\xB2", false, "", "%6Cpt\xC2\xB2"},
        {"\xC3\x9C" "berblick", false, ".json", "\xC3\x9C" "berblick.json"},
        {"tab\there", false, "", "tab%09here"},
        {"", false, ".json", "ERR empty name"},
        {"a/b", false, ".json", "ERR name 'a/b' may not contain '/'"},
        {"a//b", true, ".json", "ERR name 'a//b' has an empty folder segment (leading, trailing or doubled '/')"},
        {"/a", true, ".json", "ERR name '/a' has an empty folder segment (leading, trailing or doubled '/')"},
        {"\xFF", false, "", "ERR name '\xFF': name segment is not valid UTF-8"},
        {"\xC0\x80", false, "", "ERR name '\xC0\x80': name segment is not valid UTF-8"},  // overlong
        {"\xED\xA0\x80", false, "", "ERR name '\xED\xA0\x80': name segment is not valid UTF-8"},  // surrogate
        {s251, false, ".json",
         "ERR name '" + s251 + "': name segment '" + s251 + "' is 256 bytes on disk; the limit is 255"},
        {s250, false, ".json", "ERR name '" + s250 + "' is 255 bytes on disk; the limit is 200"},
        {f100 + "/" + f100, true, ".json",
         "ERR name '" + f100 + "/" + f100 + "' is 206 bytes on disk; the limit is 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto encoded = encodeFileName(c.name, c.folders, c.ext);
        EXPECT_EQ(outcome(encoded), c.expected);
        // What was encoded must decode to the very same name; a refused name has no path to try.
        if (encoded) EXPECT_EQ(outcome(validateStoredPath(*encoded, c.folders, c.ext)), c.name);
    }
}

TEST(PathRules, StoredPathsMustBeCanonical) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    // Decoding is strict so that two paths cannot mean one name: lowercase hex is refused, and so
    // is '%69', since 'i' needs no escape. 'Main%2.json' counts as truncated because nothing
    // follows the 2 once the extension is off.
    const Case cases[] = {
        {"Main.json", "Main"},
        {"Main%2e.json", "ERR path 'Main%2e.json' has a malformed escape"},
        {"Ma%69n.json", "ERR path 'Ma%69n.json' is not in canonical form (expected 'Main.json')"},
        {"a%2Fb.json", "ERR path 'a%2Fb.json' escapes a '/'"},
        {"Main%2.json", "ERR path 'Main%2.json' has a truncated escape"},
        {"Main.txt", "ERR path 'Main.txt' does not end in '.json'"},
        {"a\\b.json", "ERR path 'a\\b.json' uses '\\' separators"},
        {"con.json", "ERR path 'con.json' is not in canonical form (expected '%63on.json')"},
        {"a/b.json", "ERR name 'a/b' may not contain '/'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(outcome(validateStoredPath(c.stored, false, ".json")), c.expected);
    }
}

TEST(PathRules, CaseCollisionsAndFolding) {
    struct Case {
        std::vector<std::string> paths;
        std::string message;  // empty: no collision
    };
    // The second pair collides through its folders although the file names differ. The last pair
    // shows that folding reaches letters outside ASCII.
    const Case cases[] = {
        {{"screens/Main.json", "screens/main.json"},
         "files 'screens/Main.json' and 'screens/main.json' are one file on a case-insensitive filesystem"},
        {{"Screens/a.json", "screens/b.json"},
         "folder 'screens' and folder 'Screens' are one folder on a case-insensitive filesystem"},
        {{"a", "a/b.json"}, "'a' would be both a file and a folder"},
        {{"x.json", "x.json"}, "the same file is listed twice"},
        {{"s/a.json", "s/b.json"}, ""},
        {{"\xC3\x84RGER.json", "\xC3\xA4rger.json"},
         "files '\xC3\x84RGER.json' and '\xC3\xA4rger.json' are one file on a case-insensitive filesystem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paths[0]);
        const auto found = checkCaseCollisions(c.paths);
        if (c.message.empty()) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].message, c.message);
        // The path listed first is reported as the existing one, so the order of the input decides
        // the roles.
        EXPECT_EQ(found[0].existingPath, c.paths[0]);
        EXPECT_EQ(found[0].path, c.paths[1]);
    }
    EXPECT_EQ(foldNameCase("\xCE\xA3\xCE\x99\xCE\x93\xCE\x9C\xCE\x91"), "\xCF\x83\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1");
    EXPECT_EQ(foldNameCase("\xC7\x85"), "\xC7\x85");         // U+01C5 is outside the table
    EXPECT_EQ(foldNameCase("\xC4\xB0x\xFF"), "ix\xFF");      // U+0130, a stray byte copied alone
    EXPECT_EQ(foldNameCase("\xD0\x81\xD0\xAF"), "\xD1\x91\xD1\x8F");  // Cyrillic Ё Я
    // The part before the dot decides, and a trailing space is ignored, but that part must match
    // in full, so 'CONSOLE' is an ordinary name.
    EXPECT_TRUE(isReservedDeviceName("con.backup"));
    EXPECT_TRUE(isReservedDeviceName("NUL "));
    EXPECT_FALSE(isReservedDeviceName("CONSOLE"));
    EXPECT_FALSE(isReservedDeviceName("COM10"));
}

TEST(PathRules, ResolveInsideRootRefusesEveryWayOut) {
    ostrel::test::TempDir tmp;
    const fs::path root = fs::path(tmp.path()) / "root";
    fs::create_directories(root / "in");
    fs::create_directories(fs::path(tmp.path()) / "outside");
    // The link sits inside the root and leads out of it, so a check of the text alone would accept
    // 'link/x.json'.
    fs::create_directory_symlink(fs::path(tmp.path()) / "outside", root / "link");
    struct Case {
        std::string rel;
        std::string error;  // empty: accepted
    };
    // Targets need not exist: 'a/b' is accepted though nothing created it. '.' is refused because
    // the root does not count as a path inside itself.
    const Case cases[] = {
        {"a/b", ""},
        {"in/./x.json", ""},
        {"", "empty relative path"},
        {"../x", "path '../x' climbs out with '..'"},
        {"a/../../x", "path 'a/../../x' climbs out with '..'"},
        {"/x", "path '/x' is not relative"},
        {"C:x", "path 'C:x' is not relative"},
        {".", "path '.' escapes its root"},
        {"link/x.json", "path 'link/x.json' resolves outside its root through a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        const auto r = resolveInsideRoot(root, c.rel);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, (root / c.rel).lexically_normal());
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    EXPECT_EQ(resolveInsideRoot("", "x").error(), "empty root");
    // The result is normalised, so a root of '.' leaves no './' in front.
    EXPECT_EQ(resolveInsideRoot(".", "projects").value(), fs::path("projects"));

    EXPECT_FALSE(isSafeRelativePath(root, root));
    EXPECT_TRUE(isSafeRelativePath(root, root / "file.json"));
    EXPECT_FALSE(isSafeRelativePath(root, fs::path(tmp.path()) / "outside"));
    EXPECT_FALSE(isSafeRelativePath(root, root / "link" / "x"));
    // A trailing separator on the path does not spoil the match.
    EXPECT_TRUE(pathStartsWith("a/b/", "a/b"));
    EXPECT_FALSE(pathStartsWith("a/B", "a/b/c"));
}
