#include "video/SnapshotPage.h"

#include <algorithm>

namespace ostrel::video {

std::expected<SnapshotPage, std::string> parseSnapshotPage(std::string_view limit, std::string_view before) {
    SnapshotPage page;
    page.before = std::string(before);
    if (limit.empty()) return page;
    const bool digits = limit.size() <= 4 && std::ranges::all_of(limit, [](char c) { return c >= '0' && c <= '9'; });
    std::size_t value = 0;
    if (digits)
        for (const char c : limit) value = value * 10 + static_cast<std::size_t>(c - '0');
    if (!digits || value < 1 || value > kMaxSnapshotPage)
        return std::unexpected("limit must be a whole number from 1 to " + std::to_string(kMaxSnapshotPage));
    page.limit = value;
    return page;
}

}  // namespace ostrel::video
