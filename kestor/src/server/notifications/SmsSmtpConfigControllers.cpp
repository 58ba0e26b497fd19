/*
 * Reads and saves the "sms" and "smtp" sections of the project configuration and hands them to the
 * live senders. Both halves take the same path: getConfig answers a view with the credential
 * masked, while putConfig checks the body, turns the credential into its stored form, saves under
 * the shared write mutex and passes the saved section to validateSettings. That step resolves the
 * credential and reconfigures the senders. Senders have to be supplied through setSenders or
 * setMailSender before a save can take effect without a restart.
 */
#include "server/notifications/SmsSmtpConfigControllers.h"

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/SecretReferences.h"
#include "config/SharedConfigDocument.h"
#include "core/KestorServices.h"
#include "core/TagConfigDocument.h"
#include "notify/MailSender.h"
#include "notify/SmsSender.h"
#include "platform/AsciiText.h"
#include "platform/LogText.h"
#include "platform/PortNumber.h"
#include "security/AuditLogger.h"
#include "security/AuthManager.h"
#include "security/ISecretStore.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/notifications/NotificationReplies.h"

namespace ostrel::api {

namespace {

using nlohmann::json;

// Holds what one controller needs from the services; SMS and SMTP have separate instances, so
// wiring one leaves the other untouched. The pointers are borrowed and may be null.
struct SmsSmtpWiring {
    std::atomic<const ITokenVerifier*> auth{nullptr};
    std::atomic<security::AuditLogger*> audit{nullptr};
    std::atomic<security::ISecretStore*> store{nullptr};
    std::mutex pathMutex;
    std::string path;

