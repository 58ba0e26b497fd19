#pragma once

#include <string>

#include "core/TagValue.h"

namespace ostrel::api {

// "bool", "int32", "int64", "float", "double" or "string".
std::string tagValueTypeName(const core::TagValue& value);

}  // namespace ostrel::api
