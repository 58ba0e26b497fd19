#pragma once
// One page of the snapshot listing, newest first, as a client asks for it.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace ostrel::video {

struct SnapshotPage {
    std::size_t limit = 0;  // 0: every record
    std::string before;     // a snapshot id: only records older than it
};

inline constexpr std::size_t kMaxSnapshotPage = 1000;

// The query's "limit" (empty: no limit; else a whole number from 1 to kMaxSnapshotPage) and
// "before"; the refusal's text otherwise.
std::expected<SnapshotPage, std::string> parseSnapshotPage(std::string_view limit, std::string_view before);

}  // namespace ostrel::video
