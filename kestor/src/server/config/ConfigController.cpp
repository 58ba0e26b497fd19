/*
 * Answers the configuration routes: each handler names a preflight mode and a capability, and
 * hands the frame a lambda that calls the matching configapi or backup function with the current
 * context and caller. The context is an immutable snapshot behind a shared pointer; wire and the
 * hook setters replace it whole, so a request keeps the one it started with. A second shared
 * object carries the security switches that backup and restore need. Both slots are guarded by the
 * same mutex, and wire must have filled them before requests can reach the gateway's services.
 */
#include "server/config/ConfigController.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "admin/SecurityAdmin.h"
#include "backup/BackupPolicy.h"
#include "backup/BackupWriter.h"
#include "backup/Restore.h"
#include "backup/SecretsEnvelope.h"
#include "config/ConfigDocument.h"
#include "configapi/AccessSettings.h"
#include "configapi/AccountConfig.h"
#include "configapi/ConfigApiContext.h"
#include "configapi/DeviceConfig.h"
#include "configapi/GatewaySettings.h"
#include "configapi/ProviderScriptConfig.h"
#include "configapi/SsoConfig.h"
#include "configapi/TagConfig.h"
#include "core/KestorServices.h"
#include "drivers/DeviceConnectionManager.h"
#include "security/AuthManager.h"
#include "server/JsonReply.h"
#include "server/RequestRules.h"
#include "server/cameras/CameraController.h"
#include "server/config/ConfigHandlerFrame.h"
#include "server/notifications/NotificationController.h"
#include "server/notifications/SmsSmtpConfigControllers.h"
#include "server/projects/ProjectController.h"
#include "server/projects/ProjectControllerFrame.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::api {

