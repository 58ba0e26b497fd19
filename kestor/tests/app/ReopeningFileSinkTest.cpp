/*
 * Takes the log folder away from a file sink, gives it back and checks that logging resumes in the
 * same file. The sink must report itself closed during the failure and open afterwards. The
 * reopened file must also tell the reader that messages were lost.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <spdlog/logger.h>

#include "app/ReopeningFileSink.h"
#include "support/TestFiles.h"

using ostrel::app::ReopeningFileSink;
namespace fs = std::filesystem;

TEST(ReopeningFileSink, AFileThatFailedIsOpenedAgain) {
    ostrel::test::TempDir dir;
    const fs::path folder = fs::path(dir.path()) / "logs";
    fs::create_directories(folder);
    const std::string path = (folder / "k.log").string();
    auto sink = std::make_shared<ReopeningFileSink>(path, 200, 2);
    spdlog::logger log("kestor", sink);
    log.set_pattern("%v");
    log.info("first");
    log.flush();
    ASSERT_TRUE(sink->isOpen());

    // The folder becomes a file: the next rotation can neither rename nor open.
    fs::remove_all(folder);
    std::ofstream(folder.string()) << "in the way";
    // 20 lines of 40 characters make 800, well past the 200 given to the sink, so a rotation falls
    // due while the folder is blocked.
    for (int i = 0; i < 20; ++i) log.info(std::string(40, 'x'));
    EXPECT_FALSE(sink->isOpen());

    fs::remove(folder);
    fs::create_directories(folder);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    log.info("after");
    log.flush();
    EXPECT_TRUE(sink->isOpen());
    const std::string text = ostrel::test::slurp(path);
    EXPECT_NE(text.find("could not be written to this file before it was opened again."), std::string::npos) << text;
    EXPECT_NE(text.find("after"), std::string::npos) << text;
}
