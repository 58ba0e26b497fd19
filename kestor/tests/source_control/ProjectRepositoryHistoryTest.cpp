/*
 * Tests the history side of the project repository on throwaway directories: the log, diffs, reads
 * at a commit, branches and reverts. Each test writes files, commits them through the repository
 * and compares the answers with fixed values or with what the git command line says about the same
 * directory. Opening the repository already makes a first commit, so each history is one longer
 * than the commits a test makes. Changes to a branch and reverts come back as lists of file
 * writes, which the tests inspect without applying them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "source_control/ProjectRepository.h"
#include "support/Process.h"

using namespace ostrel::source_control;
using ostrel::test::runProcess;
using ostrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kProjectFile = "ostrel_project.json";
// The address is left empty on purpose of the log test, which expects the name to stand in for it.
const CommitAuthor kTester{"Tester", ""};

// Members are destroyed in reverse order, so the repository is closed before its directory is
// removed.
struct HistoryRepo {
    TempDir dir;
    std::unique_ptr<ProjectRepository> repo;

    HistoryRepo() {
        // Both files exist before the repository is opened. The project file is managed and lands
        // in the first commit; users.json is not, and later tests check that it cannot be read
        // through the history.
        put(kProjectFile, "{}\n");
        put("users.json", "secret");
        auto opened = ProjectRepository::open(dir.path(), kProjectFile, {"Ostrel Kestor", ""});
        EXPECT_TRUE(opened.has_value());
        repo = std::move(*opened);
    }
    void put(const std::string& path, const std::string& text) {
        const fs::path p = fs::path(dir.path()) / path;
        fs::create_directories(p.parent_path());
        // Bytes are written as given, so line endings and zero bytes reach the repository
        // unchanged.
        std::ofstream(p, std::ios::binary) << text;
    }
    void drop(const std::string& path) { fs::remove(fs::path(dir.path()) / path); }
    // Stages everything and commits as the tester. A failure is recorded and gives an empty id, so
    // the test goes on and later comparisons fail too.
    std::string commit(const std::string& message) {
        EXPECT_TRUE(repo->stageAll(true));
        auto id = repo->commit(message, kTester);
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message);
        return id ? *id : "";
    }
    std::string git(std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/git", "-C", dir.path()});
        // System settings are switched off and the home directory points into the temporary one,
        // so the machine's own git configuration cannot alter the output being compared.
        return runProcess(args, {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", dir.path()}}).out;
    }
};

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

TEST(ProjectRepositoryHistory, LogFilterSkipAndAgreementWithGit) {
    HistoryRepo r;
    struct stat st {};
    ASSERT_EQ(::stat((fs::path(r.dir.path()) / ".git").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the directory is open to its
    // owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    r.put("projects/a.json", "1");
    const std::string a = r.commit("add a\n\nbody");
    r.put("projects/sub/b.json", "2");
    const std::string b = r.commit("add b");
    r.put("projects2/c.json", "3");  // not managed: nothing to commit
    // This change is what gives the commit below something to hold, since the file above is
    // ignored.
    r.put(kProjectFile, "{\"x\":1}\n");
    const std::string c = r.commit("config");

    auto all = r.repo->log(50, 0, "");
    ASSERT_TRUE(all);
    ASSERT_TRUE(all);
    // Three commits from the test and the one made on opening, newest first.
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ((*all)[0].id, c);
    EXPECT_EQ(trimmed(r.git({"log", "--format=%H"})), c + "\n" + b + "\n" + a + "\n" + (*all)[3].id);
    EXPECT_EQ((*all)[2].summary, "add a");
    // The message ends in a newline that was not passed in, while the summary is the first line
    // alone.
    EXPECT_EQ((*all)[2].message, "add a\n\nbody\n");
    EXPECT_EQ((*all)[2].parents, std::vector<std::string>{(*all)[3].id});
    EXPECT_EQ((*all)[2].authorName, "Tester");
    EXPECT_EQ((*all)[2].authorEmail, "Tester");
    // The log keeps milliseconds and git prints seconds, hence the division.
    EXPECT_EQ((*all)[2].time / 1000, std::stoll(trimmed(r.git({"log", "-1", "--format=%at", a}))));
    EXPECT_TRUE((*all)[3].parents.empty());
    ASSERT_FALSE((*all)[3].files.empty());  // root commit: every managed file as added
    for (const auto& f : (*all)[3].files) EXPECT_EQ(f.change, ChangeKind::Added) << f.path;

    // Returns the ids of the commits that touch a path, in log order.
    const auto filtered = [&](const std::string& path, std::uint64_t skip = 0) {
        std::vector<std::string> ids;
        const auto entries = r.repo->log(50, skip, path);
        for (const auto& info : *entries) ids.push_back(info.id);
        return ids;
    };
    // With and without the trailing slash the filter means the same directory. The newest commit
    // changed only the project file and is left out.
    EXPECT_EQ(filtered("projects/"), (std::vector<std::string>{b, a}));
    EXPECT_EQ(filtered("projects"), (std::vector<std::string>{b, a}));
    EXPECT_EQ(filtered("projects/a.json"), std::vector<std::string>{a});
    // The skip counts commits that match the filter. Skipping one of b and a leaves a; counted
    // over the whole log it would have dropped the newest commit and returned both.
    EXPECT_EQ(filtered("projects/", 1), std::vector<std::string>{a});
    EXPECT_TRUE(filtered("projects/", 2).empty());
    // A lone slash filters nothing.
    EXPECT_EQ(filtered("/").size(), 4u);
    EXPECT_TRUE(r.repo->log(0, 0, "")->empty());
    EXPECT_EQ(r.repo->log(1, 0, "")->size(), 1u);

    // Each commit's files as git lists them against the first parent.
    r.put("projects/sub/b.json", "2b");
    r.drop("projects/a.json");
    r.put("projects/z/deep/y.json", "y");
    // One commit with a modified, a deleted and an added file, so the loop below meets every
    // letter it builds.
    r.commit("mixed");
    const auto withMixed = r.repo->log(50, 0, "");
    for (const auto& info : *withMixed) {
        std::string listed;
        // Builds the lines git prints for name and status: the kind's first letter in upper case,
        // a tab and the path, such as D, tab, projects/a.json. Comparing the whole text also
        // checks the order of the files.
        for (const auto& f : info.files)
            listed += std::string(1, static_cast<char>(std::toupper(changeKindName(f.change)[0]))) + "\t" + f.path + "\n";
        const std::string args = info.parents.empty() ? "--root" : "--first-parent";
        // Rename detection is off because the log reports a move as a deletion and an addition.
        EXPECT_EQ(listed, r.git({"show", "--no-renames", "--name-status", "--format=", args, info.id})) << info.summary;
    }

}

TEST(ProjectRepositoryHistory, DiffsFilesAndRefsAgreeWithGit) {
    HistoryRepo r;
    r.put("projects/a.json", "one\r\ntwo\n");
    // The length is given because the data starts with a zero byte; without it the string would be
    // empty.
    r.put("projects/img.bin", std::string("\x00\x01\x02", 3));
    const std::string first = r.commit("first");
    r.put("projects/a.json", "one\r\nTWO\n");
    r.drop("projects/img.bin");
    // The same bytes under a new path: the diff must show one file deleted and one added, not a
    // rename.
    r.put("projects/moved.bin", std::string("\x00\x01\x02", 3));
    const std::string second = r.commit("second");

    auto patches = r.repo->diffCommit(second);
    ASSERT_TRUE(patches);
    std::map<std::string, FilePatch> byPath;
    for (const auto& p : *patches) byPath[p.path] = p;
    EXPECT_EQ(byPath["projects/img.bin"].change, ChangeKind::Deleted);
    EXPECT_EQ(byPath["projects/moved.bin"].change, ChangeKind::Added);
    EXPECT_TRUE(byPath["projects/moved.bin"].binary);
    // Binary files are flagged and carry no patch text.
    EXPECT_TRUE(byPath["projects/moved.bin"].patch.empty());
    // The patch must equal git's own byte for byte, including the carriage return in the unchanged
    // line.
    EXPECT_EQ(byPath["projects/a.json"].patch, r.git({"show", "--format=", "--no-color", second, "--", "projects/a.json"}));

    EXPECT_EQ(*r.repo->readFileAt(first, "projects/a.json"), "one\r\ntwo\n");
    EXPECT_EQ(*r.repo->readFileAt(first, "projects/img.bin"), std::string("\x00\x01\x02", 3));
    // A shortened id of ten characters is enough to find the commit.
    EXPECT_EQ(*r.repo->readFileAt(second.substr(0, 10), ".gitignore"), r.git({"show", second + ":.gitignore"}));
    EXPECT_EQ(*r.repo->readFileAt("HEAD~1", "projects/a.json"), "one\r\ntwo\n");

    // Returns the error message of a read, or "(ok)" if it unexpectedly succeeds, so each case
    // below is a single comparison.
    const auto failure = [&](const std::string& ref, const std::string& path) {
        auto bytes = r.repo->readFileAt(ref, path);
        return bytes ? std::string("(ok)") : bytes.error().message;
    };
    // The managed root itself is refused as a path, whereas a directory below it gets its own
    // message further down.
    EXPECT_EQ(failure("HEAD", "projects"), "Not a version-controlled path");
    r.put("projects/dir/x.json", "x");
    r.commit("dir");
    EXPECT_EQ(failure("HEAD", "projects/dir"), "'projects/dir' is a directory");
    // The file was added by the second commit, so it is absent at the first.
    EXPECT_EQ(failure(first, "projects/moved.bin"), "'projects/moved.bin' does not exist at that commit");
    // The file is present on disk, but a path outside the managed set is refused before any
    // question of whether it exists.
    EXPECT_EQ(failure("HEAD", "users.json"), "Not a version-controlled path");
    EXPECT_EQ(failure("", "projects/a.json"), "Malformed ref");
    EXPECT_EQ(failure(std::string(201, 'a'), "projects/a.json"), "Malformed ref");
    EXPECT_EQ(failure("-x", "projects/a.json"), "Malformed ref");
    EXPECT_EQ(failure("nothing-here", "projects/a.json"), "Unknown ref 'nothing-here'");
    // A tree id is a valid object name that resolves, which tells this case apart from an unknown
    // ref.
    const std::string tree = trimmed(r.git({"rev-parse", "HEAD^{tree}"}));
    EXPECT_EQ(failure(tree, "projects/a.json"), "'" + tree + "' is not a commit");
}

TEST(ProjectRepositoryHistory, MaskedDiffOfTheProjectFile) {
    HistoryRepo r;
    r.put(kProjectFile, "{\n  \"smtp\": {\n    \"password\": \"hunter2\"\n  }\n}");
    const std::string id = r.commit("clear credential");
    // Stands in for the real credential mask: it replaces the seven characters of the password and
    // leaves other text as it is.
    const ContentMask mask = [](std::string text) {
        const auto at = text.find("hunter2");
        if (at != std::string::npos) text.replace(at, 7, "***");
        return text;
    };
    auto patches = r.repo->diffCommit(id, mask);
    ASSERT_TRUE(patches);
    ASSERT_EQ(patches->size(), 1u);
    EXPECT_EQ((*patches)[0].patch.find("hunter2"), std::string::npos);
    EXPECT_NE((*patches)[0].patch.find("***"), std::string::npos);
    // The mask affects only the patch handed out; the commit itself still holds the original text.
    EXPECT_NE(r.git({"show", id}).find("hunter2"), std::string::npos);
}

// The JSON documents of projects/ go through the mask as the project file does; a side the
// mask cannot read withholds the patch, and a document the mask leaves alone keeps git's own.
TEST(ProjectRepositoryHistory, EveryMaskedPathIsShownMaskedOrNotAtAll) {
    HistoryRepo r;
    r.put("projects/Plant/project.json", "{\"smtp\": {\"password\": \"hunter2\"}}\n");
    r.put("projects/Plant/plain.json", "{\"title\": \"one\"}\n");
    // The closing brace is missing, so the mask below cannot read this file.
    r.put("projects/Plant/broken.json", "{\"password\": \"hunter2\"\n");
    r.put("projects/Plant/style.css", "a { color: red }\n");
    r.put(kProjectFile, "not json: hunter2\n");
    const std::string id = r.commit("mixed");
    // Accepts only text that starts with a brace and ends with a closing brace and newline, and
    // returns nothing otherwise. The project file fails at its start and broken.json at its end.
    const ContentMask mask = [](std::string text) -> std::optional<std::string> {
        if (!text.starts_with("{") || !text.ends_with("}\n")) return std::nullopt;
        if (const auto at = text.find("hunter2"); at != std::string::npos) text.replace(at, 7, "***");
        return text;
    };
    // Masking applies to the project file and to JSON under projects/. The stylesheet and the
    // ignore file are outside it, and so is users.json, which is not managed.
    for (const auto& [path, masked] : std::vector<std::pair<std::string, bool>>{
             {kProjectFile, true}, {"projects/Plant/project.json", true}, {"projects/Plant/style.css", false},
             {".gitignore", false}, {"users.json", false}})
        EXPECT_EQ(ProjectRepository::isMaskedPath(path, kProjectFile), masked) << path;
    auto patches = r.repo->diffCommit(id, mask);
    ASSERT_TRUE(patches);
    std::map<std::string, FilePatch> byPath;
    for (const auto& p : *patches) byPath[p.path] = p;
    ASSERT_EQ(byPath.size(), 5u);
    const std::string why = "The file is not valid JSON, so the credentials it may hold cannot be masked; it is not shown.";
    for (const auto* path : {"projects/Plant/broken.json", "ostrel_project.json"}) {
        // The old project file was readable JSON and only the new side is not; one unreadable side
        // is enough to withhold the patch.
        EXPECT_EQ(byPath[path].withheld, why) << path;
        EXPECT_TRUE(byPath[path].patch.empty()) << path;
    }
    EXPECT_EQ(byPath["projects/Plant/project.json"].patch.find("hunter2"), std::string::npos);
    EXPECT_NE(byPath["projects/Plant/project.json"].patch.find("***"), std::string::npos);
    // The mask returns this document unchanged, so the patch must match git's exactly.
    EXPECT_EQ(byPath["projects/Plant/plain.json"].patch,
              r.git({"show", "--format=", "--no-color", id, "--", "projects/Plant/plain.json"}));
    // The mask would have returned nothing for this text, so an empty reason shows that the
    // stylesheet never went through it.
    EXPECT_TRUE(byPath["projects/Plant/style.css"].withheld.empty());
}

TEST(ProjectRepositoryHistory, BranchesSwitchesRestoresAndReverts) {
    HistoryRepo r;
    r.put("projects/a.json", "a1\nline2\nline3\n");
    const std::string base = r.commit("base");
    // Lower-case "head" is an ordinary name, while "HEAD" is among the refused ones below. A name
    // may have 100 characters but not 101.
    for (const char* ok : {"feature-1", "Release_2.0", "head"}) EXPECT_TRUE(ProjectRepository::isValidBranchName(ok));
    EXPECT_TRUE(ProjectRepository::isValidBranchName(std::string(100, 'a')));
    for (const std::string bad : {std::string(), std::string(101, 'a'), std::string(".a"), std::string("-a"),
                                  std::string("a."), std::string("a..b"), std::string("a.lock"), std::string("HEAD"),
                                  std::string("a/b"), std::string("a b")})
        EXPECT_FALSE(ProjectRepository::isValidBranchName(bad)) << bad;

    auto created = r.repo->createBranch("feature", "HEAD");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->head, base);
    // Creating a branch does not switch to it.
    EXPECT_FALSE(created->current);
    EXPECT_EQ(r.repo->createBranch("feature", "HEAD").error().kind, RepositoryErrorKind::Conflict);
    EXPECT_EQ(r.repo->createBranch("a/b", "HEAD").error().message, "Branch names use letters, digits, '-', '_' and '.'");
    // Both branches point at the same commit, so there is nothing to write.
    EXPECT_TRUE(r.repo->changesToBranch("feature")->empty());

    r.put("projects/a.json", "a2\nline2\nline3\n");
    r.put("projects/only-main.json", "m");
    const std::string second = r.commit("second");
    auto branches = r.repo->listBranches();
    ASSERT_TRUE(branches);
    ASSERT_EQ(branches->size(), 2u);
    EXPECT_EQ((*branches)[0].name, "feature");
    // The feature branch still points at an ancestor of main's head, so it counts as merged; the
    // current branch counts as merged too.
    EXPECT_TRUE((*branches)[0].merged);
    EXPECT_TRUE((*branches)[1].current);
    EXPECT_TRUE((*branches)[1].merged);
    EXPECT_EQ(trimmed(r.git({"branch", "--format=%(refname:short) %(objectname)"})),
              "feature " + base + "\nmain " + second);

    auto toFeature = r.repo->changesToBranch("feature");
    ASSERT_TRUE(toFeature);
    std::map<std::string, std::optional<std::string>> writes;
    // A write without content means that the file is to be deleted, as happens for the file that
    // exists on main alone.
    for (const auto& w : *toFeature) writes[w.path] = w.content;
    EXPECT_EQ(writes.size(), 2u);
    EXPECT_EQ(*writes["projects/a.json"], "a1\nline2\nline3\n");
    EXPECT_FALSE(writes["projects/only-main.json"].has_value());
    EXPECT_EQ(r.repo->changesToBranch("nope").error().message, "No branch named 'nope'");
    EXPECT_EQ(r.repo->moveHeadToBranch("nope").error().message, "No branch named 'nope'");
    ASSERT_TRUE(r.repo->moveHeadToBranch("feature"));
    EXPECT_EQ(trimmed(r.git({"rev-parse", "--abbrev-ref", "HEAD"})), "feature");
    // Back to main, so that the later commit and the reverts work on the branch holding the second
    // commit.
    ASSERT_TRUE(r.repo->moveHeadToBranch("main"));

    EXPECT_EQ(*r.repo->fileVersionAt(base, "projects/a.json")->content, "a1\nline2\nline3\n");
    // A file absent at that commit is a successful answer without content, where readFileAt
    // reports an error.
    EXPECT_FALSE(r.repo->fileVersionAt(base, "projects/only-main.json")->content);
    EXPECT_EQ(r.repo->fileVersionAt(base, ".gitignore").error().message,
              "The ignore file is managed by Kestor and is not restored");

    // Reverting the latest commit gives the files before it; the first commit has nothing before it.
    auto revert = r.repo->revertChanges(second);
    ASSERT_TRUE(revert);
    writes.clear();
    for (const auto& w : *revert) writes[w.path] = w.content;
    EXPECT_EQ(*writes["projects/a.json"], "a1\nline2\nline3\n");
    EXPECT_FALSE(writes["projects/only-main.json"].has_value());
    // The root is the commit made on opening, not the one called base.
    const std::string root = trimmed(r.git({"rev-list", "--max-parents=0", "HEAD"}));
    EXPECT_EQ(r.repo->revertChanges(root).error().message, "The first commit has nothing before it to go back to");

    // A later edit of the same line conflicts.
    r.put("projects/a.json", "a3\nline2\nline3\n");
    r.commit("third");
    // Undoing the second commit would turn a2 back into a1, but the line now reads a3, so the
    // revert is refused.
    auto conflict = r.repo->revertChanges(second);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().kind, RepositoryErrorKind::Conflict);
    // Only the file that conflicts is named; the other file of that commit has not changed since
    // and could be removed.
    EXPECT_EQ(conflict.error().paths, std::vector<std::string>{"projects/a.json"});
}
