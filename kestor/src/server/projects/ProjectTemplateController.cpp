/*
 * Answers the HTTP requests for project, screen and palette templates by turning them into calls
 * on the template store and mapping the outcome to a JSON, PNG or error reply. The public handlers
 * pick a kind or a palette flag and pass on to the shared functions of the unnamed namespace.
 * Listings and single reads take their turn on the read lane, saves and deletes on the audited
 * lane, and thumbnails are read directly in the handler. The token verifier, the audit logger and
 * the two template folders are process-wide state filled in by wire, so wire has to run before
 * requests are served.
 */
#include "server/projects/ProjectTemplateController.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <drogon/utils/Utilities.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/KestorServices.h"
#include "platform/BoundedJson.h"
#include "platform/LogText.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "templates/TemplateStore.h"

namespace ostrel::api {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace templates;

namespace {

// 8 * 1024 * 1024 bytes. The 413 text in create spells this limit out as "8 MB", so the two have
// to change together.
constexpr std::size_t kMaxTemplateBytes = 8388608;

// Neither this pointer nor the next is owned here: wire stores them and the objects must outlive
// the requests that use them. They are atomic because handlers load them without taking a lock.
std::atomic<const ITokenVerifier*> g_projectTemplateAuth{nullptr};
std::atomic<security::AuditLogger*> g_projectTemplateAudit{nullptr};
// Guards the two folder paths below, which wire writes and roots reads.
std::mutex g_projectTemplateLock;
fs::path g_templatesFolder;
fs::path g_shippedFolder;
// Guards only g_reported, so the bookkeeping for log lines does not hold up readers of the folder
// paths.
std::mutex g_reportedLock;
// Holds file and message pairs already logged. Entries are not removed, so a template that is
// repaired and then breaks again with the same message stays quiet, while a different message for
// that file is logged.
std::set<std::string> g_reported;

using Callback = ProjectTemplateController::Callback;
enum class Kind { Project, Screen, Palette };

// Builds the store's roots under the lock and returns them by value, so callers do their file work
// without holding it and a request sees one matching pair of folders.
TemplateRoots roots() {
    std::lock_guard l(g_projectTemplateLock);
    return makeTemplateRoots(g_templatesFolder, g_shippedFolder);
}

drogon::HttpResponsePtr jsonBodyProjectTemplate(int status, const json& body) { return nlohmannReply(status, body); }

// Each skipped file and reason is logged once per run, however often templates are listed.
// `contentOf` names the one template whose screens and settings the caller needs.
std::vector<TemplateSummary> listLoggingIssues(Kind kind, std::string_view contentOf = {}) {
    std::vector<TemplateIssue> issues;
    const auto r = roots();
    // These are the store's free functions, found through the using directive. The controller has
    // members with the same names, but this is no member function, so they do not hide the
    // store's.
    auto list = kind == Kind::Project  ? listProjectTemplates(r, &issues, contentOf)
                : kind == Kind::Screen ? listScreenTemplates(r, &issues, contentOf)
                                       : listPaletteTemplates(r, &issues, contentOf);
    for (const auto& issue : issues) {
        bool fresh = false;
        {
            std::lock_guard l(g_reportedLock);
            // The separator keeps pairs apart that would otherwise join to the same text: "a" with
            // "bc" and "ab" with "c" would both give "abc". insert reports true in second only for
            // a pair that was not there yet.
            fresh = g_reported.insert(issue.file + '\x1f' + issue.message).second;
        }
        // Logging happens after the lock is released, so a slow log sink does not block other
        // listings.
        if (fresh)
            spdlog::warn("[ProjectTemplateController] Skipped template '{}': {}", sanitizedForLog(issue.file),
                         sanitizedForLog(issue.message));
    }
    return list;
}

// Holds the fields that listings and single reads share. getOne starts from this object and adds
// the screens and settings, so a key added here shows up in both replies.
json summaryJson(const TemplateSummary& t) {
    return {{"id", t.id},
            {"name", t.name},
            {"description", t.description},
            {"screenCount", t.screenCount},
            {"tagCount", t.tagCount},
            {"source", t.source},
            {"kind", t.kind},
            {"layouts", t.layouts},
            {"placeholders", t.placeholders},
            {"category", t.category},
            {"hasThumbnail", t.hasThumbnail}};
}

// Runs work at once on the calling thread and turns an exception into a plain 500. The exception
// text goes to the log only, and the client gets the fixed message.
template <typename Work>
void guardedProjectTemplate(const Callback& callback, const char* route, Work&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        spdlog::error("[ProjectTemplateController] {} error: {}", route, sanitizedForLog(e.what()));
        if (callback) callback(jsonError(500, "Internal server error"));
    }
}

// Writes one audit row if a logger has been wired and does nothing otherwise. An exception from
// the logger ends here as a log line, because the save or delete has already happened by then and
// the client must still get its real result.
void auditProjectTemplate(const TokenClaims& claims, const std::string& action, const std::string& target, bool ok,
           const std::string& address) {
    try {
        if (auto* logger = g_projectTemplateAudit.load())
            logger->log(claims.username, claims.role, action, target, ok ? "success" : "failure", address);
    } catch (const std::exception& e) {
        spdlog::error("[ProjectTemplateController] audit record {} failed: {}", action, sanitizedForLog(e.what()));
    }
}

// A list or a template read parses every template file (each up to the file limit): on the read
// lane, off the event loops.
void list(const drogon::HttpRequestPtr& req, Callback&& answer, Kind kind) {
    // Options is answered before the lane and the capability check, so it needs no token and takes
    // no turn behind real reads.
    if (req->method() == drogon::Options) return answer(emptyOk());
    // The request is captured by value: the work can run after this function has returned, and the
    // shared pointer keeps the request alive until then.
    inTurn(ProjectLane::Reads, g_projectTemplateAuth.load(), req, std::move(answer),
           [req, kind](const Callback& callback) {
        guardedProjectTemplate(callback, "GET templates", [&] {
            if (auto error = requireCapability(g_projectTemplateAuth.load(), req, Capability::DesignerAccess)) return callback(*error);
            // Starting from an explicit array makes an empty store answer "templates": [] rather
            // than null.
            auto templates = json::array();
            for (const auto& t : listLoggingIssues(kind)) templates.push_back(summaryJson(t));
            callback(jsonBodyProjectTemplate(200, {{"templates", std::move(templates)}}));
        });
    });
}

// Reads one template by listing its whole kind and picking out the id. Project, screen and palette
// reads share this path and differ in the extra fields and the 404 text.
void getOne(const drogon::HttpRequestPtr& req, Callback&& answer, Kind kind, const std::string& id) {
    if (req->method() == drogon::Options) return answer(emptyOk());
    // The id is copied into the lambda, since the reference belongs to the caller and may be gone
    // when the lane gets to the work.
    inTurn(ProjectLane::Reads, g_projectTemplateAuth.load(), req, std::move(answer),
           [req, kind, id](const Callback& callback) {
        guardedProjectTemplate(callback, "GET template", [&] {
            if (auto error = requireCapability(g_projectTemplateAuth.load(), req, Capability::DesignerAccess)) return callback(*error);
            // Tested after the capability, so a caller without the right gets the authorization
            // error whatever id was sent.
            if (!isValidTemplateId(id)) return callback(jsonError(400, "Invalid template id"));
            // Passing the id asks the store to fill in screens and settings for that template. The
            // other entries are still returned and are skipped by the id test below.
            for (const auto& t : listLoggingIssues(kind, id)) {
                if (t.id != id) continue;
                auto body = summaryJson(t);
                body["screens"] = t.screens;
                body["styleClasses"] = t.styleClasses;
                // Tags and page settings are sent for whole projects only; screen and palette
                // replies end with the screens and style classes.
                if (kind == Kind::Project) {
                    body["tags"] = t.tags;
                    body["pageConfigs"] = t.pageConfigs;
                    body["sharedPageSettings"] = t.sharedPageSettings;
                    // The key is left out when there is no design language, so clients have to
                    // treat it as optional.
                    if (!t.designLanguage.empty()) body["designLanguage"] = t.designLanguage;
                }
                return callback(jsonBodyProjectTemplate(200, body));
            }
            // Reached only when no entry matched, because a match returns from inside the loop.
            // Palettes share the general text.
            callback(jsonError(404, kind == Kind::Screen ? "Screen template not found" : "Template not found"));
        });
    });
}

// Works directly on the caller's callback, without a lane, which is why it takes a const reference
// where the other functions take an rvalue.
void thumbnail(const drogon::HttpRequestPtr& req, const Callback& callback, bool palette, const std::string& id) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    guardedProjectTemplate(callback, "GET template thumbnail", [&] {
        if (auto error = requireCapability(g_projectTemplateAuth.load(), req, Capability::DesignerAccess)) return callback(*error);
        if (!isValidTemplateId(id)) return callback(jsonError(400, "Invalid template id"));
        auto bytes = palette ? readPaletteThumbnail(roots(), id) : readProjectThumbnail(roots(), id);
        // Empty bytes are the only sign of a missing image here, so an empty result becomes a 404
        // rather than an empty PNG.
        if (bytes.empty()) return callback(jsonError(404, "No thumbnail"));
        auto resp = drogon::HttpResponse::newHttpResponse();
        resp->setContentTypeString("image/png");
        resp->setBody(std::move(bytes));
        callback(resp);
    });
}

