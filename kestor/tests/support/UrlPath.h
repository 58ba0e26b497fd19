#pragma once

#include <string>

namespace ostrel::test {

// A tag path in a URL: brackets would be curl's globbing.
inline std::string encoded(const std::string& path) {
    std::string out;
    for (char c : path) out += c == '[' ? "%5B" : c == ']' ? "%5D" : std::string(1, c);
    return out;
}

}  // namespace ostrel::test
