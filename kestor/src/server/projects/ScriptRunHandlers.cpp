// Runs of project script functions and of component inline scripts.
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <drogon/HttpRequest.h>
#include <spdlog/spdlog.h>

#include "config/ConfigDocument.h"
#include "config/ProjectInheritance.h"
#include "config/SharedConfigDocument.h"
#include "core/TagConfigDocument.h"
#include "platform/BoundedJson.h"
#include "project/ComponentActions.h"
#include "project/PageSecurity.h"
#include "project/ProjectScripts.h"
#include "scriptdefs/IScriptEngine.h"
#include "security/Capability.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/projects/ProjectController.h"
#include "server/projects/ProjectControllerFrame.h"

namespace ostrel::api {

using namespace project_frame;
using nlohmann::json;

namespace {

// Sent with status 503 by both kinds of run when there is no engine object.
constexpr const char* kNoEngine = "Script engine is not available";
// Used both for modules that are closed to anonymous callers and for modules that do not exist, so
// the reply does not reveal which case applied.
constexpr const char* kAnonymousRefused =
    "Run Script from anonymous sessions is disabled for this project — sign in";

// Describes to the engine who asked for the run. An anonymous caller gets the default ScriptCaller
// and the claims are not looked at, so the placeholder name "anonymous" that runNamedScriptNow
// writes into them serves the log and the audit only.
scripting::ScriptCaller callerOf(bool anonymous, const TokenClaims& claims) {
    scripting::ScriptCaller caller;
    if (anonymous) return caller;
    caller.kind = 1;
    caller.anonymous = false;
    caller.user = claims.username;
    caller.role = claims.role;
    return caller;
}

// The engine could not take the run (too much in flight, or wedged): try again later.
bool engineUnavailable(const std::string& error) {
    // Compares the whole text with the engine's own constants. An error that merely contains one
    // of them counts as an ordinary script failure and is answered with 500 instead of 503.
    return error == scripting::kScriptEngineBusyText || error == scripting::kScriptEngineWedgedText;
}

// What one component run needs to find its action.
using ActionSelector = std::function<const json*(const json& component, std::string& refusal)>;

// Returns a pointer into object, or null when object is no JSON object, the key is missing or the
// value is no array. An empty array gives a valid pointer, so callers still have to check the
// size. The pointer lives only as long as the document it points into.
const json* memberArray(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return (it != object.end() && it->is_array()) ? &*it : nullptr;
}

// Finds one inline script in the project document, checks that the caller may run it on that
// screen and hands it to the engine. The steps go from project to screen, page security, component
// and action, each answering with its own error. What differs between event actions and message
// handler actions sits in select, which returns a pointer into the component or null with refusal
// filled in.
void runComponentActionScriptNow(const drogon::HttpRequestPtr& req, const Callback& callback,
                                 const std::string& projectName, const std::string& screenKey,
                                 const std::string& componentId, const std::string& description,
                                 const ActionSelector& select) {
    // Built from raw request text, so it is sanitized at each place where it is logged.
    const auto where = description + " on " + projectName + "/" + screenKey + "/" + componentId;
    // Once the engine holds the reply, a failure must not answer again.
    bool handedOver = false;
    // Shared by both catch blocks at the end, which keeps the log line and the reply the same for
    // known and unknown exceptions.
    const auto fail = [&](std::string_view text) {
        spdlog::error("[ProjectController] Inline script run error ({}) on {}/{}/{}: {}", sanitizedForLog(description),
                      sanitizedForLog(projectName), sanitizedForLog(screenKey), sanitizedForLog(componentId), sanitizedForLog(text));
        if (!handedOver) callback(jsonError(500, "Internal server error"));
    };
    try {
        TokenClaims claims;
        // Component runs have no anonymous path: without this capability the request ends here. On
        // success claims names the caller for the page check, the audit row and the engine.
        if (auto error = requireCapability(auth(), req, Capability::RuntimeAccess, &claims)) return callback(*error);
        const auto eventText = project::eventPayloadJson(req->body());
        const auto address = clientAddress(req);

        // Declared outside the block because they are copies that must survive it. The block ends
        // the hold on the shared document before the engine is called, so no pointer into the
        // document may leave it.
        std::string code, selfText;
        {
            const auto shared = config::sharedConfigDocument(configPath());
            const auto& document = *shared;
            const json* projectObject = nullptr;
            // The document comes in two shapes. With a "projects" array the project is looked up
            // by name; otherwise the whole document is the project, and projectName then appears
            // in messages only.
            if (document.is_object() && document.contains("projects") && document.at("projects").is_array()) {
                projectObject = config::findProject(document, projectName);
            } else {
                projectObject = &document;
            }
            const json* ownScreens = projectObject ? memberArray(*projectObject, "screens") : nullptr;
            // An unknown project and a project without a screens array get the same 404. This test
            // also guarantees that projectObject is not null when it is dereferenced on the next
            // line.
            if (!ownScreens) return callback(jsonError(404, "Project not found: " + projectName));
            // Has to stay in scope as long as screen is used, since a screen lent by the parent is
            // found in this object.
            const auto resolved = config::resolveProjectInheritance(document, *projectObject);
            // Own screens first, then those the parent lends.
            const json* screen = project::findScreen(ownScreens, &resolved, screenKey);
            if (!screen) return callback(jsonError(404, "Screen not found: " + screenKey));

            // Of the screen whose scripts run, not of another that shares its route or name.
            const auto security = project::pageSecurityOfFoundScreen(resolved, *screen, screenKey);
            // Holding one of the listed capabilities is enough. With two names listed, a caller
            // who holds just the second is let through.
            if (security.restricted) {
                bool granted = false;
                for (const auto& name : security.capabilities) {
                    // A name that matches no known capability yields nothing and is passed over.
                    // If a page lists only such names, nobody is granted access, so a misspelt
                    // capability closes the page rather than opening it.
                    auto capability = security::capabilityFromString(name);
                    if (capability && holds(claims, *capability)) {
                        granted = true;
                        break;
                    }
                }
                if (!granted) {
                    const auto& first = security.capabilities.front();
                    // The refusal is audited under its own action name before the 403 goes out,
                    // with the component in the target so the attempt can be traced.
                    audit(claims, "PAGE_SCRIPT_FORBIDDEN", projectName + "/" + screenKey + "/" + componentId,
                          "failure", address);
                    spdlog::warn("[ProjectController] '{}' refused a script on {}/{}: the page requires {}",
                                 sanitizedForLog(claims.username), sanitizedForLog(projectName), sanitizedForLog(screenKey), sanitizedForLog(first));
                    // Only the first capability is named, even where another in the list would do.
                    // An empty name is shown as "(unset)" so that the sentence stays readable.
                    return callback(jsonError(403, "This page requires the " + (first.empty() ? "(unset)" : first) +
                                                       " capability to run its scripts"));
                }
            }
            auto root = screen->find("root");
            if (root == screen->end()) return callback(jsonError(404, "Screen has no component tree: " + screenKey));
            const json* component = project::findComponent(*root, componentId);
            if (!component) return callback(jsonError(404, "Component not found: " + componentId));
            std::string refusal;
            // The selector writes refusal only when it returns null, and that text becomes the 404
            // message.
            const json* action = select(*component, refusal);
            if (!action) return callback(jsonError(404, refusal));
            // An action that is not an object gets an empty type and so falls into the 400 below,
            // instead of making value throw.
            const auto type = action->is_object() ? action->value("type", std::string()) : std::string();
            if (type != "script") return callback(jsonError(400, "Action is not an inline-script action"));
            // Copied out of the document, as is the component's own JSON below, because both are
            // used after the document has been let go.
            code = action->value("source", std::string());
            if (code.empty()) return callback(jsonError(400, "Inline script action has no source"));
            selfText = project::componentSelfJson(*component);
        }
        // Looked up after the document checks, so a wrong component or action is reported as such
        // even while there is no engine.
        auto* engine = scriptEngine();
        if (!engine) return callback(jsonError(503, kNoEngine));
        spdlog::info("[ProjectController] Running inline script {}", sanitizedForLog(where));
        handedOver = true;
        // The callback parameter is only a reference, while the engine may answer after this
        // function has returned. The shared copy keeps the reply usable for as long as the engine
        // holds the lambda.
        auto reply = std::make_shared<Callback>(callback);
        // The engine gets the script, the component's JSON and the event payload as text. The
        // caller is passed as signed in, since the capability check above has already succeeded.
        engine->evaluateEventScript(
            code, selfText, eventText,
            [reply, where](bool ok, const std::string& error) {
                // Nothing may escape from here into the engine that calls this lambda, so a
                // failure while building or sending the reply is logged and goes no further.
                try {
                    if (ok) return (*reply)(jsonBody(200, {{"ok", true}}));
                    spdlog::error("[ProjectController] Inline script {} failed: {}", sanitizedForLog(where), sanitizedForLog(error));
                    (*reply)(jsonBody(engineUnavailable(error) ? 503 : 500, {{"ok", false}, {"error", error}}));
                } catch (const std::exception& e) {
                    spdlog::error("[ProjectController] Inline script {} reply failed: {}", sanitizedForLog(where),
                                  sanitizedForLog(e.what()));
                } catch (...) {
                    spdlog::error("[ProjectController] Inline script {} reply failed", sanitizedForLog(where));
                }
            },
            callerOf(false, claims), false);
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown exception");
    }
}

// Declared early because the public runNamedScript calls it before its definition further down.
// Both unnamed namespace blocks of this source are one namespace, so this is the same function.
void runNamedScriptNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& reference);

// The action's document is read on the read lane.
void runComponentActionScript(const drogon::HttpRequestPtr& req, Callback&& callback, std::string projectName,
                              std::string screenKey, std::string componentId, std::string description,
                              ActionSelector select) {
    // The strings were taken by value and are moved into the job, because the handler's references
    // may be gone when the lane runs it. The request is held by its shared pointer for the same
    // reason.
    inTurn(ProjectLane::Reads, req, std::move(callback),
           [req, projectName = std::move(projectName), screenKey = std::move(screenKey),
            componentId = std::move(componentId), description = std::move(description),
            select = std::move(select)](const Callback& callback) {
               runComponentActionScriptNow(req, callback, projectName, screenKey, componentId, description, select);
           });
}

}  // namespace

