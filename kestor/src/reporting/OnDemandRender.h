#pragma once
// The on-demand road of a report after the caller is known and the request
// framed: the project read, the definition, the parameters, the data sources,
// the render, the audit record and the run record. Never throws.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel::core {
class TagManager;
}
namespace ostrel::historian {
class Historian;
}
namespace ostrel::scripting {
class ScriptEngine;
}
namespace ostrel::security {
class AuditLogger;
}

namespace ostrel::reporting {

class ReportRunStore;
struct ReportData;

struct RenderServices {
    core::TagManager* tagManager = nullptr;
    historian::Historian* historian = nullptr;
    security::AuditLogger* auditLogger = nullptr;
    scripting::ScriptEngine* scriptEngine = nullptr;
    ReportRunStore* runStore = nullptr;
    std::string projectFile;
    std::string historianDbPath;  // the default connection's SQLite file; may be empty
};

// One per request: every audit record and the run record measure from `start`.
struct RenderAuditContext {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::string startedAt;  // UTC
    std::string project;
    std::string report;
    std::string clientAddress;
};

struct RenderRequest {
    RenderAuditContext audit;
    std::string user;
    std::string role;
    nlohmann::json parameters = nlohmann::json::object();
    std::string format;  // as sent; empty: the definition's
    std::string pageSize;
    std::string orientation;
};

struct RenderAnswer {
    int status = 200;
    std::string body;         // the file, or the error message
    std::string contentType;  // set on success
    std::string fileName;     // set on success
    std::string notice;       // what was cut to stay within the run's limits; may be empty
};

RenderAnswer renderReportOnDemand(const RenderServices& services, const RenderRequest& request, std::stop_token stop);

// One REPORT_RENDER record; nothing without an audit logger. Without `waitForCommit` the
// record is queued, not waited for (a refusal answered on an event loop).
void auditReportRender(security::AuditLogger* auditLogger, const RenderAuditContext& context, const std::string& user,
                       const std::string& role, const std::string& result, std::uint64_t rows, std::uint64_t pages,
                       int status, std::uint64_t bytes, const std::string& paramsText, bool waitForCommit = true);

// The report's JSON object and whether the project exists.
struct ProjectReportLookup {
    bool projectFound = false;
    std::optional<nlohmann::json> report;
};
ProjectReportLookup findProjectReport(const nlohmann::json& document, const std::string& project,
                                      const std::string& report);

// The declared parameters as sent, "secret" and "password" values as "<redacted>".
std::string redactReportParams(const ReportData& definition, const nlohmann::json& parameters);

}  // namespace ostrel::reporting
