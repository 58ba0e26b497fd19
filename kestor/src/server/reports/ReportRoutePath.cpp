/*
 * Lets a report whose name holds a "/" be routed and then found under its full name.
 * folderReportRoute splits the raw path and works out the path to match and the decoded name;
 * routeFolderReport puts both on the request, so it has to run before routing. Handlers then pass
 * their report segment through routedReportName, which prefers the stored name.
 */
#include "server/reports/ReportRoutePath.h"

#include <vector>

#include <drogon/HttpRequest.h>
#include <drogon/utils/Utilities.h>

#include "server/reports/ReportControllers.h"

namespace ostrel::api {

namespace {

constexpr std::string_view kPrefix = "/api/reports/";
constexpr const char* kFolderReportName = "ostrel.folderReportName";

// Empty pieces are kept, so positions stay fixed: "a//b" gives "a", "" and "b".
std::vector<std::string_view> segmentsOf(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        out.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

}  // namespace

std::optional<FolderReportRoute> folderReportRoute(std::string_view rawPath) {
    if (!rawPath.starts_with(kPrefix)) return std::nullopt;
    const auto segments = segmentsOf(rawPath.substr(kPrefix.size()));
    // project, report, and at least the route's own word after them
    if (segments.size() < 3) return std::nullopt;
    // Decoded as the web server decodes the whole path, so the name is the one it would have passed.
    std::string name = drogon::utils::urlDecode(segments[1]);
    if (name.find('/') == std::string::npos) return std::nullopt;
    FolderReportRoute route;
    // For "/api/reports/p/a%2Fb/runs" the path comes out unchanged and the name is "a/b".
    route.path = std::string(kPrefix) + drogon::utils::urlDecode(segments[0]) + "/" + std::string(segments[1]);
    for (std::size_t i = 2; i < segments.size(); ++i) route.path += "/" + drogon::utils::urlDecode(segments[i]);
    route.reportName = std::move(name);
    return route;
}

void routeFolderReport(const drogon::HttpRequestPtr& req) {
    auto route = folderReportRoute(req->getOriginalPath());
    if (!route) return;
    // Absent for ordinary reports, which is how routedReportName tells the two cases apart.
    req->attributes()->insert(kFolderReportName, std::move(route->reportName));
    req->setPath(std::move(route->path));
}

std::string routedReportName(const drogon::HttpRequestPtr& req, std::string segment) {
    const auto& attributes = req->attributes();
    if (attributes->find(kFolderReportName)) return attributes->get<std::string>(kFolderReportName);
    return segment;
}

}  // namespace ostrel::api