    // Returns a copy taken under the lock, so file work never runs while pathMutex is held.
    std::string configPath() {
        std::lock_guard lock(pathMutex);
        return path;
    }
    void set(const core::KestorServices& services, const ControllerConfig& config) {
        auth.store(services.authManager);
        audit.store(services.auditLogger);
        // A null store in the services does not erase one set earlier through setSecretStore. The
        // auth and audit pointers, by contrast, are overwritten even with null.
        if (services.secretStore) store.store(services.secretStore);
        std::lock_guard lock(pathMutex);
        path = config.configPath;
    }
    // Swallows logger exceptions, so an audit entry that cannot be written does not change the
    // outcome of the request.
    void log(const TokenClaims& claims, const char* action, const char* target, const char* result,
             const std::string& address) {
        if (auto* logger = audit.load()) {
            try {
                logger->log(claims.username, claims.role, action, target, result, address);
            } catch (...) {
            }
        }
    }
};

SmsSmtpWiring g_sms;
SmsSmtpWiring g_smtp;
// Borrowed pointers, null until the setters run; validateSettings tests each one before using it.
std::atomic<SmsSender*> g_smsSender{nullptr};
std::atomic<VoiceSender*> g_voiceSender{nullptr};
std::atomic<MailSender*> g_mailSender{nullptr};

// Used in both directions: the views send it in place of a stored credential, and the SMTP save
// recognises it when a client sends back what it was shown.
constexpr std::string_view kSmsSmtpMask = config::credentialMask;

// Without a store this gives a default-constructed resolver, so callers can pass a store pointer
// on without testing it first.
security::SecretResolver resolverOf(security::ISecretStore* store) {
    if (!store) return {};
    return store->resolver();
}

// A missing section gives an empty object, but a section of the wrong type is returned as it is.
// Callers therefore still need their own is_object test.
json sectionOf(const json& document, const char* name) {
    return document.is_object() && document.contains(name) ? document[name] : json::object();
}

// The fallback covers only a missing key; a key present with null throws like any other wrong
// type. The contains test also has to come first because operator[] on a const json must not be
// used with an absent key.
std::string stringOr(const json& section, const char* key, const std::string& fallback) {
    if (!section.contains(key)) return fallback;
    return section[key].get<std::string>();  // a wrong type throws: the view or apply fails
}

}  // namespace

// Never throws for a wrong shape: a value that is no object, a missing member and a member that is
// not a string all give nullopt. A caller that must tell these apart has to look at the JSON
// itself, as the SMS save does for authToken.
std::optional<std::string> stringMember(const json& value, const std::string& name) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Builds the section as clients see it, with the token replaced by the mask or by an empty string.
// Throws when the section is no object or a field has the wrong type, and the handlers turn that
// into an error reply.
json smsConfigView(const json& document) {
    const json section = sectionOf(document, "sms");
    if (!section.is_object()) throw std::runtime_error("the sms section is not an object");
    const json token = section.contains("authToken") ? section["authToken"] : json();
    // A secret reference counts as stored without a lookup, since this view is given no secret
    // store. A non-empty plain string counts too.
    const bool stored = config::isSecretReference(token) || (token.is_string() && !token.get<std::string>().empty());
    return {{"accountSid", stringOr(section, "accountSid", "")},
            {"fromNumber", stringOr(section, "fromNumber", "")},
            {"authToken", stored ? std::string(kSmsSmtpMask) : std::string()}};
}

// Like smsConfigView, but with a secret store at hand, so it can tell whether a referenced
// password really has a value.
json smtpConfigView(const json& document, const security::ISecretStore* store) {
    const json section = sectionOf(document, "smtp");
    if (!section.is_object()) throw std::runtime_error("the smtp section is not an object");
    const json password = section.contains("password") ? section["password"] : json();
    bool stored = password.is_string() && !password.get<std::string>().empty();
    // For a named reference the store has the last word: a missing or empty value shows the
    // password as not set, even though the document still holds the reference. Without a store the
    // plain string test above stands.
    if (const auto name = config::secretReferenceName(password); name && store) {
        const auto value = store->get(*name);
        stored = value && !value->empty();
    }
    // A missing port is shown as 587 and a missing useTls as true. validateSettings and putConfig
    // repeat these defaults, so they have to change together or the view will differ from what the
    // sender uses.
    return {{"host", stringOr(section, "host", "")},
            {"username", stringOr(section, "username", "")},
            {"fromAddress", stringOr(section, "fromAddress", "")},
            {"port", section.contains("port") ? section["port"].get<std::int64_t>() : 587},
            {"useTls", section.contains("useTls") ? section["useTls"].get<bool>() : true},
            {"password", stored ? std::string(kSmsSmtpMask) : std::string()}};
}

// Returns the JSON to write into the document, or a string with the reason for refusing. The
// caller tells them apart by the type held in the variant.
std::variant<json, std::string> resolveSmsAuthToken(const json& stored, const std::optional<std::string>& submitted,
                                                    security::ISecretStore* store) {
    // Works out the effective token before anything is stored, so a refusal for an empty token
    // leaves the secret store untouched.
    const auto candidate = config::resolveSubmittedCredential(stored, submitted, resolverOf(store), "sms.authToken");
    if (!candidate.warning.empty()) spdlog::warn("[SmsConfigController] {}", candidate.warning);
    if (candidate.value.empty()) return std::string("authToken is required — nothing is stored to fall back to");
    json saved = config::storeSubmittedCredential(stored, submitted, "sms-auth-token", store);
    // Resolves the saved form once more, only to log a warning if that yields one; the value
    // returned stays the same.
    const auto check = config::resolveSecretReference(saved, resolverOf(store), "sms.authToken");
    if (!check.warning.empty()) spdlog::warn("[SmsConfigController] {}", check.warning);
    return saved;
}

// SMS.

void SmsConfigController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    g_sms.set(services, config);
}
// Either pointer may be null. validateSettings then skips that sender and reports that the
// settings are not fully live.
void SmsConfigController::setSenders(SmsSender* sms, VoiceSender* voice) {
    g_smsSender.store(sms);
    g_voiceSender.store(voice);
}
void SmsConfigController::setSecretStore(security::ISecretStore* store) { g_sms.store.store(store); }

