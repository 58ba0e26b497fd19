/*
 * Answers a request for a report: finds its definition in the project document, fetches its data,
 * renders it in the wanted format and returns the bytes, or an error status with a message.
 * runSteps prepares everything and ends a failure through refuse, which writes an audit entry but
 * no run record; renderStage writes both, on success and on failure. The data context carries
 * parameters, rows and the budget from step to step, so the parameters must be in it before the
 * sources that use them are fetched.
 */
#include "reporting/OnDemandRender.h"

#include <filesystem>
#include <map>

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "core/TagConfigDocument.h"
#include "historian/NamedQueryIndex.h"
#include "historian/QueryExecutor.h"
#include "platform/AsciiText.h"
#include "platform/LogText.h"
#include "reporting/RenderBudget.h"
#include "reporting/RenderErrors.h"
#include "reporting/RenderFailure.h"
#include "reporting/ReportDataSources.h"
#include "reporting/ReportDefinition.h"
#include "reporting/ReportNaming.h"
#include "reporting/ReportOutput.h"
#include "reporting/ReportRunStore.h"
#include "scriptdefs/ScriptCaller.h"
#include "scripting/ScriptEngine.h"
#include "security/AuditLogger.h"

namespace ostrel::reporting {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Given to each script source anew, so two scripts can wait up to 60 seconds together.
constexpr auto kScriptWait = std::chrono::seconds(30);

std::int64_t elapsedMs(const RenderAuditContext& context) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - context.start)
        .count();
}

// A missing key, a value of another type and a parent that is no object all give the fallback, so
// code walking the project document needs no check of its own for these.
std::string stringMemberOr(const json& object, const char* key, const std::string& fallback) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A refusal before the render stage: audited, no run record.
struct Refusal {
    int status;
    std::string message;
};

scripting::ScriptCaller requestCaller(const std::string& user, const std::string& role) {
    scripting::ScriptCaller caller;
    if (!user.empty()) {
        caller.anonymous = false;
        caller.user = user;
        caller.role = role.empty() ? std::string("anonymous") : role;
    }
    return caller;
}

// Good for one run: format_ and paramsText_ are filled as the steps go on, and later steps read
// them. Services and request are held by reference and must outlive the object.
class OnDemandRun {
public:
    OnDemandRun(const RenderServices& services, const RenderRequest& request, std::stop_token stop)
        : s_(services), r_(request), stop_(std::move(stop)) {}

    // Turns exceptions that leave the steps into an answer. The two typed handlers come first
    // because their errors carry their own status and message; for anything else the detail goes
    // to the log and the requester gets a plain 500.
    RenderAnswer run() {
        try {
            return runSteps();
        } catch (const SourceFetchError& e) {
            return refuse(e.status(), e.what());
        } catch (const RenderLimitError& e) {
            return refuse(e.status(), e.what());
        } catch (const std::exception& e) {
            spdlog::error("[ReportRenderController] Unexpected: {}", platform::sanitizedForLog(e.what(), 500));
            return refuse(500, "Internal server error");
        } catch (...) {
            spdlog::error("[ReportRenderController] Unexpected: non-standard exception");
            return refuse(500, "Internal server error");
        }
    }

private:
    // paramsText_ is empty until a later step fills it, and the audit entry then has no params
    // part. Rows, pages and bytes are 0 since nothing was rendered.
    RenderAnswer refuse(int status, const std::string& message) {
        auditReportRender(s_.auditLogger, r_.audit, r_.user, r_.role, "failure", 0, 0, status, 0, paramsText_);
        return RenderAnswer{status, message, {}, {}, {}};
    }

