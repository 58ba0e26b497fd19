#pragma once

#include <functional>

#include <drogon/HttpController.h>

namespace ostrel::core {
struct KestorServices;
}
namespace ostrel::scripting {
class IScriptEngine;
}

namespace ostrel::api {

struct ControllerConfig;

// Tries a binding's transform chain on a sample value; nothing is stored.
class TransformController : public drogon::HttpController<TransformController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(TransformController::preview, "/api/transforms/preview", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void preview(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    // Script steps run here; without an engine they fail with "Script engine unavailable".
    static void setScriptEngine(scripting::IScriptEngine* engine);
};

}  // namespace ostrel::api
