// What a start after a crash takes in of a save that was written but not
// staged: exactly the files that still hold what the gateway wrote, and the
// files its new tree no longer had; every other change stays out of band.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
    journal.recordSave("{\"x\":1}", &tree);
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
    journal.recordSave("{\"x\":2}", nullptr);
    writeFile(dir / kJournalConfig, "{\"x\":2}");
    staged = journal.recover(repo);
    ASSERT_TRUE(staged);
    EXPECT_EQ(*staged, std::vector<std::string>{kJournalConfig});
    journal.recordSave("{\"x\":3}", nullptr);
    journal.saveStaged();
    EXPECT_FALSE(fs::exists(dir / kUnstagedSaveFile));
}
