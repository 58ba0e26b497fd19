#pragma once

#include <string>

#include "core/TagValue.h"

namespace Json {
class Value;
}

namespace ostrel::api {

// "bool", "int32", "int64", "float", "double" or "string".
std::string tagValueTypeName(const core::TagValue& value);

// A JSON boolean, integer, number (float widened) or text.
Json::Value tagValueJson(const core::TagValue& value);

}  // namespace ostrel::api
