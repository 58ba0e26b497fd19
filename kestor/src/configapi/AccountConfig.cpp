/*
 * Lists and changes local accounts and roles by turning requests into calls on the shared
 * AuthManager. A changing handler checks the input, asks AuthManager whether the caller's claims
 * reach the target, makes the change, and audits it once it has succeeded. AuthManager reports a
 * failed change as a bare false, so the checks made beforehand decide which 404 or 409 text fits.
 * Accounts and roles are not written to the project document here; only the minimum password
 * length and the lockout policy are read from it, under core::configWriteMutex, and passed on to
 * AuthManager.
 */
#include "configapi/AccountConfig.h"

#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "configapi/ConfigDocumentCycle.h"
#include "configapi/SignInPolicies.h"
#include "core/TagConfigDocument.h"
#include "platform/LogText.h"
#include "security/AuthManager.h"
#include "security/CredentialRules.h"

namespace ostrel::configapi {

namespace {

using nlohmann::json;

ConfigReply noAuth() { return ConfigReply::error(503, "AuthManager not set"); }

// Searches a fresh listing for exactly equal text, so "Op1" does not find "op1". The answer can be
// outdated by the next call, which is why callers still handle a false from AuthManager
// afterwards.
bool userExists(const security::AuthManager& auth, const std::string& user) {
    for (const auto& u : auth.listUsers())
        if (u.username == user) return true;
    return false;
}

}  // namespace

// Ignores blanks at both ends and ASCII case: " DESIGNER " is trimmed to 8 bytes, lowered and
// matched. "Designers" has 9 bytes and is ruled out by its size before any copy is made.
bool isReservedRoleName(std::string_view name) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!name.empty() && blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    if (name.size() != 8) return false;
    std::string lower(name);
    // Only A to Z are lowered, by arithmetic, so the result does not depend on the locale and the
    // bytes of other UTF-8 characters stay as they are.
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "designer";
}

// Stops at the first bad entry with its message in `error`. `out` is neither cleared at the start
// nor rolled back, so after a false it may hold the entries before the bad one and must be
// dropped, as createRole and updateRole do. An empty array is valid and adds nothing.
bool parseCapabilityList(const json& value, security::CapabilitySet& out, std::string& error) {
    if (!value.is_array()) {
        error = "capabilities must be an array";
        return false;
    }
    for (const auto& entry : value) {
        if (!entry.is_string()) {
            error = "capability entries must be strings";
            return false;
        }
        auto capability = security::capabilityFromString(entry.get<std::string>());
        if (!capability) {
            error = "unknown capability: " + entry.get<std::string>();
            return false;
        }
        out.insert(*capability);
    }
    return true;
}

// A role without capabilities gets an empty array, not null, because caps starts as json::array().
json roleToJson(const std::string& name, const security::CapabilitySet& capabilities) {
    json caps = json::array();
    for (auto c : capabilities) caps.push_back(security::capabilityToString(c));
    return {{"name", name}, {"capabilities", caps}};
}

// Brings AuthManager up to the saved length just before a password is judged or the length is
// reported. It takes the config mutex itself, so callers must not hold it. A document that cannot
// be loaded is no error for the request: the minimum already in force stays.
void refreshMinPasswordLength(const ConfigApiContext& ctx) {
    if (!ctx.authManager) return;
    try {
        std::lock_guard lock(core::configWriteMutex());
        // An empty result changes nothing, so a document without a saved length does not reset the
        // running one.
        if (auto saved = savedMinPasswordLength(loadDocument(ctx)))
            ctx.authManager->setMinPasswordLength(static_cast<unsigned>(*saved));
    } catch (...) {
    }
}

void loadSavedLockoutPolicy(const ConfigApiContext& ctx) {
    if (!ctx.authManager) return;
    try {
        std::lock_guard lock(core::configWriteMutex());
        const json document = loadDocument(ctx);
        // Without a saved section the running policy is left alone rather than set back to
        // defaults.
        if (!document.is_object() || !document.contains("lockoutPolicy")) return;
        // Starts from a default policy, whereas writeLockoutPolicy starts from the running one.
        // The result therefore depends on the document alone.
        security::LockoutPolicy policy;
        // A section with a problem is dropped as a whole: the partly merged policy goes out of
        // scope and setLockoutPolicy is not reached.
        if (auto problem = mergeLockoutPolicy(document["lockoutPolicy"], policy)) {
            spdlog::warn("[ConfigController] Ignoring the saved lockoutPolicy ({}); the default policy stays in force.",
                         *problem);
            return;
        }
        ctx.authManager->setLockoutPolicy(policy);
    } catch (...) {
    }
}