    RenderAnswer runSteps() {
        // The project document, its named queries and script bodies, under the config lock.
        json reportJson;
        std::map<std::string, json> namedQueries;
        std::map<std::string, std::string> scriptBodies;
        {
            // Only noted under the lock and answered after the block, so the audit write doesn't
            // hold up others waiting for the config.
            std::optional<Refusal> notFound;
            try {
                // Report, queries and scripts are copied out in one hold of the lock, so they
                // belong to the same state of the document, and the slow fetching and rendering
                // run without it.
                std::lock_guard lock(core::configWriteMutex());
                const json document = config::loadConfigDocument(s_.projectFile);
                auto lookup = findProjectReport(document, r_.audit.project, r_.audit.report);
                if (!lookup.report) {
                    notFound = lookup.projectFound ? Refusal{404, "Report not found: " + r_.audit.report}
                                                   : Refusal{404, "Project not found: " + r_.audit.project};
                } else {
                    reportJson = std::move(*lookup.report);
                    collectNamedQueriesAndScripts(document, reportJson, namedQueries, scriptBodies);
                }
            } catch (const std::exception& e) {
                spdlog::error("[ReportRenderController] Config read failed: {}", platform::sanitizedForLog(e.what(), 500));
                return refuse(500, "Configuration read failed");
            }
            if (notFound) return refuse(notFound->status, notFound->message);
        }

        ReportData definition;
        try {
            definition = parseReportDefinition(reportJson);
        } catch (const ReportLoadError& e) {
            return refuse(400, std::string("Report definition malformed: ") + e.what());
        }
        if (!r_.pageSize.empty()) definition.pageSize = r_.pageSize;
        if (!r_.orientation.empty()) definition.orientation = r_.orientation;

        // The request's format comes first, then the definition's, then pdf. Lowering precedes the
        // comparisons, so "XLSX" becomes "xlsx" and then "excel". An unknown format is refused
        // here, before any data is fetched.
        format_ = platform::lowerAscii(r_.format.empty() ? definition.format : r_.format);
        if (format_.empty()) format_ = "pdf";
        if (format_ == "xlsx") format_ = "excel";
        if (format_ != "pdf" && format_ != "html" && format_ != "csv" && format_ != "excel")
            return refuse(501, "Output format '" + format_ +
                                   "' is not supported \u2014 use pdf, html, csv, or excel");
        if (auto refusal = unsupportedQueryConnection(definition); !refusal.empty()) return refuse(501, refusal);

        ReportDataContext context;
        // Set before the first fetch, as the history queries are given this budget. It is built
        // from the time limit for on-demand renders and the stop token, and renderStage later
        // reads its notice.
        context.setBudget(RenderBudget(renderLimitsFor(kOnDemandRenderTime, stop_)));
        // Goes through the declared parameters, so a value sent under an undeclared name is
        // ignored here. A declared one that wasn't sent is handed over as null, and
        // coerceReportParameter decides what that means.
        for (const auto& p : definition.parameters) {
            const auto it = r_.parameters.find(p.name);
            try {
                context.setParam(p.name, coerceReportParameter(p, it == r_.parameters.end() ? json() : *it));
            } catch (const InvalidParameterError& e) {
                // Filled early so that the audit entry for this refusal shows the parameters, with
                // secrets hidden.
                paramsText_ = redactReportParams(definition, r_.parameters);
                return refuse(400, e.what());
            }
        }
        const ReportQueryEnvironment environment{s_.tagManager, s_.historian, s_.historianDbPath, s_.projectFile};
        // The sources are read by kind, not in their listed order: tags, tag history, named
        // queries, scripts. A refusal in one kind means the later ones aren't run.
        readTagSources(definition.dataSources, context, s_.tagManager);

        for (const auto& source : definition.dataSources) {
            if (source.type != "tagHistory") continue;
            if (s_.historian == nullptr)
                return refuse(501, "tagHistory data source '" + source.name + "' requires a historian backend");
            const TagHistorySpec spec = parseTagHistorySource(source.definition);
            if (!spec.ok)
                return refuse(400, "tagHistory data source '" + source.name + "' has an invalid definition: " +
                                       spec.error);
            const std::int64_t start = resolveTimeParam(context, spec.startParam);
            const std::int64_t end = resolveTimeParam(context, spec.endParam);
            checkTagHistoryRows(source.name, spec, start, end);
            ReportRows rows;
            try {
                rows = fetchTagHistoryRows(environment, source.name, spec, start, end, context.budget());
            } catch (const RenderLimitError&) {
                // Goes on to run(), which answers with the error's own status; the handler below
                // would make it a 500.
                throw;
            } catch (const std::exception& e) {
                // The history database's own text goes to the log only.
                spdlog::error("[ReportRenderController] tagHistory '{}' query failed: {}",
                              platform::sanitizedForLog(source.name), platform::sanitizedForLog(e.what(), 500));
                return refuse(500, "tagHistory data source '" + source.name + "' query failed");
            }
            spdlog::info("[ReportRenderController] tagHistory '{}' \u2192 {} rows", platform::sanitizedForLog(source.name),
                         rows.size());
            context.setRows(source.name, std::move(rows));
        }
        for (const auto& source : definition.dataSources) {
            if (source.type != "namedQuery") continue;
            const auto it = namedQueries.find(source.definition);
            if (it == namedQueries.end()) return refuse(400, "Named query '" + source.definition + "' not found");
            context.setRows(source.name, runNamedQuerySource(source.name, it->second, context, environment));
        }
        for (const auto& source : definition.dataSources) {
            if (source.type != "script") continue;
            if (s_.scriptEngine == nullptr)
                return refuse(501, "Script data source '" + source.name + "' requires the script engine");
            // A script with an empty body is refused like a missing one;
            // collectNamedQueriesAndScripts stores an empty body when the project's script has
            // none.
            const auto body = scriptBodies.find(source.definition);
            if (body == scriptBodies.end() || body->second.empty())
                return refuse(400, "Script data source '" + source.name + "' references unknown script '" +
                                       source.definition + "'");
            // The script gets its parameters from the context, where they are already coerced, and
            // the caller passed along is built from the request's user and role.
            auto result = runScriptSource(*s_.scriptEngine, body->second, scriptParamsText(definition, context),
                                          requestCaller(r_.user, r_.role), kScriptWait, stop_);
            using Outcome = ScriptSourceResult::Outcome;
            switch (result.outcome) {
            case Outcome::Stopped: return refuse(503, "The gateway is stopping; the report was not rendered");
            case Outcome::TimedOut: return refuse(500, "Script data source '" + source.name + "' timed out");
            case Outcome::Failed:
                // A traceback names files and code: the log has it, the caller does not.
                spdlog::warn("[ReportRenderController] Script data source '{}' failed: {}",
                             platform::sanitizedForLog(source.name), platform::sanitizedForLog(result.error, 1000));
                // One fixed text is passed on, and only when the whole error equals it; other
                // errors give just "failed".
                return refuse(500, "Script data source '" + source.name + "' failed" +
                                       (result.error == "script engine not running" ? ": " + result.error : ""));
            case Outcome::NotAList:
                return refuse(500, "Script data source '" + source.name + "' must return a list of rows");
            case Outcome::Rows: break;
            }
            spdlog::info("[ReportRenderController] script DS '{}' \u2192 {} rows", platform::sanitizedForLog(source.name),
                         result.rows.size());
            context.setRows(source.name, std::move(result.rows));
        }
        // Needed before renderStage, whose audit entries and run records both carry it.
        paramsText_ = redactReportParams(definition, r_.parameters);
        // Assets lie beside the project file: conf/a.json and project P1 give conf/assets/P1.
        const std::string assetDir =
            (fs::path(s_.projectFile).parent_path() / "assets" / r_.audit.project).string();
        return renderStage(definition, context, assetDir);
    }

