// The controller's collaborators, and the read-only catalogue routes.
#include <atomic>
#include <mutex>
#include <unordered_set>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <spdlog/spdlog.h>

#include "core/KestorServices.h"
#include "core/TagManager.h"
#include "core/TagPropertyCatalogue.h"
#include "security/AuthManager.h"
#include "server/ControllerConfig.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/projects/ProjectControllerFrame.h"
#include "server/tags/TagController.h"
#include "server/tags/TagReplies.h"
#include "tagapi/TagApiContext.h"

namespace ostrel::api {

namespace {

// A function-local static is built on first use and only once, even with several threads, so
// wiring does not depend on the initialization order of source files.
std::mutex& contextMutexTagController() {
    static std::mutex m;
    return m;
}

// Begins with a default context, which is why context() has something to return before any wiring.
// Touch the slot only with the mutex above held.
std::shared_ptr<const TagApiContext>& contextSlotTagController() {
    static std::shared_ptr<const TagApiContext> slot = std::make_shared<const TagApiContext>();
    return slot;
}

// Copies the current context, changes the copy and then swaps it in. Fields the change leaves
// alone carry over, and a handler still holding the old pointer sees no difference. If the change
// throws, the slot keeps its old value. The change runs under the mutex, so it must not call
// context() or another setter, which would lock it again.
void updateTagController(const std::function<void(TagApiContext&)>& change) {
    std::lock_guard lock(contextMutexTagController());
    auto next = std::make_shared<TagApiContext>(*contextSlotTagController());
    change(*next);
    contextSlotTagController() = std::move(next);
}

// The log line and the error text in validateTags spell out 2000 themselves, so change all three
// together.
constexpr std::size_t kMaxValidatePaths = 2000;

}  // namespace

// The lock covers only copying the pointer; the handler then works unlocked, and the shared
// ownership keeps its snapshot alive after a swap.
std::shared_ptr<const TagApiContext> TagController::context() {
    std::lock_guard lock(contextMutexTagController());
    return contextSlotTagController();
}

// All fields are set in one update, so no request sees a half-wired mixture of them.
void TagController::wire(const core::KestorServices& services, const ControllerConfig& config) {
    updateTagController([&](TagApiContext& c) {
        c.tagManager = services.tagManager;
        c.authManager = services.authManager;
        c.auditLogger = services.auditLogger;
        c.udtManager = services.udtManager;
        c.deviceTagRegistry = services.deviceTagRegistry;
        c.expressionEngine = services.expressionEngine;
        c.configPath = config.configPath;
        // A tag kept in a project's providers is part of what a project save replaces.
        c.projectRevisedHook = [](const std::string& project, const std::string& revision, const std::string& savedBy) {
            project_frame::announceProjectSaved(project, revision, savedBy);
        };
    });
}

void TagController::setConfigPath(const std::string& path) {
    updateTagController([&](TagApiContext& c) { c.configPath = path; });
}

void TagController::setTagGroupManager(core::TagGroupManager* groups) {
    updateTagController([&](TagApiContext& c) { c.tagGroupManager = groups; });
}

void TagController::setTagRefreshHook(std::function<void(const std::string&, const std::string&)> hook) {
    // The reference capture is sound because the change is run once, before updateTagController
    // returns.
    updateTagController([&](TagApiContext& c) { c.tagRefreshHook = std::move(hook); });
}

void TagController::setTagsReplacedHook(std::function<void(std::vector<std::string>)> hook) {
    updateTagController([&](TagApiContext& c) { c.tagsReplacedHook = std::move(hook); });
}

void TagController::setTagPolicyHook(std::function<void(const nlohmann::json&)> hook) {
    updateTagController([&](TagApiContext& c) { c.tagPolicyHook = std::move(hook); });
}

void TagController::getProviders(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded("getProviders", callback, [&] {
        const auto ctx = context();
        // Checked before the tag manager, so a caller without the capability gets the refusal and
        // not the 503.
        if (auto refused = requireCapability(ctx->authManager, req, Capability::RuntimeAccess)) return callback(*refused);
        if (!ctx->tagManager) return callback(jsonError(503, "TagManager not set"));
        auto names = nlohmann::json::array();
        // The SYSTEM provider is left out of the list. If nothing else exists the reply holds an
        // empty array, not null.
        for (const auto& name : ctx->tagManager->providerNames())
            if (name != "SYSTEM") names.push_back(name);
        callback(nlohmannReply(200, nlohmann::json{{"providers", std::move(names)}}));
    });
}

// The catalogue needs no tag manager, so there is no 503 case here.
void TagController::getTagMembers(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded("getTagMembers", callback, [&] {
        const auto ctx = context();
        if (auto refused = requireCapability(ctx->authManager, req, Capability::RuntimeAccess)) return callback(*refused);
        callback(nlohmannReply(200, core::tagPropertyCatalogueJson()));
    });
}

// Reports which of the given paths name no existing tag, in the order given and with duplicates
// kept. If only "[P]b" exists, ["[P]a", "[P]b", "[P]a"] gives missing ["[P]a", "[P]a"]. Paths are
// compared exactly as sent, without normalizing.
void TagController::validateTags(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded("validateTags", callback, [&] {
        const auto ctx = context();
        if (auto refused = requireCapability(ctx->authManager, req, Capability::RuntimeAccess)) return callback(*refused);
        if (!ctx->tagManager) return callback(jsonError(503, "TagManager not set"));
        const auto body = parseJsonBody(req);
        // The order of the tests matters: the body is const, and indexing a const nlohmann object
        // with an absent key is undefined, so contains must come first.
        if (!body || !body->is_object() || !body->contains("paths") || !(*body)["paths"].is_array())
            return callback(jsonError(400, "Body must include 'paths' array"));
        const auto& paths = (*body)["paths"];
        // Refuses before copying any path or listing the tags; exactly 2000 still passes.
        if (paths.size() > kMaxValidatePaths) {
            spdlog::warn("[TagController] /api/tags/validate rejected batch of {} paths (cap 2000)", paths.size());
            return callback(jsonError(400, "Too many paths (max 2000)"));
        }
        std::vector<std::string> wanted;
        wanted.reserve(paths.size());
        // Scalars are turned into text and not refused: null becomes an empty path, 42 becomes
        // "42" and true becomes "true". One nested array or object fails the whole batch with 400.
        for (const auto& p : paths) {
            if (p.is_string()) wanted.push_back(p.get<std::string>());
            else if (p.is_null()) wanted.emplace_back();
            else if (p.is_number() || p.is_boolean()) wanted.push_back(p.dump());
            else return callback(jsonError(400, "Every element of 'paths' must be text"));
        }
        // One listing serves the whole batch, and the hash set spares a scan of all tags for each
        // path.
        std::unordered_set<std::string> existing;
        for (auto& [path, sample] : ctx->tagManager->listAllTags()) existing.insert(std::move(path));
        auto missing = nlohmann::json::array();
        for (auto& path : wanted)
            if (!existing.contains(path)) missing.push_back(std::move(path));
        callback(nlohmannReply(200, nlohmann::json{{"missing", std::move(missing)}}));
    });
}

}  // namespace ostrel::api
