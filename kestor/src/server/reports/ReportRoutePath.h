#pragma once
// A report in a folder has a "/" in its name, which a client sends as "%2F".
// The web server decodes the path before it matches a route, so such a name
// would split into two segments: the pre-filter routes the request with the
// name's segment still encoded and hands the decoded name to the handler.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::api {

struct FolderReportRoute {
    std::string path;        // what the router matches: the name's segment left encoded
    std::string reportName;  // the decoded name, "/" included
};

// Only for "/api/reports/<project>/<report>/..." whose report segment decodes
// to a name holding "/"; every other path routes as it came.
std::optional<FolderReportRoute> folderReportRoute(std::string_view rawPath);

}  // namespace ostrel::api
