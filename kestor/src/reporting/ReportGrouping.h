#pragma once
// Group sections around a repeating band: group-header bands directly above it, as many
// group-footer bands directly below it, one grouping level per pair.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reporting/ReportDataContext.h"

namespace ostrel::reporting {

struct ReportBand;

// Group levels one repeating band may have: the tree is built and placed one stack frame
// per level, so a definition of thousands of group bands must not reach it.
inline constexpr std::size_t kMaxGroupLevels = 64;

struct GroupClusterSpan {
    std::vector<std::size_t> headers;  // outermost first
    std::vector<std::size_t> footers;  // outermost first
};

struct GroupNode {
    std::size_t level = 0;
    std::string keyName;
    std::string keyValue;
    std::uint64_t rowBegin = 0;
    std::uint64_t rowEnd = 0;
    std::vector<GroupNode> children;
};

// None when no group-header stands directly above band n, or when the header and footer
// counts differ (a warning; the band then repeats without groups).
std::optional<GroupClusterSpan> findGroupCluster(const std::vector<ReportBand>& bands, std::size_t n);
// Runs of consecutive rows with equal key text, nested by level; rows are never sorted.
std::vector<GroupNode> buildGroupTree(const ReportRows& rows, const std::vector<std::string>& keys);
std::string groupKeyText(const nlohmann::json& row, const std::string& keyName);

}  // namespace ostrel::reporting
