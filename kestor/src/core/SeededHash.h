#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ostrel::core {

// Two secret words, made once per process.
struct HashSeeds {
    std::uint64_t first;
    std::uint64_t second;
};
HashSeeds makeHashSeeds() noexcept;

inline const HashSeeds& hashSeeds() noexcept {
    static const HashSeeds seeds = makeHashSeeds();
    return seeds;
}

namespace hash_detail {

inline std::uint64_t load8(const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

inline std::uint64_t load4(const char* p) noexcept {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

// The 128-bit product folded to 64 bits: every bit of the result depends on every bit of both.
inline std::uint64_t foldedProduct(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

}  // namespace hash_detail

// A fast hash of a text, keyed by secret words made once per process, so names chosen from
// outside cannot be made to collide on purpose: both factors of each product hold a secret.
// Sixteen bytes per product. Inline: every tag write hashes its path.
inline std::uint64_t seededHash(std::string_view key) noexcept {
    using namespace hash_detail;
    const HashSeeds& seeds = hashSeeds();
    const char* p = key.data();
    std::size_t n = key.size();
    std::uint64_t h = seeds.second;
    std::uint64_t a = 0, b = 0;
    if (n > 16) {
        for (; n > 16; p += 16, n -= 16) h = foldedProduct(load8(p) ^ seeds.first, load8(p + 8) ^ h);
        // The last sixteen bytes, overlapping what was taken.
        a = load8(p + n - 16);
        b = load8(p + n - 8);
    } else if (n >= 8) {
        a = load8(p);
        b = load8(p + n - 8);
    } else if (n >= 4) {
        a = load4(p);
        b = load4(p + n - 4);
    } else if (n > 0) {
        a = static_cast<unsigned char>(p[0]) | std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
            std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    }
    return foldedProduct(foldedProduct(a ^ seeds.first, b ^ h) ^ key.size(), 0x9e3779b97f4a7c15ULL);
}

// Whether two texts are equal, compared in words where the library would make a call: the texts a
// write compares (its path with the tag's) are a few dozen bytes.
inline bool sameText(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    std::size_t n = a.size();
    if (n >= 8) {
        for (; n > 8; x += 8, y += 8, n -= 8) {
            std::uint64_t u, v;
            std::memcpy(&u, x, 8);
            std::memcpy(&v, y, 8);
            if (u != v) return false;
        }
        // The last eight, overlapping what was compared.
        std::uint64_t u, v;
        std::memcpy(&u, x + n - 8, 8);
        std::memcpy(&v, y + n - 8, 8);
        return u == v;
    }
    if (n >= 4) {
        std::uint32_t u, v, s, t;
        std::memcpy(&u, x, 4);
        std::memcpy(&v, y, 4);
        std::memcpy(&s, x + n - 4, 4);
        std::memcpy(&t, y + n - 4, 4);
        return u == v && s == t;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

}  // namespace ostrel::core