ConfigReply listUsers(const ConfigApiContext& ctx) {
    if (!ctx.authManager) return noAuth();
    json users = json::array();
    // The fields are picked one by one, so a field added to the account record does not reach
    // clients until it is named here.
    for (const auto& u : ctx.authManager->listUsers())
        users.push_back({{"username", u.username}, {"role", u.role}, {"mfaEnabled", u.twoStepEnrolled}});
    return ConfigReply::ok({{"users", users}});
}

ConfigReply createUser(const ConfigApiContext& ctx, const ConfigCaller& caller, const json& body) {
    if (!body.is_object() || !body.contains("username") || !body.contains("password") || !body.contains("role"))
        return ConfigReply::error(400, "Required: username, password, role");
    // Only objects and arrays are refused here. A number or a boolean goes on to textOf, while
    // patchUser insists on JSON strings.
    for (const char* key : {"username", "password", "role"})
        if (body[key].is_object() || body[key].is_array())
            return ConfigReply::error(400, std::string(key) + " must be a string");
    const std::string username = textOf(body["username"]);
    const std::string password = textOf(body["password"]);
    const std::string role = textOf(body["role"]);
    if (username.empty() || password.empty())
        return ConfigReply::error(400, "username and password must not be empty");
    auto* auth = ctx.authManager;
    // The null test stands first so that roleExists is not called through a null pointer; the
    // lines below rely on auth being set.
    if (!auth || !auth->roleExists(role)) return ConfigReply::error(400, "Invalid role: " + role);
    if (auto problem = security::validateUserName(username); problem != security::CredentialProblem::Acceptable)
        return ConfigReply::error(400, security::credentialProblemText(problem, auth->minPasswordLength()));
    // Comes before the name clash test, so a caller who may not assign the role gets the 403
    // without learning whether the name is taken.
    if (!auth->canAssignRole(caller.claims, role)) {
        spdlog::warn("[ConfigController] '{}' ({}) refused: cannot create a user with role '{}' (it holds "
                     "capabilities the caller does not, or it is Admin).",
                     api::sanitizedForLog(caller.claims.username), api::sanitizedForLog(caller.claims.role), api::sanitizedForLog(role));
        auditConfigChange(ctx, caller, "CREATE_USER", username, "denied-role-above-caller");
        return ConfigReply::error(403, "You cannot give a user a role that holds capabilities you do not have");
    }
    // Must precede validatePassword, which would otherwise measure the password against an
    // outdated minimum.
    refreshMinPasswordLength(ctx);
    if (auto problem = auth->validatePassword(password)) return ConfigReply::error(400, *problem);
    // This test gives the more exact message. addUser can still return false, for instance when
    // another request takes the name in between, and that ends in a 409 as well.
    if (auto clash = auth->validateNewAccountName(username)) return ConfigReply::error(409, *clash);
    if (!auth->addUser(caller.claims, username, password, role))
        return ConfigReply::error(409, "User '" + username + "' already exists");
    // The audit entry and the log line name the account, and the log its role; the password
    // appears in neither.
    auditConfigChange(ctx, caller, "CREATE_USER", username, "success");
    spdlog::info("[ConfigController] User '{}' created with role '{}'.", api::sanitizedForLog(username), api::sanitizedForLog(role));
    return ConfigReply::ok({{"username", username}, {"role", role}});
}

