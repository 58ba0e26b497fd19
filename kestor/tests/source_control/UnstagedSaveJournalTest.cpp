// What a start after a crash takes in of a save that was written but not
// staged: exactly the files that still hold what the gateway wrote, and the
// files its new tree no longer had; every other change stays out of band.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <git2.h>
#include <nlohmann/json.hpp>

#include "source_control/UnstagedSaveJournal.h"
#include "support/Process.h"

using namespace ostrel::source_control;
using ostrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kJournalConfig = "ostrel_project.json";

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string blobOf(const std::string& bytes) {
    git_oid id;
    EXPECT_EQ(git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB), 0);
    return git_oid_tostr_s(&id);
}

std::vector<std::string> outOfBandOf(ProjectRepository& repo) {
    std::vector<std::string> out;
    auto st = repo.status();
    EXPECT_TRUE(st);
    if (st)
        for (const auto& c : st->outOfBand) out.push_back(c.path + ":" + changeKindName(c.change));
    return out;
}

}  // namespace

TEST(UnstagedSaveJournal, OnlyTheFilesTheGatewayWroteAreTakenIn) {
    TempDir temp;
    const fs::path dir = temp.path();
    writeFile(dir / kJournalConfig, "{}");
    for (const auto* name : {"kept", "removed", "edited", "deleted", "same"}) writeFile(dir / "projects/a" / name, "old\n");
    auto opened = ProjectRepository::open(dir, kJournalConfig, {"Ostrel Kestor", ""});
    ASSERT_TRUE(opened) << opened.error();
    auto& repo = **opened;

    // The save: a new project file, a new tree without "removed".
    UnstagedSaveJournal journal(dir, kJournalConfig);
    const std::vector<ostrel::config::TreeFile> tree = {
        {"a/kept", "new\n"}, {"a/edited", "new\n"}, {"a/deleted", "new\n"}, {"a/same", "old\n"}, {"a/added", "new\n"}};
    journal.recordSave(1, "{\"x\":1}", &tree);
    writeFile(dir / kJournalConfig, "{\"x\":1}");
    for (const auto& f : tree) writeFile(dir / "projects" / f.path, f.content);
    fs::remove(dir / "projects/a/removed");
    // Then, outside the gateway: one file edited, one deleted, one added.
    writeFile(dir / "projects/a/edited", "outside\n");
    fs::remove(dir / "projects/a/deleted");
    writeFile(dir / "projects/b/stray", "outside\n");

    auto staged = journal.recover(repo);
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_EQ(*staged, (std::vector<std::string>{kJournalConfig, "projects/a/added", "projects/a/kept", "projects/a/removed"}));
    EXPECT_EQ(outOfBandOf(repo), (std::vector<std::string>{"projects/a/deleted:deleted", "projects/a/edited:modified",
                                                         "projects/b/stray:added"}));
    EXPECT_FALSE(fs::exists(dir / kUnstagedSaveFile));

    // A save that left the tree alone takes in no tree file; a record staged in time is gone.
    journal.recordSave(2, "{\"x\":2}", nullptr);
    writeFile(dir / kJournalConfig, "{\"x\":2}");
    staged = journal.recover(repo);
    ASSERT_TRUE(staged);
    EXPECT_EQ(*staged, std::vector<std::string>{kJournalConfig});
    journal.recordSave(3, "{\"x\":3}", nullptr);
    journal.saveDone(3);
    EXPECT_FALSE(fs::exists(dir / kUnstagedSaveFile));
}