namespace {

using configapi::ConfigApiContext;
using configapi::ConfigCaller;
using configapi::ConfigReply;
using config_frame::handle;
using config_frame::parseBody;
using config_frame::Preflight;
using nlohmann::json;

// Guards contextSlot and securitySlot alike. It is not recursive, so code that holds it must not
// call context(), securityContext() or update(). As a function-local static it is built on first
// use, whichever caller comes first.
std::mutex& contextMutex() {
    static std::mutex m;
    return m;
}

// Starts with an empty context rather than a null pointer, so context() can be dereferenced even
// before wire has run. Touch the slot only with contextMutex held.
std::shared_ptr<const ConfigApiContext>& contextSlot() {
    static std::shared_ptr<const ConfigApiContext> slot = std::make_shared<const ConfigApiContext>();
    return slot;
}

// Copies the current context, changes the copy and then swaps it in, so a reader that already
// holds the old snapshot never sees a half-made change. The lock covers the copy as well as the
// swap; otherwise two updates at once could each start from the same context and one would be
// lost. If the change throws, the slot keeps its old value. The change runs under the lock and
// must not ask for the context again.
void update(const std::function<void(ConfigApiContext&)>& change) {
    std::lock_guard lock(contextMutex());
    auto next = std::make_shared<ConfigApiContext>(*contextSlot());
    change(*next);
    contextSlot() = std::move(next);
}

// A body that is not JSON reads as null, so the work's own shape check answers.
json bodyOrNull(const drogon::HttpRequestPtr& req) { return parseBody(req).value_or(json()); }

// The security switches a restore puts into force; set when the controller is wired.
std::shared_ptr<const admin::SecurityAdminContext>& securitySlot() {
    static std::shared_ptr<const admin::SecurityAdminContext> slot;
    return slot;
}

// Null until wire has run. It returns a shared pointer by value, so the caller's copy keeps the
// object alive even if a later wire replaces the slot.
std::shared_ptr<const admin::SecurityAdminContext> securityContext() {
    std::lock_guard lock(contextMutex());
    return securitySlot();
}

// Ties a restore to the running parts of the gateway, so that the backup code needs no knowledge
// of the controllers. Each step forwards to the code that owns its section: smtp and sms receive
// their own section, while notifications, cameras and projects receive the whole document and pick
// out what is theirs.
backup::RestoreLiveSteps restoreLiveSteps() {
    backup::RestoreLiveSteps live;
    live.smtp = [](const json& section) { return SmtpConfigController::validateSettings(section); };
    live.sms = [](const json& section) { return SmsConfigController::validateSettings(section); };
    live.notifications = [](const json& document) { return validateNotificationSection(document); };
    live.cameras = [](const json& document) { return applyCameraSettings(document); };
    live.projects = [](const json& document) { ProjectController::applyProjectChangesLive(document); };
    live.projectsRestored = [](const std::vector<std::pair<std::string, std::string>>& revised,
                               const std::string& by) {
        // Without a WebSocket server the tree broadcast is skipped, but the saves below are still
        // announced. With one, clients first hear that the project tree changed and then get one
        // announcement for each revised project.
        if (auto* ws = project_frame::webSocketServer())
            ws->broadcastProjectTreeChanged(config::configWriteGeneration());
        for (const auto& [project, revision] : revised) project_frame::announceProjectSaved(project, revision, by);
    };
    live.agentValidator = [](const TokenClaims& claims) { return project_frame::agentValidatorFor(claims); };
    return live;
}

// Turns a finished download, or its refusal, into a reply. The status, body and no-store header
// are set in both cases; the attachment name and the secrets header go out only with status 200,
// so a browser does not save an error message as a backup file.
drogon::HttpResponsePtr backupResponse(const backup::BackupDownload& download) {
    auto response = drogon::HttpResponse::newHttpResponse();
    response->setStatusCode(static_cast<drogon::HttpStatusCode>(download.status));
    response->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    response->setBody(download.body);
    response->addHeader("Cache-Control", "no-store");
    if (download.status == 200) {
        response->addHeader("Content-Disposition",
                            std::string("attachment; filename=\"") + backup::kBackupFileName + "\"");
        response->addHeader("X-Ostrel-Backup-Secrets", download.secretsHeader);
    }
    return response;
}

// The backup of GET and POST; a POST's passphrase copy is wiped after it.
void sendBackup(const drogon::HttpRequestPtr& req, ConfigController::Callback& callback, Preflight preflight,
                bool passphraseExpected) {
    // The lambda takes req and the flag by value: req is a shared pointer, so the request lives as
    // long as the work does. The caller's preflight mode is passed on because the two routes
    // differ: GET uses Authorised, POST uses Early.
    config_frame::handleBlocking(req, callback, preflight, Capability::KestorConfig,
                                 [req, passphraseExpected](const ConfigApiContext& c, const ConfigCaller& caller) {
                                     // Stays empty for a GET, and also for a POST whose body is
                                     // not an object or holds no passphrase string. The flag is
                                     // therefore passed to writeBackup next to the text, so that
                                     // "none expected" and "expected but missing" can be told
                                     // apart.
                                     std::string passphrase;
                                     if (passphraseExpected) {
                                         json body = parseBody(req).value_or(json());
                                         // find is called only on an object; any other body takes
                                         // end() instead. The tests after it run left to right, so
                                         // p is not dereferenced unless it points at a member.
                                         if (auto p = body.is_object() ? body.find("passphrase") : body.end();
                                             body.is_object() && p != body.end() && p->is_string()) {
                                             passphrase = p->get<std::string>();
                                             // get made a second copy of the text, so the one
                                             // inside the parsed body is wiped here and the local
                                             // one after the backup has been written.
                                             backup::wipeText(p->get_ref<std::string&>());
                                         }
                                     }
                                     // Held in a local for the whole call, since the backup
                                     // context receives only the bare pointer. The empty third
                                     // member means that no live steps are given: writing a backup
                                     // changes nothing in the running gateway.
                                     const auto security = securityContext();
                                     const backup::BackupContext ctx{c, security.get(), {}};
                                     auto download = backup::writeBackup(ctx, caller, passphrase, passphraseExpected);
                                     backup::wipeText(passphrase);
                                     return backupResponse(download);
                                 });
}

}  // namespace