// Applies the section as well as reading it, and returns true only when both senders are wired.
// With just the SMS sender present, that one is reconfigured and the result is still false, so
// putConfig answers restartRequired true. Anything but an object is read as an empty section.
bool SmsConfigController::validateSettings(const json& given) {
    const json section = given.is_object() ? given : json::object();
    const auto token = config::resolveSecretReference(section.contains("authToken") ? section["authToken"] : json(),
                                                      resolverOf(g_sms.store.load()), "sms.authToken");
    if (!token.warning.empty()) spdlog::warn("[SmsConfigController] {}", token.warning);
    // The settings are complete before either sender is touched, so a field of the wrong type
    // throws while both still run on their old settings.
    SmsSettings settings;
    settings.accountSid = stringOr(section, "accountSid", "");
    settings.fromNumber = stringOr(section, "fromNumber", "");
    // The senders get the resolved token, while the document keeps whatever form was stored.
    settings.authToken = token.value;
    auto* sms = g_smsSender.load();
    auto* voice = g_voiceSender.load();
    if (sms) sms->reconfigure(settings);
    if (voice) voice->reconfigure(settings);
    return sms && voice;
}

// Read on the read lane from the readers' shared copy; saves run on the write lane.
void SmsConfigController::getConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    inTurn(ProjectLane::Reads, g_sms.auth.load(), req, std::move(callback), [req](const LaneCallback& callback) {
        if (auto denied = requireCapability(g_sms.auth.load(), req, Capability::KestorConfig)) return callback(*denied);
        try {
            // The view reads the shared document in place and returns new JSON, so the readers'
            // copy is not modified.
            callback(jsonValueResponse(json{{"sms", smsConfigView(*config::sharedConfigDocument(g_sms.configPath()))}}));
        } catch (const std::exception& e) {
            callback(internalError("[SmsConfigController] getConfig failed", e.what()));
        }
    });
}

void SmsConfigController::putConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    inTurn(ProjectLane::Writes, g_sms.auth.load(), req, std::move(callback), [req](const LaneCallback& callback) {
        TokenClaims claims;
        if (auto denied = requireCapability(g_sms.auth.load(), req, Capability::KestorConfig, &claims))
            return callback(*denied);
        const auto body = parseConfigBody(std::string(req->body()));
        if (!body) return callback(jsonErrorResponse(400, "Body must be valid JSON"));
        if (!body->is_object()) return callback(jsonErrorResponse(400, "Body must be an object"));
        const auto sid = stringMember(*body, "accountSid");
        if (!sid || sid->empty()) return callback(jsonErrorResponse(400, "accountSid is required"));
        // The SID becomes part of the provider's request path.
        if (!isValidAccountSid(*sid)) return callback(jsonErrorResponse(400, "accountSid must be letters and digits"));
        const auto from = stringMember(*body, "fromNumber");
        if (!from || from->empty()) return callback(jsonErrorResponse(400, "fromNumber is required"));
        // The token may be left out, but a wrong type has to be refused here: stringMember would
        // report it as nullopt, and it would then pass for a token the client chose not to send.
        if (body->contains("authToken") && !(*body)["authToken"].is_string())
            return callback(jsonErrorResponse(400, "authToken must be a string"));
        const auto submittedToken = stringMember(*body, "authToken");
        const std::string address = clientAddress(req);
        // Held from reading the document until the senders are reconfigured. Saves are thus
        // applied in the order they were written, and the senders end up with the section saved
        // last.
        std::lock_guard lock(core::configWriteMutex());
        try {
            const std::string path = g_sms.configPath();
            json document = readConfigJsonAt(path);
            const json stored = sectionOf(document, "sms");
            // A missing token, or an sms section that is no object, becomes a null JSON value,
            // meaning nothing is stored yet.
            const json storedToken = stored.is_object() && stored.contains("authToken") ? stored["authToken"] : json();
            auto token = resolveSmsAuthToken(storedToken, submittedToken, g_sms.store.load());
            // Returns before the document is changed or saved, so a refused token leaves the file
            // as it was.
            if (auto* refusal = std::get_if<std::string>(&token)) return callback(jsonErrorResponse(400, *refusal));
            // Replaces the whole section, so it afterwards holds exactly these three keys.
            document["sms"] = {{"accountSid", *sid}, {"fromNumber", *from}, {"authToken", std::get<json>(token)}};
            config::saveConfigDocument(path, document);
            g_sms.log(claims, "SMS_CONFIG_SAVE", "sms", "success", address);
            const bool live = validateSettings(document["sms"]);
            if (live) spdlog::info("[SmsConfigController] SMS config saved and applied live — no restart required.");
            else
                spdlog::warn("[SmsConfigController] SMS config saved, but the live senders are not wired — it will apply on "
                             "the next restart.");
            // The reply is built from the masked view, so even a token submitted in this request
            // is not echoed back.
            callback(jsonValueResponse(json{{"sms", smsConfigView(document)}, {"restartRequired", !live}}));
        } catch (const std::exception& e) {
            g_sms.log(claims, "SMS_CONFIG_SAVE", "sms", "failure", address);
            callback(internalError("[SmsConfigController] putConfig failed", e.what()));
        }
    });
}

