// POST /api/tags/[P]path: value writes through the shared write path, with
// replayable retries, and property member writes.
#include <cmath>
#include <limits>
#include <optional>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <json/json.h>
#include <spdlog/spdlog.h>

#include "core/TagManager.h"
#include "core/TagPath.h"
#include "core/TagPropertyCatalogue.h"
#include "platform/LogText.h"
#include "server/ClientConnection.h"
#include "server/IdempotencyCache.h"
#include "server/JsonReply.h"
#include "server/LoopInbox.h"
#include "server/RequestAuthorization.h"
#include "server/tags/TagController.h"
#include "server/tags/TagLaneWork.h"
#include "server/tags/TagReplies.h"
#include "server/tags/WriteOutcomeResponse.h"
#include "tagapi/TagAccessPolicy.h"
#include "tagapi/TagApiContext.h"
#include "tagapi/TagMemberWrite.h"
#include "tagapi/TagWritePipeline.h"
#include "tagapi/WriteValues.h"
#include "websocket/WsMessages.h"

namespace ostrel::api {

namespace {

// Picks the narrowest fitting type in the order int32, int64, double, so the type follows from the
// number sent, not from the tag. Null, arrays and objects give nullopt, which writeTag answers
// with 400.
std::optional<core::TagValue> valueFromJsonTagWrite(const nlohmann::json& v) {
    if (v.is_boolean()) return core::TagValue(v.get<bool>());
    if (v.is_number_integer()) {
        // The parser stores non-negative integers as unsigned, so they need their own range
        // checks. 3000000000 is over the int32 limit of 2147483647 and becomes an int64.
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                return core::TagValue(static_cast<std::int32_t>(u));
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return core::TagValue(static_cast<std::int64_t>(u));
            // Above the int64 maximum only a double has the range, at the cost of the lowest
            // digits.
            return core::TagValue(static_cast<double>(u));
        }
        const auto i = v.get<std::int64_t>();
        if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max())
            return core::TagValue(static_cast<std::int32_t>(i));
        return core::TagValue(i);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // An integral number written with a fraction (5.0) counts as an integer.
        if (std::isfinite(d) && d == std::floor(d)) {
            // The range is checked before the cast, because converting an out-of-range double to
            // an integer is undefined. 5.0 becomes int32 5, while 3e9 goes on to the int64 check.
            if (d >= std::numeric_limits<std::int32_t>::min() && d <= std::numeric_limits<std::int32_t>::max())
                return core::TagValue(static_cast<std::int32_t>(d));
            // The upper bound is strict: 9223372036854775808.0 is 2^63, one more than an int64 can
            // hold. The lower bound, -2^63, does fit.
            if (d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                return core::TagValue(static_cast<std::int64_t>(d));
        }
        // Reached by numbers with a real fraction, such as 2.5, and by integral ones too large for
        // int64, such as 1e300.
        return core::TagValue(d);
    }
    if (v.is_string()) return core::TagValue(v.get<std::string>());
    return std::nullopt;
}

// The exact value behind a replayTagWrite key, whose own text shows floats to six places only.
std::string exactValueText(const core::TagValue& value) {
    // The index of the held alternative comes first, so equal-looking values of different types,
    // such as an int32 5 and a double 5, get different texts.
    std::string text = std::to_string(value.index()) + ":";
    if (const auto* d = std::get_if<double>(&value)) {
        char buf[64];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // number, which fits easily in 64 characters. 0.1234567 and 0.1234568 stay apart here,
        // though both show as 0.123457 at six places.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d);
        return text + std::string(buf, end);
    }
    if (const auto* f = std::get_if<float>(&value)) {
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *f);
        return text + std::string(buf, end);
    }
    return text + tagJsonValue(value);
}

// Sends the stored status and body again without touching the tag. The extra header is how a
// client tells a replay from a fresh write.
drogon::HttpResponsePtr replayTagWrite(const IdempotentAnswer& answer) {
    auto resp = drogon::HttpResponse::newHttpResponse();
    resp->setStatusCode(static_cast<drogon::HttpStatusCode>(answer.status));
    resp->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    resp->setBody(answer.body);
    resp->addHeader("Idempotent-Replay", "true");
    return resp;
}

}  // namespace