// Returns the snapshot in force now. Hooks or services set later show up only in a context fetched
// after them, so fetch it once for each request rather than keeping it.
std::shared_ptr<const ConfigApiContext> ConfigController::context() {
    std::lock_guard lock(contextMutex());
    return contextSlot();
}

// Fills the context from the services and settings, publishes the security switches, and last
// applies the saved lockout policy. The hooks given through the setters below are not touched
// here, and update starts from a copy, so they survive whether they are set before or after this
// call.
void ConfigController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    update([&](ConfigApiContext& c) {
        c.tagManager = services.tagManager;
        c.udtManager = services.udtManager;
        c.authManager = services.authManager;
        c.auditLogger = services.auditLogger;
        c.deviceTagRegistry = services.deviceTagRegistry;
        c.expressionEngine = services.expressionEngine;
        c.secretStore = services.secretStore;
        c.liveAccess = services.liveAccess;
        c.configPath = config.configPath;
        c.httpPort = config.port;
        // Cleared first because update starts from the previous context: wiring again without a
        // device manager would otherwise leave lambdas that still point at the old one.
        c.addDeviceHook = nullptr;
        c.removeDeviceHook = nullptr;
        c.replaceDeviceHook = nullptr;
        c.applyDeviceSettingsHook = nullptr;
        if (auto* devices = services.deviceConnectionManager) {
            // The lambdas hold a bare pointer to the manager, so it must outlive every context
            // that carries them, including snapshots still held by running requests.
            c.applyDeviceSettingsHook = [devices](const json& document) { devices->applyDeviceSettings(document); };
            c.addDeviceHook = [devices](const json& entry) { devices->addDevice(entry); };
            c.removeDeviceHook = [devices](const std::string& name) { return devices->removeDevice(name); };
            c.replaceDeviceHook = [devices](const std::string& name, const json& entry) {
                return devices->replaceDevice(name, entry);
            };
        }
    });
    // Built in full before the lock is taken, so readers see either the earlier object or the
    // complete new one.
    auto security = std::make_shared<admin::SecurityAdminContext>();
    security->authManager = services.authManager;
    security->auditLogger = services.auditLogger;
    security->liveAccess = services.liveAccess;
    security->historian = services.historian;
    security->secretStore = services.secretStore;
    security->opcUaServer = services.opcUaServer;
    security->configPath = config.configPath;
    security->setHttpsOnly = [](bool on) { setHttpsOnly(on); };
    // Asks for the port at each call instead of storing its value now, so a port bound after
    // wiring is still reported.
    security->boundHttpsPort = [] { return boundHttpsPort(); };
    {
        // The lock ends with this block on purpose: context() below takes the same mutex, and
        // calling it with the lock held would deadlock.
        std::lock_guard lock(contextMutex());
        securitySlot() = std::move(security);
    }
    // Comes last because it reads the published context, which by now carries the auth manager and
    // the configuration path.
    configapi::loadSavedLockoutPolicy(*context());
}

// Capturing the hook by reference and moving from it is sound because update runs the change
// before it returns. Requests that already hold a snapshot keep the earlier hook. The three
// setters below work the same way.
void ConfigController::setTagPolicyHook(std::function<void(const json&)> hook) {
    update([&](ConfigApiContext& c) { c.tagPolicyHook = std::move(hook); });
}

void ConfigController::setTagsReplacedHook(std::function<void(std::vector<std::string>)> hook) {
    update([&](ConfigApiContext& c) { c.tagsReplacedHook = std::move(hook); });
}

void ConfigController::setSsoHotReloadHook(std::function<void(const json&)> hook) {
    update([&](ConfigApiContext& c) { c.ssoHotReloadHook = std::move(hook); });
}

void ConfigController::setHistorianSettingsHook(std::function<void(const json&)> hook) {
    update([&](ConfigApiContext& c) { c.historianSettingsHook = std::move(hook); });
}

// ---- Gateway settings, connection defaults and OPC UA client defaults ----

