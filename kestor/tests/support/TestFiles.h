#pragma once
// Small file and error helpers shared by the unit tests.

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/Process.h"

namespace ostrel::test {

inline std::string slurp(const std::filesystem::path& p) { return readWholeFile(p.string()); }

inline void spit(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

inline unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// The message of what `f` throws, or "(no error)".
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace ostrel::test