// Runs one action of a component's event. The index arrives as path text: event "click" with index
// "2" means the third entry of events.click and is described as "click[2]" in logs and refusals.
void ProjectController::runComponentEventScript(const drogon::HttpRequestPtr& req, Callback&& callback,
                                                const std::string& projectName, const std::string& screen,
                                                const std::string& component, const std::string& event,
                                                const std::string& indexText) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    const auto index = project::parseActionIndex(indexText);
    // Text that does not parse as an index is refused at once with 400, before the request takes a
    // turn on the read lane or its token is looked at.
    if (!index) return callback(jsonError(400, "Invalid action index: " + indexText));
    const auto description = event + "[" + std::to_string(*index) + "]";
    // The selector keeps copies of the event name, index and description, since it runs later on
    // the lane.
    runComponentActionScript(req, std::move(callback), projectName, screen, component, description,
                             [event, index = *index, description](const json& c, std::string& refusal) -> const json* {
                                 auto events = c.find("events");
                                 if (events == c.end() || !events->is_object()) {
                                     refusal = "Component has no events";
                                     return nullptr;
                                 }
                                 const json* actions = memberArray(*events, event.c_str());
                                 // Indexes count from zero, so with two actions 0 and 1 are found
                                 // and 2 is refused. An unknown event name has no array and ends
                                 // in the same refusal.
                                 if (!actions || index >= actions->size()) {
                                     refusal = "Event action not found: " + description;
                                     return nullptr;
                                 }
                                 // Points at the element inside the document without copying it,
                                 // which holds because the caller keeps the document alive while
                                 // it uses the result.
                                 return &(*actions)[index];
                             });
}

