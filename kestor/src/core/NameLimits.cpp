#include "core/NameLimits.h"

#include <algorithm>

namespace ostrel::core {

std::size_t nameLength(std::string_view name) {
    return static_cast<std::size_t>(std::count_if(name.begin(), name.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool nameTooLong(std::string_view name, std::size_t limit) {
    // Cheap for a huge name: more bytes than four per character can never fit.
    if (name.size() > limit * 4) return true;
    return nameLength(name) > limit;
}

std::string nameTooLongMessage(std::string_view what, std::size_t limit) {
    return std::string(what) + " can be at most " + std::to_string(limit) + " characters.";
}

}  // namespace ostrel::core
