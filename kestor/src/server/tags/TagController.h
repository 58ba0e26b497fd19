/*
 * Maps the tag routes to handler methods and declares the static setup they depend on. The setters
 * feed one shared context, and handlers fetch it through context() as a read-only snapshot, so
 * later wiring does not alter a request already holding one. Creating, renaming and deleting go
 * through the project write lane, while browsing, searching and validating answer directly.
 * OPTIONS is registered beside each real method so that it reaches the handler.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <drogon/HttpController.h>
#include <nlohmann/json_fwd.hpp>

namespace ostrel::core {
// Forward declarations are enough here, as these types appear only by reference or pointer.
struct KestorServices;
class TagGroupManager;
}  // namespace ostrel::core

namespace ostrel::api {

struct ControllerConfig;
struct TagApiContext;

// The REST face of the tag namespace: reads, writes, browse and search, create,
// rename and delete, the property catalogue and the provider list. The work is
// the tag API's; this admits the caller and turns answers into replies.
class TagController : public drogon::HttpController<TagController> {
public:
    METHOD_LIST_BEGIN
    ADD_METHOD_TO(TagController::getTags, "/api/tags", drogon::Get, drogon::Options);
    // Shares its path with getTags; the HTTP method alone tells them apart.
    ADD_METHOD_TO(TagController::createTag, "/api/tags", drogon::Post, drogon::Options);
    ADD_METHOD_TO(TagController::renameTag, "/api/tags/rename", drogon::Post, drogon::Options);
    ADD_METHOD_TO(TagController::browseTags, "/api/tags/browse", drogon::Get, drogon::Options);
    ADD_METHOD_TO(TagController::searchTags, "/api/tags/search", drogon::Get, drogon::Options);
    ADD_METHOD_TO(TagController::validateTags, "/api/tags/validate", drogon::Post, drogon::Options);
    ADD_METHOD_TO(TagController::getTagMembers, "/api/tags/members", drogon::Get, drogon::Options);
    // The pattern demands a bracket right after "/api/tags/", so "/api/tags/[P]Line" matches and
    // "/api/tags/browse" does not. The captured text, bracket included, arrives as the `path`
    // argument.
    ADD_METHOD_VIA_REGEX(TagController::getTag, "/api/tags/(\\[.+)", drogon::Get, drogon::Options);
    ADD_METHOD_VIA_REGEX(TagController::writeTag, "/api/tags/(\\[.+)", drogon::Post, drogon::Options);
    ADD_METHOD_VIA_REGEX(TagController::deleteTag, "/api/tags/(\\[.+)", drogon::Delete, drogon::Options);
    ADD_METHOD_TO(TagController::getProviders, "/api/providers", drogon::Get, drogon::Options);
    METHOD_LIST_END

    using Callback = std::function<void(const drogon::HttpResponsePtr&)>;

    void getTags(const drogon::HttpRequestPtr& req, Callback&& callback);
    void createTag(const drogon::HttpRequestPtr& req, Callback&& callback);
    void renameTag(const drogon::HttpRequestPtr& req, Callback&& callback);
    void browseTags(const drogon::HttpRequestPtr& req, Callback&& callback);
    void searchTags(const drogon::HttpRequestPtr& req, Callback&& callback);
    void validateTags(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getTagMembers(const drogon::HttpRequestPtr& req, Callback&& callback);
    void getTag(const drogon::HttpRequestPtr& req, Callback&& callback, std::string path);
    void writeTag(const drogon::HttpRequestPtr& req, Callback&& callback, std::string path);
    void deleteTag(const drogon::HttpRequestPtr& req, Callback&& callback, std::string path);
    void getProviders(const drogon::HttpRequestPtr& req, Callback&& callback);

    // Static because drogon creates the controller object itself. Leaves the group manager and the
    // three hooks as they were, so their setters may run before or after it.
    static void wire(const core::KestorServices& services, const ControllerConfig& config);
    // Writes the same field as wire, so whichever runs last wins.
    static void setConfigPath(const std::string& path);
    // Null is allowed: browse and search then leave out tagGroup.
    static void setTagGroupManager(core::TagGroupManager* groups);
    // Each hook setter replaces the hook set before it; an empty function removes it.
    static void setTagRefreshHook(std::function<void(const std::string&, const std::string&)> hook);
    static void setTagsReplacedHook(std::function<void(std::vector<std::string>)> hook);
    static void setTagPolicyHook(std::function<void(const nlohmann::json&)> hook);

    // What the handlers work with; never null.
    static std::shared_ptr<const TagApiContext> context();

private:
    void writeTagProperty(const drogon::HttpRequestPtr& req, Callback& callback, const std::string& tagPath,
                          const std::string& member, bool custom);
};

}  // namespace ostrel::api
