/*
 * Declares the drogon routes under /api/ai/agents and the handlers behind them. Each route binds a
 * path and verb to a member function, which takes the request and answers through the callback it
 * is handed. Path parameters arrive as the string argument after the callback.
 */
#pragma once

#include <functional>
#include <string>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// The assistant's agents: list, read and save definitions, start one by hand,
// and browse the log of agent runs.
class AgentController : public drogon::HttpController<AgentController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(AgentController::list, "/api/ai/agents", drogon::Get, drogon::Options);
    // This address also fits the pattern "/api/ai/agents/{1}", so an agent named "runs" would
    // share its GET address with the run log.
    ADD_METHOD_TO(AgentController::runs, "/api/ai/agents/runs", drogon::Get, drogon::Options);
    ADD_METHOD_TO(AgentController::getRun, "/api/ai/agents/runs/{1}", drogon::Get, drogon::Options);
    ADD_METHOD_TO(AgentController::getOne, "/api/ai/agents/{1}", drogon::Get, drogon::Options);
    // OPTIONS is absent here because the getOne route already registers it for this path.
    ADD_METHOD_TO(AgentController::putOne, "/api/ai/agents/{1}", drogon::Put);
    ADD_METHOD_TO(AgentController::runNow, "/api/ai/agents/{1}/run", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void list(const drogon::HttpRequestPtr& req, Callback&& callback);
    void runs(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getRun(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void getOne(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);
    void putOne(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);
    void runNow(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);

    // Static, since drogon creates the controller object itself and no constructor call can hand
    // it the services.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
