#pragma once

#include <cstdint>
#include <string_view>

namespace ostrel::core {

// A fast hash of a text, seeded once per process, so names chosen from outside cannot be made to
// collide on purpose.
std::uint64_t seededHash(std::string_view text) noexcept;

}  // namespace ostrel::core
