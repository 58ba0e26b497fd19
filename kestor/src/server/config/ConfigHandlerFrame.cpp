/*
 * Takes configuration requests through one fixed order: preflight, context, capability, client
 * address, then the work, whose result goes back through the callback. One entry point takes work
 * that returns a status and JSON body, and runs it inline for public routes. The other takes work
 * that builds its own response, and always queues it. Exceptions from the work become general
 * error replies.
 */
#include "server/config/ConfigHandlerFrame.h"

#include <spdlog/spdlog.h>

#include "server/BlockingWork.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/config/ConfigController.h"
#include "security/AuthManager.h"

namespace ostrel::api::config_frame {

namespace {

using nlohmann::json;

// Tag imports are the largest bodies; nothing here needs deeper nesting.
constexpr std::size_t kConfigHandlerMaxBodyBytes = 8u * 1024 * 1024;
constexpr std::size_t kMaxDepth = 64;

}  // namespace

drogon::HttpResponsePtr toResponse(const configapi::ConfigReply& reply) { return nlohmannReply(reply.status, reply.body); }

// Too large, too deep and malformed all give an empty optional, as does an empty body. A body of
// just null is valid JSON and gives an optional that holds a JSON null.
std::optional<json> parseBody(const drogon::HttpRequestPtr& req) {
    const auto body = req->body();
    if (body.size() > kConfigHandlerMaxBodyBytes) return std::nullopt;
    std::size_t depth = 0;
    bool tooDeep = false;
    json::parser_callback_t guard = [&](int d, json::parse_event_t event, json&) {
        if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
            // The parser reports 0 for the outermost container, hence the plus one: 64 nested
            // arrays pass, the 65th arrives as 64 and counts as 65.
            depth = static_cast<std::size_t>(d) + 1;
            if (depth > kMaxDepth) tooDeep = true;
        }
        // Returning false discards values but does not stop the parser, so the flag stays set and
        // decides the outcome afterwards.
        return !tooDeep;
    };
    json value = json::parse(body.begin(), body.end(), guard, false);
    if (tooDeep || value.is_discarded()) return std::nullopt;
    return value;
}

void handle(const drogon::HttpRequestPtr& req, Callback& callback, Preflight preflight,
            std::optional<Capability> capability, Work work) {
    // Captures nothing and gets all it needs as arguments, so a queued job can hold a copy after
    // this function has returned.
    const auto run = [](const Work& work, const configapi::ConfigApiContext& ctx,
                        const configapi::ConfigCaller& caller) -> drogon::HttpResponsePtr {
        try {
            return toResponse(work(ctx, caller));
        } catch (const std::exception& e) {
            // The text may name files or carry document content: the log has it, the client not.
            return internalError("[ConfigController] Request failed", e.what());
        } catch (...) {
            return jsonError(500, "Internal error");
        }
    };
    try {
        // Browsers send preflights without credentials, so Early answers before the capability
        // check could refuse them.
        if (req->method() == drogon::Options && preflight == Preflight::Early) return callback(emptyOk());
        auto ctx = ConfigController::context();
        configapi::ConfigCaller caller;
        if (capability) {
            if (auto denied = requireCapability(ctx->authManager, req, *capability, &caller.claims))
                return callback(*denied);
        }
        // Routes without Early reach this only after passing any capability check.
        if (req->method() == drogon::Options) return callback(emptyOk());
        caller.address = clientAddress(req);
        // A public route only answers from memory; the others load and save the project
        // file and wait for their audit rows, so they run off the web server's event loops.
        if (!capability) return callback(run(work, *ctx, caller));
        // The job and the busy reply both need the callback, so they share one; the original must
        // not be called after this move.
        auto shared = std::make_shared<Callback>(std::move(callback));
        const auto busy = [shared] { (*shared)(busyReply()); };
        const bool queued = runBlocking([shared, ctx, run, caller = std::move(caller), work = std::move(work)] {
            (*shared)(run(work, *ctx, caller));
        }, BlockingLane::Configuration, busy);
        if (!queued) busy();
    } catch (const std::exception& e) {
        if (callback) callback(internalError("[ConfigController] Request failed", e.what()));
    } catch (...) {
        if (callback) callback(jsonError(500, "Internal error"));
    }
}

void handleBlocking(const drogon::HttpRequestPtr& req, Callback& callback, Preflight preflight, Capability capability,
                    ResponseWork work) {
    try {
        if (req->method() == drogon::Options && preflight == Preflight::Early) return callback(emptyOk());
        auto ctx = ConfigController::context();
        configapi::ConfigCaller caller;
        if (auto denied = requireCapability(ctx->authManager, req, capability, &caller.claims)) return callback(*denied);
        if (req->method() == drogon::Options) return callback(emptyOk());
        caller.address = clientAddress(req);
        auto shared = std::make_shared<Callback>(std::move(callback));
        const auto busy = [shared] { (*shared)(busyReply()); };
        // Holding req keeps the request alive for work that still refers to it when the job runs.
        const bool queued = runBlocking([req, shared, ctx, caller = std::move(caller), work = std::move(work)] {
            // Declared outside the try so that the callback runs after it: an exception thrown
            // while replying cannot cause a second reply from these handlers.
            drogon::HttpResponsePtr response;
            try {
                response = work(*ctx, caller);
            } catch (const std::exception& e) {
                response = internalError("[ConfigController] Request failed", e.what());
            } catch (...) {
                response = jsonError(500, "Internal error");
            }
            (*shared)(response);
        }, BlockingLane::Configuration, busy);
        if (!queued) busy();
    } catch (const std::exception& e) {
        // The callback may already have been moved into the shared holder, so it is tested first.
        if (callback) callback(internalError("[ConfigController] Request failed", e.what()));
    }
}

}  // namespace ostrel::api::config_frame
