#pragma once
// The collaborators that the `ostrel` script module reaches the gateway through.

#include <cstdint>
#include <memory>
#include <string>

namespace ostrel::core {
class AlarmManager;
class TagManager;
class TagGroupManager;
}  // namespace ostrel::core
namespace ostrel::historian {
class Historian;
}
namespace ostrel::security {
class AuditLogger;
}
namespace ostrel::api {
class ITokenVerifier;
class OutboundHttp;
}  // namespace ostrel::api

namespace ostrel::scripting {

class IScriptAi;
class IScriptMailSender;

namespace ScriptApi {

void setTagManager(core::TagManager* tags);
void setHistorian(historian::Historian* historian);
void setAlarmManager(core::AlarmManager* alarms);
// Also writes out the engine's audit events queued while no logger existed. Once it has
// returned, no late row of an earlier write reaches the logger it replaced, which may then end.
void setAuditLogger(security::AuditLogger* audit);
void setAllowRawNonQuery(bool allow);
void setNamedQueryContext(const std::string& projectFile, const std::string& defaultDatabase);
// The tag API's authorisation component and tag-group manager, for writes and capability checks.
void setTagWriteServices(const api::ITokenVerifier* verifier, const core::TagGroupManager* groups);
void setBlockingCallLimit(std::int32_t limit);

// Senders are shared-owned: a call in flight keeps its sender alive after a detach.
void setMailSender(std::shared_ptr<IScriptMailSender> sender);
void detachMailSender(const IScriptMailSender* sender);
void setOutboundHttp(std::shared_ptr<api::OutboundHttp> sender);
void detachOutboundHttp(const api::OutboundHttp* sender);
void setScriptAi(std::shared_ptr<IScriptAi> ai);
void detachScriptAi(const IScriptAi* ai);

// One audit record for the engine (user "system", role "Gateway"); false without a logger.
bool logEngineAudit(const std::string& action, const std::string& target);

}  // namespace ScriptApi
}  // namespace ostrel::scripting
