#include "core/SeededHash.h"

#include <chrono>
#include <random>

namespace ostrel::core {

namespace {

std::uint64_t randomWord() noexcept {
    std::uint64_t s = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device random;
        s ^= (std::uint64_t{random()} << 32) ^ random();
    } catch (...) {
    }
    return s;
}

}  // namespace

HashSeeds makeHashSeeds() noexcept {
    // The second word from the first through a bijective mix, and never zero.
    const std::uint64_t first = randomWord();
    std::uint64_t second = first + 0x9e3779b97f4a7c15ULL;
    second = (second ^ (second >> 30)) * 0xbf58476d1ce4e5b9ULL;
    second = (second ^ (second >> 27)) * 0x94d049bb133111ebULL;
    second ^= second >> 31;
    return {first | 1, second | 1};
}

}  // namespace ostrel::core