// SMTP.

void SmtpConfigController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    // Fills g_smtp only; the SMS controller has to be wired by its own call.
    g_smtp.set(services, config);
}
void SmtpConfigController::setMailSender(MailSender* sender) { g_mailSender.store(sender); }
void SmtpConfigController::setSecretStore(security::ISecretStore* store) { g_smtp.store.store(store); }

// Resolves the password and gives the mail sender a complete new set of settings. Without a sender
// it returns false before reading the other fields, so in that case a wrong type in them goes
// unnoticed here.
bool SmtpConfigController::validateSettings(const json& given) {
    const json section = given.is_object() ? given : json::object();
    const auto password = config::resolveSecretReference(section.contains("password") ? section["password"] : json(),
                                                         resolverOf(g_smtp.store.load()), "smtp.password");
    if (!password.warning.empty()) spdlog::warn("[SmtpConfigController] {}", password.warning);
    auto* sender = g_mailSender.load();
    if (!sender) return false;
    SmtpSettings settings;
    settings.host = stringOr(section, "host", "");
    settings.port = section.contains("port") ? section["port"].get<std::int32_t>() : 587;
    settings.username = stringOr(section, "username", "");
    settings.password = password.value;
    settings.fromAddress = stringOr(section, "fromAddress", "");
    settings.useTls = section.contains("useTls") ? section["useTls"].get<bool>() : true;
    settings.timeoutMs = 0;
    // The environment is read on each apply. When the variable is unset, caFile keeps the default
    // of SmtpSettings.
    if (const char* ca = std::getenv("OSTREL_SMTP_CA_FILE")) settings.caFile = ca;
    sender->reconfigure(std::move(settings));
    return true;
}

// Read on the read lane from the readers' shared copy; saves run on the write lane.
void SmtpConfigController::getConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    inTurn(ProjectLane::Reads, g_smtp.auth.load(), req, std::move(callback), [req](const LaneCallback& callback) {
        if (auto denied = requireCapability(g_smtp.auth.load(), req, Capability::KestorConfig)) return callback(*denied);
        try {
            // The secret store goes along so that the view can check whether a password reference
            // still has a value behind it.
            callback(jsonValueResponse(json{
                {"smtp", smtpConfigView(*config::sharedConfigDocument(g_smtp.configPath()), g_smtp.store.load())}}));
        } catch (const std::exception& e) {
            callback(internalError("[SmtpConfigController] getConfig failed", e.what()));
        }
    });
}

