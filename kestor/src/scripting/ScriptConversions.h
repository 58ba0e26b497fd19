#pragma once
// Value conversions shared by the engine and the `ostrel` module (GIL held).

#include <Python.h>

#include "core/TagValue.h"

namespace ostrel::scripting {

// New reference, or null with a Python error (text that is not UTF-8).
PyObject* tagValueToPython(const core::TagValue& value);
const char* qualityName(core::TagQuality quality);

}  // namespace ostrel::scripting
