/*
 * Fills one registry with the read tools by calling six register functions in turn, handing each
 * of them the same services.
 */
#include "ai/tools/ReadTools.h"

namespace ostrel::ai {

void registerReadTools(ToolRegistry& registry, const ReadToolServices& services) {
    registerTagReadTools(registry, services);
    registerHistoryReadTool(registry, services);
    registerAlarmReadTools(registry, services);
    registerGatewayStateTools(registry, services);
    registerProjectReadTools(registry, services);
    registerAuditReadTool(registry, services);
}

}  // namespace ostrel::ai