// Same as the event run, but through two indexes: handler "1" and index "0" lead to
// messageHandlers[1].actions[0], the first action of the second handler.
void ProjectController::runComponentMessageHandlerScript(const drogon::HttpRequestPtr& req, Callback&& callback,
                                                         const std::string& projectName, const std::string& screen,
                                                         const std::string& component, const std::string& handlerText,
                                                         const std::string& indexText) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    const auto handler = project::parseActionIndex(handlerText);
    const auto index = project::parseActionIndex(indexText);
    // Both texts have to parse before either is used. One message carries the two, so the client
    // sees the pair it sent.
    if (!handler || !index) return callback(jsonError(400, "Invalid handler/action index: " + handlerText + "/" + indexText));
    const auto description =
        "messageHandlers[" + std::to_string(*handler) + "].actions[" + std::to_string(*index) + "]";
    runComponentActionScript(req, std::move(callback), projectName, screen, component, description,
                             [handler = *handler, index = *index, description](const json& c,
                                                                               std::string& refusal) -> const json* {
                                 const json* handlers = memberArray(c, "messageHandlers");
                                 // The outer range is checked before the handler is indexed;
                                 // reading past the end of a const JSON array is undefined
                                 // behaviour.
                                 if (!handlers || handler >= handlers->size()) {
                                     refusal = "Message handler not found: messageHandlers[" +
                                               std::to_string(handler) + "]";
                                     return nullptr;
                                 }
                                 // A handler that is not an object or has no actions array gives
                                 // null here and is refused like an index out of range.
                                 const json* actions = memberArray((*handlers)[handler], "actions");
                                 if (!actions || index >= actions->size()) {
                                     refusal = "Message handler action not found: " + description;
                                     return nullptr;
                                 }
                                 return &(*actions)[index];
                             });
}