// Files are synced and the audit row committed on the audited lane, off the event loops.
void create(const drogon::HttpRequestPtr& req, Callback&& answer, bool palette) {
    inTurn(ProjectLane::Audited, g_projectTemplateAuth.load(), req, std::move(answer),
           [req, palette](const Callback& callback) {
        guardedProjectTemplate(callback, "POST template", [&] {
            TokenClaims claims;
            // Company templates are what every engineer starts from: saving (and overwriting) one is
            // configuration, as deleting one is, not design work.
            if (auto error = requireCapability(g_projectTemplateAuth.load(), req, Capability::KestorConfig, &claims))
                return callback(*error);
            // Checked before parsing, so an oversized body costs no parse. A body of 8388608 bytes
            // passes and one of 8388609 is refused. The thumbnail counts in its base64 form, where
            // 3 MB of image take 4 MB of text.
            if (req->body().size() > kMaxTemplateBytes) return callback(jsonError(413, "Template is larger than 8 MB"));
            const auto payload = platform::parseBoundedJson(req->body());
            // The parser reports bad input through a discarded value, which must be ruled out
            // before the payload is used as an object.
            if (payload.is_discarded()) return callback(jsonError(400, "Invalid JSON in template payload"));
            if (!payload.is_object()) return callback(jsonError(400, "Template payload must be a JSON object"));
            // Stays empty when "thumbnailPng" is absent or an empty string; both mean a save
            // without a new image and are no error.
            std::string png;
            if (auto t = payload.find("thumbnailPng"); t != payload.end()) {
                if (!t->is_string()) return callback(jsonError(400, "\"thumbnailPng\" must be a base64 string"));
                const auto& text = t->get_ref<const std::string&>();
                if (!text.empty()) {
                    png = drogon::utils::base64Decode(text);
                    // Non-empty text that decodes to nothing is taken as invalid. The decoded
                    // bytes are not examined any further here.
                    if (png.empty()) return callback(jsonError(400, "\"thumbnailPng\" is not valid base64"));
                }
            }
            // Only the exact text "true" counts. A missing parameter, "1" or "TRUE" all mean no
            // overwrite.
            const bool overwrite = req->getParameter("overwrite") == "true";
            const auto r = roots();
            const auto result = palette ? savePaletteTemplate(r, payload, overwrite, png)
                                        : saveProjectTemplate(r, payload, overwrite, png);
            const bool ok = result.status == TemplateSaveStatus::Ok;
            // After a successful save the audit row tells what happened, and after a failed one
            // what was asked for. A failed save sent with overwrite=true is therefore recorded as
            // replaced=true.
            const bool replacedFlag = ok ? result.replaced : overwrite;
            // Recorded ahead of the switch so that refused, conflicting and failed saves leave a
            // row too, and the row is attempted before the client hears the result.
            auditProjectTemplate(claims, "TEMPLATE_SAVE",
                  result.id + (palette ? " (palette, replaced=" : " (replaced=") + (replacedFlag ? "true)" : "false)"), ok,
                  clientAddress(req));
            switch (result.status) {
                case TemplateSaveStatus::Ok:
                    if (palette)
                        spdlog::info("[ProjectTemplateController] Palette template '{}' saved by {}.", sanitizedForLog(result.id),
                                     sanitizedForLog(claims.username));
                    else
                        spdlog::info("[ProjectTemplateController] Company template '{}' saved by {}.", sanitizedForLog(result.id),
                                     sanitizedForLog(claims.username));
                    // 201 is sent for replaced templates as well; clients tell the cases apart by
                    // "replaced".
                    return callback(jsonBodyProjectTemplate(201, {{"id", result.id}, {"replaced", result.replaced}}));
                case TemplateSaveStatus::Invalid:
                    return callback(jsonError(400, result.message));
                case TemplateSaveStatus::Conflict:
                    return callback(jsonError(409, result.message));
                case TemplateSaveStatus::IoError:
                    if (palette)
                        spdlog::error("[ProjectTemplateController] Saving palette template '{}' failed: {}",
                                      sanitizedForLog(result.id), result.message);
                    else
                        spdlog::error("[ProjectTemplateController] Saving template '{}' failed: {}", sanitizedForLog(result.id),
                                      result.message);
                    return callback(jsonError(500, result.message));
            }
        });
    });
}