void ConfigController::getKestorConfig(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [](const ConfigApiContext& c, const ConfigCaller&) { return configapi::readKestorConfig(c); });
}
void ConfigController::postKestorConfig(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller&) {
               // The optional goes through as it is, not through bodyOrNull, so the writer can
               // tell a body that failed to parse from a literal JSON null. Device settings, OPC
               // UA and single sign-on writes do the same.
               return configapi::writeKestorConfig(c, parseBody(req));
           });
}
void ConfigController::postDeviceSettings(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller&) {
               return configapi::writeDeviceSettings(c, parseBody(req));
           });
}
void ConfigController::getOpcUaConfig(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [](const ConfigApiContext& c, const ConfigCaller&) { return configapi::readOpcUaConfig(c); });
}
void ConfigController::postOpcUaConfig(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller&) {
               return configapi::writeOpcUaConfig(c, parseBody(req));
           });
}

// ---- Single sign-on ----

void ConfigController::getSsoConfig(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::KestorConfig,
           [](const ConfigApiContext& c, const ConfigCaller&) { return configapi::readSsoConfig(c); });
}
void ConfigController::putSsoConfig(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               return configapi::writeSsoConfig(c, caller, parseBody(req));
           });
}

// ---- Backup and restore ----

void ConfigController::getBackupPolicy(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::KestorConfig,
           [](const ConfigApiContext& c, const ConfigCaller&) { return backup::readBackupPolicy(c); });
}
void ConfigController::putBackupPolicy(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               // Here unreadable JSON arrives as null, so the refusal comes from writeBackupPolicy
               // and its own wording. Choose between this and a bare parseBody by what the called
               // function accepts.
               return backup::writeBackupPolicy(c, caller, bodyOrNull(req));
           });
}
void ConfigController::getBackup(const Req& req, Callback&& callback) {
    sendBackup(req, callback, Preflight::Authorised, false);
}
void ConfigController::postBackup(const Req& req, Callback&& callback) {
    sendBackup(req, callback, Preflight::Early, true);
}
void ConfigController::postRestore(const Req& req, Callback&& callback) {
    config_frame::handleBlocking(req, callback, Preflight::Authorised, Capability::KestorConfig,
                                 [req](const ConfigApiContext& c, const ConfigCaller& caller) {
                                     // Copies the body into an owned string, since drogon hands
                                     // out only a view into the request.
                                     std::string body(req->body());
                                     // Worked out from the size alone: a body of exactly
                                     // kInMemoryBodyLimit bytes gives false, one byte more gives
                                     // true.
                                     const bool onDisk = body.size() > kInMemoryBodyLimit;
                                     const auto security = securityContext();
                                     // Unlike the context for writing a backup, this one carries
                                     // the live steps, so restored sections can reach the running
                                     // controllers.
                                     const backup::BackupContext ctx{c, security.get(), restoreLiveSteps()};
                                     // The whole body is the backup itself, which leaves the
                                     // passphrase to travel in a request header.
                                     return config_frame::toResponse(backup::restoreBackup(
                                         ctx, caller, body, req->getHeader(backup::kPassphraseHeader), onDisk));
                                 });
}

// ---- Access settings and sign-in policies ----