// Runs a function of a project script module by its reference. The work needs the project
// document, so it goes to the read lane with its own copy of the reference.
void ProjectController::runNamedScript(const drogon::HttpRequestPtr& req, Callback&& callback,
                                       const std::string& reference) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    inTurn(ProjectLane::Reads, req, std::move(callback),
           [req, reference](const Callback& callback) { runNamedScriptNow(req, callback, reference); });
}

namespace {

// Decides who is calling, which module and function the reference means and whether that caller
// may run it, and only then hands the run to the engine. The module is worked out twice, first
// from the document and then from the engine, because the permission comes from the document while
// the engine decides what actually runs.
void runNamedScriptNow(const drogon::HttpRequestPtr& req, const Callback& callback, const std::string& reference) {
    guarded(callback, [&] { return "POST /api/scripts/" + sanitizedForLog(reference) + "/run"; }, [&] {
        // The caller counts as anonymous only when the Authorization header is missing or empty. A
        // header that is present but refused ends the request and does not fall back to an
        // anonymous run.
        bool anonymous = true;
        TokenClaims claims;
        const auto header = req->getHeader("Authorization");
        if (!header.empty()) {
            if (auto error = requireCapability(auth(), req, Capability::RuntimeAccess, &claims))
                return callback(*error);
            anonymous = false;
        } else {
            // These names are for the log line and the audit row; callerOf does not pass them on
            // to the engine.
            claims.username = "anonymous";
            claims.role = "anonymous";
        }
        auto* engine = scriptEngine();
        if (!engine) return callback(jsonError(503, kNoEngine));
        // Taken now because the audit row is written from the engine's reply, which does not hold
        // the request.
        const auto address = clientAddress(req);

        // Read before the engine is asked anything, so an anonymous caller learns nothing
        // about which modules exist.
        const auto shared = config::sharedConfigDocument(configPath());
        const auto& document = *shared;
        // The document's modules, gathered once for every lookup below.
        std::map<std::string, std::vector<std::string>, std::less<>> modules;
        // One module name can occur several times in the script set, so its bodies are collected
        // in a list instead of replacing one another.
        for (auto& source : project::projectScriptSet(document))
            modules[std::move(source.name)].push_back(std::move(source.body));
        // Answers false for an unknown module, for one that does not allow anonymous runs and when
        // the check itself throws. An unreadable setting therefore closes the module to anonymous
        // callers.
        const auto anonymousMay = [&](const std::string& module) {
            try {
                return modules.contains(module) && project::anonymousRunAllowed(document, module);
            } catch (const std::exception& e) {
                spdlog::warn("[ProjectController] Anonymous script run refused: project config unreadable ({}).",
                             sanitizedForLog(e.what()));
                return false;
            }
        };
        const auto ref = project::resolveScriptReference(
            reference, [&](const std::string& module) { return modules.contains(module); });
        if (anonymous && !anonymousMay(ref.module)) return callback(jsonError(401, kAnonymousRefused));
        // When the engine arrives at the same module as the document, the check above already
        // covers it and the second one is skipped.
        const auto engineRef = project::resolveScriptReference(
            reference, [&](const std::string& module) { return engine->hasProjectModule(module); });
        // The engine may not hold the document's modules yet and split the reference otherwise:
        // the module that runs must allow anonymous runs too.
        if (anonymous && engineRef.module != ref.module && !anonymousMay(engineRef.module))
            return callback(jsonError(401, kAnonymousRefused));
        if (!engine->hasProjectModule(engineRef.module))
            return callback(jsonError(404, "Script not found: " + reference));
        // Only a function the module itself defines, never an import or a private name.
        bool defined = false;
        // The function is looked for in the document's bodies of the module the engine chose. If
        // the engine knows the module but the document does not, nothing is found and the run is
        // refused. With several bodies, one that defines the function is enough.
        if (auto found = modules.find(engineRef.module);
            found != modules.end() && project::isRunnableFunctionName(engineRef.function))
            for (const auto& body : found->second)
                if (project::moduleDefinesFunction(body, engineRef.function)) defined = true;
        // The text matches that of the unknown module above, so a caller cannot tell a missing
        // module from a missing or non-runnable function.
        if (!defined) return callback(jsonError(404, "Script not found: " + reference));

        const auto user = claims.username;
        spdlog::info("[ProjectController] Running project script {}.{} for '{}'", sanitizedForLog(engineRef.module),
                     sanitizedForLog(engineRef.function), sanitizedForLog(user));
        auto reply = std::make_shared<Callback>(callback);
        // Built from the resolved module and function, so the log and the audit name what ran even
        // if the request wrote the reference differently.
        const auto target = engineRef.module + "." + engineRef.function;
        // The lambda owns copies of the claims, address and target, because the local variables
        // are gone once this function returns.
        engine->evaluateFunctionBody(
            project::namedRunCode(engineRef), "null",
            [reply, claims, address, target](const std::string& result, bool ok, const std::string& error) {
                try {
                    json body;
                    int status = 200;
                    if (ok) {
                        body = {{"ok", true}};
                        auto parsed = platform::parseBoundedJson(result);
                        // A result is added only if it parses and is not null. The text 42 gives
                        // {"ok": true, "result": 42}, while null or unparsable text gives just
                        // {"ok": true}, and the run still counts as successful.
                        if (!parsed.is_discarded() && !parsed.is_null()) body["result"] = std::move(parsed);
                    } else {
                        spdlog::error("[ProjectController] Project script {} failed: {}", sanitizedForLog(target),
                                      sanitizedForLog(error));
                        body = {{"ok", false}, {"error", error}};
                        // 503 tells the client that the engine could not take the run and a retry
                        // makes sense; 500 means that the run itself failed.
                        status = engineUnavailable(error) ? 503 : 500;
                    }
                    // Written when the engine reports back rather than at the start, so the row
                    // carries the real outcome. Failed runs are recorded too.
                    audit(claims, "SCRIPT_RUN", target, ok ? "success" : "failure", address);
                    (*reply)(jsonBody(status, body));
                } catch (const std::exception& e) {
                    spdlog::error("[ProjectController] Project script {} reply failed: {}", sanitizedForLog(target),
                                  sanitizedForLog(e.what()));
                } catch (...) {
                    spdlog::error("[ProjectController] Project script {} reply failed", sanitizedForLog(target));
                }
            },
            callerOf(anonymous, claims), "project script run");
    });
}

}  // namespace

}  // namespace ostrel::api