ConfigReply patchUser(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& user,
                      const json& body) {
    auto* auth = ctx.authManager;
    if (!auth) return noAuth();
    if (!body.is_object()) return ConfigReply::error(400, "Invalid JSON body");
    // An empty optional means the key was not sent. A key that is present with another type, null
    // included, is refused instead of being taken as absent.
    std::optional<std::string> role, password;
    if (body.contains("role")) {
        if (!body["role"].is_string()) return ConfigReply::error(400, "role must be a string");
        role = body["role"].get<std::string>();
    }
    if (body.contains("password")) {
        if (!body["password"].is_string()) return ConfigReply::error(400, "password must be a string");
        password = body["password"].get<std::string>();
    }
    if (role && !auth->roleExists(*role)) return ConfigReply::error(400, "Invalid role: " + *role);
    if (password) {
        if (password->empty()) return ConfigReply::error(400, "password must not be empty");
        // Needed only when a password is sent; a change of role alone does not touch the document.
        refreshMinPasswordLength(ctx);
        if (auto problem = auth->validatePassword(*password)) return ConfigReply::error(400, *problem);
    }
    // Two rights are needed for a new role: over the user as it is now, and over the role it is to
    // get. Moving an Admin to a minor role could pass the second test alone, so the first one
    // protects the target.
    if ((role || password) && !auth->canManageUser(caller.claims, user)) {
        auditConfigChange(ctx, caller, "UPDATE_USER", user, "denied-target-above-caller");
        return ConfigReply::error(403, "You cannot change a user whose role holds capabilities you do not have");
    }
    if (role && !auth->canAssignRole(caller.claims, *role)) {
        auditConfigChange(ctx, caller, "UPDATE_USER", user, "denied-role-above-caller");
        return ConfigReply::error(403, "You cannot give a user a role that holds capabilities you do not have");
    }
    // With neither field sent, the rights tests above are skipped, and the request ends here
    // without an audit entry.
    if (!role && !password) return ConfigReply::error(400, "No updatable fields provided");
    // One write: a password that cannot be stored must not leave the new role behind.
    if (!auth->updateUser(caller.claims, user, role, password)) {
        // The reply is chosen by what was asked for: a role change can also fail on the last
        // Admin, so its text names both causes.
        if (role) return ConfigReply::error(409, "Cannot update user '" + user + "' (not found or last Admin)");
        return ConfigReply::error(404, "User '" + user + "' not found");
    }
    auditConfigChange(ctx, caller, "UPDATE_USER", user, "success");
    return ConfigReply::ok({{"updated", true}});
}

ConfigReply deleteUser(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& user) {
    auto* auth = ctx.authManager;
    if (!auth) return noAuth();
    if (!userExists(*auth, user)) return ConfigReply::error(404, "User '" + user + "' not found");
    if (!auth->canManageUser(caller.claims, user))
        return ConfigReply::error(403, "You cannot remove a user whose role holds capabilities you do not have");
    // Existence and rights are settled by now, so a false is reported as the one case left: the
    // last Admin account.
    if (!auth->removeUser(caller.claims, user)) return ConfigReply::error(409, "Cannot remove the last Admin account");
    auditConfigChange(ctx, caller, "DELETE_USER", user, "success");
    return ConfigReply::ok({{"deleted", true}});
}

ConfigReply resetUserTwoStep(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& user) {
    auto* auth = ctx.authManager;
    if (!auth) return noAuth();
    // Doubles as the existence test: an empty status means that there is no such user.
    const auto status = auth->twoStepStatus(user);
    if (!status) return ConfigReply::error(404, "User '" + user + "' not found");
    if (!auth->canManageUser(caller.claims, user)) {
        auditConfigChange(ctx, caller, "MFA_ADMIN_RESET", user, "denied-target-above-caller");
        return ConfigReply::error(403, "You cannot change a user whose role holds capabilities you do not have");
    }
    // An account that is not enrolled is refused before anything is cleared, so its tokens stay
    // valid and no entry is written.
    if (!status->enrolled)
        return ConfigReply::error(409, "Two-step sign-in is not on for '" + user + "'. Nothing was changed.");
    if (!auth->clearTwoStep(user))
        return ConfigReply::error(409, "Two-step sign-in could not be cleared for '" + user + "'.");
    auditConfigChange(ctx, caller, "MFA_ADMIN_RESET", user, "success");
    spdlog::warn("[ConfigController] Two-step sign-in of '{}' cleared by '{}'", api::sanitizedForLog(user),
                 api::sanitizedForLog(caller.claims.username));
    // Tokens are revoked only after the clear has succeeded, so a failed reset signs nobody out. A
    // false here does not fail the request, since two-step sign-in is already cleared; only the
    // REVOKE_TOKENS entry is left out.
    if (auth->revokeAllTokens(user)) auditConfigChange(ctx, caller, "REVOKE_TOKENS", user, "success");
    return ConfigReply::ok(
        {{"username", user}, {"mfaEnabled", false}, {"required", auth->requireTwoStepForLocalAccounts()}});
}

ConfigReply revokeUserTokens(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& user) {
    auto* auth = ctx.authManager;
    if (!auth) return noAuth();
    // Tested before the rights, so that an unknown name gives a 404 and not a refusal with an
    // audit entry.
    if (!userExists(*auth, user)) return ConfigReply::error(404, "User '" + user + "' not found");
    // Signing out an account is acting on it: an Admin's sessions are only an
    // Admin's to end.
    if (!auth->canManageUser(caller.claims, user)) {
        auditConfigChange(ctx, caller, "REVOKE_TOKENS", user, "denied-target-above-caller");
        return ConfigReply::error(403, "You cannot sign out a user whose role holds capabilities you do not have");
    }
    // Covers an account that disappeared after the userExists test above.
    if (!auth->revokeAllTokens(user)) return ConfigReply::error(404, "User '" + user + "' not found");
    auditConfigChange(ctx, caller, "REVOKE_TOKENS", user, "success");
    return ConfigReply::ok({{"revoked", true}});
}

