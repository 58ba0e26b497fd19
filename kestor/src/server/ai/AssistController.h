#pragma once

#include <functional>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// POST /api/ai/assist: help on the text of a designer editor, checked by the
// gateway's validator before it is offered.
class AssistController : public drogon::HttpController<AssistController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(AssistController::assist, "/api/ai/assist", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void assist(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
