#pragma once

#include <functional>

#include <drogon/HttpController.h>

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

struct ControllerConfig;

// Tag writes under an electronic signature. The signing itself is the
// ESignatureService's; this checks the caller, the request and the replay
// key, and answers with the outcome and its chain record.
class ESignatureController : public drogon::HttpController<ESignatureController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(ESignatureController::signAndExecute, "/api/audit/sign-and-execute", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void signAndExecute(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
