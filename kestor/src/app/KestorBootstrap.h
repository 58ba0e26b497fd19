#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/CommandLine.h"
#include "app/AlarmEventRelay.h"
#include "app/TeardownList.h"
#include "config/DataPaths.h"

namespace ostrel::source_control {
class ProjectRepository;
class UnstagedSaveJournal;
}
namespace ostrel::security {
class SecretsManager;
class AuthManager;
class AuditLogger;
class AuditChain;
class ESignatureService;
}  // namespace ostrel::security
namespace ostrel::ai {
class AiService;
}
namespace ostrel::reporting {
class ReportRunStore;
class SchedulerService;
}
namespace ostrel::api {
class RestServer;
class WebSocketServer;
class TagWritePipeline;
class OutboundHttp;
class UserPreferenceStore;
}
namespace ostrel::core::notify {
class AlarmNotificationService;
class IDeliveryDriver;
}
namespace ostrel::api {
class MailSender;
class SmsSender;
class VoiceSender;
class AlarmWebhookDispatcher;
}
namespace ostrel::core {
class AlarmConfigReloader;
class AlarmManager;
class TagGroupManager;
class TagManager;
class TagQualityMonitor;
}
namespace ostrel::scripting {
class ScriptEngine;
}
namespace ostrel::drivers {
class DeviceConnectionManager;
}
namespace ostrel::config {
class ProjectConfig;
}
namespace ostrel::loader {
struct KestorConfig;
}
namespace ostrel::historian {
class Historian;
}

namespace ostrel::admin {
class DownloadManager;
}
namespace ostrel::opcua_server {
class OpcUaServerEngine;
}

namespace ostrel::app {

class RetentionWorker;
class SystemTagPublisher;
class WebSocketLiveAccess;

// Builds the gateway's components in fixed phases and tears them down newest
// first. Members are declared in the order the destructor must reverse.
class KestorBootstrap {
public:
    using PhaseResult = std::expected<void, std::string>;

    KestorBootstrap(CommandLineOptions options, config::DataPaths paths);
    ~KestorBootstrap();
    KestorBootstrap(const KestorBootstrap&) = delete;
    KestorBootstrap& operator=(const KestorBootstrap&) = delete;

    // Runs every phase; on the first failure runs the teardown registered so
    // far and returns the phase's error text.
    std::optional<std::string> run();

    // Logs the request and runs the teardown list once.
    void requestShutdown();

private:
    // The phases, in the order run() calls them.
    PhaseResult loadProjectConfig();
    PhaseResult launchServer();
    PhaseResult buildHistorian();
    PhaseResult wireCoreSubscribers();
    PhaseResult startScriptEngine();
    PhaseResult buildAuthAndAudit();
    PhaseResult startSystemTagPublisher();
    PhaseResult buildTagGroupManager();
    PhaseResult loadDevices();
    PhaseResult buildAlarmManager();
    PhaseResult buildApiLayer();
    void buildAiService();
    PhaseResult startSchedulerAndMail();
    void startReportScheduler();
    PhaseResult openStartupGate();
    void startNotifications();
    void buildMailSender();

    void openProjectRepository(bool migrated);
    void writeCommissioningNotice(const config::DataPaths& paths);
    PhaseResult setUpESignatures();
    // Opens the audit trail once; a trail that was there before and is gone is an error.
    void openAuditLogger();
    void verifyAuditChainAtBoot(bool recordSuccess);
    void installConfigWriteObserver();
    nlohmann::json readSavedProjectFile() const;
    void reloadHistorianFlushInterval(const nlohmann::json& root);
    void setStartupPhase(std::string_view text);
    void runTeardown();
    void startOpcUaServer(bool projectLoaded);
    void stopServer();
    // Ends the statements running now on database servers, so that no stop waits for one.
    void cancelDatabaseStatements();
    void warmWebAssets();

