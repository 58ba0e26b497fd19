/*
 * Lists, stores and removes the file-transfer sign-ins of report deliveries for callers with the
 * KestorConfig capability. wire() fills one file-wide set of pointers that the handlers read. A
 * list is answered directly, while a save or removal goes through offLoop() to the Audited lane,
 * where it is authorized, validated, carried out, audited and answered. Replies carry the name,
 * the secret's reference or the bound server, not the user name or password.
 */
#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/KestorServices.h"
#include "platform/LogText.h"
#include "reporting/ReportFtpCredentials.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "security/ISecretStore.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/reports/ReportControllers.h"
#include "server/tags/TagReplies.h"

namespace ostrel::api {

namespace {

// Borrowed pointers: nothing here deletes them, so the services must outlive the requests that use
// them. A null secretStore is answered with 503, and a null auditLogger means that no row is
// written.
struct FtpCredentialWiring {
    const ITokenVerifier* auth = nullptr;
    security::AuditLogger* auditLogger = nullptr;
    security::ISecretStore* secretStore = nullptr;
};
FtpCredentialWiring g_ftpCredentialWiring;

// 32 * 1024 is 32768 bytes: a body of exactly that size is accepted, and one byte more gets 413.
constexpr std::size_t kFtpCredentialBodyLimit = 32 * 1024;

void auditFtpCredential(const TokenClaims& claims, const char* action, const std::string& name, const char* result,
                        const drogon::HttpRequestPtr& req) {
    auto* audit = g_ftpCredentialWiring.auditLogger;
    if (audit == nullptr) return;
    // By the time a success row is written the store has already changed, so a failing audit write
    // is logged and swallowed here. If it threw, the caller would lose the answer about a change
    // that did take place.
    try {
        audit->log(claims.username, claims.role, action, reporting::reportFtpSecretName(name), result,
                   clientAddress(req));
    } catch (const std::exception& e) {
        spdlog::error("[ReportFtpCredentialController] Audit write failed: {}", platform::sanitizedForLog(e.what()));
    }
}

}  // namespace

void ReportFtpCredentialController::wire(const core::KestorServices& services, const ControllerConfig&) {
    g_ftpCredentialWiring = FtpCredentialWiring{services.authManager, services.auditLogger, services.secretStore};
}

void ReportFtpCredentialController::listCredentials(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    if (auto denied = requireCapability(g_ftpCredentialWiring.auth, req, Capability::KestorConfig))
        return callback(*denied);
    auto* store = g_ftpCredentialWiring.secretStore;
    if (store == nullptr) return callback(jsonError(503, "the gateway secret store is not available"));
    nlohmann::json list = nlohmann::json::array();
    const auto secrets = store->resolver();
    for (const auto& name : reporting::listReportFtpCredentials(*store)) {
        const auto binding = reporting::reportFtpBinding(secrets, reporting::reportFtpSecretName(name));
        // A sign-in without a readable binding is still listed, with a null server, so it can be
        // seen and then replaced or removed.
        list.push_back({{"name", name},
                        {"ftpCredentialRef", reporting::reportFtpSecretName(name)},
                        {"server", binding ? nlohmann::json(binding->server) : nlohmann::json()}});
    }
    callback(nlohmannReply(200, list));
}

namespace {

using Callback = ReportFtpCredentialController::Callback;

// Each check answers and returns at once, so the store is changed only after all of them have
// passed. The claims filled in by the capability check supply the user and role of the audit row.
void putCredentialNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& name) {
    TokenClaims claims;
    if (auto denied = requireCapability(g_ftpCredentialWiring.auth, req, Capability::KestorConfig, &claims))
        return callback(*denied);
    auto* store = g_ftpCredentialWiring.secretStore;
    if (store == nullptr) return callback(jsonError(503, "the gateway secret store is not available"));
    if (auto why = reporting::checkReportFtpCredentialName(name); !why.empty()) return callback(jsonError(400, why));
    if (req->body().size() > kFtpCredentialBodyLimit) return callback(jsonError(413, "Request body too large"));
    const auto body = parseJsonBody(req);
    if (!body || !body->is_object()) return callback(jsonError(400, "Body must be a JSON object"));
    const auto user = body->find("username");
    const auto password = body->find("password");
    if (user == body->end() || !user->is_string()) return callback(jsonError(400, "'username' must be a string"));
    if (password == body->end() || !password->is_string())
        return callback(jsonError(400, "'password' must be a string"));
    // These are references into body, not copies of the text, so body must stay alive until the
    // credential has been stored.
    const auto& userText = user->get_ref<const std::string&>();
    const auto& passwordText = password->get_ref<const std::string&>();
    if (auto why = reporting::checkReportFtpSignIn(userText, passwordText); !why.empty())
        return callback(jsonError(400, why));
    // The server the sign-in belongs to: deliveries send it nowhere else.
    const auto url = body->find("url");
    if (url == body->end() || !url->is_string()) return callback(jsonError(400, "'url' must be a string"));
    reporting::ReportFtpBinding binding;
    // What gets bound is the server taken from the URL, not the URL itself; a URL that yields none
    // is refused.
    const auto server = reporting::ftpServerOf(url->get_ref<const std::string&>());
    if (!server) return callback(jsonError(400, "'url' must be an ftp://, ftps:// or sftp:// URL with a host"));
    binding.server = *server;
    // The flag is optional: left out, the binding keeps its default. A present value must be a
    // boolean, so null or a quoted "true" gets 400.
    if (const auto plain = body->find("allowPlainFtp"); plain != body->end()) {
        if (!plain->is_boolean()) return callback(jsonError(400, "'allowPlainFtp' must be true or false"));
        binding.allowPlainFtp = plain->get<bool>();
    }
    // Checked last because it needs the server, the plain-FTP choice and the password together.
    if (auto why = reporting::checkReportFtpBinding(binding, passwordText); !why.empty())
        return callback(jsonError(400, why));
    try {
        reporting::storeReportFtpCredential(*store, name, userText, passwordText, binding);
    } catch (const std::exception& e) {
        spdlog::error("[ReportFtpCredentialController] Could not store '{}': {}",
                      platform::sanitizedForLog(reporting::reportFtpSecretName(name)),
                      platform::sanitizedForLog(e.what()));
        auditFtpCredential(claims, "REPORT_FTP_CREDENTIAL_SAVE", name, "failure", req);
        return callback(jsonError(500, "The credential could not be stored; nothing was changed"));
    }
    auditFtpCredential(claims, "REPORT_FTP_CREDENTIAL_SAVE", name, "success", req);
    callback(nlohmannReply(200, {{"name", name},
                                 {"ftpCredentialRef", reporting::reportFtpSecretName(name)},
                                 {"server", binding.server}}));
}

void deleteCredentialNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& name) {
    TokenClaims claims;
    if (auto denied = requireCapability(g_ftpCredentialWiring.auth, req, Capability::KestorConfig, &claims))
        return callback(*denied);
    auto* store = g_ftpCredentialWiring.secretStore;
    if (store == nullptr) return callback(jsonError(503, "the gateway secret store is not available"));
    // A name that the save route would refuse cannot have been saved through it, so it gets the
    // same 404 as an unknown one, not a 400.
    if (!reporting::checkReportFtpCredentialName(name).empty())
        return callback(jsonError(404, "Credential not found: " + name));
    try {
        if (!reporting::removeReportFtpCredential(*store, name))
            return callback(jsonError(404, "Credential not found: " + name));
    } catch (const std::exception& e) {
        spdlog::error("[ReportFtpCredentialController] Could not remove '{}': {}",
                      platform::sanitizedForLog(reporting::reportFtpSecretName(name)),
                      platform::sanitizedForLog(e.what()));
        auditFtpCredential(claims, "REPORT_FTP_CREDENTIAL_DELETE", name, "failure", req);
        return callback(jsonError(500, "The credential could not be removed"));
    }
    auditFtpCredential(claims, "REPORT_FTP_CREDENTIAL_DELETE", name, "success", req);
    callback(emptyOk());
}

