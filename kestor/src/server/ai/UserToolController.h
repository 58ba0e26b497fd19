/*
 * Declares the HTTP routes under /api/ai/tools that list user tools or act on one of them. Drogon
 * matches a request's verb and path against the table and passes the {1} segment to the handler as
 * its name argument; the handlers answer through the callback they are given. wire is static, so
 * services and configuration can be handed over without a controller instance.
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

// The project's own AI tools: list, read, create or replace, delete, and a
// test call as the signed-in user.
class UserToolController : public drogon::HttpController<UserToolController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(UserToolController::list, "/api/ai/tools/user", drogon::Get, drogon::Options);
    ADD_METHOD_TO(UserToolController::getOne, "/api/ai/tools/user/{1}", drogon::Get, drogon::Options);
    // PUT and DELETE name no Options of their own, since getOne already registers that verb for
    // the same path.
    ADD_METHOD_TO(UserToolController::putOne, "/api/ai/tools/user/{1}", drogon::Put);
    ADD_METHOD_TO(UserToolController::delOne, "/api/ai/tools/user/{1}", drogon::Delete);
    ADD_METHOD_TO(UserToolController::test, "/api/ai/tools/{1}/test", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void list(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getOne(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);
    void putOne(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);
    void delOne(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);
    void test(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& name);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
