/*
 * Checks how the data directory, project file and log file are chosen from options, environment
 * variables and the working directory. The cases set variables through EnvGuard, which changes the
 * environment of the whole process, and compare the paths that come back. The secrets file,
 * certificates and first boot file follow the data directory alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config/DataPaths.h"

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Sets or clears the three variables for one case and restores them after.
class EnvGuard {
public:
    EnvGuard(std::map<std::string, std::optional<std::string>> vars) {
        for (auto& [k, v] : vars) {
            // The old value is copied before setenv runs, since changing the environment may
            // invalidate the pointer from getenv. An unset variable is kept as nullopt, distinct
            // from an empty one.
            const char* old = std::getenv(k.c_str());
            saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
            if (v) setenv(k.c_str(), v->c_str(), 1);
            else unsetenv(k.c_str());
        }
    }
    ~EnvGuard() {
        for (auto& [k, v] : saved_) {
            if (v) setenv(k.c_str(), v->c_str(), 1);
            else unsetenv(k.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(DataPaths, PrecedenceTable) {
    const fs::path cwd = fs::current_path();
    struct Case {
        std::string name;
        std::string dataDirOpt, configOpt;
        // nullopt unsets the variable, while an empty string sets it to nothing.
        std::optional<std::string> envData, envProject, envLog;
        fs::path dataDir, project, log;
    };
    const std::vector<Case> cases = {
        {"defaults", "", "", {}, {}, {}, cwd, cwd / "ostrel_project.json", cwd / "logs/ostrel_kestor.log"},
        {"option beats env", "/d", "", "/e", {}, {}, "/d", "/d/ostrel_project.json", "/d/logs/ostrel_kestor.log"},
        {"empty env is unset", "", "", "", {}, {}, cwd, cwd / "ostrel_project.json", cwd / "logs/ostrel_kestor.log"},
        {"env data dir", "", "", "/e", {}, {}, "/e", "/e/ostrel_project.json", "/e/logs/ostrel_kestor.log"},
        {"project env with data option", "/d", "", {}, "/p/x.json", {}, "/d", "/p/x.json", "/d/logs/ostrel_kestor.log"},
        {"config option beats project env", "/d", "/c.json", {}, "/p/x.json", {}, "/d", "/c.json",
         "/d/logs/ostrel_kestor.log"},
        {"log env", "/d", "", {}, {}, "/l/k.log", "/d", "/d/ostrel_project.json", "/l/k.log"},
        {"trailing separator", "/d/", "", {}, {}, {}, "/d/", "/d/ostrel_project.json", "/d/logs/ostrel_kestor.log"},
        {"relative stays relative", "rel", "", {}, {}, {}, "rel", "rel/ostrel_project.json", "rel/logs/ostrel_kestor.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so a case does not inherit the variables of the one
        // before.
        EnvGuard env({{"OSTREL_DATA_DIR", c.envData}, {"OSTREL_PROJECT", c.envProject}, {"OSTREL_LOG_PATH", c.envLog}});
        const auto p = config::resolveDataPaths(c.dataDirOpt, c.configOpt);
        EXPECT_EQ(p.dataDir, c.dataDir);
        EXPECT_EQ(p.projectFile, c.project);
        EXPECT_EQ(p.logFile, c.log);
        EXPECT_EQ(p.secretsFile, c.dataDir / "ostrel_secrets.json");
        EXPECT_EQ(p.certsDir, c.dataDir / "certs");
        EXPECT_EQ(p.firstBootFile, c.dataDir / "ostrel_first_boot.txt");
        // fs::path compares element by element and takes '/d//x' and '/d/x' as equal, so only the
        // string shows that '/d/' did not lead to a doubled separator.
        EXPECT_EQ(p.secretsFile.string().find("//"), std::string::npos);
    }
}

TEST(DataPaths, DefaultPathsIgnoreTheCommandLine) {
    EnvGuard env({{"OSTREL_DATA_DIR", std::nullopt}, {"OSTREL_PROJECT", std::nullopt}, {"OSTREL_LOG_PATH", std::nullopt}});
    EXPECT_EQ(config::defaultDataPaths().certsDir, fs::current_path() / "certs");
    EXPECT_FALSE(config::getEnvironmentVariable("OSTREL_DATA_DIR").has_value());
}
