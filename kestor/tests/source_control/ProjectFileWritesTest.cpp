// File writes from the history brought in through the configuration save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/LogText.h"
#include "source_control/ProjectFileWrites.h"
#include "support/Process.h"

using namespace ostrel::source_control;
using ostrel::test::TempDir;
namespace fs = std::filesystem;

// The project file on disk may have been changed outside the gateway since it was loaded: one
// nested past the stored depth is refused, not merged through a recursive copy.
TEST(ProjectFileWrites, AProjectFileNestedPastTheStoredDepthIsRefused) {
    TempDir temp;
    const fs::path config = fs::path(temp.path()) / "ostrel_project.json";
    const std::string deep = R"({"deep":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    std::ofstream(config, std::ios::binary) << deep;
    const auto result = applyProjectFileWrites(config, {FileWrite{"projects/$order.json", std::string("[]\n")}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "'ostrel_project.json' nests arrays and objects deeper than 512 levels");
    EXPECT_FALSE(fs::exists(fs::path(temp.path()) / "projects"));
}

// A file of the project read again (a restore comparing it, a save looking at what it wrote) may
// have anything in its place: only a regular file within the cap is read, and a pipe is not waited on.
TEST(ProjectFileWrites, OnlyARegularFileWithinTheCapIsRead) {
    TempDir temp;
    const fs::path dir = temp.path();
    std::ofstream(dir / "small.json", std::ios::binary) << "{}\n";
    std::ofstream(dir / "large.json", std::ios::binary).close();
    fs::resize_file(dir / "large.json", kMaxProjectFileReadBytes + 1);  // sparse: no disk taken
    ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe.json", dir / "link.json");
    fs::create_directory(dir / "folder.json");
    EXPECT_EQ(readWholeFile(dir / "small.json").value_or("refused"), "{}\n");
    // The refusal names the file escaped and cut short: the name is anyone's.
    const std::string longName = std::string(240, 'n') + ".json";
    for (const std::string name : {"large.json", "pipe.json", "link.json", "folder.json", "missing.json",
                                   "line\nbreak.json", longName.c_str()}) {
        const auto read = readWholeFile(dir / name);
        ASSERT_FALSE(read) << name;
        EXPECT_EQ(read.error(), "cannot read '" + ostrel::platform::sanitizedForLog((dir / name).string()) + "'");
        EXPECT_EQ(read.error().find('\n'), std::string::npos) << name;
        EXPECT_LE(read.error().size(), 217u) << name;  // 200 bytes of name and "..."
    }
}

// A write of the gateway config file names the sections of it that wait for a restart, as a
// backup restore names them; one that changes only what is taken up live names none.
TEST(ProjectFileWrites, AWriteOfTheConfigFileNamesWhatWaitsForARestart) {
    const nlohmann::json base = {{"schemaVersion", 5},
                                 {"kestor", {{"port", 8080}, {"anonymousRuntime", false}}},
                                 {"providers", nlohmann::json::array()}};
    const auto with = [&](const nlohmann::json& patch) {
        nlohmann::json document = base;
        document.merge_patch(patch);
        return document;
    };
    const struct {
        const char* what;
        nlohmann::json written;
        std::vector<std::string> sections;
    } rows[] = {
        {"unchanged", base, {}},
        {"a live setting only", with({{"kestor", {{"anonymousRuntime", true}}}}), {}},
        {"a UDT definition", with({{"udtDefinitions", {{{"name", "Motor"}, {"members", nlohmann::json::array()}}}}}),
         {"udtDefinitions"}},
        {"the port and a provider",
         with({{"kestor", {{"port", 8081}}}, {"providers", {{{"name", "LINE"}, {"type", "internal"}}}}}),
         {"providers", "kestor.port"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir temp;
        const fs::path config = fs::path(temp.path()) / "ostrel_project.json";
        std::ofstream(config, std::ios::binary) << base.dump();
        const auto result = applyProjectFileWrites(config, {FileWrite{"ostrel_project.json", row.written.dump()}});
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->restartSections, row.sections);
    }
}
