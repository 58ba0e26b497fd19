#pragma once
// One level of the tag namespace, and path-fragment search over it, built from
// snapshots of the tag engine. Shared by the browse routes and the AI tools.

#include <string>
#include <utility>
#include <vector>

#include "tagapi/BrowseEntry.h"

namespace ostrel::core {
class TagManager;
class UdtManager;
}  // namespace ostrel::core

namespace ostrel::api {

using UdtInstancePairs = std::vector<std::pair<std::string, std::string>>;  // instance path, UDT type

// "Boolean", "Integer", "Long", "Float" (float and double), "String".
std::string tagDataTypeDisplayName(std::size_t valueIndex);

std::vector<tag_query_detail::FlatTag> flattenTags(core::TagManager& tags);
UdtInstancePairs listUdtInstanceTypes(const core::UdtManager* udts);

// Folders, instances and providers before tags, each group by name then path, bytewise.
void sortBrowseEntries(std::vector<tag_query_detail::BrowseEntry>& entries);

std::vector<tag_query_detail::BrowseEntry> buildTagTree(const std::string& path,
                                                        const std::vector<std::string>& providerNames,
                                                        const std::vector<tag_query_detail::FlatTag>& flat,
                                                        const std::vector<std::string>& folders,
                                                        const UdtInstancePairs& instances);

std::vector<tag_query_detail::BrowseEntry> searchTagTree(const std::string& query,
                                                         const std::vector<tag_query_detail::FlatTag>& flat,
                                                         const std::vector<std::string>& folders,
                                                         const UdtInstancePairs& instances, bool& truncated,
                                                         std::size_t cap);

}  // namespace ostrel::api