// Saves written one after another before any of them is staged each keep their
// record until a save at least as late is staged; a save that failed keeps
// none, so what it wrote stays out of band at the next start.
TEST(UnstagedSaveJournal, EverySaveNotYetStagedIsTakenInAndNoFailedOne) {
    TempDir temp;
    const fs::path dir = temp.path();
    writeFile(dir / kJournalConfig, "{}");
    for (const auto* name : {"one", "two", "three"}) writeFile(dir / "projects/a" / name, "old\n");
    auto opened = ProjectRepository::open(dir, kJournalConfig, {"Ostrel Kestor", ""});
    ASSERT_TRUE(opened) << opened.error();
    auto& repo = **opened;
    UnstagedSaveJournal journal(dir, kJournalConfig);
    const auto save = [&](std::uint64_t number, const std::string& projectFile,
                          const std::vector<ostrel::config::TreeFile>* tree) {
        journal.recordSave(number, projectFile, tree);
        if (tree)
            for (const auto& f : *tree) writeFile(dir / "projects" / f.path, f.content);
        writeFile(dir / kJournalConfig, projectFile);
    };

    // Save 1 rewrites the tree; save 2, written before 1 is staged, only the project file.
    const std::vector<ostrel::config::TreeFile> first = {{"a/one", "first\n"}, {"a/two", "old\n"}, {"a/three", "old\n"}};
    save(1, "{\"x\":1}", &first);
    save(2, "{\"x\":2}", nullptr);
    // Save 3 writes its tree, then fails to write the project file.
    const std::vector<ostrel::config::TreeFile> third = {{"a/one", "first\n"}, {"a/two", "third\n"}, {"a/three", "old\n"}};
    journal.recordSave(3, "{\"x\":3}", &third);
    writeFile(dir / "projects/a/two", "third\n");
    journal.saveDone(3);

    auto staged = journal.recover(repo);
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_EQ(*staged, (std::vector<std::string>{kJournalConfig, "projects/a/one"}));
    EXPECT_EQ(outOfBandOf(repo), std::vector<std::string>{"projects/a/two:modified"});
    EXPECT_FALSE(fs::exists(dir / kUnstagedSaveFile));

    // A save whose staging failed keeps its record until a later save is
    // staged, which takes in what it wrote; a later save's record stays.
    const std::vector<ostrel::config::TreeFile> fourth = {{"a/one", "fourth\n"}, {"a/two", "third\n"}, {"a/three", "old\n"}};
    save(4, "{\"x\":4}", &fourth);
    save(5, "{\"x\":5}", nullptr);
    save(6, "{\"x\":6}", nullptr);
    EXPECT_TRUE(journal.treeWrittenUpTo(5));
    EXPECT_FALSE(journal.treeWrittenUpTo(3));
    journal.savesStagedUpTo(5);
    EXPECT_FALSE(journal.treeWrittenUpTo(6));
    ASSERT_TRUE(fs::exists(dir / kUnstagedSaveFile));
    const auto left = nlohmann::json::parse(std::ifstream(dir / kUnstagedSaveFile));
    ASSERT_EQ(left["saves"].size(), 1u);
    EXPECT_EQ(left["saves"][0]["projectFile"], blobOf("{\"x\":6}"));
    journal.savesStagedUpTo(6);
    EXPECT_FALSE(fs::exists(dir / kUnstagedSaveFile));
    ASSERT_TRUE(repo.stageAll(true));

    // The one record a gateway of the earlier form left is still taken in.
    writeFile(dir / "projects/a/three", "later\n");
    writeFile(dir / kUnstagedSaveFile,
              nlohmann::json{{"projectFile", nullptr}, {"tree", {{"projects/a/three", blobOf("later\n")}}}}.dump());
    staged = journal.recover(repo);
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_EQ(*staged, std::vector<std::string>{"projects/a/three"});
}

// The journal is a file beside the project file: one nested without end is no record
// (and is dropped), not a walk that exhausts the stack at the start.
TEST(UnstagedSaveJournal, AJournalNestedPastAnyRecordIsDropped) {
    TempDir temp;
    const fs::path dir = temp.path();
    writeFile(dir / kJournalConfig, "{}");
    auto opened = ProjectRepository::open(dir, kJournalConfig, {"Ostrel Kestor", ""});
    ASSERT_TRUE(opened) << opened.error();
    writeFile(dir / kJournalConfig, "{\"x\":1}");
    writeFile(dir / kUnstagedSaveFile, "{\"projectFile\":" + std::string(200000, '[') + std::string(200000, ']') + "}");
    UnstagedSaveJournal journal(dir, kJournalConfig);
    auto staged = journal.recover(**opened);
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_TRUE(staged->empty());
    EXPECT_FALSE(fs::exists(dir / kUnstagedSaveFile));
    EXPECT_EQ(outOfBandOf(**opened), std::vector<std::string>{kJournalConfig + ":modified"});
}
