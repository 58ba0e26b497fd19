#include "core/SeededHash.h"

#include <chrono>
#include <random>

namespace ostrel::core {

std::uint64_t makeHashSeed() noexcept {
    std::uint64_t s = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device random;
        s ^= (std::uint64_t{random()} << 32) ^ random();
    } catch (...) {
    }
    return s;
}

}  // namespace ostrel::core
