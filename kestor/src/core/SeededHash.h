#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ostrel::core {

std::uint64_t makeHashSeed() noexcept;

inline std::uint64_t hashSeed() noexcept {
    static const std::uint64_t seed = makeHashSeed();
    return seed;
}

// A fast hash of a text, seeded once per process, so names chosen from outside cannot be made to
// collide on purpose. Inline: every tag write hashes its path, and the call cost a quarter of it.
inline std::uint64_t seededHash(std::string_view key) noexcept {
    constexpr std::uint64_t kMul = 0xbf58476d1ce4e5b9ULL;
    std::uint64_t h = hashSeed() ^ (key.size() * 0x9e3779b97f4a7c15ULL);
    const char* p = key.data();
    std::size_t n = key.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * kMul;
        h ^= h >> 29;
    }
    if (n) {
        // The last bytes without a call: an overlapping load of the final eight when the text has
        // them, else two overlapping loads of four, or three single bytes.
        std::uint64_t word;
        if (key.size() >= 8) {
            std::memcpy(&word, p + n - 8, 8);
            word >>= (8 - n) * 8;
        } else if (n >= 4) {
            std::uint32_t low, high;
            std::memcpy(&low, p, 4);
            std::memcpy(&high, p + n - 4, 4);
            word = low | std::uint64_t{high} << 32;
        } else {
            word = static_cast<unsigned char>(p[0]) | std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
                   std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
        }
        h = (h ^ word) * kMul;
        h ^= h >> 29;
    }
    h ^= h >> 32;
    h *= 0x94d049bb133111ebULL;
    return h ^ (h >> 29);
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
