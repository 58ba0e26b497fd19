/*
 * Exercises ProjectRepository against real folders and the real git binary. The usual test writes
 * files into a fresh TempDir, opens a repository there, changes files behind its back, then stages
 * or commits and compares the outcome. Results are read two ways: through status(), which
 * separates staged changes (uncommitted) from unstaged ones (outOfBand), and through git commands
 * that look at the index and history independently. State lives in the folder alone, so closing
 * and reopening a repository on the same TempDir is how a restart is played out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/BoundedFileRead.h"
#include "platform/LogText.h"
#include "source_control/ProjectRepository.h"
#include "support/AnswerInChild.h"
#include "support/Process.h"

using namespace ostrel::source_control;
using ostrel::test::runProcess;
using ostrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kConfig = "ostrel_project.json";
// The second field is left empty on purpose: the commit log then shows the name in place of the
// address, which the first-import test checks.
const CommitAuthor kAuthor{"Ostrel Kestor", ""};

void write(const std::string& path, const std::string& text) {
    // Makes missing parent folders first, because ofstream does not create them; for a file
    // directly in the root this does nothing.
    fs::create_directories(fs::path(path).parent_path());
    // Binary mode keeps the bytes exact, and an existing file is truncated. The stream is a
    // temporary, so it is flushed and closed before write returns and the next git or repository
    // call sees the whole text.
    std::ofstream(path, std::ios::binary) << text;
}

std::string git(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/git", "-C", dir.path()});
    // Skipping the system configuration and pointing HOME at the test folder keeps the settings of
    // the machine's user from changing what git prints. Only the output is returned, so a git
    // command that fails shows up as a text mismatch in the caller.
    auto r = runProcess(args, {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", dir.path()}});
    return r.out;
}

std::unique_ptr<ProjectRepository> openOk(const TempDir& dir) {
    auto r = ProjectRepository::open(dir.path(), kConfig, kAuthor);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. A failed open therefore yields null, and a caller that goes on to use the
    // repository should check for it.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? std::move(*r) : nullptr;
}

// Flattens changes to "path:kind" strings, for example "projects/a/new.json:added". Their order is
// kept, so comparing whole vectors also pins the order in which status() lists paths.
std::vector<std::string> paths(const std::vector<FileChange>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes) out.push_back(c.path + ":" + changeKindName(c.change));
    return out;
}

}  // namespace

TEST(ProjectRepository, ManagedPathRule) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {".gitignore", true},
        {"ostrel_project.json", true},
        {"projects/plant/project.json", true},
        {"projects/plant/screens/main.json.tmp", false},
        {"projects/plant/screens/main.json.tmp-0123456789abcdef", false},
        {"projects/", false},
        {"projects", false},
        {"projects//a.json", false},
        {"projects/./a.json", false},
        {"projects/../secrets.json", false},
        {"projects/a/", false},
        {"/ostrel_project.json", false},
        {"projects\\a.json", false},
        {"Projects/a.json", false},
        {"users.json", false},
        {"", false},
    };
    // Between them the refused rows cover temporary names, empty, "." and ".." segments, a
    // trailing or leading slash, a backslash and a difference in case only. The path is printed
    // because a failure inside the loop would not otherwise tell which row broke.
    for (const auto& [path, managed] : cases) EXPECT_EQ(ProjectRepository::isManagedPath(path, kConfig), managed) << path;
    // With an empty config name, a plain comparison of path and name would match "" to "", so the
    // empty path needs refusing on its own.
    EXPECT_FALSE(ProjectRepository::isManagedPath("", ""));
}

TEST(ProjectRepository, IgnoreFileTextAndEscaping) {
    const std::string text = ignoreFileContent(kConfig);
    // The order of these lines matters, because in an ignore file the last matching pattern wins:
    // everything in the root is ignored, three entries are let back in, and *.tmp comes last so
    // that temporary files under projects stay out too.
    EXPECT_NE(text.find("/*\n!/.gitignore\n!/ostrel_project.json\n!/projects/\n*.tmp\n"), std::string::npos);
    EXPECT_TRUE(text.starts_with("# Managed by Ostrel Kestor (ADR-156)."));
    EXPECT_EQ(escapeIgnorePattern("my #1 project.json"), "my\\ \\#1\\ project.json");
    EXPECT_EQ(escapeIgnorePattern("a*b?[c]!\\"), "a\\*b\\?\\[c\\]\\!\\\\");
    EXPECT_EQ(cleanSignatureText("  <Alice>  "), "Alice");
    EXPECT_EQ(cleanSignatureText("<<>>"), "");
    // The trailing line end goes but the leading tab stays, unlike the leading spaces in the Alice
    // case.
    EXPECT_EQ(cleanSignatureText("\tBob\r\n"), "\tBob");
}

TEST(ProjectRepository, OpenRefusesBadInput) {
    TempDir dir;
    // The names are the operator's: shown escaped.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"", ""}, {"a/b.json", "a/b.json"}, {"a\\b.json", "a\\\\b.json"}, {"a\n/b.json", "a\\n/b.json"}};
    for (const auto& [name, shown] : names) {
        auto r = ProjectRepository::open(dir.path(), name, kAuthor);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "The config file name must be a plain file name: '" + shown + "'");
    }
    // Refusing the name has to come before any repository is created, so four failed opens leave
    // no trace in the folder.
    EXPECT_FALSE(fs::exists(dir / ".git"));
    write(dir / "file", "x");
    // A regular file, a missing path, and a missing path whose name holds a line break; the last
    // one shows that the message stays on one line.
    for (const std::string leaf : {"file", "missing", "line\nbreak"}) {
        const std::string root = dir / leaf;
        auto r = ProjectRepository::open(root, kConfig, kAuthor);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "The gateway root '" + ostrel::platform::sanitizedForLog(root) + "' is not a directory");
        EXPECT_EQ(r.error().find('\n'), std::string::npos);
    }
    TempDir bare;
    runProcess({"/usr/bin/git", "init", "--bare", "-q", bare.path()});
    auto r = ProjectRepository::open(bare.path(), kConfig, kAuthor);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("is bare; Kestor needs a working tree"), std::string::npos) << r.error();
}

TEST(ProjectRepository, FirstOpenImportsOnlyTheVersionedSet) {
    TempDir dir;
    write(dir / kConfig, "{}\n");
    write(dir / "ostrel_secrets.json", "secret");
    write(dir / "projects/plant/project.json", "{\"a\":1}\n");
    write(dir / "projects/plant/screens/main.json.tmp", "partial");
    auto repo = openOk(dir);
    ASSERT_TRUE(repo);
    EXPECT_TRUE(repo->created());
    // HEAD's tree is read instead of the folder: the secrets file and the .tmp file are still on
    // disk but must not be in the commit.
    EXPECT_EQ(git(dir, {"ls-tree", "-r", "--name-only", "HEAD"}),
              ".gitignore\nostrel_project.json\nprojects/plant/project.json\n");
    EXPECT_EQ(git(dir, {"log", "--format=%s|%an|%ae"}),
              "Initial import of the gateway configuration|Ostrel Kestor|Ostrel Kestor\n");
    // This attribute turns off line-end conversion, so files are stored byte for byte. Being under
    // .git/info, it applies to this repository without being versioned.
    EXPECT_EQ(ostrel::test::readWholeFile(dir / ".git/info/attributes"), "* -text\n");

    auto st = repo->status();
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->branch, "main");
    EXPECT_EQ(st->head.size(), 40u);
    EXPECT_TRUE(st->uncommitted.empty());
    EXPECT_TRUE(st->outOfBand.empty());

    // A second open records nothing new.
    repo.reset();
    auto again = openOk(dir);
    EXPECT_FALSE(again->created());
    // Still one commit: reopening an unchanged folder must not add another import.
    EXPECT_EQ(git(dir, {"rev-list", "--count", "HEAD"}), "1\n");
}

TEST(ProjectRepository, HandEditedIgnoreFileIsRestoredAndStaged) {
    TempDir dir;
    write(dir / kConfig, "{}\n");
    // Opening and closing at once leaves a folder with a finished first import, so the next open
    // takes the path of an existing repository.
    openOk(dir).reset();
    write(dir / ".gitignore", "*\n");
    auto repo = openOk(dir);
    EXPECT_EQ(ostrel::test::readWholeFile(dir / ".gitignore"), ignoreFileContent(kConfig));
    auto st = repo->status();
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->uncommitted.empty());  // restored to the committed text
    EXPECT_TRUE(st->outOfBand.empty());
}

// Anyone who can write in the gateway's folder may put a pipe or a device link where the
// repository keeps a file of its own: the next open neither waits on it nor writes into it,
// but puts the whole file back in its place.
TEST(ProjectRepository, OwnFilesAreRestoredWhateverStandsInTheirPlace) {
    using ostrel::test::InPlaceOfAFile;
    const std::string attributes = "* -text\n";
    const std::string ignore = ignoreFileContent(kConfig);
    const struct {
        const char* file;
        InPlaceOfAFile what;
        // A reference to one of the two strings above, which must therefore outlive the rows.
        const std::string& text;
    } rows[] = {
        {".gitignore", InPlaceOfAFile::Pipe, ignore},
        {".gitignore", InPlaceOfAFile::LinkToADevice, ignore},
        {".git/info/attributes", InPlaceOfAFile::Pipe, attributes},
        {".git/info/attributes", InPlaceOfAFile::LinkToADevice, attributes},
    };
    for (const auto& row : rows) {
        TempDir dir;
        write(dir / kConfig, "{}\n");
        openOk(dir).reset();
        fs::remove(dir / row.file);
        ostrel::test::putInPlaceOfAFile(row.what, dir / row.file);
        // The lambda reports through one string instead of asserting. Exactly "restored" means
        // that the open succeeded, the text matches and nothing is uncommitted; a leftover change
        // would be appended, as in "restored, .gitignore:modified".
        const std::string answer = ostrel::test::answerInChild([&] {
            auto repo = ProjectRepository::open(dir.path(), kConfig, kAuthor);
            if (!repo) return "refused: " + repo.error();
            const auto text = ostrel::platform::readBoundedRegularFile(dir / row.file);
            auto st = (*repo)->status();
            std::string answer = text && *text == row.text ? "restored" : "not restored";
            if (!st) return answer + ", no status: " + st.error().message;
            for (const auto& change : paths(st->uncommitted)) answer += ", " + change;
            return answer;
        });
        EXPECT_EQ(answer, "restored") << row.file << " " << static_cast<int>(row.what);
    }
}

// A file of the repository's own that cannot be put back is named in the refusal escaped and cut
// short, as the folder's name is anyone's.
TEST(ProjectRepository, AFileItCannotWriteIsNamedEscapedAndCut) {
    // One name of 150 characters fits the usual 255-byte limit for a path component, while two of
    // them push the whole path past the length at which the message cuts it.
    const std::string longName(150, 'f');
    struct Case {
        const char* file;
        std::string folder;  // under the test's folder
        std::string shown;   // the file's name in the refusal past the test's folder; empty: cut
    };
    const Case cases[] = {
        {".gitignore", "plant\nsite\r", "/plant\\nsite\\r/.gitignore"},
        {".git/info/attributes", "plant\nsite\r", "/plant\\nsite\\r/.git/info/attributes"},
        {".gitignore", "plant\nsite/" + longName + "/" + longName, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " in " + c.folder);
        TempDir dir;
        const fs::path root = fs::path(dir.path()) / c.folder;
        write(root / kConfig, "{}\n");
        {
            // The first open must succeed, since it creates the .git folder in which the second
            // file is then blocked. The enclosing block closes this repository before its files
            // are tampered with.
            auto first = ProjectRepository::open(root, kConfig, kAuthor);
            ASSERT_TRUE(first.has_value()) << first.error();
        }
        // A folder with a file in it where the file goes: no rename replaces it.
        fs::remove(root / c.file);
        // Creates c.file as a folder, which works only because the regular file of that name was
        // removed just before.
        write(root / c.file / "x", "x");
        auto r = ProjectRepository::open(root, kConfig, kAuthor);
        ASSERT_FALSE(r.has_value());
        const std::string& error = r.error();
        ASSERT_TRUE(error.starts_with("Could not write '") && error.ends_with("'")) << error;
        // The opening text up to and including the quote is 17 characters; taking 18 off the
        // length also drops the closing quote, leaving the bare name.
        const std::string shown = error.substr(17, error.size() - 18);
        EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\r'), std::string::npos) << shown;
        if (!c.shown.empty()) {
            EXPECT_EQ(shown, dir.path() + c.shown);
        } else {
            // 200 characters of the name at most, plus the three dots.
            EXPECT_LE(shown.size(), 203u);
            EXPECT_TRUE(shown.ends_with("...")) << shown;
        }
    }
}

TEST(ProjectRepository, StagingStatusAndCommits) {
    TempDir dir;
    write(dir / kConfig, "{}\n");
    write(dir / "projects/a/screen.json", "1\n");
    auto repo = openOk(dir);
    ASSERT_TRUE(repo);

    write(dir / kConfig, "{\"x\":1}\n");
    write(dir / "projects/a/screen.json", "2\n");
    write(dir / "projects/a/new.json", "n\n");
    write(dir / "projects/a/new.json.tmp", "t\n");
    write(dir / "users.json", "u\n");
    ASSERT_TRUE(repo->stageAll(false));
    auto st = repo->status();
    ASSERT_TRUE(st);
    // With false, only the project file in the root is staged. Changes under projects are still
    // reported, but as out of band, while new.json.tmp and users.json appear in neither list.
    EXPECT_EQ(paths(st->uncommitted), std::vector<std::string>{"ostrel_project.json:modified"});
    EXPECT_EQ(paths(st->outOfBand), (std::vector<std::string>{"projects/a/new.json:added", "projects/a/screen.json:modified"}));

    ASSERT_TRUE(repo->stageAll(true));
    st = repo->status();
    EXPECT_EQ(paths(st->uncommitted), (std::vector<std::string>{"ostrel_project.json:modified", "projects/a/new.json:added",
                                                                "projects/a/screen.json:modified"}));
    EXPECT_TRUE(st->outOfBand.empty());
    auto diff = repo->diffUncommitted();
    ASSERT_TRUE(diff);
    ASSERT_EQ(diff->size(), 3u);
    // The diff follows the same path order as the status, so entry 0 is the project file.
    EXPECT_NE((*diff)[0].patch.find("+{\"x\":1}"), std::string::npos);

    // Only the chosen path is committed; the others stay staged.
    auto one = repo->commitPaths({"projects/a/new.json"}, "add new", {"  <Alice>  ", ""});
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(one->size(), 40u);
    // The author went in as "  <Alice>  " with no address: the name is cleaned first and the
    // cleaned form then fills the address.
    EXPECT_EQ(git(dir, {"log", "-1", "--format=%an|%ae|%B"}), "Alice|Alice|add new\n\n");
    EXPECT_EQ(repo->status()->uncommitted.size(), 2u);

    // One path outside the managed set refuses the whole call, even with a staged path beside it.
    auto refused = repo->commitPaths({kConfig, "users.json"}, "m", kAuthor);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RepositoryErrorKind::InvalidArgument);
    EXPECT_EQ(refused.error().message, "'users.json' is not a tracked path");
    // .gitignore counts as managed in isManagedPath, yet callers may not commit it by name.
    EXPECT_EQ(repo->commitPaths({".gitignore"}, "m", kAuthor).error().message, "'.gitignore' is not a tracked path");
    EXPECT_EQ(repo->commitPaths({}, "m", kAuthor).error().message, "No path to commit");
    // This path satisfies the naming rule but has no change behind it, so the error kind differs
    // from that of a forbidden path.
    EXPECT_EQ(repo->commitPaths({"projects/none.json"}, "m", kAuthor).error().kind, RepositoryErrorKind::NothingToCommit);
    // "<>" is not empty as given; it becomes empty once the brackets are stripped.
    EXPECT_EQ(repo->commit("m", {"<>", ""}).error().message, "A commit needs an author name");

    ASSERT_TRUE(repo->commit("rest\n", kAuthor));
    // The message was passed with a line end here and without one for "add new", and both print
    // with the same ending.
    EXPECT_EQ(git(dir, {"log", "-1", "--format=%B"}), "rest\n\n");
    auto nothing = repo->commit("again", kAuthor);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind, RepositoryErrorKind::NothingToCommit);
    EXPECT_EQ(nothing.error().message, "Nothing to commit");

    // A deletion on disk is outOfBand, then staged and committed.
    fs::remove(dir / "projects/a/screen.json");
    EXPECT_EQ(paths(repo->status()->outOfBand), std::vector<std::string>{"projects/a/screen.json:deleted"});
    ASSERT_TRUE(repo->stageAll(true));
    EXPECT_EQ(paths(repo->status()->uncommitted), std::vector<std::string>{"projects/a/screen.json:deleted"});
    // An empty message is accepted, unlike an empty author name.
    ASSERT_TRUE(repo->commit("", kAuthor));
    EXPECT_EQ(git(dir, {"ls-tree", "-r", "--name-only", "HEAD"}),
              ".gitignore\nostrel_project.json\nprojects/a/new.json\n");
}

// The root's two files are staged by name and the tree by its folder: whatever else the data
// folder holds stays out, and a removed project file is staged as removed.
TEST(ProjectRepository, StagingTakesOnlyTheManagedFilesOfABusyDataFolder) {
    TempDir dir;
    write(dir / kConfig, "{}\n");
    write(dir / "projects/a/screen.json", "1\n");
    auto repo = openOk(dir);
    ASSERT_TRUE(repo);
    // Several of these are near misses: projects.json and projectsX share the start of the
    // folder's name, and the .bak file extends the project file's, so matching by prefix alone
    // would let them in.
    for (const char* other : {"logs/kestor.json", "uploads/tmp/00/part", "projects.json", "projectsX/a.json",
                              "historian.db", "ostrel_project.json.bak"})
        write(dir / other, "x\n");

    fs::remove(dir / kConfig);
    write(dir / "projects/a/screen.json", "2\n");
    ASSERT_TRUE(repo->stageAll(false));
    EXPECT_EQ(paths(repo->status()->uncommitted), std::vector<std::string>{"ostrel_project.json:deleted"});
    // ls-files lists the index, which shows that the removed project file really left it while the
    // edited screen kept its entry.
    EXPECT_EQ(git(dir, {"ls-files"}), ".gitignore\nprojects/a/screen.json\n");

    write(dir / kConfig, "{\"y\":2}\n");
    ASSERT_TRUE(repo->stageAll(true));
    // Modified and not added, because nothing was committed in between and HEAD still holds the
    // first version.
    EXPECT_EQ(paths(repo->status()->uncommitted),
              (std::vector<std::string>{"ostrel_project.json:modified", "projects/a/screen.json:modified"}));
    EXPECT_EQ(git(dir, {"ls-files"}), ".gitignore\nostrel_project.json\nprojects/a/screen.json\n");
    EXPECT_TRUE(repo->status()->outOfBand.empty());
}

TEST(ProjectRepository, StrayIndexEntriesArePruned) {
    TempDir dir;
    write(dir / kConfig, "{}\n");
    auto repo = openOk(dir);
    write(dir / "users.json", "u\n");
    // The -f is needed because the managed ignore file excludes users.json, and a plain add would
    // refuse it.
    runProcess({"/usr/bin/git", "-C", dir.path(), "add", "-f", "users.json"});
    ASSERT_TRUE(repo->stageAll(false));
    // The pruned entry was never committed, so dropping it from the index leaves no difference
    // from HEAD, not even a deletion.
    EXPECT_TRUE(repo->status()->uncommitted.empty());
    EXPECT_EQ(git(dir, {"ls-files"}), ".gitignore\nostrel_project.json\n");
}
