/*
 * Exercises the staged replacement of a directory tree with real folders on disk. A save builds
 * its files in a transaction folder below .ostrel-staging, becomes final through a COMMITTED
 * marker, and then swaps the target by renaming. The recovery tests lay out such a folder as a
 * stop at various stages would leave it and run recoverStagedSaves on it. Results are read back as
 * a map from relative path to content, so whole trees are compared at once. Refusals, folder
 * flushes, rename retries and tree reading are covered as well.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "config/StagedFiles.h"
#include "support/TestFiles.h"

using namespace ostrel::config;
using ostrel::test::slurp;
using ostrel::test::spit;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

// Between the two trees a.json changes, gone.json disappears and b/c.json arrives in a new folder,
// so a mixture of old and new equals neither.
const Tree kOld = {{"a.json", "old-a"}, {"gone.json", "x"}};
const Tree kNew = {{"a.json", "new-a"}, {"b/c.json", "new-c"}};

// Makes the parent folders first, so that a key such as b/c.json works. Files already in dir but
// not in the map stay, and an empty map creates nothing, not even dir.
void writeTree(const fs::path& dir, const Tree& files) {
    for (const auto& [rel, content] : files) {
        fs::create_directories((dir / rel).parent_path());
        spit(dir / rel, content);
    }
}

// Turns a failed read into a one-entry tree under the key ERROR, so that a comparison prints the
// message or can expect it.
Tree treeAt(const fs::path& root) {
    auto t = readFileTree(root, "projects");
    return t ? *t : Tree{{"ERROR", t.error()}};
}

// A root with the old projects/ tree in place.
struct Fixture {
    // Declaration order matters here: root is built from tmp, and staging from root.
    ostrel::test::TempDir tmp;
    fs::path root = tmp.path();
    // Just a path at first; the constructor does not create the folder, so a commit has to.
    fs::path staging = root / ".ostrel-staging";
    Fixture() { writeTree(root / "projects", kOld); }

    // A transaction folder in the state a crash left it in.
    fs::path transaction(const std::string& name) {
        const fs::path tx = staging / name;
        fs::create_directories(tx);
        return tx;
    }
};

}  // namespace

TEST(StagedFiles, CommitReplacesTheWholeTargetAndLeavesAnEmptyStagingArea) {
    Fixture f;
    // Neither a.json nor gone.json is listed, so both must be gone afterwards: a commit replaces
    // the target and does not merge into it.
    ASSERT_TRUE(commitStagedFiles(f.root, "projects", {{"$order.json", "[]"}, {"Plant/project.json", "{}"}}));
    EXPECT_EQ(treeAt(f.root), (Tree{{"$order.json", "[]"}, {"Plant/project.json", "{}"}}));
    EXPECT_TRUE(fs::is_directory(f.staging));
    EXPECT_TRUE(fs::is_empty(f.staging));

    // An empty list leaves projects as an existing empty folder. Were the folder missing, treeAt
    // would return an ERROR entry and not an empty tree.
    ASSERT_TRUE(commitStagedFiles(f.root, "projects", {}));
    EXPECT_EQ(treeAt(f.root), Tree{});
    ASSERT_TRUE(commitStagedFiles(f.root, "new/deep", {{"x", "1"}}));
    EXPECT_EQ(slurp(f.root / "new/deep/x"), "1");
}

TEST(StagedFiles, CommitRefusalsLeaveTheTargetAndNoTransaction) {
    struct Case {
        std::string target;
        std::vector<TreeFile> files;
        std::string error;
    };
    // The last case fails with the system's own error text, because 'a' is already a file when
    // 'a/b' needs it as a folder. What had been staged by then has to be cleared away again.
    const Case cases[] = {
        {".ostrel-staging", {}, "target '.ostrel-staging' is inside the staging area"},
        {".ostrel-staging/x", {}, "target '.ostrel-staging/x' is inside the staging area"},
        {"../x", {}, "path '../x' climbs out with '..'"},
        {"projects", {{"a.json", "1"}, {"a.json", "2"}}, "file 'a.json' is listed twice"},
        {"projects", {{"../x", "1"}}, "path '../x' climbs out with '..'"},
        {"projects", {{"a", "1"}, {"a/b", "2"}}, "cannot create directory for 'a/b': Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.error);
        Fixture f;
        const auto r = commitStagedFiles(f.root, c.target, c.files);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(treeAt(f.root), kOld);
        // A refusal may come before the staging area is made or after; either way no transaction
        // may remain in it.
        EXPECT_TRUE(!fs::exists(f.staging) || fs::is_empty(f.staging));
    }
    Fixture f;  // only the first segment names the staging area
    EXPECT_TRUE(commitStagedFiles(f.root, "a/.ostrel-staging", {}));
}

// A file's name lives in its folder: until every folder of the transaction is flushed, a power
// loss after the commit may leave a committed tree without some of its files.
TEST(StagedFiles, CommitFlushesEveryFolderItNames) {
    const std::vector<TreeFile> files = {{"$order.json", "[]"}, {"Plant/screens/main.json", "{}"}};
    const Tree saved = {{"$order.json", "[]"}, {"Plant/screens/main.json", "{}"}};
    {
        Fixture f;
        // One record per flushed folder, with the state of the disk at that moment. The two flags
        // sort the flushes into phases: before the marker, after it, and with the new tree in
        // place.
        struct Flush {
            fs::path folder;
            bool committed;
            bool inPlace;
        };
        std::vector<Flush> flushes;
        fs::path tx;
        const auto r = commitStagedFiles(f.root, "projects", files, [&](const fs::path& folder) {
            // The folder named tree is the staged copy, so its parent is the transaction folder.
            // Until it has been flushed tx is empty and committed is recorded as false, which fits
            // because the tree is flushed before the marker exists.
            if (folder.filename() == "tree") tx = folder.parent_path();
            flushes.push_back({folder, !tx.empty() && fs::exists(tx / "COMMITTED"),
                               fs::exists(f.root / "projects/Plant/screens/main.json")});
            return std::error_code{};
        });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(treeAt(f.root), saved);
        ASSERT_FALSE(tx.empty());
        const auto flushedWhile = [&](bool committed, bool inPlace) {
            // As a set, a folder flushed twice in one phase counts once, and the order within a
            // phase is not checked.
            std::set<fs::path> folders;
            for (const auto& flush : flushes)
                if (flush.committed == committed && flush.inPlace == inPlace) folders.insert(flush.folder);
            return folders;
        };
        // Each of these holds a name the commit relies on: the tree folders name the files, tx
        // names tree, the staging area names tx, and the root names the staging area.
        const std::set<fs::path> beforeCommit = {tx / "tree", tx / "tree/Plant", tx / "tree/Plant/screens", tx,
                                                 f.staging, f.root};
        EXPECT_EQ(flushedWhile(false, false), beforeCommit);
        // The marker's rename and the old tree moved aside, then the new tree's name in the root.
        EXPECT_EQ(flushedWhile(true, false), (std::set<fs::path>{tx, f.root}));
        // Moving the new tree out changes two folders: tx loses the name tree and the root gains
        // projects.
        EXPECT_EQ(flushedWhile(true, true), (std::set<fs::path>{tx, f.root}));
    }
    {
        Fixture f;  // a file system that refuses to flush folders still saves, as before
        const auto r = commitStagedFiles(f.root, "projects", files, [](const fs::path&) {
            return std::make_error_code(std::errc::invalid_argument);
        });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(treeAt(f.root), saved);
        EXPECT_FALSE(hasCommittedStagedSave(f.root));
    }
}

TEST(StagedFiles, InterruptedSaveRecoversToExactlyOldOrNew) {
    // finished tells whether recovery completes the save or discards it. expected refers to kOld
    // or kNew, which outlive the table.
    struct Case {
        const char* state;
        std::function<void(Fixture&, const fs::path& tx)> crash;
        const Tree& expected;
        bool finished;
    };
    // The marker decides: with a file named exactly COMMITTED the save is completed, however far
    // the renames got; without it the transaction is discarded and the target stays as it is.
    const Case cases[] = {
        {"writing the tree", [](Fixture&, const fs::path& tx) { writeTree(tx / "tree", {{"a.json", "ne"}}); },
         kOld, false},
        {"marker being written",
         [](Fixture&, const fs::path& tx) {
             writeTree(tx / "tree", kNew);
             spit(tx / "target", "projects");
             // A marker under its temporary name does not count, so the old tree wins although the
             // new one is complete.
             spit(tx / "COMMITTED.tmp", "1\n");
         },
         kOld, false},
        {"committed",
         [](Fixture&, const fs::path& tx) {
             writeTree(tx / "tree", kNew);
             spit(tx / "target", "projects");
             spit(tx / "COMMITTED", "1\n");
         },
         kNew, true},
        {"moved aside",
         [](Fixture& f, const fs::path& tx) {
             writeTree(tx / "tree", kNew);
             spit(tx / "target", "projects");
             spit(tx / "COMMITTED", "1\n");
             // No projects folder exists at this point: the old tree is in tx/old and the new one
             // still in tx/tree.
             fs::rename(f.root / "projects", tx / "old");
         },
         kNew, true},
        {"new tree in place",
         [](Fixture& f, const fs::path& tx) {
             writeTree(tx / "tree", kNew);
             spit(tx / "target", "projects");
             spit(tx / "COMMITTED", "1\n");
             fs::rename(f.root / "projects", tx / "old");
             // The staged tree has already left the transaction, so recovery must take a missing
             // tree folder beside the marker as a move already made.
             fs::rename(tx / "tree", f.root / "projects");
         },
         kNew, true},
        {"clean-up cut short",
         [](Fixture& f, const fs::path& tx) {
             fs::create_directories(tx / "old");
             fs::rename(f.root / "projects", tx / "old/projects");
             // The new tree is in place and the marker is gone. Recovery therefore lists the
             // transaction as discarded, yet the target has to remain kNew.
             writeTree(f.root / "projects", kNew);
         },
         kNew, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Fixture f;
        c.crash(f, f.transaction("13900000000000000-7"));
        // Asked before recovery runs, because recovery changes the answer.
        EXPECT_TRUE(hasCommittedStagedSave(f.root) == c.finished);
        const auto report = recoverStagedSaves(f.root);
        EXPECT_EQ(treeAt(f.root), c.expected);
        EXPECT_TRUE(report.failures.empty());
        // finished holds target names, while discarded holds the names of transaction folders.
        EXPECT_EQ(report.finished, c.finished ? std::vector<std::string>{"projects"} : std::vector<std::string>{});
        EXPECT_EQ(report.discarded,
                  c.finished ? std::vector<std::string>{} : std::vector<std::string>{"13900000000000000-7"});
        // Recovery removes the emptied staging area itself, unlike a commit, which leaves the
        // folder behind.
        EXPECT_FALSE(fs::exists(f.staging));
        EXPECT_FALSE(hasCommittedStagedSave(f.root));
    }
}

TEST(StagedFiles, RecoveryAppliesOnlyTheNewestCommittedSavePerTarget) {
    // "99-5" lists after "100-1" by name but is older by time.
    for (const bool newerFirstOnDisk : {true, false}) {
        Fixture f;
        const auto make = [&](const std::string& name, const Tree& tree) {
            const fs::path tx = f.transaction(name);
            writeTree(tx / "tree", tree);
            spit(tx / "target", "projects");
            spit(tx / "COMMITTED", "1\n");
        };
        const Tree newest = {{"a.json", "newest"}};
        // Both creation orders are tried, since the order in which a directory lists its entries
        // is not specified.
        if (newerFirstOnDisk) {
            make("100-1", newest);
            make("99-5", kNew);
        } else {
            make("99-5", kNew);
            make("100-1", newest);
        }
        const auto report = recoverStagedSaves(f.root);
        EXPECT_EQ(treeAt(f.root), newest);
        // Two transactions were committed for projects, but the target is reported once.
        EXPECT_EQ(report.finished, std::vector<std::string>{"projects"});
        EXPECT_TRUE(report.failures.empty());
        EXPECT_FALSE(fs::exists(f.staging));
    }
}

TEST(StagedFiles, RecoveryReportsWhatItCannotSortOut) {
    {
        Fixture f;  // target, tree and old all present: refused at every start
        const fs::path tx = f.transaction("5-5");
        writeTree(tx / "tree", kNew);
        writeTree(tx / "old", kOld);
        spit(tx / "target", "projects");
        spit(tx / "COMMITTED", "1\n");
        // The second pass must meet the same state, so a refusal may not move or delete anything:
        // same message, same old tree, and the save still counts as committed.
        for (int start = 0; start < 2; ++start) {
            const auto report = recoverStagedSaves(f.root);
            EXPECT_EQ(report.failures,
                      std::vector<std::string>{"transaction '5-5': both the target and a moved-aside copy exist for "
                                               "'projects'; refusing to guess which is current"});
            EXPECT_EQ(treeAt(f.root), kOld);
            EXPECT_TRUE(hasCommittedStagedSave(f.root));
        }
    }
    {
        Fixture f;  // committed without its target file
        const fs::path tx = f.transaction("6-6");
        spit(tx / "COMMITTED", "1\n");
        const auto report = recoverStagedSaves(f.root);
        EXPECT_EQ(report.failures,
                  std::vector<std::string>{"transaction '6-6': cannot open '" + (tx / "target").string() + "'"});
        // A committed transaction that cannot be applied is kept and not discarded like an
        // uncommitted one.
        EXPECT_TRUE(fs::exists(tx));
    }
    {
        Fixture f;  // a plain file in the staging area is left alone; so is the area
        fs::create_directories(f.staging);
        spit(f.staging / "note", "x");
        const auto report = recoverStagedSaves(f.root);
        EXPECT_TRUE(report.finished.empty() && report.discarded.empty() && report.failures.empty());
        EXPECT_TRUE(fs::exists(f.staging / "note"));
    }
    {
        Fixture f;  // committed, target not there yet: parents are created
        const fs::path tx = f.transaction("7-7");
        writeTree(tx / "tree", kNew);
        spit(tx / "target", "deep/er/projects");
        spit(tx / "COMMITTED", "1\n");
        EXPECT_EQ(recoverStagedSaves(f.root).finished, std::vector<std::string>{"deep/er/projects"});
        EXPECT_EQ(slurp(f.root / "deep/er/projects/a.json"), "new-a");
    }
}

TEST(StagedFiles, RenameRetriesAndTreeReads) {
    ostrel::test::TempDir tmp;
    const fs::path root = tmp.path();
    // The waiting is passed in as a function, so the delays are recorded and the test does not
    // sleep.
    std::vector<int> waits;
    const auto ec = renameWithRetry(root / "missing", root / "x",
                                    [&](std::chrono::milliseconds ms) { waits.push_back(int(ms.count())); });
    EXPECT_TRUE(ec);
    // Ten waits, each 20 ms longer than the last and 1100 ms together, before the error is
    // returned. A missing source is retried as well.
    EXPECT_EQ(waits, (std::vector<int>{20, 40, 60, 80, 100, 120, 140, 160, 180, 200}));

    fs::create_directories(root / "projects/sub");
    // Folders without files leave no entry, so projects/sub does not show in the tree.
    EXPECT_EQ(treeAt(root), Tree{});
    // The link is refused, not followed, so it does not matter whether its target exists.
    fs::create_symlink("/etc/hostname", root / "projects/sub/link");
    EXPECT_EQ(treeAt(root), (Tree{{"ERROR", "'sub/link' is a symbolic link"}}));
    EXPECT_EQ(readFileTree(root, "nothing").error(), "no directory 'nothing'");
    spit(root / "file", "x");
    EXPECT_EQ(readFileTree(root, "file").error(), "'file' is not a directory");

    EXPECT_FALSE(hasCommittedStagedSave(root));
    // A transaction folder alone is not a committed save; the marker inside it makes it one.
    fs::create_directories(root / ".ostrel-staging/1-1");
    EXPECT_FALSE(hasCommittedStagedSave(root));
    spit(root / ".ostrel-staging/1-1/COMMITTED", "1\n");
    EXPECT_TRUE(hasCommittedStagedSave(root));
    // Generated names have 17 characters before the dash. Recovery does not depend on that width,
    // as it also handles 5-5 and 100-1.
    EXPECT_EQ(newTransactionName().find('-'), 17u);
}
