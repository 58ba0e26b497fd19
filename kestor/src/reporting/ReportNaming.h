#pragma once
// Names and stamps that report runs give their outputs and records.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::reporting {

// Slash, backslash, colon, asterisk, question mark, double quote, less-than,
// greater-than and vertical bar become "_".
std::string fileNameSafe(std::string_view name);
// ASCII letters, digits, "-" and "_" kept, every other byte "_"; "report" when empty.
std::string reportFileStem(std::string_view reportName);
// A scheduled run's file path: dynamic tokens resolved at `nowTicks`, then every
// "{name}" replaced by the file-name-safe report name.
std::string resolveOutputPath(std::string_view pathTemplate, std::string_view reportName, std::int64_t nowTicks);
// UTC as "%Y-%m-%dT%H:%M:%SZ" (ticks: 100 ns since 1970).
std::string isoUtc(std::int64_t ticks);
std::string isoUtcNow();
// UTC as "%Y%m%dT%H%M%SZ".
std::string compactUtcNow();
std::int64_t systemNowTicks();

}  // namespace ostrel::reporting
