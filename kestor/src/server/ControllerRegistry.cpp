/*
 * Wires the controllers from one constant table whose rows pair a printable name with a pointer to
 * a static wiring function. wireControllers walks the rows from top to bottom and hands each
 * function the same services and configuration, so a controller's place in the table is also its
 * place in the wiring order. controllerRegistry shows the same rows without calling any of them.
 * The table is fixed at compile time and nothing here changes it, so reading it needs no lock.
 */
#include "server/ControllerRegistry.h"

#include "server/auth/AuthController.h"
#include "server/auth/CommissioningController.h"
#include "server/auth/ESignatureController.h"
#include "server/auth/SessionController.h"
#include "server/system/SystemController.h"
#include "server/tags/TagController.h"
#include "server/tags/TagGroupController.h"
#include "server/tags/TransformController.h"
#include "server/tags/UdtController.h"
#include "server/alarms/AlarmController.h"
#include "server/config/ConfigController.h"
#include "server/config/OutboundHttpController.h"
#include "server/history/HistorianController.h"
#include "server/history/NamedQueryController.h"
#include "server/notifications/NotificationController.h"
#include "server/notifications/SmsSmtpConfigControllers.h"
#include "server/opcua/OpcUaServerController.h"
#include "server/projects/ProjectAssetsController.h"
#include "server/projects/ProjectController.h"
#include "server/projects/ProjectTemplateController.h"
#include "server/workspaces/WorkspaceController.h"
#include "server/config/SecurityProfileController.h"
#include "server/admin/DeviceController.h"
#include "server/admin/DownloadController.h"
#include "server/admin/SettingsController.h"
#include "server/discovery/DeviceDiscoveryController.h"
#include "server/git/GitController.h"
#include "server/ai/AgentController.h"
#include "server/ai/AssistController.h"
#include "server/ai/McpController.h"
#include "server/ai/OndiraAdminController.h"
#include "server/ai/OndiraAiController.h"
#include "server/ai/ProposalController.h"
#include "server/ai/UserToolController.h"
#include "server/reports/ReportControllers.h"
#include "server/maps/MapController.h"
#include "server/cameras/CameraController.h"
#include "server/trends/TrendExplorerController.h"
#include "server/trends/UserPreferenceController.h"

namespace ostrel::api {

namespace {

// Each controller's row goes here in its place when the controller exists.
// Naming the wiring functions also keeps the controllers' objects, and with
// them their route lists, in the program.
constexpr ControllerRegistryEntry kRegistry[] = {
    {"AuthController", &AuthController::wire},
    {"CommissioningController", &CommissioningController::wire},
    {"ESignatureController", &ESignatureController::wire},
    {"SystemController", &SystemController::wire},
    {"SessionController", &SessionController::wire},
    {"TagController", &TagController::wire},
    {"UdtController", &UdtController::wire},
    {"TagGroupController", &TagGroupController::wire},
    {"TransformController", &TransformController::wire},
    {"AlarmController", &AlarmController::wire},
    {"OutboundHttpController", &OutboundHttpController::wire},
    {"HistorianController", &HistorianController::wire},
    {"NamedQueryController", &NamedQueryController::wire},
    {"ConfigController", &ConfigController::wire},
    {"NotificationController", &NotificationController::wire},
    {"SmsConfigController", &SmsConfigController::wire},
    {"SmtpConfigController", &SmtpConfigController::wire},
    {"ProjectController", &ProjectController::wire},
    {"ProjectAssetsController", &ProjectAssetsController::wire},
    {"ProjectTemplateController", &ProjectTemplateController::wire},
    {"WorkspaceController", &WorkspaceController::wire},
    {"SecurityProfileController", &SecurityProfileController::wire},
    {"DeviceController", &DeviceController::wire},
    {"DownloadController", &DownloadController::wire},
    {"OpcUaServerController", &OpcUaServerController::wire},
    {"SettingsController", &SettingsController::wire},
    {"ScriptingApiController", &ScriptingApiController::wire},
    {"GitController", &GitController::wire},
    {"DeviceDiscoveryController", &DeviceDiscoveryController::wire},
    {"OndiraAiController", &OndiraAiController::wire},
    {"OndiraAdminController", &OndiraAdminController::wire},
    {"McpController", &McpController::wire},
    {"ProposalController", &ProposalController::wire},
    {"AssistController", &AssistController::wire},
    {"UserToolController", &UserToolController::wire},
    // After the user tools: agents that name one are checked against the registry at their first load.
    {"AgentController", &AgentController::wire},
    {"ReportRenderController", &ReportRenderController::wire},
    {"ReportListController", &ReportListController::wire},
    {"ReportRunController", &ReportRunController::wire},
    {"ReportFtpCredentialController", &ReportFtpCredentialController::wire},
    {"TrendExplorerController", &TrendExplorerController::wire},
    {"UserPreferenceController", &UserPreferenceController::wire},
    {"MapController", &MapController::wire},
    {"CameraController", &CameraController::wire},
};

}  // namespace

// The table sits in an unnamed namespace, so code elsewhere reaches it through this view. The view
// copies nothing; it stays valid for the whole run because the array has static storage, and its
// rows are const.
std::span<const ControllerRegistryEntry> controllerRegistry() {
    // The span takes its length from the array type, so a new row is counted without a number to
    // edit.
    return kRegistry;
}

// A wiring function returns nothing, so it can report failure only by throwing, and an exception
// passes straight through here. If the fourth row threw, the three before it would stay wired, the
// later ones would not be called and the caller would get no list of names. Each call runs the
// whole table again.
std::vector<std::string> wireControllers(const core::KestorServices& services, const ControllerConfig& config) {
    std::vector<std::string> names;
    // One allocation for the list, however many rows the table has.
    names.reserve(std::size(kRegistry));
    for (const auto& entry : kRegistry) {
        // Both arguments go on by reference: every row sees the same two objects, not copies made
        // here.
        entry.wire(services, config);
        // Added after the call, so a name is listed only once its wiring function has returned.
        names.emplace_back(entry.name);
    }
    // No row is skipped, so the names match the table in number and order.
    return names;
}

}  // namespace ostrel::api
