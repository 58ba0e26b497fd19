#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ostrel::core {

// Lets string-keyed maps be probed with a string_view without building a string.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

}  // namespace ostrel::core

#if defined(__GLIBCXX__)
// The library keeps no hash code in a node of a map whose hash it takes for fast: a probe then
// compares the key with every node of its bucket and hashes each neighbour again to find the
// bucket's end. Long path keys make that the cost of a lookup; the kept codes skip both.
template <>
struct std::__is_fast_hash<ostrel::core::StringHash> : std::false_type {};
#endif