// Builds the body for a write that did not succeed; finish in writeTag calls it for each status
// other than 200. For three codes `error` repeats the code, for the rest it holds the message,
// while `code` and `message` are present in both cases.
std::shared_ptr<drogon::HttpResponse> writeOutcomeResponse(const WriteOutcome& outcome) {
    Json::Value body(Json::objectValue);
    const bool codeAsError = outcome.code == "SIGNATURE_REQUIRED" || outcome.code == "E_TYPE" || outcome.code == "E_RANGE";
    body["error"] = codeAsError ? outcome.code : outcome.message;
    body["code"] = outcome.code;
    body["message"] = outcome.message;
    // The four limit fields go out together or not at all, so a client can test for `bound` alone.
    if (!outcome.bound.empty()) {
        body["bound"] = outcome.bound;
        body["limit"] = jsonNumberOrNull(outcome.limit);
        body["value"] = jsonNumberOrNull(outcome.attempted);
        body["unit"] = outcome.unit;
    }
    return jsonReply(outcome.status, body);
}

// Settles what the path names, then who may write it, then what is to be written, and only then
// claims the idempotency key and starts the write. Refusals before that point leave no trace in
// the cache. The final answer may be sent after this method has returned.
void TagController::writeTag(const drogon::HttpRequestPtr& req, Callback&& callback, std::string rawPath) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded("writeTag", callback, [&] {
        const auto ctx = context();
        // Parsed once here; the policy checks and the write pipeline take this form.
        std::optional<core::ParsedTagPath> target = core::parseNormalizedTagPath(rawPath);
        // A path that does not parse is not refused here: it goes on as raw text, and the policy
        // checks below use their text forms.
        std::string path = target ? core::normalizedTagPath(*target) : rawPath;

        if (ctx->tagManager && path.find('.') != std::string::npos) {
            core::TagManager* tags = ctx->tagManager;
            const auto resolved = core::resolvePropertyMember(
                path, [tags](const std::string& p) { return tags->hasTag(p); },
                [tags](const std::string& p, const std::string& name) { return tags->hasTagProperty(p, name); });
            if (resolved.resolved) {
                // An empty member or `value` means the tag itself, so the request stays an
                // ordinary value write. Other members leave here, before the authorization below,
                // because writeTagProperty brings its own capability check.
                if (!resolved.member.empty() && resolved.member != "value")
                    return writeTagProperty(req, callback, resolved.tagPath, resolved.member, resolved.custom);
                path = resolved.tagPath;
                // Parsed again because the path has lost its member suffix. The policy checks and
                // the pipeline would otherwise judge a different target from the one in `path`.
                target = core::parseNormalizedTagPath(path);
            } else if (const auto dot = path.rfind('.'); dot != 0 && dot + 1 < path.size()) {
                // Splits at the last dot with text on both sides: `A/B.note` gives tag `A/B` and
                // member `note`.
                const std::string tagPath = path.substr(0, dot);
                const std::string member = path.substr(dot + 1);
                // On an existing tag, a name outside the catalogue is written as a custom property
                // even though it did not resolve. If either test fails, the whole text goes on as
                // a tag path.
                if (tags->hasTag(tagPath) && !core::isCatalogueProperty(member))
                    return writeTagProperty(req, callback, tagPath, member, true);
            }
        }

        TokenClaims claims;
        const bool needsAdmin = target ? tagWriteNeedsAdmin(*target) : tagWriteNeedsAdmin(path);
        // The admin rule wins: a path that needs admin rights is not publicly writable, whatever
        // the public rule says.
        const bool publicWrite = !needsAdmin && (target ? isTagPublicWrite(*target) : isTagPublicWrite(path));
        // Only a request without the header becomes anonymous. One that sends a token must pass
        // authentication even on a public tag, and is then written under its own name.
        if (publicWrite && req->getHeader("authorization").empty()) {
            claims.username = "anonymous";
            claims.role = "Anonymous";
        } else if (auto refused = requireAuthenticated(ctx->authManager, req, &claims)) {
            return callback(*refused);
        } else if (!publicWrite &&
                   !ctx->authManager->hasCapability(claims, needsAdmin ? Capability::AdminTagWrite : Capability::TagWrite)) {
            // A signed-in caller without the capability may still write what
            // a caller who has not signed in may.
            return callback(jsonError(403, "Insufficient capability"));
        }
        // Checked after authorization, so a caller without rights gets that refusal and not the
        // 503.
        if (!ctx->tagManager) return callback(jsonError(503, "TagManager not set"));

        const auto body = parseJsonBody(req);
        // `{"value": null}` passes here, since the key exists, and is refused below as an
        // unsupported type.
        if (!body || !body->is_object() || !body->contains("value"))
            return callback(jsonError(400, "Request body must include 'value'"));
        const auto value = valueFromJsonTagWrite((*body)["value"]);
        if (!value) return callback(jsonError(400, "Unsupported value type"));

        auto& cache = sharedIdempotencyCache();
        // An empty key switches off all the cache steps below, and the write runs without replay.
        const std::string key =
            makeIdempotencyKey(req->getHeader("idempotency-key"), claims.username, path, tagJsonValue(*value));
        if (!key.empty()) {
            IdempotentAnswer earlier;
            // The exact text goes along with the key, since two floats can share the key's rounded
            // text. After Begun this request holds the key: finish stores an answer or abandons
            // it, and the catch at the end abandons it if the hand-off throws.
            switch (cache.lookupOrBegin(key, exactValueText(*value), earlier, IdempotencyCache::Clock::now())) {
            case IdempotencyLookup::Replay: return callback(replayTagWrite(earlier));
            case IdempotencyLookup::InProgress:
                return callback(jsonError(409, "A write with this Idempotency-Key is still in progress"));
            case IdempotencyLookup::Mismatch:
                return callback(
                    jsonError(422, "This Idempotency-Key was already used with a different request; use a new key"));
            case IdempotencyLookup::Begun: break;
            }
        }

        TagWriteRequest request;
        request.path = path;
        // `target` is given away here, while `path` was copied because finish still needs it for
        // the reply.
        request.parsedPath = std::move(target);
        request.value = *value;
        request.claims = claims;
        request.clientAddress = clientAddress(req);
        TagWriteServices services{ctx->tagManager, ctx->authManager, ctx->auditLogger, ctx->tagGroupManager};
        // The answer goes out once the write's audit row is committed; the
        // event loop serves other requests meanwhile, and the rest of the write
        // comes back to it.
        auto answer = std::make_shared<Callback>(std::move(callback));
        // The inbox is looked up now, while still on the request's own loop, as later steps may
        // run on another thread. Without an inbox `post` stays empty.
        WriteContinuation post;
        if (auto inbox = LoopInbox::ofCurrentLoop())
            post = [inbox](std::function<void()> step) { inbox->post(std::move(step)); };
        // Captures copies only, because it may run after writeTag and its locals are gone.
        auto finish = [answer, key, path](WriteOutcome outcome) {
            auto& idempotency = sharedIdempotencyCache();
            try {
                // Failures are not kept for replay: abandoning the key lets a retry with the same
                // key attempt the write again.
                if (outcome.status != 200) {
                    if (!key.empty()) idempotency.abandon(key);
                    return (*answer)(writeOutcomeResponse(outcome));
                }
                Json::Value reply(Json::objectValue);
                reply["written"] = true;
                reply["path"] = path;
                reply["pending"] = outcome.pending;
                reply["dataType"] = api::tagValueTypeName(outcome.value);
                reply["value"] = tagValueToJson(outcome.value);
                // Serialized once, so the stored body and the one sent now are the same text.
                const std::string text = compactJson(reply);
                // Stored before the answer goes out, so a client that retries after seeing the
                // answer finds it in the cache.
                if (!key.empty()) idempotency.store(key, {200, text}, IdempotencyCache::Clock::now());
                auto resp = drogon::HttpResponse::newHttpResponse();
                resp->setStatusCode(drogon::k200OK);
                resp->setContentTypeCode(drogon::CT_APPLICATION_JSON);
                resp->setBody(text);
                (*answer)(resp);
            } catch (const std::exception& e) {
                // Errors are handled here because answerGuarded may have returned long before this
                // runs.
                if (!key.empty()) idempotency.abandon(key);
                spdlog::error("[TagController] writeTag failed: {}", platform::sanitizedForLog(e.what()));
                (*answer)(jsonError(500, "Internal error"));
            }
        };
        try {
            executeTagWriteAsync(services, std::move(request), std::move(post), std::move(finish));
        } catch (...) {
            // Thrown before the write was handed on: nothing answers it but this.
            if (!key.empty()) cache.abandon(key);
            // The callback was moved into `answer`; it goes back so that answerGuarded, which
            // catches the rethrown error, can send the 500.
            callback = std::move(*answer);
            throw;
        }
    });
}

void TagController::writeTagProperty(const drogon::HttpRequestPtr& req, Callback& callback, const std::string& tagPath,
                                     const std::string& member, bool custom) {
    // The capability depends on the member and on whether it is custom. A member that may not be
    // written is refused with 403 before anything is put on the lane.
    const auto capability = memberWriteCapability(member, custom);
    if (!capability) return callback(jsonError(403, capability.error()));
    // The write loads and saves the project document, which may wait for a save under way: on
    // the write lane, off the event loops.
    serveOnLane("writeTag", ProjectLane::Writes, req, callback, *capability,
                [req, tagPath, member, custom](const TagApiContext& ctx, const TagCaller& caller) {
        // The captured `req` keeps the request alive until the lane runs this. A missing or
        // unparsable body arrives as JSON null, and writeTagMember decides the answer.
        return writeTagMember(ctx, caller, tagPath, member, custom, parseJsonBody(req).value_or(nlohmann::json()));
    });
}

}  // namespace ostrel::api
