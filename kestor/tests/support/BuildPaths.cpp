#include "support/BuildPaths.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace ostrel::test {
namespace {

// The paths are written by CMake into test-paths.txt at the top of the build folder, which holds
// every test program: read there at run time, no object depends on where the checkout is and
// the compiler cache hits from any clone.
const std::map<std::string, std::string>& paths()
{
    static const std::map<std::string, std::string> found = [] {
        std::error_code ec;
        auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
        for (; !dir.empty(); dir = dir.parent_path()) {
            std::ifstream in(dir / "test-paths.txt");
            if (!in) {
                if (dir == dir.root_path()) break;
                continue;
            }
            std::map<std::string, std::string> m;
            for (std::string line; std::getline(in, line);)
                if (const auto eq = line.find('='); eq != std::string::npos)
                    m[line.substr(0, eq)] = line.substr(eq + 1);
            return m;
        }
        throw std::runtime_error("test-paths.txt not found above the test program: run it from its build folder");
    }();
    return found;
}

const std::string& path(const std::string& key)
{
    const auto& m = paths();
    const auto it = m.find(key);
    if (it == m.end()) throw std::runtime_error("test-paths.txt has no " + key);
    return it->second;
}

} // namespace

const std::string& kestorBinary() { return path("kestor"); }
const std::string& sourceDir() { return path("source"); }
const std::string& opcuaTestServer() { return path("opcua_test_server"); }
const std::string& tessanBinary() { return path("tessan"); }
const std::string& oculanBinary() { return path("oculan"); }

} // namespace ostrel::test
