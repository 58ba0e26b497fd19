#pragma once
// Creating, renaming and deleting tags and folders: the live tag engine first,
// then the project file in one read-modify-write.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tagapi/TagApiContext.h"

namespace ostrel::api {

TagApiReply createTag(const TagApiContext& context, const TagCaller& caller, const nlohmann::json& body);
TagApiReply renameTag(const TagApiContext& context, const TagCaller& caller, const nlohmann::json& body);
TagApiReply deleteTag(const TagApiContext& context, const TagCaller& caller, const std::string& path);

}  // namespace ostrel::api
