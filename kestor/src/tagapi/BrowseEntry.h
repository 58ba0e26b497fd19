#pragma once

#include <string>

namespace ostrel::api::tag_query_detail {

// One row of a browse or search result.
struct BrowseEntry {
    std::string name;
    std::string path;  // full path; "[PROVIDER]" for a provider
    std::string kind;  // "provider", "folder", "udtInstance" or "tag"
    std::string dataType;
    std::string udtType;
};

// One tag as browsing sees it: full path and browse type name.
struct FlatTag {
    std::string path;
    std::string dataType;
};

}  // namespace ostrel::api::tag_query_detail