void SmtpConfigController::putConfig(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (answeredOptions(req, callback)) return;
    inTurn(ProjectLane::Writes, g_smtp.auth.load(), req, std::move(callback), [req](const LaneCallback& callback) {
        TokenClaims claims;
        if (auto denied = requireCapability(g_smtp.auth.load(), req, Capability::KestorConfig, &claims))
            return callback(*denied);
        const auto body = parseConfigBody(std::string(req->body()));
        if (!body) return callback(jsonErrorResponse(400, "Body must be valid JSON"));
        if (!body->is_object()) return callback(jsonErrorResponse(400, "Body must be an object"));
        const auto host = stringMember(*body, "host");
        if (!host || host->empty()) return callback(jsonErrorResponse(400, "host is required"));
        const auto from = stringMember(*body, "fromAddress");
        if (!from || from->empty()) return callback(jsonErrorResponse(400, "fromAddress is required"));
        // Stands when the body has no port. A port of "587" or 587.5 fails the integer test, and
        // an integer that portNumberOf rejects gets the range message instead.
        std::int64_t port = 587;
        if (body->contains("port")) {
            const json& p = (*body)["port"];
            if (!p.is_number_integer()) return callback(jsonErrorResponse(400, "port must be an integer"));
            const auto number = platform::portNumberOf(p);
            if (!number) return callback(jsonErrorResponse(400, "port must be between 1 and 65535"));
            port = *number;
        }
        // TLS is on unless the client sends an explicit false; a value such as "false" or 0 is
        // refused, not converted.
        bool useTls = true;
        if (body->contains("useTls")) {
            if (!(*body)["useTls"].is_boolean()) return callback(jsonErrorResponse(400, "useTls must be a boolean"));
            useTls = (*body)["useTls"].get<bool>();
        }
        const std::string address = clientAddress(req);
        // Same mutex as the SMS and notification saves, because all of them rewrite the one
        // project document. It is held past the save so that the sender is reconfigured in the
        // order of the writes.
        std::lock_guard lock(core::configWriteMutex());
        try {
            const std::string path = g_smtp.configPath();
            json document = readConfigJsonAt(path);
            const json stored = sectionOf(document, "smtp");
            // Null stands for no stored password; the test below treats an empty string the same
            // way.
            const json storedPassword = stored.is_object() && stored.contains("password") ? stored["password"] : json();
            auto submitted = stringMember(*body, "password");
            // A stored password goes only to the server it was entered for: one left out (or masked)
            // while the host changes is dropped, not sent to the new host.
            const bool passwordStored = !storedPassword.is_null() && storedPassword != "";
            // Hosts are compared without regard to case. With "Mail" stored, submitting "mail"
            // leaves the password as submitted, while "relay" without a new password sets it to an
            // empty string. That differs from nullopt, which says the client sent none. A stored
            // section without a host compares as empty, so any new host counts as a change.
            if (passwordStored && (!submitted || *submitted == kSmsSmtpMask) &&
                platform::lowerAscii(stringMember(stored, "host").value_or("")) != platform::lowerAscii(*host))
                submitted = std::string();
            // Yields the form that goes into the document, and gets the stored value as well as
            // the submitted one because the client may have sent nothing or just the mask.
            const json password =
                config::storeSubmittedCredential(storedPassword, submitted, "smtp-password", g_smtp.store.load());
            // A username left out keeps the stored one, even when the host changes, whereas an
            // empty string from the client clears it.
            std::string username;
            if (auto u = stringMember(*body, "username")) username = *u;
            else if (auto s = stringMember(stored, "username")) username = *s;
            // The section is rebuilt from these six keys, so anything else it held before is gone
            // after the save.
            document["smtp"] = {{"host", *host},         {"port", port},           {"username", username},
                                {"password", password},  {"fromAddress", *from},  {"useTls", useTls}};
            // Saving comes before applying: if the write throws, the live sender keeps its old
            // settings and still matches the file.
            config::saveConfigDocument(path, document);
            const bool live = validateSettings(document["smtp"]);
            g_smtp.log(claims, "SMTP_CONFIG_SAVE", "smtp", "success", address);
            if (live)
                spdlog::info("[SmtpConfigController] SMTP config saved and applied live ({}:{}) - no restart required.",
                             sanitizedForLog(*host), port);
            else
                spdlog::warn("[SmtpConfigController] SMTP config saved, but the live sender is not wired - it will apply on "
                             "the next restart.");
            // The view is taken from the document just written and asks the store again, so the
            // mask shows whether a password is now actually stored. restartRequired is true only
            // when no mail sender was wired.
            callback(jsonValueResponse(
                json{{"smtp", smtpConfigView(document, g_smtp.store.load())}, {"restartRequired", !live}}));
        } catch (const std::exception& e) {
            g_smtp.log(claims, "SMTP_CONFIG_SAVE", "smtp", "failure", address);
            callback(internalError("[SmtpConfigController] putConfig failed", e.what()));
        }
    });
}

}  // namespace ostrel::api
