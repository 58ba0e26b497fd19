/*
 * Looks for a font file in a fixed order of folders and returns the first regular file, or
 * nothing. findReportFont runs that search for its preferred font before it tries one system path.
 */
#include "reporting/FontSearch.h"

#include <string>

#include "config/DataPaths.h"
#include "platform/ExecutablePath.h"

namespace ostrel::reporting {

namespace fs = std::filesystem;

namespace {

// fonts-dejavu-core's file.
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool regularFileAt(const fs::path& p) {
    // Only absence is an answer; any other failure of the test is raised.
    return fs::is_regular_file(p);
}

}  // namespace

std::optional<fs::path> findFontFile(std::string_view fileName) {
    // A folder set here that lacks the file doesn't end the search; the folders near the program
    // are still tried.
    if (const auto dir = config::getEnvironmentVariable("OSTREL_FONTS_DIR")) {
        const fs::path candidate = fs::path(*dir) / fileName;
        if (regularFileAt(candidate)) return candidate;
    }
    const fs::path exeDir = platform::executableDirectory();
    // Without the program's folder both remaining candidates would become paths relative to the
    // working directory.
    if (exeDir.empty()) return std::nullopt;
    const fs::path beside = exeDir / "fonts" / fileName;
    if (regularFileAt(beside)) return beside;
    const fs::path shared = exeDir.parent_path() / "share" / "ostrel" / "fonts" / fileName;
    if (regularFileAt(shared)) return shared;
    return std::nullopt;
}

std::optional<fs::path> findReportFont() {
    if (auto geist = findFontFile("Geist-Regular.ttf")) return geist;
    if (regularFileAt(kDejaVuSans)) return fs::path(kDejaVuSans);
    return std::nullopt;
}

}  // namespace ostrel::reporting
