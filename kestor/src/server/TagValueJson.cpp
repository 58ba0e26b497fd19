#include "server/TagValueJson.h"

#include <json/json.h>

namespace ostrel::api {

std::string tagValueTypeName(const core::TagValue& value) {
    static constexpr const char* kNames[] = {"bool", "int32", "int64", "float", "double", "string"};
    return kNames[value.index()];
}

Json::Value tagValueJson(const core::TagValue& value) {
    return std::visit(
        [](const auto& v) -> Json::Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return Json::Value(v);
            else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>)
                return Json::Value(Json::Int64(v));
            else if constexpr (std::is_floating_point_v<T>) return Json::Value(static_cast<double>(v));
            else return Json::Value(v);
        },
        static_cast<const core::TagValueVariant&>(value));
}

}  // namespace ostrel::api
