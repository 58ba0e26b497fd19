#pragma once

#include <functional>
#include <string>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

// The change proposals Ondira files: list, detail, approve (or dry run),
// reject, restore a committed file change, and propose a tag's old value.
// File contents are withheld from callers who may not see designs.
class ProposalController : public drogon::HttpController<ProposalController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(ProposalController::list, "/api/ai/proposals", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ProposalController::getOne, "/api/ai/proposals/{1}", drogon::Get, drogon::Options);
    ADD_METHOD_TO(ProposalController::approve, "/api/ai/proposals/{1}/approve", drogon::Post, drogon::Options);
    ADD_METHOD_TO(ProposalController::reject, "/api/ai/proposals/{1}/reject", drogon::Post, drogon::Options);
    ADD_METHOD_TO(ProposalController::restore, "/api/ai/proposals/{1}/restore", drogon::Post, drogon::Options);
    ADD_METHOD_TO(ProposalController::proposeOldValue, "/api/ai/proposals/{1}/propose-old-value", drogon::Post,
                  drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void list(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getOne(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void approve(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void reject(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void restore(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);
    void proposeOldValue(const drogon::HttpRequestPtr& req, Callback&& callback, const std::string& id);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