// A change rewrites and syncs the secret store and waits for its audit row's commit (up
// to a minute on a stalled audit trail): on the lane of such waits, off the event loop.
void offLoop(const drogon::HttpRequestPtr& req, Callback&& callback, std::function<void(const Callback&)> work) {
    // The lane hands the work a callback of its own, and the work must answer through that one,
    // since the original has been moved away.
    inTurn(ProjectLane::Audited, g_ftpCredentialWiring.auth, req, std::move(callback),
           [work = std::move(work)](const LaneCallback& answer) { work(answer); });
}

}  // namespace

void ReportFtpCredentialController::putCredential(const drogon::HttpRequestPtr& req, Callback&& callback,
                                                  std::string name) {
    if (answeredOptions(req, callback)) return;
    // The closure holds its own reference to the request and owns the name, because it may run
    // after this handler has returned.
    offLoop(req, std::move(callback),
            [req, name = std::move(name)](const Callback& answer) { putCredentialNow(req, answer, name); });
}

void ReportFtpCredentialController::deleteCredential(const drogon::HttpRequestPtr& req, Callback&& callback,
                                                     std::string name) {
    if (answeredOptions(req, callback)) return;
    // The capability is checked inside deleteCredentialNow(), so a caller without it is refused
    // there, before the store is touched.
    offLoop(req, std::move(callback),
            [req, name = std::move(name)](const Callback& answer) { deleteCredentialNow(req, answer, name); });
}

}  // namespace ostrel::api
