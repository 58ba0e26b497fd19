/*
 * Declares a drogon HTTP controller whose route table, built by the METHOD_LIST macros, ties paths
 * and verbs to handler methods. Each handler takes the request and a callback that receives the
 * reply, so the reply may be sent after the handler itself has returned. What the handlers work
 * with is handed over once for the whole class through the static wire, not through a constructor.
 */
#pragma once

#include <functional>
#include <string>

#include <drogon/HttpController.h>

#include "server/ControllerConfig.h"

namespace ostrel::core {
// The forward declaration is enough here because wire takes the services by reference only.
struct KestorServices;
}

namespace ostrel::api {

// The project repository of the gateway root over REST: status, history,
// diffs, files at a commit and branches; commits, branches, restore, revert
// and checkout, the last three through the working-copy guard.
class GitController : public drogon::HttpController<GitController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(GitController::getStatus, "/api/git/status", drogon::Get, drogon::Options);
    ADD_METHOD_TO(GitController::getLog, "/api/git/log", drogon::Get, drogon::Options);
    ADD_METHOD_TO(GitController::getDiff, "/api/git/diff", drogon::Get, drogon::Options);
    ADD_METHOD_TO(GitController::getFile, "/api/git/file", drogon::Get, drogon::Options);
    ADD_METHOD_TO(GitController::getBranches, "/api/git/branches", drogon::Get, drogon::Options);
    ADD_METHOD_TO(GitController::postCommit, "/api/git/commit", drogon::Post, drogon::Options);
    // Options is left out because getBranches already registers it for this same path.
    ADD_METHOD_TO(GitController::postBranch, "/api/git/branches", drogon::Post);
    ADD_METHOD_TO(GitController::postRestore, "/api/git/restore", drogon::Post, drogon::Options);
    ADD_METHOD_TO(GitController::postRevert, "/api/git/revert", drogon::Post, drogon::Options);
    ADD_METHOD_TO(GitController::postCheckout, "/api/git/checkout", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getStatus(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getLog(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getDiff(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getFile(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getBranches(const drogon::HttpRequestPtr& req, Callback&& callback);
    void postCommit(const drogon::HttpRequestPtr& req, Callback&& callback);
    void postBranch(const drogon::HttpRequestPtr& req, Callback&& callback);
    void postRestore(const drogon::HttpRequestPtr& req, Callback&& callback);
    void postRevert(const drogon::HttpRequestPtr& req, Callback&& callback);
    void postCheckout(const drogon::HttpRequestPtr& req, Callback&& callback);

    // Static because drogon creates the controller itself, from a default constructor, and leaves
    // no place to pass arguments to an instance.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

}  // namespace ostrel::api
