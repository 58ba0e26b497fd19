#pragma once

#include <string_view>

namespace ostrel::ai {

// The HTTP status with which REST callers answer an assistant error code;
// 500 for a code not in the vocabulary (the empty one included).
int aiErrorHttpStatus(std::string_view code);

}  // namespace ostrel::ai
