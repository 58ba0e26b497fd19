#pragma once
// The tag group API's document cycles: list, replace, assign, resolve.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tagapi/TagApiContext.h"

namespace ostrel::api {

TagApiReply getTagGroups(const TagApiContext& context);
// `body` is the parsed request body (discarded when it did not parse).
TagApiReply putTagGroups(const TagApiContext& context, const TagCaller& caller, const nlohmann::json& body);
TagApiReply assignTagGroups(const TagApiContext& context, const TagCaller& caller, const nlohmann::json& body);
TagApiReply resolveTagGroup(const TagApiContext& context, const std::string& tag);

}  // namespace ostrel::api
