#pragma once
// Creating, renaming and deleting tags and folders: the live tag engine first,
// then the project file in one read-modify-write.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tagapi/TagApiContext.h"

namespace ostrel::api {

TagApiReply createTag(const TagApiContext& context, const TagCaller& caller, const nlohmann::json& body);
TagApiReply renameTag(const TagApiContext& context, const TagCaller& caller, const nlohmann::json& body);
TagApiReply deleteTag(const TagApiContext& context, const TagCaller& caller, const std::string& path);

// Why a change of the tags at `tagPath` ("[PROVIDER]path") that must be kept in the project file
// is refused before anything changes: its provider is declared by a project, whose save changes
// those tags, and the tag routes edit only the top-level providers. Reads "<subject> was not
// <change>: provider ...", as a refused create does.
std::optional<std::string> projectProviderRefusal(const TagApiContext& context, const std::string& tagPath,
                                                  const std::string& subject, const char* change);

// What the tags at or below `root` ("[PROVIDER]path") leave behind once the tag engine has
// removed them: their expressions, and, when `saved` is the project document saved without their
// entries, their device bindings, access marks and tag policies. `after` ends the log line of a
// policy hook that fails (" after delete").
void forgetRemovedTags(const TagApiContext& context, const std::string& root, const nlohmann::json* saved,
                       const char* after);

}  // namespace ostrel::api