    CommandLineOptions options_;
    config::DataPaths paths_;
    std::unique_ptr<core::TagGroupManager> tagGroupManager_;
    std::unique_ptr<loader::KestorConfig> config_;  // empty until the configuration loaded
    std::unique_ptr<security::SecretsManager> secretStore_;
    std::unique_ptr<source_control::ProjectRepository> repository_;
    std::shared_ptr<source_control::UnstagedSaveJournal> unstagedSaves_;
    std::string sourceControlError_;
    std::unique_ptr<config::ProjectConfig> projectConfig_;
    std::unique_ptr<historian::Historian> historian_;
    std::unique_ptr<security::AuditLogger> auditLogger_;
    std::unique_ptr<security::AuthManager> authManager_;
    // Shared: a chain check still running when the teardown comes keeps it alive.
    std::shared_ptr<security::AuditChain> auditChain_;
    std::unique_ptr<admin::DownloadManager> downloadManager_;
    std::unique_ptr<api::TagWritePipeline> tagWritePipeline_;
    std::unique_ptr<security::ESignatureService> eSignatureService_;
    // Uses the secret store and the audit logger, so it goes before them.
    // Shared with the script module, so a script call in flight keeps its sender.
    std::shared_ptr<api::OutboundHttp> outboundHttp_;
    // Points at the tag manager, the audit logger and the outbound sender.
    std::unique_ptr<scripting::ScriptEngine> scriptEngine_;
    std::jthread chainVerifyThread_;
    std::unique_ptr<SystemTagPublisher> systemTagPublisher_;
    // Connections unhook from the tag group manager, the tag manager and the
    // publisher's source when destroyed, so they go before all three; the REST
    // server below reaches them and goes first.
    std::shared_ptr<core::TagManager> sharedTagManager_;  // does not own
    std::unique_ptr<drivers::DeviceConnectionManager> deviceManager_;
    std::unique_ptr<core::TagQualityMonitor> qualityMonitor_;
    // The tag manager, the WebSocket server and the controllers point at the
    // alarm manager; the teardown takes it from them before it goes.
    std::unique_ptr<core::AlarmManager> alarmManager_;
    // Alarm events on their way to the notification service, held until it exists.
    std::shared_ptr<AlarmEventRelay> alarmEvents_;
    std::unique_ptr<core::AlarmConfigReloader> alarmReloader_;
    std::atomic<core::AlarmConfigReloader*> alarmReloaderForSaves_{nullptr};
    std::unique_ptr<RetentionWorker> alarmRetention_;
    std::unique_ptr<RetentionWorker> auditRetention_;
    // The render endpoint and the scheduler record into it; it outlives both.
    std::unique_ptr<reporting::ReportRunStore> reportRunStore_;
    // Outlives the web server, whose handlers use it.
    std::unique_ptr<api::UserPreferenceStore> userPreferenceStore_;
    std::unique_ptr<api::RestServer> restServer_;
    std::unique_ptr<api::WebSocketServer> webSocketServer_;
    std::unique_ptr<WebSocketLiveAccess> liveAccess_;  // points at the WebSocket server
    // Reads the tag manager, the audit logger and the tag-group manager; stopped by the teardown.
    std::unique_ptr<opcua_server::OpcUaServerEngine> opcUaServer_;
    std::jthread serverThread_;
    std::vector<uint64_t> subscriptionIds_;
    // Alarm notification: the service goes before its drivers, the
    // dispatcher before the outbound sender.
    std::shared_ptr<api::MailSender> mailSender_;  // shared with the script module's mail calls
    std::unique_ptr<api::SmsSender> smsSender_;
    std::unique_ptr<api::VoiceSender> voiceSender_;
    std::vector<std::unique_ptr<core::notify::IDeliveryDriver>> deliveryDrivers_;
    std::unique_ptr<api::AlarmWebhookDispatcher> webhookDispatcher_;
    std::unique_ptr<core::notify::AlarmNotificationService> notificationService_;
    // Borrows the account manager, the audit logger and the secret store, which outlive it.
    std::unique_ptr<ai::AiService> aiService_;
    // Borrows the run store, the mail sender, the historian, the tag manager and the script engine.
    std::unique_ptr<reporting::SchedulerService> scheduler_;
    TeardownList teardownSteps_;
    std::atomic<bool> serverStopped_{false};
    std::string webRoot_;
    std::string startupPhase_ = "Starting";
    bool started_ = false;
    bool tornDown_ = false;
};

}  // namespace ostrel::app
