// File writes from the history brought in through the configuration save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
