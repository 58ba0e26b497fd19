// The notification part of the report-and-mail phase: senders, drivers, the
// webhook dispatcher and the alarm notification service.
#include "app/KestorBootstrap.h"

#include <cstdlib>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "alarms/AlarmManager.h"
#include "app/ScriptMailSender.h"
#include "config/ConfigDocument.h"
#include "config/ProjectConfig.h"
#include "core/TagManager.h"
#include "expressions/ExpressionEngine.h"
#include "loader/KestorConfig.h"
#include "notify/AlarmNotificationService.h"
#include "notify/AlarmWebhookDispatcher.h"
#include "notify/DeliveryDrivers.h"
#include "notify/MailSender.h"
#include "notify/SmsSender.h"
#include "outbound/OutboundHttp.h"
#include "platform/LogText.h"
#include "scripting/ScriptApi.h"
#include "scripting/ScriptEngine.h"
#include "security/SecretStore.h"
#include "server/ai/AgentNotificationLink.h"
#include "server/notifications/NotificationController.h"
#include "server/notifications/SmsSmtpConfigControllers.h"
#include "tagapi/TagWritePipeline.h"
#include "websocket/WebSocketServer.h"

namespace ostrel::app {

namespace notify = core::notify;
using nlohmann::json;

namespace {

// A null pointer must not reach the std::string constructor, so an unset variable becomes empty.
// Callers therefore cannot tell unset from empty, and treat both as "not configured".
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

// In the script-engine phase, so startup scripts can mail.
void KestorBootstrap::buildMailSender() {
    // Without a project the sender is still built, from default settings, because
    // startNotifications later dereferences it for the e-mail driver.
    const config::SmtpSettings smtp = projectConfig_ ? projectConfig_->smtpSettings() : config::SmtpSettings{};
    // Filled by position, so the order here must follow the fields of api::SmtpSettings; host,
    // user name and password are all strings and a mix-up would compile.
    api::SmtpSettings mail{smtp.host, smtp.port, smtp.username, smtp.password, smtp.fromAddress, smtp.useTls, 0,
                           environment("OSTREL_SMTP_CA_FILE")};
    mailSender_ = std::make_shared<api::MailSender>(std::move(mail));
    // Scripts mail through the same sender; a call in flight keeps it after the detach.
    auto scriptMail = std::make_shared<ScriptMailSender>(mailSender_);
    scripting::ScriptApi::setMailSender(scriptMail);
    // The step holds its own reference to the script sender, so the pointer it passes is still
    // valid at teardown, whoever else has let go by then.
    teardownSteps_.add([scriptMail] { scripting::ScriptApi::detachMailSender(scriptMail.get()); });
}

// Works from the inside out: senders and dispatcher first, then the service with its hooks,
// drivers and configuration, then start, and last the controllers and the alarm relay. Nothing
// outside can reach the service before it runs. The mail sender is normally there from the
// script-engine phase and is built here only if that phase made none.
void KestorBootstrap::startNotifications() {
    if (!mailSender_) buildMailSender();

    const config::SmsSettings sms = projectConfig_ ? projectConfig_->smsSettings() : config::SmsSettings{};
    api::SmsSettings provider{sms.accountSid, sms.authToken, sms.fromNumber, "api.twilio.com",
                              environment("OSTREL_SMS_CA_FILE")};
    // Has to come before the two senders below, which are both constructed from this provider; a
    // later change to it would not be theirs.
    if (const auto host = environment("OSTREL_SMS_API_HOST"); !host.empty()) provider.apiHost = host;
    smsSender_ = std::make_unique<api::SmsSender>(provider);
    voiceSender_ = std::make_unique<api::VoiceSender>(provider);

    if (outboundHttp_) webhookDispatcher_ = std::make_unique<api::AlarmWebhookDispatcher>(*outboundHttp_, 2, 256);

    // The agents let go of the old service before it is destroyed, and it is destroyed before its
    // successor is constructed. A plain assignment would have both alive for a moment.
    api::attachAgentsToNotifications(nullptr);
    notificationService_.reset();
    notificationService_ = std::make_unique<notify::AlarmNotificationService>();
    auto* service = notificationService_.get();
    if (config_ && config_->tagManager) service->setTagManager(config_->tagManager.get());
    if (config_ && config_->expressionEngine) service->setExpressionEngine(config_->expressionEngine.get());
    service->setTagWritePipeline(tagWritePipeline_.get());
    service->setAuditLogger(auditLogger_.get());
    if (auto* dispatcher = webhookDispatcher_.get()) {
        service->setWebhookRunner([dispatcher](const json& props, const notify::AlarmContext& context) {
            std::string pipeline, node;
            // Anything missing or of the wrong type leaves its string empty and the call is still
            // queued: with {"pipeline": "P1", "node": 7} as $origin, pipeline is "P1" and node is
            // empty.
            if (const auto origin = props.find("$origin"); origin != props.end() && origin->is_object()) {
                if (origin->contains("pipeline") && (*origin)["pipeline"].is_string())
                    pipeline = (*origin)["pipeline"].get<std::string>();
                if (origin->contains("node") && (*origin)["node"].is_string())
                    node = (*origin)["node"].get<std::string>();
            }
            dispatcher->enqueue(props, context, pipeline, node);
        });
    }
    if (auto* scripts = scriptEngine_.get()) {
        service->setScriptRunner([scripts](const json& props, const notify::AlarmContext& context) {
            const auto prepared = notify::prepareScriptNode(props, context);
            if (!prepared.ok) return;
            // Scripts of a pipeline have no signed-in user, so they run under this fixed identity,
            // which is not anonymous.
            scripting::ScriptCaller caller;
            caller.kind = 0;
            caller.anonymous = false;
            caller.user = "alarm-pipeline";
            caller.role = "Gateway";
            // Copied because context is only a reference, while the completion callback may run
            // after this runner has returned.
            const std::string alarmId = context.alarmId;
            scripts->evaluateEventScript(
                prepared.script, "{}", prepared.eventJson,
                [alarmId](bool ok, const std::string& error) {
                    if (!ok)
                        spdlog::error("[AlarmNotification] Alarm '{}' script node failed: {}", api::sanitizedForLog(alarmId),
                                      api::sanitizedForLog(error, 1000));
                },
                caller, true);
        });
    }
    service->setStatePath(paths_.dataDir / "ostrel_notification_state.json");
    if (auto* alarms = alarmManager_.get())
        service->setAlarmStateSource([alarms] { return alarms->getActiveAlarms(true); });

    // Safe to clear only because the previous service, which held raw pointers to these drivers,
    // is already gone. The vector owns the drivers, and they in turn refer to the senders, so
    // senders must outlive drivers and drivers the service's use of them.
    deliveryDrivers_.clear();
    deliveryDrivers_.push_back(std::make_unique<api::EmailDeliveryDriver>(*mailSender_));
    deliveryDrivers_.push_back(std::make_unique<api::SmsDeliveryDriver>(*smsSender_));
    deliveryDrivers_.push_back(std::make_unique<api::VoiceDeliveryDriver>(*voiceSender_));
    for (const auto& driver : deliveryDrivers_) service->addDeliveryDriver(driver.get());

    // If the project is not in order or cannot be read, the same parsing runs over an empty object
    // and the service still starts.
    json document = json::object();
    try {
        if (projectConfig_ && projectConfig_->status() == config::ProjectConfig::Status::Ok)
            document = config::loadConfigDocument(paths_.projectFile);
    } catch (const std::exception& e) {
        spdlog::warn("[AlarmNotification] Could not read the project for notifications: {}", api::sanitizedForLog(e.what()));
    }
    // Problems in pipelines or settings are logged one by one and do not stop the phase; what the
    // parsers did return is applied.
    auto pipelines = notify::parseAlarmPipelines(notify::runnablePipelinesDocument(document));
    for (const auto& p : pipelines.problems)
        spdlog::warn("[AlarmNotification] Pipeline problem ({}): {}", api::sanitizedForLog(p.path),
                     api::sanitizedForLog(p.message));
    auto settings = notify::parseNotificationSettings(document);
    for (const auto& p : settings.problems)
        spdlog::warn("[AlarmNotification] Notification config problem ({}): {}", api::sanitizedForLog(p.path),
                     api::sanitizedForLog(p.message));
    service->applyConfig(std::move(pipelines), std::move(settings));
    service->start();

    api::NotificationController::setService(service);
    api::attachAgentsToNotifications(service);
    api::SmsConfigController::setSenders(smsSender_.get(), voiceSender_.get());
    api::SmsConfigController::setSecretStore(secretStore_.get());
    api::SmtpConfigController::setMailSender(mailSender_.get());
    api::SmtpConfigController::setSecretStore(secretStore_.get());

    // Alarms raised since the alarm phase were held for the service: they are queued first.
    if (alarmEvents_) alarmEvents_->open([service](const core::AlarmRecord& record) { service->enqueueEvent(record); });
    // The order matters: the relay closes first so that no further alarm comes in, then the
    // controllers lose their pointers, then the service stops. The dispatcher goes after the
    // service, whose webhook runner still queues on it until then.
    teardownSteps_.add([this] {
        if (alarmEvents_) alarmEvents_->close();
        api::NotificationController::setService(nullptr);
        api::attachAgentsToNotifications(nullptr);
        api::SmsConfigController::setSenders(nullptr, nullptr);
        api::SmtpConfigController::setMailSender(nullptr);
        if (notificationService_) notificationService_->stop();
        if (webhookDispatcher_) webhookDispatcher_->shutdown();
    });
}

}  // namespace ostrel::app