    // Success returns from inside the try. A failure is only translated in the handler, then
    // audited and recorded after it.
    RenderAnswer renderStage(const ReportData& definition, ReportDataContext& context, const std::string& assetDir) {
        int status = 500;
        std::string message;
        try {
            std::unique_ptr<SQLite::Database> historyDb;
            std::error_code ec;
            // The history database is optional: with no path or no file the renderer gets a null
            // pointer. With the error code, a failed test counts as absent instead of throwing.
            // The file is opened read-only because rendering has no need to change it.
            if (!s_.historianDbPath.empty() && fs::exists(s_.historianDbPath, ec))
                historyDb = std::make_unique<SQLite::Database>(s_.historianDbPath, SQLite::OPEN_READONLY);
            RenderedReport rendered = reportContentType(definition, context, historyDb.get(), assetDir, format_);
            RenderAnswer answer;
            answer.notice = context.budget().noticeText();
            answer.fileName = reportFileStem(r_.audit.report) + "_" + compactUtcNow() + "." + rendered.extension;
            answer.contentType = rendered.contentType;
            spdlog::info("[ReportRenderController] Rendered '{}/{}' format={} user='{}' bytes={} pages={}",
                         platform::sanitizedForLog(r_.audit.project), platform::sanitizedForLog(r_.audit.report),
                         format_, platform::sanitizedForLog(r_.user), rendered.bytes.size(), rendered.pageCount);
            auditReportRender(s_.auditLogger, r_.audit, r_.user, r_.role, "success", rendered.rowCount,
                              rendered.pageCount, 200, rendered.bytes.size(), paramsText_);
            // The bytes are lent to the record first and moved into the answer afterwards; the
            // other way round the record would see a moved-from string.
            recordRun(definition, "success", "", answer.notice, rendered.bytes, rendered.extension);
            answer.body = std::move(rendered.bytes);
            return answer;
        } catch (...) {
            // Has to be called inside the handler, where std::current_exception still refers to
            // the error.
            const RenderFailure failure = renderFailureOf(std::current_exception(), "ReportRenderController");
            status = failure.status;
            message = failure.message;
        }
        auditReportRender(s_.auditLogger, r_.audit, r_.user, r_.role, "failure", 0, 0, status, 0, paramsText_);
        // A failed render has no bytes and no extension of its own, so the requested format is
        // recorded in its place.
        recordRun(definition, "failure", message, context.budget().noticeText(), {}, format_);
        return RenderAnswer{status, message, {}, {}, {}};
    }

