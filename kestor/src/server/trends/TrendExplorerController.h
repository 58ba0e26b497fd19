/*
 * Declares the HTTP routes for a project's trend charts and notes, and the one static call that
 * connects them to the server's services. Drogon matches a path and method to a handler, which
 * reports its result through the callback and returns nothing. No state is kept in the class, so
 * wire() must run before requests are served.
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

// A project's saved trend charts and notes. Reading needs history access;
// changing needs a signed-in user, and the store's ownership rule decides
// whose charts and notes a user may change.
class TrendExplorerController : public drogon::HttpController<TrendExplorerController> {
public:
    // The numbered placeholders fill the handler's string parameters in order after the callback:
    // {1} is the project, {2} the chart name or note id. Options is listed beside each method so
    // that a preflight request reaches the handler too.
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(TrendExplorerController::listCharts, "/api/projects/{1}/trend-explorer/charts", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(TrendExplorerController::saveChart, "/api/projects/{1}/trend-explorer/charts/{2}", drogon::Put,
                  drogon::Options);
    ADD_METHOD_TO(TrendExplorerController::deleteChart, "/api/projects/{1}/trend-explorer/charts/{2}", drogon::Delete,
                  drogon::Options);
    ADD_METHOD_TO(TrendExplorerController::listNotes, "/api/projects/{1}/trend-explorer/notes", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(TrendExplorerController::addNote, "/api/projects/{1}/trend-explorer/notes", drogon::Post,
                  drogon::Options);
    ADD_METHOD_TO(TrendExplorerController::deleteNote, "/api/projects/{1}/trend-explorer/notes/{2}", drogon::Delete,
                  drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void listCharts(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project);
    void saveChart(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project,
                   const std::string& name);
    void deleteChart(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project,
                     const std::string& name);
    void listNotes(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project);
    void addNote(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project);
    void deleteNote(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& project,
                    const std::string& id);

    // Without a folder in config.configPath no store is created, and callers who pass the access
    // check get 503.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
