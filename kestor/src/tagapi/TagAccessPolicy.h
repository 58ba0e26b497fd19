#pragma once
// What a caller who has not signed in may read and write, and which tags need
// AdminTagWrite: one policy per process, rebuilt from the project document.
// Every test normalises the path and takes the policy's lock shared; the
// overloads of a ParsedTagPath take it already normalised (parseNormalizedTagPath).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tagapi/BrowseEntry.h"

namespace ostrel::core {
class TagGroupManager;
struct ParsedTagPath;
}

namespace ostrel::api {

// Rebuilds and swaps in the whole policy. Malformed entries are skipped and
// logged; false when the rebuild failed (the previous policy stays, or, before
// the first good rebuild, everything is restricted).
bool reloadTagAccessPolicy(const nlohmann::json& document);
// Changes whenever a rebuild changed the policy (a rebuild to the same policy
// leaves it): an answer kept from an earlier generation must be asked again.
std::uint64_t tagAccessPolicyGeneration();

bool tagWriteNeedsAdmin(const std::string& path);
bool tagWriteNeedsAdmin(const core::ParsedTagPath& path);
bool isTagPublicWrite(const std::string& path);
bool isTagPublicWrite(const core::ParsedTagPath& path);
bool isTagListedPublicRead(const std::string& path);
// False for any path naming a property member (a "." anywhere).
bool isTagPathPublicRead(const std::string& path);
// As above, but the anonymous runtime switch opens every tag not explicitly private, members included.
bool isTagPublicRead(const std::string& path);
bool anonymousRuntimeEnabled();
// Reads by callers who have not signed in are open by default.
bool tagAccessDefaultOpen();

// The tag's group sends writes as commanded writes (optimisticWrites false).
bool usesCommandedWrite(const core::TagGroupManager* groups, const std::string& path);
bool usesCommandedWrite(const core::TagGroupManager* groups, const core::ParsedTagPath& path);

// The entries an anonymous caller may see; `flat` is every tag of the gateway.
std::vector<tag_query_detail::BrowseEntry> dropPrivateTags(std::vector<tag_query_detail::BrowseEntry> entries,
                                                           const std::vector<tag_query_detail::FlatTag>& flat,
                                                           std::string_view prefix);

}  // namespace ostrel::api
