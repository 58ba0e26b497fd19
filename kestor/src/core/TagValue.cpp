/*
 * Gives value types their names and compares values, where the alternative counts as well as the
 * content: int32 5 and int64 5 differ.
 */
#include "core/TagValue.h"

#include <chrono>
#include <cmath>

namespace ostrel::core {

const char* tagValueTypeName(TagValueIndex type) {
    switch (type) {
        case TagValueIndex::Bool: return "bool";
        case TagValueIndex::Int32: return "int32";
        case TagValueIndex::Int64: return "int64";
        case TagValueIndex::Float: return "float";
        case TagValueIndex::Double: return "double";
        case TagValueIndex::String: return "string";
    }
    // Reached only by a number without an enumerator, which a cast can produce.
    return "int32";
}

bool operator==(const TagValue& a, const TagValue& b) {
    if (a.index() != b.index()) return false;
    switch (a.index()) {
        case 3: {
            float x = std::get<float>(a), y = std::get<float>(b);
            // Plain == finds NaN unequal even to itself, hence the second test.
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        case 4: {
            double x = std::get<double>(a), y = std::get<double>(b);
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        default:
            // The casts select the variant's own comparison; without them this operator would call
            // itself endlessly.
            return static_cast<const TagValueVariant&>(a) == static_cast<const TagValueVariant&>(b);
    }
}


}  // namespace ostrel::core