void ConfigController::getClientConfig(const Req& req, Callback&& callback) {
    // Passes no capability, unlike the other handlers here. Both ports in the answer come from the
    // same setting: with an HTTP port of 8080, wsPort and httpPort both read 8080.
    handle(req, callback, Preflight::Authorised, std::nullopt, [](const ConfigApiContext& c, const ConfigCaller&) {
        return ConfigReply::ok({{"wsPort", c.httpPort}, {"httpPort", c.httpPort}});
    });
}
void ConfigController::getTagAccess(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::KestorConfig,
           [](const ConfigApiContext& c, const ConfigCaller&) { return configapi::readTagAccess(c); });
}
void ConfigController::putTagAccess(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               return configapi::writeTagAccess(c, caller, bodyOrNull(req));
           });
}
// The password and lockout policies ask for UserManagement, while the tag access and origin
// settings around them ask for KestorConfig.
void ConfigController::getPasswordPolicy(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::UserManagement,
           [](const ConfigApiContext& c, const ConfigCaller&) { return configapi::readPasswordPolicy(c); });
}
void ConfigController::putPasswordPolicy(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::UserManagement,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               return configapi::writePasswordPolicy(c, caller, bodyOrNull(req));
           });
}
void ConfigController::getLockoutPolicy(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::UserManagement,
           [](const ConfigApiContext& c, const ConfigCaller&) { return configapi::readLockoutPolicy(c); });
}
void ConfigController::putLockoutPolicy(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::UserManagement,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               return configapi::writeLockoutPolicy(c, caller, bodyOrNull(req));
           });
}
void ConfigController::getAllowedOrigins(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::KestorConfig,
           [](const ConfigApiContext& c, const ConfigCaller&) { return configapi::readAllowedOrigins(c); });
}
void ConfigController::putAllowedOrigins(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               return configapi::writeAllowedOrigins(c, caller, bodyOrNull(req));
           });
}

// ---- Devices, providers and scripts ----

void ConfigController::getConfigDevices(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [](const ConfigApiContext& c, const ConfigCaller&) { return configapi::listDevices(c); });
}
void ConfigController::postConfigDevice(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller&) { return configapi::createDevice(c, bodyOrNull(req)); });
}
// The name arrives by value and the lambda copies it again, so the work does not depend on this
// call's stack.
void ConfigController::deleteConfigDevice(const Req& req, Callback&& callback, std::string name) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller&) { return configapi::deleteDevice(c, name); });
}
void ConfigController::patchConfigDevice(const Req& req, Callback&& callback, std::string name) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller&) {
               return configapi::patchDevice(c, name, bodyOrNull(req));
           });
}
void ConfigController::getDeviceSettings(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [](const ConfigApiContext& c, const ConfigCaller&) { return configapi::readDeviceSettings(c); });
}
void ConfigController::postConfigProvider(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               return configapi::createProvider(c, caller, bodyOrNull(req));
           });
}
void ConfigController::deleteConfigProvider(const Req& req, Callback&& callback, std::string name) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               return configapi::deleteProvider(c, caller, name);
           });
}
void ConfigController::getConfigScripts(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [](const ConfigApiContext& c, const ConfigCaller&) { return configapi::listScripts(c); });
}
void ConfigController::patchConfigScript(const Req& req, Callback&& callback, std::string name) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller&) {
               return configapi::patchScript(c, name, bodyOrNull(req));
           });
}

// ---- Users and roles ----

void ConfigController::getConfigUsers(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Authorised, Capability::UserManagement,
           [](const ConfigApiContext& c, const ConfigCaller&) { return configapi::listUsers(c); });
}
void ConfigController::postConfigUser(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::UserManagement,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               return configapi::createUser(c, caller, bodyOrNull(req));
           });
}
void ConfigController::deleteConfigUser(const Req& req, Callback&& callback, std::string name) {
    handle(req, callback, Preflight::Early, Capability::UserManagement,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) { return configapi::deleteUser(c, caller, name); });
}
void ConfigController::patchConfigUser(const Req& req, Callback&& callback, std::string name) {
    handle(req, callback, Preflight::Early, Capability::UserManagement,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               const auto body = parseBody(req);
               // Refused here because patchUser takes a parsed document, not an optional. A
               // literal null does parse, so it passes this test and is left to patchUser. The
               // lambda names no return type, so both returns must have the same one.
               if (!body) return ConfigReply::error(400, "Invalid JSON body");
               return configapi::patchUser(c, caller, name, *body);
           });
}
void ConfigController::postRevokeUserTokens(const Req& req, Callback&& callback, std::string name) {
    handle(req, callback, Preflight::Early, Capability::UserManagement,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               return configapi::revokeUserTokens(c, caller, name);
           });
}
void ConfigController::deleteUserMfa(const Req& req, Callback&& callback, std::string name) {
    handle(req, callback, Preflight::Early, Capability::UserManagement,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               return configapi::resetUserTwoStep(c, caller, name);
           });
}
// Reading the roles and changing them need the same capability; only the preflight mode differs
// between this handler and the three after it.
void ConfigController::getConfigRoles(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Authorised, Capability::UserManagement,
           [](const ConfigApiContext& c, const ConfigCaller&) { return configapi::listRoles(c); });
}
void ConfigController::postConfigRole(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::UserManagement,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               return configapi::createRole(c, caller, bodyOrNull(req));
           });
}
void ConfigController::putConfigRole(const Req& req, Callback&& callback, std::string name) {
    handle(req, callback, Preflight::Early, Capability::UserManagement,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               return configapi::updateRole(c, caller, name, bodyOrNull(req));
           });
}
void ConfigController::deleteConfigRole(const Req& req, Callback&& callback, std::string name) {
    handle(req, callback, Preflight::Early, Capability::UserManagement,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) { return configapi::deleteRole(c, caller, name); });
}

