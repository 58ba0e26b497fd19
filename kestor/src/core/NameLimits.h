#pragma once
// The longest name of a configured object (provider, UDT, tag group, history
// connection, script): names become file, table and secret names, and nothing
// a plant engineer types needs more.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::core {

inline constexpr std::size_t kMaxNameLength = 64;

// Characters counted as UTF-8 code points (bytes that are not continuation bytes).
std::size_t nameLength(std::string_view name);
bool nameTooLong(std::string_view name, std::size_t limit = kMaxNameLength);
// `what` + " can be at most 64 characters."
std::string nameTooLongMessage(std::string_view what, std::size_t limit = kMaxNameLength);

}  // namespace ostrel::core
