/*
 * Runs a list of transform steps over a sample value and replies with the step results. Two
 * process-wide pointers, set through wire and setScriptEngine, supply the token verifier and the
 * script engine, and preview loads them anew on each request. Evaluation may finish later on
 * another thread, so the callback, the evaluator and a flag that allows one answer live in shared
 * pointers that outlast the call.
 */
#include "server/tags/TransformController.h"

#include <atomic>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <json/json.h>
#include <spdlog/spdlog.h>

#include "core/KestorServices.h"
#include "expressions/TransformEvaluator.h"
#include "scriptdefs/ScriptCaller.h"
#include "security/AuthManager.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"
#include "server/tags/TagReplies.h"
#include "platform/LogText.h"
#include "tagapi/TransformPreview.h"

namespace ostrel::api {

namespace {

// Neither pointer is owned, so both objects must outlive the requests that use them. They are
// atomic because setting and reading can happen on different threads.
std::atomic<const ITokenVerifier*> g_transformAuth{nullptr};
std::atomic<scripting::IScriptEngine*> g_scripts{nullptr};

// The same JSON bound as every other body: parsed text nested no deeper than 64 levels.
std::optional<Json::Value> jsonBodyTransform(const drogon::HttpRequestPtr& req) {
    // The first parse only enforces the depth bound and its result is dropped. The second builds
    // the Json::Value the evaluator takes, so a body must satisfy both parsers.
    if (!parseBoundedJson(req->body())) return std::nullopt;
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::string_view text = req->body();
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return std::nullopt;
    return value;
}

}  // namespace

void TransformController::wire(const core::KestorServices& services, const ControllerConfig&) {
    g_transformAuth.store(services.authManager);
}

void TransformController::setScriptEngine(scripting::IScriptEngine* engine) { g_scripts.store(engine); }

namespace {
// The engine's own text stays in the log: it may name files or internals.
template <typename Answer>
void failed(const Answer& answer, const char* what) {
    spdlog::error("[TagController] transform preview failed: {}", platform::sanitizedForLog(what));
    answer(jsonError(500, "Internal error"));
}
}  // namespace

void TransformController::preview(const drogon::HttpRequestPtr& req, Callback&& callback) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded("preview", callback, [&] {
        TokenClaims claims;
        if (auto refused = requireCapability(g_transformAuth.load(), req, Capability::DesignerAccess, &claims))
            return callback(*refused);
        const auto body = jsonBodyTransform(req);
        // The object check has to precede the lookups by name, which jsoncpp rejects on arrays and
        // plain values.
        if (!body || !body->isObject()) return callback(jsonError(400, "Body must be a JSON object"));
        // The body is const, so a missing key reads as null and adds nothing. Absent and null
        // `transforms` both become an empty step list below.
        const Json::Value& transforms = (*body)["transforms"];
        if (!transforms.isNull() && !transforms.isArray())
            return callback(jsonError(400, "'transforms' must be an array"));
        // A copy, since the completion may need it after `body` is gone.
        const Json::Value raw = (*body)["value"];
        auto steps = core::TransformEvaluator::parseStepList(transforms.isNull() ? Json::Value(Json::arrayValue)
                                                                                 : transforms);
        auto evaluator = std::make_shared<core::TransformEvaluator>(g_scripts.load());
        if ((*body)["timeZone"].isString()) evaluator->setTimeZone((*body)["timeZone"].asString());
        scripting::ScriptCaller caller;
        caller.anonymous = claims.username.empty();
        caller.user = claims.username.empty() ? "anonymous" : claims.username;
        caller.role = claims.role;
        // The answer may come later from a script worker; the callback goes with it.
        auto reply = std::make_shared<Callback>(std::move(callback));
        auto answered = std::make_shared<std::atomic<bool>>(false);
        const auto answer = [reply, answered](const drogon::HttpResponsePtr& resp) {
            // exchange returns the previous value: the first answer sees false and is sent, later
            // ones see true and are dropped. This covers a completion that answers before
            // evaluateSteps itself throws.
            if (!answered->exchange(true)) (*reply)(resp);
        };
        try {
            evaluator->evaluateSteps(
                raw, std::move(steps),
                [evaluator, answer, raw](std::vector<core::TransformEvaluator::StepResult> results) {
                    // A completion that runs later is outside the try around evaluateSteps, so it
                    // needs its own.
                    try {
                        answer(jsonReply(200, transformPreviewReply(raw, results)));
                    } catch (const std::exception& e) {
                        failed(answer, e.what());
                    } catch (...) {
                        failed(answer, "unknown error");
                    }
                },
                caller);
        } catch (const std::exception& e) {
            // Caught here and not left to answerGuarded, whose callback has already been moved
            // into `reply`.
            failed(answer, e.what());
        } catch (...) {
            failed(answer, "unknown error");
        }
    });
}

}  // namespace ostrel::api
