#pragma once

#include <functional>
#include <memory>
#include <string>

#include <drogon/HttpController.h>

namespace ostrel::core {
struct KestorServices;
}

namespace ostrel::api {

struct ControllerConfig;

// Tag groups over REST: the stored list, its replacement, tag assignment and
// a tag's effective group and rate.
class TagGroupController : public drogon::HttpController<TagGroupController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(TagGroupController::getTagGroups, "/api/config/tag-groups", drogon::Get, drogon::Options);
    ADD_METHOD_TO(TagGroupController::putTagGroups, "/api/config/tag-groups", drogon::Put, drogon::Options);
    ADD_METHOD_TO(TagGroupController::resolveTagGroup, "/api/config/tag-groups/resolve", drogon::Get, drogon::Options);
    ADD_METHOD_TO(TagGroupController::assignTagGroups, "/api/config/tag-groups/assign", drogon::Post, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getTagGroups(const drogon::HttpRequestPtr& req, Callback&& callback);
    void putTagGroups(const drogon::HttpRequestPtr& req, Callback&& callback);
    void resolveTagGroup(const drogon::HttpRequestPtr& req, Callback&& callback);
    void assignTagGroups(const drogon::HttpRequestPtr& req, Callback&& callback);

    static void wire(const core::KestorServices& services, const ControllerConfig& config);
};

// {"error": message} with the JSON content type and the status.
std::shared_ptr<drogon::HttpResponse> errorJsonResponse(int status, const std::string& message);

}  // namespace ostrel::api
