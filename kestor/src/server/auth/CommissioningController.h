#pragma once

#include <functional>

#include <drogon/HttpController.h>

namespace ostrel::core {
struct KestorServices;
}
namespace ostrel::security {
class AuthManager;
}

namespace ostrel::api {

struct ControllerConfig;

// Creation of the first administrator of a new gateway, with the one-time
// token that start-up wrote to ostrel_first_boot.txt.
class CommissioningController : public drogon::HttpController<CommissioningController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(CommissioningController::getState, "/api/commissioning", drogon::Get, drogon::Options);
    ADD_METHOD_TO(CommissioningController::createFirstAdmin, "/api/commissioning/admin", drogon::Post,
                  drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getState(const drogon::HttpRequestPtr& req, Callback&& callback);
    void createFirstAdmin(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    static void setCommissioningToken(const std::string& token);
};

// An account manager that holds no account and read its users file.
bool isCommissioningOpen(const security::AuthManager* auth);

}  // namespace ostrel::api
