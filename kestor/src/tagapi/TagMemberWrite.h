#pragma once
// Writes of a tag's property members (limits, scaling, flags, custom members):
// checked against the member's type and the conditioning rules, applied live,
// carried into the project file, audited and announced.

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/TagValue.h"
#include "tagapi/TagApiContext.h"

namespace ostrel::api {

// The capability that writing the member needs, or the read-only refusal text.
std::expected<Capability, std::string> memberWriteCapability(const std::string& member, bool custom);

// `tagPath` is normalised and names the tag; the caller has been admitted.
TagApiReply writeTagMember(const TagApiContext& context, const TagCaller& caller, const std::string& tagPath,
                           const std::string& member, bool custom, const nlohmann::json& body);

// A value as a project file stores it.
nlohmann::json tagValueToConfigJson(const core::TagValue& value);

}  // namespace ostrel::api