// Deletes need the same capability as saves. The id is not tested here: the store reports a bad
// one as InvalidId, which becomes the 400 below.
void remove(const drogon::HttpRequestPtr& req, Callback&& answer, bool palette, const std::string& id) {
    inTurn(ProjectLane::Audited, g_projectTemplateAuth.load(), req, std::move(answer),
           [req, palette, id](const Callback& callback) {
        guardedProjectTemplate(callback, "DELETE template", [&] {
            TokenClaims claims;
            if (auto error = requireCapability(g_projectTemplateAuth.load(), req, Capability::KestorConfig, &claims))
                return callback(*error);
            const auto status = palette ? deletePaletteTemplate(roots(), id) : deleteProjectTemplate(roots(), id);
            // Only Deleted counts as success; a missing id, a shipped template or an I/O error is
            // audited as a failure.
            auditProjectTemplate(claims, "TEMPLATE_DELETE", palette ? id + " (palette)" : id, status == TemplateDeleteStatus::Deleted,
                  clientAddress(req));
            switch (status) {
                case TemplateDeleteStatus::Deleted: return callback(jsonBodyProjectTemplate(200, {{"deleted", id}}));
                case TemplateDeleteStatus::NotFound: return callback(jsonError(404, "Template not found"));
                case TemplateDeleteStatus::Shipped:
                    return callback(jsonError(403, "Ostrel templates are part of the installation and cannot be deleted"));
                case TemplateDeleteStatus::InvalidId: return callback(jsonError(400, "Invalid template id"));
                case TemplateDeleteStatus::IoError: return callback(jsonError(500, "Could not delete the template file"));
            }
        });
    });
}

}  // namespace