// Each entry has the keys name and capabilities, the same two that createRole expects in its body.
ConfigReply listRoles(const ConfigApiContext& ctx) {
    if (!ctx.authManager) return noAuth();
    json roles = json::array();
    for (const auto& [name, caps] : ctx.authManager->listRoles()) roles.push_back(roleToJson(name, caps));
    return ConfigReply::ok({{"roles", roles}});
}

ConfigReply createRole(const ConfigApiContext& ctx, const ConfigCaller& caller, const json& body) {
    auto* auth = ctx.authManager;
    if (!auth) return noAuth();
    if (!body.is_object() || !body.contains("name") || !body.contains("capabilities"))
        return ConfigReply::error(400, "Required: name, capabilities[]");
    if (body["name"].is_object() || body["name"].is_array()) return ConfigReply::error(400, "name must be a string");
    const std::string name = textOf(body["name"]);
    if (name.empty()) return ConfigReply::error(400, "name must not be empty");
    // Checked on creation only; updateRole and deleteRole work on roles that already exist. The
    // name is stored as it was sent, because the trimming is done on a view inside the check.
    if (isReservedRoleName(name))
        return ConfigReply::error(422, "'Designer' is the built-in display name of the Developer role; choose another name");
    security::CapabilitySet caps;
    std::string error;
    if (!parseCapabilityList(body["capabilities"], caps, error)) return ConfigReply::error(400, error);
    // The role does not exist yet, so the requested set itself is compared with the caller's
    // rights. In updateRole the role's present content counts as well.
    if (!auth->canGrantCapabilities(caller.claims, caps)) {
        auditConfigChange(ctx, caller, "CREATE_ROLE", name, "denied-capability-above-caller");
        return ConfigReply::error(403, "You cannot give a role a capability you do not have");
    }
    // A duplicate and an invalid name both come back as false, hence one text for the two.
    if (!auth->addRole(caller.claims, name, caps))
        return ConfigReply::error(409, "Role '" + name + "' already exists or is invalid");
    auditConfigChange(ctx, caller, "CREATE_ROLE", name, "success");
    return ConfigReply::ok(json::object());
}

ConfigReply updateRole(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& role,
                       const json& body) {
    auto* auth = ctx.authManager;
    if (!auth) return noAuth();
    if (!body.is_object() || !body.contains("capabilities")) return ConfigReply::error(400, "Required: capabilities[]");
    security::CapabilitySet caps;
    std::string error;
    if (!parseCapabilityList(body["capabilities"], caps, error)) return ConfigReply::error(400, error);
    if (!auth->roleExists(role)) return ConfigReply::error(404, "Role '" + role + "' not found");
    // The first test covers what the role holds now, the second what it would hold. Without the
    // first, a caller could strip a capability they do not have from a role, because the smaller
    // new set would pass on its own.
    if (!auth->canAssignRole(caller.claims, role) || !auth->canGrantCapabilities(caller.claims, caps)) {
        auditConfigChange(ctx, caller, "UPDATE_ROLE", role, "denied-capability-above-caller");
        return ConfigReply::error(403, "You cannot edit a role that holds, or give it, a capability you do not have");
    }
    // The role was found above, so a false is put down to the protection of the Admin role.
    if (!auth->updateRole(caller.claims, role, caps))
        return ConfigReply::error(409, "Cannot remove core flags from the protected Admin role");
    auditConfigChange(ctx, caller, "UPDATE_ROLE", role, "success");
    return ConfigReply::ok(json::object());
}

ConfigReply deleteRole(const ConfigApiContext& ctx, const ConfigCaller& caller, const std::string& role) {
    auto* auth = ctx.authManager;
    if (!auth) return noAuth();
    if (!auth->roleExists(role)) return ConfigReply::error(404, "Role '" + role + "' not found");
    // Deleting asks for the same right as giving the role to a user.
    if (!auth->canAssignRole(caller.claims, role))
        return ConfigReply::error(403, "You cannot delete a role that holds a capability you do not have");
    // AuthManager refuses both the Admin role and a role still in use, and the text names both
    // since false does not tell them apart. The audit entry follows only after a real deletion.
    if (!auth->deleteRole(caller.claims, role))
        return ConfigReply::error(409, "Cannot delete the Admin role or a role with assigned users");
    auditConfigChange(ctx, caller, "DELETE_ROLE", role, "success");
    return ConfigReply::ok({{"deleted", true}});
}

}  // namespace ostrel::configapi
