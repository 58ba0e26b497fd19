#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ostrel::barcode {

// Bar and space widths in modules (bar first, bar last) of one Code 128 symbol in code
// set B: Start B, the characters, the check character, Stop and its final bar. No quiet
// zone. Empty when a byte is outside 0x20-0x7E (nothing is dropped or shifted).
std::vector<std::int32_t> encodeCode128(std::string_view text);

}  // namespace ostrel::barcode
