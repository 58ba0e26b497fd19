/*
 * Lets GoogleTest print a TagValue with its kind, so a failure tells i32:5 from i64:5.
 */
#pragma once

#include <ostream>
#include <variant>

#include "core/TagValue.h"

namespace ostrel::core {

// Readable values in test failure messages.
inline void PrintTo(const TagValue& v, std::ostream* os) {
    // Indexed by the variant's index, so the order must match.
    static const char* kinds[] = {"bool", "i32", "i64", "float", "double", "string"};
    *os << kinds[v.index()] << ":";
    std::visit([os](const auto& x) { *os << x; }, static_cast<const TagValueVariant&>(v));
}

}  // namespace ostrel::core
