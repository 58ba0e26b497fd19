/*
 * Serves and replaces the gateway's icon, and describes the scripting API to the script editors.
 * The two controllers share only the reply helpers: each has its own wire and its own auth
 * pointer, so both must be wired. Reading the icon needs no sign-in, while an upload needs the
 * configuration capability and is saved on a blocking worker. The API description needs a
 * signed-in caller and falls back to an empty one when the engine is absent or fails.
 */
#include "server/admin/SettingsController.h"

#include <atomic>
#include <mutex>

#include <drogon/HttpRequest.h>
#include <drogon/MultiPart.h>
#include <spdlog/spdlog.h>

#include "admin/Favicon.h"
#include "core/KestorServices.h"
#include "platform/LogText.h"
#include "scripting/ScriptEngine.h"
#include "security/AuthManager.h"
#include "server/BlockingWork.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"

namespace ostrel::api {

namespace {

std::atomic<security::AuthManager*> g_settingsAuth{nullptr};
std::atomic<security::AuthManager*> g_scriptingAuth{nullptr};
std::atomic<scripting::ScriptEngine*> g_engine{nullptr};
// The web root is a string, which cannot be atomic like the pointers above, so wire writes it and
// webRoot reads it under this mutex.
std::mutex g_webRootMutex;
std::string g_webRoot;

// The fallback is a complete JSON document with no entries, so an editor can parse it like any
// other description.
constexpr const char* kEmptyDescription = R"({"module":"ostrel","entries":[]})";

drogon::HttpResponsePtr textReply(int status, const std::string& text) {
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setStatusCode(static_cast<drogon::HttpStatusCode>(status));
    resp->setContentTypeCode(drogon::CT_TEXT_PLAIN);
    resp->setBody(text);
    return resp;
}

// For text that is already serialised JSON: the body goes out as it stands, with the default
// status 200.
drogon::HttpResponsePtr jsonText(const std::string& text) {
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    resp->setBody(text);
    return resp;
}

// Returns a copy, so the lock is released before any file work starts.
std::string webRoot() {
    std::lock_guard lock(g_webRootMutex);
    return g_webRoot;
}

}  // namespace

void SettingsController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_settingsAuth.store(services.authManager);
    std::lock_guard lock(g_webRootMutex);
    g_webRoot = config.webDistPath;
}

void SettingsController::getFavicon(const drogon::HttpRequestPtr&, Callback&& callback) {
    const auto file = admin::servedFavicon(webRoot());
    if (!file) {
        auto resp = drogon::HttpResponse::newHttpResponse();
        resp->setStatusCode(drogon::k404NotFound);
        return callback(resp);
    }
    // An SVG gets its media type explicitly; for other files Drogon derives it from the extension.
    // The comparison is case-sensitive.
    const bool svg = file->extension() == ".svg";
    auto resp = svg ? drogon::HttpResponse::newFileResponse(file->string(), "", drogon::CT_CUSTOM, "image/svg+xml")
                    : drogon::HttpResponse::newFileResponse(file->string());
    // The icon keeps its URL when it is replaced, so browsers are told not to store it; otherwise
    // the old one could go on showing after an upload.
    resp->addHeader("Cache-Control", "no-cache, no-store, must-revalidate");
    resp->addHeader("Pragma", "no-cache");
    resp->addHeader("Expires", "0");
    // An icon is never a document: script inside an SVG must not run in the gateway's origin.
    resp->addHeader("Content-Security-Policy", admin::kFaviconCsp);
    callback(resp);
}

void SettingsController::uploadFavicon(const drogon::HttpRequestPtr& req, Callback&& callback) {
    auto* auth = g_settingsAuth.load();
    if (!auth) {
        spdlog::error("[SettingsController] AuthManager not initialized!");
        return callback(textReply(500, ""));
    }
    TokenClaims claims;
    // The capability is checked before the form is parsed or a worker is taken, so a refused
    // caller costs neither.
    if (auto denied = requireCapability(auth, req, Capability::KestorConfig, &claims)) return callback(*denied);
    auto shared = std::make_shared<Callback>(std::move(callback));
    // The save syncs the file to disk: never on an event loop.
    const auto busy = [shared] { (*shared)(busyReply()); };
    // The request is captured because the upload is parsed on the worker, after this method may
    // have returned. The web root and user name are copied now, so a later wire does not change
    // where this upload is saved.
    const bool queued = runBlocking([shared, req, root = webRoot(), user = claims.username] {
        drogon::MultiPartParser parser;
        drogon::HttpResponsePtr reply;
        try {
            // parse returns 0 on success. A well-formed form without a file part also gives 400,
            // and the test guards the front() call below.
            if (parser.parse(req) != 0 || parser.getFiles().empty()) {
                reply = textReply(400, "No file uploaded or invalid form data");
            } else {
                // Only the first file of the form is used. saveFavicon decides the status and the
                // message, which are passed on unchanged.
                const auto& file = parser.getFiles().front();
                const auto outcome = admin::saveFavicon(root, file.getFileName(), file.fileContent(), user);
                reply = textReply(outcome.status, outcome.message);
            }
        } catch (const std::exception& e) {
            spdlog::error("[SettingsController] Favicon upload failed: {}", sanitizedForLog(e.what()));
            reply = textReply(500, "Server error: Could not save the uploaded file");
        }
        (*shared)(reply);
    }, BlockingLane::Configuration, busy);
    if (!queued) busy();
}

void ScriptingApiController::wire(const core::KestorServices& services, const ControllerConfig&) {
    g_scriptingAuth.store(services.authManager);
    g_engine.store(services.scriptEngine);
}

void ScriptingApiController::describeApi(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    if (auto denied = requireAuthenticated(g_scriptingAuth.load(), req)) return callback(*denied);
    auto* engine = g_engine.load();
    // A missing engine is answered with 200 and the empty description, not with an error.
    if (!engine) return callback(jsonText(kEmptyDescription));
    auto shared = std::make_shared<Callback>(std::move(callback));
    // The callback is shared so that the engine can hold it and reply after this method has
    // returned. A failure is logged, and the client sees just the empty description.
    engine->describeApi([shared](const std::string& description, bool ok, const std::string& error) {
        if (ok) return (*shared)(jsonText(description));
        spdlog::warn("[ScriptingApiController] could not describe the scripting API: {}", error);
        (*shared)(jsonText(kEmptyDescription));
    });
}

}  // namespace ostrel::api
