#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ostrel::core {

// Lets string-keyed maps be probed with a string_view without building a string.
// A key hashed once, for probing several maps of the same keys in a row (a write looks its path
// up in three or four of them).
struct HashedKey {
    std::string_view text;
    std::size_t hash;
    friend bool operator==(const HashedKey& a, std::string_view b) noexcept { return a.text == b; }
};

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    std::size_t operator()(const HashedKey& k) const noexcept { return k.hash; }
    static HashedKey key(std::string_view s) noexcept { return {s, StringHash{}(s)}; }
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