// ---- Tag definitions ----

void ConfigController::getConfigTags(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [](const ConfigApiContext& c, const ConfigCaller&) { return configapi::listConfigTags(c); });
}
// Reading one tag asks for DesignerAccess, whereas listing all tags above and deleting one below
// ask for KestorConfig. Export, patch and import go with this one.
void ConfigController::getConfigTag(const Req& req, Callback&& callback, std::string path) {
    handle(req, callback, Preflight::Early, Capability::DesignerAccess,
           [=](const ConfigApiContext& c, const ConfigCaller&) { return configapi::readConfigTag(c, path); });
}
void ConfigController::getConfigTagsExport(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::DesignerAccess,
           [=](const ConfigApiContext& c, const ConfigCaller&) {
               // Drogon returns an empty string for a parameter that is absent, so leaving out
               // provider or prefix looks the same to the export as sending it empty.
               return configapi::exportConfigTags(c, req->getParameter("provider"), req->getParameter("prefix"));
           });
}
void ConfigController::deleteConfigTag(const Req& req, Callback&& callback, std::string path) {
    handle(req, callback, Preflight::Authorised, Capability::KestorConfig,
           [=](const ConfigApiContext& c, const ConfigCaller&) { return configapi::deleteConfigTag(c, path); });
}
void ConfigController::patchConfigTag(const Req& req, Callback&& callback, std::string path) {
    handle(req, callback, Preflight::Early, Capability::DesignerAccess,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               const auto body = parseBody(req);
               // Tested before the call because patchConfigTag takes the document itself; the
               // import below does the same.
               if (!body) return ConfigReply::error(400, "Body must be valid JSON");
               return configapi::patchConfigTag(c, caller, path, *body);
           });
}
void ConfigController::postConfigTag(const Req& req, Callback&& callback) {
    // The capability follows the body's type, so the body is read first.
    const json body = bodyOrNull(req);
    auto refusal = configapi::precheckConfigTag(body);
    // An OPTIONS request carries no tag to check, so its refusal is ignored and the request goes
    // on to the frame, which handles the preflight.
    if (refusal && req->method() != drogon::Options) return callback(config_frame::toResponse(*refusal));
    // Must be known before handle is called, since the frame takes the capability as an argument.
    // A body that did not parse is null here, and so is the usual empty body of an OPTIONS
    // request.
    const Capability needed = configapi::configTagCapability(body);
    // The lambda copies the parsed body, so the capability and the tag that is created come from
    // the same document and the request is not parsed twice.
    handle(req, callback, Preflight::Authorised, needed, [=](const ConfigApiContext& c, const ConfigCaller& caller) {
        return configapi::createConfigTag(c, caller, body);
    });
}
void ConfigController::postConfigTagsImport(const Req& req, Callback&& callback) {
    handle(req, callback, Preflight::Early, Capability::DesignerAccess,
           [=](const ConfigApiContext& c, const ConfigCaller& caller) {
               const auto body = parseBody(req);
               if (!body) return ConfigReply::error(400, "Body must be valid JSON");
               return configapi::importConfigTags(c, caller, *body);
           });
}

}  // namespace ostrel::api
