#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::reporting {

// The file in OSTREL_FONTS_DIR, else in "fonts" beside the program, else in
// "../share/ostrel/fonts" from the program's folder.
std::optional<std::filesystem::path> findFontFile(std::string_view fileName);

// The font report PDFs embed: Geist Regular found by findFontFile, else the system's DejaVu
// Sans; nothing when neither exists.
std::optional<std::filesystem::path> findReportFont();

}  // namespace ostrel::reporting
