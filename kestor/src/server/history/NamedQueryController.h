/*
 * Binds the routes that list and execute named queries to a Drogon controller whose handlers
 * answer through a callback. `wire` supplies what the handlers share and has to run before either
 * is used.
 */
#pragma once

#include <functional>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// Lists a project's named queries and runs one of them.
class NamedQueryController : public drogon::HttpController<NamedQueryController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(NamedQueryController::listQueries, "/api/projects/{1}/named-queries", drogon::Get, drogon::Options);
    // The placeholders fill the handler's trailing strings in order: `{1}` is the project and
    // `{2}` the query.
    ADD_METHOD_TO(NamedQueryController::executeQuery, "/api/projects/{1}/named-queries/{2}/execute", drogon::Post,
                  drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void listQueries(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project);
    void executeQuery(const drogon::HttpRequestPtr& req, Callback&& callback, std::string project, std::string query);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
