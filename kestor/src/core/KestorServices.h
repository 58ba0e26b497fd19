#pragma once

#include <string>

namespace ostrel::core {
class AlarmManager;
class TagManager;
class UdtManager;
class TagGroupManager;
class TagQualityMonitor;
class DeviceTagRegistry;
class ExpressionEngine;
}  // namespace ostrel::core
namespace ostrel::historian {
class Historian;
}
namespace ostrel::security {
class AuthManager;
class AuditLogger;
class ESignatureService;
class ISecretStore;
}  // namespace ostrel::security
namespace ostrel::scripting {
class ScriptEngine;
}
namespace ostrel::drivers {
class DeviceConnectionManager;
}
namespace ostrel::api {
class WebSocketServer;
class UserPreferenceStore;
}  // namespace ostrel::api
namespace ostrel::admin {
class DownloadManager;
}
namespace ostrel::configapi {
class ILiveAccess;
}
namespace ostrel::opcua_server {
class OpcUaServerEngine;
}
namespace ostrel::source_control {
class ProjectRepository;
}
namespace ostrel::ai {
class AiService;
}
namespace ostrel::reporting {
class ReportRunStore;
}

namespace ostrel::core {

// The gateway's components as the bootstrap built them, handed to the REST
// controllers when they are wired. Nothing here is owned; a component that
// was not built is null. Components of later areas join in the same order.
struct KestorServices {
    TagManager* tagManager = nullptr;
    historian::Historian* historian = nullptr;
    security::AuthManager* authManager = nullptr;
    security::AuditLogger* auditLogger = nullptr;
    scripting::ScriptEngine* scriptEngine = nullptr;
    UdtManager* udtManager = nullptr;
    drivers::DeviceConnectionManager* deviceConnectionManager = nullptr;
    TagGroupManager* tagGroupManager = nullptr;
    TagQualityMonitor* tagQualityMonitor = nullptr;
    DeviceTagRegistry* deviceTagRegistry = nullptr;
    api::WebSocketServer* webSocketServer = nullptr;
    // The WebSocket side as access settings see it.
    configapi::ILiveAccess* liveAccess = nullptr;
    security::ESignatureService* eSignatureService = nullptr;
    security::ISecretStore* secretStore = nullptr;
    ExpressionEngine* expressionEngine = nullptr;
    AlarmManager* alarmManager = nullptr;
    admin::DownloadManager* downloadManager = nullptr;
    opcua_server::OpcUaServerEngine* opcUaServer = nullptr;
    source_control::ProjectRepository* projectRepository = nullptr;  // null when it could not be opened
    std::string sourceControlError;
    ai::AiService* aiService = nullptr;  // null when the gateway runs without the assistant
    reporting::ReportRunStore* reportRunStore = nullptr;
    api::UserPreferenceStore* userPreferenceStore = nullptr;
};

}  // namespace ostrel::core
