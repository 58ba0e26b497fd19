#pragma once
// What the project controller's handler files share: the wired collaborators, the
// request frame and the reply builders. Not for use outside this folder.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>

#include "platform/LogText.h"
#include "project/ProjectDocument.h"
#include "security/ISecretStore.h"
#include "security/ITokenVerifier.h"
#include "server/BlockingWork.h"
#include "server/RequestAuthorization.h"

namespace ostrel::security {
class AuditLogger;
}
namespace ostrel::scripting {
class IScriptEngine;
}

namespace ostrel::api {

class WebSocketServer;

namespace project_frame {

using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

const ITokenVerifier* auth();
security::AuditLogger* auditLogger();
scripting::IScriptEngine* scriptEngine();
WebSocketServer* webSocketServer();
// Looks secrets up in the gateway's store; finds none when no store is wired.
security::SecretResolver secretResolver();
std::filesystem::path configPath();

// The request frame's exception guard: a standard exception logs `route` and the text,
// and answers 500 "Internal server error".
void guarded(const Callback& callback, const std::function<std::string()>& route, const std::function<void()>& work);

drogon::HttpResponsePtr jsonBody(int status, const nlohmann::json& body);
drogon::HttpResponsePtr jsonErrorWithCode(int status, const std::string& message, const std::string& code);

bool holds(const TokenClaims& claims, Capability capability);

// Runs the handler's work on a project lane (api::inTurn, with this controller's verifier).
void inTurn(ProjectLane lane, const drogon::HttpRequestPtr& req, Callback&& callback,
            std::function<void(const Callback&)> work);

// Writes the audit row when a logger is wired. A failing write is logged and comes back
// as a warning text, since the change it records has already happened.
std::string audit(const TokenClaims& claims, const std::string& action, const std::string& target,
                  const std::string& result, const std::string& address);
std::string auditChange(const TokenClaims& claims, const std::string& action, const std::string& target,
                        const std::string& oldValue, const std::string& newValue, const std::string& address);

// The installed agent check bound to this caller; empty when none is installed.
project::AgentValidator agentValidatorFor(const TokenClaims& claims);

// Runs the live apply; a failure is logged and comes back as a warning text for a
// change that is already saved.
std::string applyLiveOrWarn(const nlohmann::json& document, std::string_view what);

// The 400 reply for a document whose projects the file tree cannot hold (a name it cannot
// store, two names one file on a case-blind disk); null when it can hold them.
drogon::HttpResponsePtr unstorableProjectsReply(const nlohmann::json& document);

// Tells the other designers with the project open who changed it and its new revision, so
// none saves an older copy over it unasked. A failure is logged; the change stays saved.
void announceProjectSaved(const std::string& project, const std::string& revision, const std::string& savedBy);

}  // namespace project_frame
}  // namespace ostrel::api
