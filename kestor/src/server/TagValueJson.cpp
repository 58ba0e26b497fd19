/*
 * Maps a tag value's alternative index to its name, so kNames must follow TagValue's order.
 */
#include "server/TagValueJson.h"

namespace ostrel::api {

std::string tagValueTypeName(const core::TagValue& value) {
    static constexpr const char* kNames[] = {"bool", "int32", "int64", "float", "double", "string"};
    return kNames[value.index()];
}

}  // namespace ostrel::api
