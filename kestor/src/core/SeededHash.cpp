#include "core/SeededHash.h"

#include <chrono>
#include <cstring>
#include <random>

namespace ostrel::core {

std::uint64_t seededHash(std::string_view key) noexcept {
    static const std::uint64_t seed = [] {
        std::uint64_t s = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        try {
            std::random_device random;
            s ^= (std::uint64_t{random()} << 32) ^ random();
        } catch (...) {
        }
        return s;
    }();
    constexpr std::uint64_t kMul = 0xbf58476d1ce4e5b9ULL;
    std::uint64_t h = seed ^ (key.size() * 0x9e3779b97f4a7c15ULL);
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

}  // namespace ostrel::core
