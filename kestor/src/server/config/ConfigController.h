/*
 * Binds verbs and URL paths to handler methods through Drogon's method list, so a handler receives
 * the request, its reply callback and any text captured from the path. Drogon creates the
 * controller by itself and has no arguments to give it, which is why dependencies come in through
 * static functions. From the route table a request goes to its handler, and the shared handler
 * frame fetches the dependencies with context(), checks the caller and runs the work. wire, which
 * takes the services and settings, therefore belongs to start-up, before requests are served.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <drogon/HttpController.h>
#include <nlohmann/json_fwd.hpp>

#include "server/ControllerConfig.h"

namespace ostrel::core {
// Named only by reference, in wire, so a forward declaration is enough and including this header
// does not pull in the definition.
struct KestorServices;
}
namespace ostrel::configapi {
// context() returns this behind a shared_ptr, which may refer to an incomplete type. Code that
// reads its fields, such as the handler frame, needs the full definition.
struct ConfigApiContext;
}

namespace ostrel::api {

// The gateway's configuration API under /api/config: gateway settings,
// devices, providers, scripts, tag definitions, users, roles, sign-in
// policies, single sign-on, tag access, WebSocket origins, backup and restore. The handlers authorise, read the body and hand the work
// to the configapi area; the instance holds no state.
class ConfigController : public drogon::HttpController<ConfigController> {
public:
    // The macros build a static function that registers the routes with Drogon, so a handler left
    // out of the list still compiles but no URL reaches it. drogon::Options stands beside the real
    // verb so that a browser's CORS preflight also arrives at the handler, where the frame can
    // answer it with an empty reply.
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(ConfigController::getKestorConfig, "/api/config/kestor", drogon::Get, drogon::Options);
    // A path may appear on several lines because the verb takes part in the match: GET on this
    // path calls getKestorConfig, POST calls postKestorConfig.
    ADD_METHOD_TO(ConfigController::postKestorConfig, "/api/config/kestor", drogon::Post, drogon::Options);
    ADD_METHOD_TO(ConfigController::getTagAccess, "/api/config/tag-access", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::putTagAccess, "/api/config/tag-access", drogon::Put, drogon::Options);
    ADD_METHOD_TO(ConfigController::getPasswordPolicy, "/api/config/password-policy", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::putPasswordPolicy, "/api/config/password-policy", drogon::Put, drogon::Options);
    ADD_METHOD_TO(ConfigController::getLockoutPolicy, "/api/config/lockout-policy", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::putLockoutPolicy, "/api/config/lockout-policy", drogon::Put, drogon::Options);
    ADD_METHOD_TO(ConfigController::getBackupPolicy, "/api/config/backup-policy", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::putBackupPolicy, "/api/config/backup-policy", drogon::Put, drogon::Options);
    ADD_METHOD_TO(ConfigController::getAllowedOrigins, "/api/config/allowed-origins", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::putAllowedOrigins, "/api/config/allowed-origins", drogon::Put, drogon::Options);
    ADD_METHOD_TO(ConfigController::getClientConfig, "/api/config/client", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::getConfigDevices, "/api/config/devices", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::postConfigDevice, "/api/config/devices", drogon::Post, drogon::Options);
    // {1} captures one path segment and passes it as the argument after the callback: DELETE
    // /api/config/devices/plc1 calls deleteConfigDevice with name "plc1". The placeholder stops at
    // a slash, so /api/config/devices/plc1/x does not match this route.
    ADD_METHOD_TO(ConfigController::deleteConfigDevice, "/api/config/devices/{1}", drogon::Delete, drogon::Options);
    ADD_METHOD_TO(ConfigController::patchConfigDevice, "/api/config/devices/{1}", drogon::Patch, drogon::Options);
    ADD_METHOD_TO(ConfigController::getDeviceSettings, "/api/config/device-settings", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::postDeviceSettings, "/api/config/device-settings", drogon::Post, drogon::Options);
    ADD_METHOD_TO(ConfigController::postConfigProvider, "/api/config/providers", drogon::Post, drogon::Options);
    ADD_METHOD_TO(ConfigController::deleteConfigProvider, "/api/config/providers/{1}", drogon::Delete,
                  drogon::Options);
    ADD_METHOD_TO(ConfigController::getConfigTags, "/api/config/tags", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::postConfigTag, "/api/config/tags", drogon::Post, drogon::Options);
    // The fixed words "export" and "import" do not begin with a bracket, so the tag patterns below
    // cannot mistake them for a tag.
    ADD_METHOD_TO(ConfigController::getConfigTagsExport, "/api/config/tags/export", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::postConfigTagsImport, "/api/config/tags/import", drogon::Post, drogon::Options);
    // A {1} placeholder would stop at the first slash, so the tag routes use a regular expression
    // whose single group becomes the path argument. It wants an opening bracket and at least one
    // more character: /api/config/tags/[default]Line1/Speed yields "[default]Line1/Speed", bracket
    // and slash included. The doubled backslash is C++ escaping for a literal bracket in the
    // pattern.
    ADD_METHOD_VIA_REGEX(ConfigController::deleteConfigTag, "/api/config/tags/(\\[.+)", drogon::Delete,
                         drogon::Options);
    // Keep this pattern the same as the ones for Delete and Patch, or a tag that can be read could
    // become impossible to change or remove under the same URL.
    ADD_METHOD_VIA_REGEX(ConfigController::getConfigTag, "/api/config/tags/(\\[.+)", drogon::Get, drogon::Options);
    ADD_METHOD_VIA_REGEX(ConfigController::patchConfigTag, "/api/config/tags/(\\[.+)", drogon::Patch,
                         drogon::Options);
    ADD_METHOD_TO(ConfigController::getConfigScripts, "/api/config/scripts", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::patchConfigScript, "/api/config/scripts/{1}", drogon::Patch, drogon::Options);
    ADD_METHOD_TO(ConfigController::getConfigUsers, "/api/config/users", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::postConfigUser, "/api/config/users", drogon::Post, drogon::Options);
    ADD_METHOD_TO(ConfigController::deleteConfigUser, "/api/config/users/{1}", drogon::Delete, drogon::Options);
    ADD_METHOD_TO(ConfigController::patchConfigUser, "/api/config/users/{1}", drogon::Patch, drogon::Options);
    // The name ends at the next slash, so POST /api/config/users/operator1/revoke gives name
    // "operator1".
    ADD_METHOD_TO(ConfigController::postRevokeUserTokens, "/api/config/users/{1}/revoke", drogon::Post,
                  drogon::Options);
    // This shares its verb with deleteConfigUser and only the trailing /mfa tells them apart. A
    // client that drops that segment addresses the route for deleting the user.
    ADD_METHOD_TO(ConfigController::deleteUserMfa, "/api/config/users/{1}/mfa", drogon::Delete, drogon::Options);
    ADD_METHOD_TO(ConfigController::getConfigRoles, "/api/config/roles", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::postConfigRole, "/api/config/roles", drogon::Post, drogon::Options);
    // Roles take Put here, while devices, scripts, tags and users take Patch, so a client cannot
    // use one verb for every named entry.
    ADD_METHOD_TO(ConfigController::putConfigRole, "/api/config/roles/{1}", drogon::Put, drogon::Options);
    ADD_METHOD_TO(ConfigController::deleteConfigRole, "/api/config/roles/{1}", drogon::Delete, drogon::Options);
    ADD_METHOD_TO(ConfigController::getOpcUaConfig, "/api/config/opcua", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::postOpcUaConfig, "/api/config/opcua", drogon::Post, drogon::Options);
    ADD_METHOD_TO(ConfigController::getBackup, "/api/config/backup", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::postBackup, "/api/config/backup", drogon::Post, drogon::Options);
    ADD_METHOD_TO(ConfigController::postRestore, "/api/config/restore", drogon::Post, drogon::Options);
    ADD_METHOD_TO(ConfigController::getSsoConfig, "/api/config/sso", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ConfigController::putSsoConfig, "/api/config/sso", drogon::Put, drogon::Options);
    METHOD_LIST_END

    using Req = drogon::HttpRequestPtr;
    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    // A handler owes its callback one call, since Drogon sends the response only then. The frame
    // may move the callback into a queued job that replies after the handler has returned, so a
    // handler must not use it again once it has passed it on.
    void getKestorConfig(const Req& req, Callback&& callback);
    void postKestorConfig(const Req& req, Callback&& callback);
    void getTagAccess(const Req& req, Callback&& callback);
    void putTagAccess(const Req& req, Callback&& callback);
    void getPasswordPolicy(const Req& req, Callback&& callback);
    void putPasswordPolicy(const Req& req, Callback&& callback);
    void getLockoutPolicy(const Req& req, Callback&& callback);
    void putLockoutPolicy(const Req& req, Callback&& callback);
    void getBackupPolicy(const Req& req, Callback&& callback);
    void putBackupPolicy(const Req& req, Callback&& callback);
    void getAllowedOrigins(const Req& req, Callback&& callback);
    void putAllowedOrigins(const Req& req, Callback&& callback);
    void getClientConfig(const Req& req, Callback&& callback);
    void getConfigDevices(const Req& req, Callback&& callback);
    void postConfigDevice(const Req& req, Callback&& callback);
    // The name comes by value, so the handler owns the text and can move it into work that
    // outlives the call. Path captures fill the parameters after the callback, so a new
    // placeholder in the route needs a matching parameter here.
    void deleteConfigDevice(const Req& req, Callback&& callback, std::string name);
    void patchConfigDevice(const Req& req, Callback&& callback, std::string name);
    void getDeviceSettings(const Req& req, Callback&& callback);
    void postDeviceSettings(const Req& req, Callback&& callback);
    void postConfigProvider(const Req& req, Callback&& callback);
    void deleteConfigProvider(const Req& req, Callback&& callback, std::string name);
    void getConfigTags(const Req& req, Callback&& callback);
    void postConfigTag(const Req& req, Callback&& callback);
    void getConfigTagsExport(const Req& req, Callback&& callback);
    void postConfigTagsImport(const Req& req, Callback&& callback);
    // As matched by the route, path starts with '[' and has at least two characters, so routing
    // never delivers an empty one.
    void deleteConfigTag(const Req& req, Callback&& callback, std::string path);
    void getConfigTag(const Req& req, Callback&& callback, std::string path);
    void patchConfigTag(const Req& req, Callback&& callback, std::string path);
    void getConfigScripts(const Req& req, Callback&& callback);
    void patchConfigScript(const Req& req, Callback&& callback, std::string name);
    void getConfigUsers(const Req& req, Callback&& callback);
    void postConfigUser(const Req& req, Callback&& callback);
    void deleteConfigUser(const Req& req, Callback&& callback, std::string name);
    void patchConfigUser(const Req& req, Callback&& callback, std::string name);
    void postRevokeUserTokens(const Req& req, Callback&& callback, std::string name);
    void deleteUserMfa(const Req& req, Callback&& callback, std::string name);
    void getConfigRoles(const Req& req, Callback&& callback);
    void postConfigRole(const Req& req, Callback&& callback);
    void putConfigRole(const Req& req, Callback&& callback, std::string name);
    void deleteConfigRole(const Req& req, Callback&& callback, std::string name);
    void getOpcUaConfig(const Req& req, Callback&& callback);
    void postOpcUaConfig(const Req& req, Callback&& callback);
    void getBackup(const Req& req, Callback&& callback);
    void postBackup(const Req& req, Callback&& callback);
    void postRestore(const Req& req, Callback&& callback);
    void getSsoConfig(const Req& req, Callback&& callback);
    void putSsoConfig(const Req& req, Callback&& callback);

    // Must come before the first request that reaches the handler frame, which relies on context()
    // being ready.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    // Installed by the web server once the tag groups and policies exist.
    static void setTagPolicyHook(std::function<void(const nlohmann::json&)> hook);
    // The list is passed by value, so the hook owns its copy and may keep or move it after the
    // call.
    static void setTagsReplacedHook(std::function<void(std::vector<std::string>)> hook);
    // Installed by the web server: single sign-on from a saved "sso" section,
    // and the historian's flush interval from a saved "historian" section.
    static void setSsoHotReloadHook(std::function<void(const nlohmann::json&)> hook);
    // The section arrives by const reference, so a hook that puts its work off must copy what it
    // needs before it returns.
    static void setHistorianSettingsHook(std::function<void(const nlohmann::json&)> hook);
    // Shares ownership of a read-only context. The frame takes it once per request and keeps the
    // pointer until the work is done, so a job that waited in the queue still uses the object its
    // caller was authorised against.
    static std::shared_ptr<const configapi::ConfigApiContext> context();
};

}  // namespace ostrel::api