    // Without a store nothing happens, and a failure to record is logged and dropped, so the
    // answer stays the same. bytes is a view: the caller's buffer must live until this returns.
    void recordRun(const ReportData& definition, const std::string& status, const std::string& error,
                   const std::string& notice, std::string_view bytes, const std::string& ext) {
        if (s_.runStore == nullptr) return;
        try {
            ReportRun run;
            run.id = newReportRunId();
            run.reportId = definition.id;
            run.reportName = r_.audit.report;
            run.project = r_.audit.project;
            run.notice = notice;
            run.trigger = "on-demand";
            run.user = r_.user;
            run.params = paramsText_;
            run.startedAt = r_.audit.startedAt;
            run.durationMs = elapsedMs(r_.audit);
            run.status = status;
            run.error = error;
            run.ext = ext;
            s_.runStore->record(std::move(run), bytes);
        } catch (const std::exception& e) {
            spdlog::error("[ReportRenderController] The run could not be recorded: {}",
                          platform::sanitizedForLog(e.what()));
        }
    }

    // Copies what the report's sources refer to by name, each name once, as emplace keeps the
    // first entry. A name that isn't found is passed over here; runSteps refuses with 400 when it
    // comes to that source.
    void collectNamedQueriesAndScripts(const json& document, const json& report, std::map<std::string, json>& queries,
                                       std::map<std::string, std::string>& scripts) {
        const auto sources = report.find("dataSources");
        if (sources == report.end() || !sources->is_array()) return;
        for (const auto& source : *sources) {
            const std::string type = stringMemberOr(source, "type", "");
            const std::string definition = stringMemberOr(source, "definition", "");
            if (definition.empty()) continue;
            if (type == "namedQuery") {
                if (auto q = core::findProjectNamedQuery(document, r_.audit.project, definition))
                    queries.emplace(definition, std::move(*q));
            } else if (type == "script") {
                const auto projects = document.find("projects");
                if (!document.is_object() || projects == document.end() || !projects->is_array()) continue;
                for (const auto& project : *projects) {
                    // Only the first project of this name is searched: the break below ends the
                    // loop even when it has no such script.
                    if (stringMemberOr(project, "name", "") != r_.audit.project) continue;
                    const auto list = project.find("projectScripts");
                    if (list != project.end() && list->is_array())
                        for (const auto& script : *list)
                            if (stringMemberOr(script, "name", "") == definition) {
                                scripts.emplace(definition, stringMemberOr(script, "body", ""));
                                break;
                            }
                    break;
                }
            }
        }
    }