// Until this has run, both pointers are null and both folders are empty paths.
void ProjectTemplateController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_projectTemplateAuth.store(services.authManager);
    g_projectTemplateAudit.store(services.auditLogger);
    std::lock_guard l(g_projectTemplateLock);
    // Templates live beside the project's configuration file: /data/plant/project.json gives
    // /data/plant/templates. A bare file name has an empty parent path and falls back to
    // "templates" under the working directory.
    const fs::path projectDir = fs::path(config.configPath).parent_path();
    // With an error code is_directory returns false on failure instead of throwing, so an
    // unreadable parent also takes the fallback.
    std::error_code ec;
    g_templatesFolder = (!projectDir.empty() && fs::is_directory(projectDir, ec)) ? projectDir / "templates"
                                                                                   : fs::path("templates");
    // getenv returns null for an unset variable, so the pointer is tested before its first
    // character. A variable set to nothing counts as unset, and the shipped folder is then an
    // empty path.
    const char* shipped = std::getenv("OSTREL_TEMPLATES_DIR");
    g_shippedFolder = (shipped && *shipped) ? fs::path(shipped) : fs::path();
}

void ProjectTemplateController::listTemplates(const drogon::HttpRequestPtr& req, Callback&& cb) { list(req, std::move(cb), Kind::Project); }
void ProjectTemplateController::listScreenTemplates(const drogon::HttpRequestPtr& req, Callback&& cb) { list(req, std::move(cb), Kind::Screen); }
void ProjectTemplateController::listPaletteTemplates(const drogon::HttpRequestPtr& req, Callback&& cb) { list(req, std::move(cb), Kind::Palette); }
void ProjectTemplateController::getTemplate(const drogon::HttpRequestPtr& req, Callback&& cb, const std::string& id) { getOne(req, std::move(cb), Kind::Project, id); }
void ProjectTemplateController::getScreenTemplate(const drogon::HttpRequestPtr& req, Callback&& cb, const std::string& id) { getOne(req, std::move(cb), Kind::Screen, id); }
void ProjectTemplateController::getPaletteTemplate(const drogon::HttpRequestPtr& req, Callback&& cb, const std::string& id) { getOne(req, std::move(cb), Kind::Palette, id); }
void ProjectTemplateController::getTemplateThumbnail(const drogon::HttpRequestPtr& req, Callback&& cb, const std::string& id) { thumbnail(req, cb, false, id); }
void ProjectTemplateController::getPaletteThumbnail(const drogon::HttpRequestPtr& req, Callback&& cb, const std::string& id) { thumbnail(req, cb, true, id); }
void ProjectTemplateController::createTemplate(const drogon::HttpRequestPtr& req, Callback&& cb) { create(req, std::move(cb), false); }
void ProjectTemplateController::createPaletteTemplate(const drogon::HttpRequestPtr& req, Callback&& cb) { create(req, std::move(cb), true); }
void ProjectTemplateController::deleteTemplate(const drogon::HttpRequestPtr& req, Callback&& cb, const std::string& id) { remove(req, std::move(cb), false, id); }
void ProjectTemplateController::deletePaletteTemplate(const drogon::HttpRequestPtr& req, Callback&& cb, const std::string& id) { remove(req, std::move(cb), true, id); }

}  // namespace ostrel::api
