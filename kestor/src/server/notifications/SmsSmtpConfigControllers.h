/*
 * Declares two drogon HTTP controllers, each with a read and a write handler on a single path,
 * plus free functions that work on the same JSON settings without needing a controller object.
 * drogon creates the controllers itself, so nothing can be handed to them through a constructor;
 * senders, secret store and services come in through static functions instead.
 */
#pragma once
// The SMS/voice provider account (`sms`) and the mail server (`smtp`):
// credentials masked on the way out, kept in the secret store, applied live.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <drogon/HttpController.h>
#include <nlohmann/json_fwd.hpp>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}
namespace ostrel::security {
class ISecretStore;
}

namespace ostrel::api {

// Forward declarations are enough because the senders appear here only as pointers; a source file
// that calls them needs their full headers.
class SmsSender;
class VoiceSender;
class MailSender;

class SmsConfigController : public drogon::HttpController<SmsConfigController> {
public:
    // Options is registered beside each verb, so a browser's CORS preflight reaches the same
    // handler as the real request and has to be answered there.
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(SmsConfigController::getConfig, "/api/config/sms", drogon::Get, drogon::Options);
    ADD_METHOD_TO(SmsConfigController::putConfig, "/api/config/sms", drogon::Put, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;
    void getConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putConfig(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    // Takes plain pointers, which carry no ownership: the caller keeps the senders alive for as
    // long as requests may use them.
    static void setSenders(SmsSender* sms, VoiceSender* voice);
    static void setSecretStore(security::ISecretStore* store);
    static bool validateSettings(const nlohmann::json& section);
};

class SmtpConfigController : public drogon::HttpController<SmtpConfigController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(SmtpConfigController::getConfig, "/api/config/smtp", drogon::Get, drogon::Options);
    ADD_METHOD_TO(SmtpConfigController::putConfig, "/api/config/smtp", drogon::Put, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;
    void getConfig(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putConfig(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    static void setMailSender(MailSender* sender);
    static void setSecretStore(security::ISecretStore* store);
    static bool validateSettings(const nlohmann::json& section);
};

// Only json_fwd.hpp is included above, so a file that calls these functions must include the full
// nlohmann/json.hpp itself.
nlohmann::json smsConfigView(const nlohmann::json& document);
nlohmann::json smtpConfigView(const nlohmann::json& document, const security::ISecretStore* store);
// The secret reference to save, or the text that refuses the save.
std::variant<nlohmann::json, std::string> resolveSmsAuthToken(const nlohmann::json& stored,
                                                             const std::optional<std::string>& submitted,
                                                             security::ISecretStore* store);
std::optional<std::string> stringMember(const nlohmann::json& value, const std::string& name);

}  // namespace ostrel::api