    const RenderServices& s_;
    const RenderRequest& r_;
    std::stop_token stop_;
    std::string format_;
    std::string paramsText_;
};

}  // namespace

RenderAnswer renderReportOnDemand(const RenderServices& services, const RenderRequest& request, std::stop_token stop) {
    return OnDemandRun(services, request, std::move(stop)).run();
}

// Two choices pick the logger call: anonymous or named caller, and the waiting or the async
// variant. Anonymous means that user and role are both "anonymous"; a named user with that role
// takes the ordinary path. A failed write ends as a log line, so it doesn't spoil a finished
// report.
void auditReportRender(security::AuditLogger* auditLogger, const RenderAuditContext& context, const std::string& user,
                       const std::string& role, const std::string& result, std::uint64_t rows, std::uint64_t pages,
                       int status, std::uint64_t bytes, const std::string& paramsText, bool waitForCommit) {
    if (auditLogger == nullptr) return;
    std::string detail = "project=" + context.project + " report=" + context.report +
                         " duration_ms=" + std::to_string(elapsedMs(context)) + " rows_returned=" +
                         std::to_string(rows) + " page_count=" + std::to_string(pages) + " status=" +
                         std::to_string(status) + " bytes_out=" + std::to_string(bytes);
    if (!paramsText.empty()) detail += " params=" + paramsText;
    try {
        // Callers without a token go through the bounded path: they cannot flood the trail.
        const bool anonymous = user == "anonymous" && role == "anonymous";
        if (anonymous && waitForCommit)
            auditLogger->logAnonymous(user, role, "REPORT_RENDER", detail, result, context.clientAddress);
        else if (anonymous)
            auditLogger->logAnonymousAsync(user, role, "REPORT_RENDER", detail, result, context.clientAddress);
        else if (waitForCommit)
            auditLogger->log(user, role, "REPORT_RENDER", detail, result, context.clientAddress);
        else
            auditLogger->logAsync(user, role, "REPORT_RENDER", detail, result, context.clientAddress, {});
    } catch (const std::exception& e) {
        spdlog::error("[ReportRenderController] Audit write failed: {}", platform::sanitizedForLog(e.what()));
    }
}

// Takes the first project of the name and the first matching report inside it. projectFound is set
// before the reports are looked at, so a project with a missing or malformed report list still
// counts as found and the caller can say which of the two is missing. The report is copied, so it
// may outlive the document.
ProjectReportLookup findProjectReport(const json& document, const std::string& project, const std::string& report) {
    ProjectReportLookup out;
    if (!document.is_object()) return out;
    const auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return out;
    for (const auto& p : *projects) {
        if (stringMemberOr(p, "name", "") != project) continue;
        out.projectFound = true;
        const auto reporting = p.find("reporting");
        if (reporting == p.end() || !reporting->is_object()) return out;
        const auto reports = reporting->find("reports");
        if (reports == reporting->end() || !reports->is_array()) return out;
        for (const auto& r : *reports)
            if (stringMemberOr(r, "name", "") == report) {
                out.report = r;
                return out;
            }
        return out;
    }
    return out;
}

// Works from the declared parameters, so an undeclared name in the request is left out of the
// text. A secret that was sent shows as a fixed marker, and one that wasn't is omitted; an
// ordinary one that wasn't sent shows as null. With a and b declared and a=5 sent, the text is
// {"a":5,"b":null}.
std::string redactReportParams(const ReportData& definition, const json& parameters) {
    json out = json::object();
    for (const auto& p : definition.parameters) {
        const auto it = parameters.is_object() ? parameters.find(p.name) : parameters.end();
        const bool present = it != parameters.end() && !it->is_null();
        if (p.type == "secret" || p.type == "password") {
            if (present) out[p.name] = "<redacted>";
            continue;
        }
        out[p.name] = present ? *it : json();
    }
    // The replace handler puts a substitute character for invalid UTF-8, where the default would
    // throw.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace ostrel::reporting
