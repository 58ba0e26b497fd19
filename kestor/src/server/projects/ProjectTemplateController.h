/*
 * Declares the routes of the template API and the handlers behind them, with wire as the way to
 * hand over services and configuration. Drogon matches a request against the method list and calls
 * the member named there, passing the path segment {1} as the id. The handlers keep no data in the
 * object, which is why wire is static.
 */
#pragma once

#include <functional>
#include <string>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
// A forward declaration is enough because wire takes the services by reference; code that calls
// wire needs the full type.
struct KestorServices;
}

namespace ostrel::api {

// Project, screen and palette templates of the template store: listings, one template,
// thumbnails, and saving and deleting company templates.
class ProjectTemplateController : public drogon::HttpController<ProjectTemplateController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(ProjectTemplateController::listTemplates, "/api/project-templates", drogon::Get, drogon::Options);
    // Post is registered alone. Options for this path is already bound to listTemplates, which
    // answers it without a token; the other paths with a writing method follow the same pattern.
    ADD_METHOD_TO(ProjectTemplateController::createTemplate, "/api/project-templates", drogon::Post);
    ADD_METHOD_TO(ProjectTemplateController::getTemplate, "/api/project-templates/{1}", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(ProjectTemplateController::deleteTemplate, "/api/project-templates/{1}", drogon::Delete);
    ADD_METHOD_TO(ProjectTemplateController::getTemplateThumbnail, "/api/project-templates/{1}/thumbnail",
                  drogon::Get, drogon::Options);
    // Screen templates can be listed and read only; there are no routes to save or delete one or
    // to fetch its image.
    ADD_METHOD_TO(ProjectTemplateController::listScreenTemplates, "/api/screen-templates", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(ProjectTemplateController::getScreenTemplate, "/api/screen-templates/{1}", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(ProjectTemplateController::listPaletteTemplates, "/api/palette-templates", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(ProjectTemplateController::createPaletteTemplate, "/api/palette-templates", drogon::Post);
    ADD_METHOD_TO(ProjectTemplateController::getPaletteTemplate, "/api/palette-templates/{1}", drogon::Get,
                  drogon::Options);
    ADD_METHOD_TO(ProjectTemplateController::deletePaletteTemplate, "/api/palette-templates/{1}", drogon::Delete);
    ADD_METHOD_TO(ProjectTemplateController::getPaletteThumbnail, "/api/palette-templates/{1}/thumbnail",
                  drogon::Get, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    // Each handler receives the callback as an rvalue and may move it on to a lane, so it should
    // be treated as spent after the call.
    void listTemplates(const drogon::HttpRequestPtr& req, Callback&& callback);
    void createTemplate(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getTemplate(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void deleteTemplate(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void getTemplateThumbnail(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void listScreenTemplates(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getScreenTemplate(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void listPaletteTemplates(const drogon::HttpRequestPtr& req, Callback&& callback);
    void createPaletteTemplate(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getPaletteTemplate(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void deletePaletteTemplate(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void getPaletteThumbnail(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);

    // Static because drogon creates the controller object itself, leaving no constructor call
    // through which services could be passed. Call it before requests arrive.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
