/*
 * Turns tag values into Python objects and qualities into names.
 */
#include "scripting/ScriptConversions.h"

#include <variant>

namespace ostrel::scripting {

PyObject* tagValueToPython(const core::TagValue& value) {
    return std::visit(
        [](const auto& v) -> PyObject* {
            using T = std::decay_t<decltype(v)>;
            // Types are matched exactly. The last branch takes whatever remains as text with
            // `data()` and `size()`, so a new numeric alternative needs its own branch before it.
            if constexpr (std::is_same_v<T, bool>) return PyBool_FromLong(v ? 1 : 0);
            else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>)
                return PyLong_FromLongLong(v);
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
                return PyFloat_FromDouble(static_cast<double>(v));
            else return PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size()));
        },
        static_cast<const core::TagValueVariant&>(value));
}

// Any quality not listed reads as "Bad".
const char* qualityName(core::TagQuality quality) {
    switch (quality) {
    case core::TagQuality::Good: return "Good";
    case core::TagQuality::Uncertain: return "Uncertain";
    case core::TagQuality::Stale: return "Stale";
    default: return "Bad";
    }
}

}  // namespace ostrel::scripting
