// POST /api/ai/chat: one JSON reply, or server-sent events through the front
// end's streamed-route hand-off, so no web server thread waits for a model.
#include <mutex>
#include <vector>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>

#include "ai/AiService.h"
#include "server/ai/AiReplies.h"
#include "server/ai/OndiraAiController.h"
#include "tls/StreamHandoff.h"

namespace ostrel::api {

using nlohmann::json;

namespace {

constexpr std::size_t kChatBodyLimit = 1'654'784;

// What a reply needs once the request handler has returned. The callbacks capture it by value,
// since a chat can finish long after that.
struct ChatReplyContext {
    ai::AiService* service = nullptr;
    // Set for the operatorChat feature only; it decides whether a reply carries the details of tag
    // write proposals.
    bool proposalDetails = false;
    std::vector<std::string> viewer;  // user, role, address
};

// Looks up each proposal the chat made, as seen by the viewer, and keeps those of kind "tagWrite".
// With proposals 4, 5 and 6 where 5 is of another kind, the array holds the bodies of 4 and 6.
json tagWriteProposalDetails(const ChatReplyContext& ctx, const ai::ChatOutcome& outcome) {
    json details = json::array();
    auto* ledger = ctx.service ? ctx.service->proposals() : nullptr;
    if (!ledger) return details;
    for (auto id : outcome.proposalIds) {
        const auto [status, body] = ledger->describe(id, ctx.viewer);
        // A proposal the ledger does not describe with status 200 is skipped, so one failed lookup
        // does not cost the user the whole reply.
        if (status != 200 || !body.is_object() || !body.contains("proposal") || !body["proposal"].is_object()) continue;
        const json& p = body["proposal"];
        const std::string kind = p.contains("kind") && p["kind"].is_string() ? p["kind"].get<std::string>() : "";
        if (kind == "tagWrite") details.push_back(body);
    }
    return details;
}

json outcomeJson(const ChatReplyContext& ctx, const ai::ChatOutcome& outcome) {
    // Passes JSON null when details were not asked for, which differs from the empty array of a
    // chat that made no tag write proposals.
    return chatOutcomeToJson(outcome, ctx.proposalDetails ? tagWriteProposalDetails(ctx, outcome) : json());
}

AiResponse chatOutcomeReply(const ChatReplyContext& ctx, const ai::ChatOutcome& outcome) {
    if (outcome.ok) return aiJsonReply(200, outcomeJson(ctx, outcome));
    return aiErrorReply(outcome.code, outcome.message);
}

// Carries a streamed chat's frames from the chat's worker to the client's
// stream. Frames made before the stream is attached wait in order.
class ChatStreamBridge {
public:
    // False means the stream has ended and further frames are pointless. True may only mean that
    // the frame was queued, not that it was sent.
    bool push(const std::string& frame) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        if (!stream_) {
            pending_.push_back(frame);
            return true;
        }
        if (!stream_->send(frame)) {
            closed_ = true;
            return false;
        }
        return true;
    }

    // Sends the waiting frames under the lock, so a frame pushed meanwhile from the worker cannot
    // overtake them.
    void attach(std::shared_ptr<tls::StreamSink> stream) {
        std::lock_guard lock(mutex_);
        stream_ = std::move(stream);
        for (const auto& frame : pending_) {
            if (!stream_->send(frame)) {
                closed_ = true;
                break;
            }
        }
        pending_.clear();
        // The chat can finish before the stream is attached; finish() then had nothing to close,
        // so the close happens here.
        if (finished_ && !closed_) {
            stream_->close();
            closed_ = true;
        }
    }

    // Sends the last frame, "done" or "error", and then closes the stream.
    void finish(const ChatReplyContext& ctx, const ai::ChatOutcome& outcome) {
        const std::string frame = outcome.ok ? sseFrame("done", outcomeJson(ctx, outcome))
                                             : sseFrame("error", json{{"error", outcome.code}, {"message", outcome.message}});
        // push() takes the same non-recursive mutex, so it has to return before the lock below is
        // taken. If attach() runs between the two, it sends this frame and the close is still done
        // here.
        push(frame);
        std::lock_guard lock(mutex_);
        finished_ = true;
        if (stream_ && !closed_) {
            stream_->close();
            closed_ = true;
        }
    }

    // Closes a stream whose chat ended without finish(). It needs no lock, as it runs when the
    // last shared owner lets go.
    ~ChatStreamBridge() {
        if (stream_ && !closed_) stream_->close();
    }

private:
    std::mutex mutex_;
    std::shared_ptr<tls::StreamSink> stream_;
    std::vector<std::string> pending_;
    bool finished_ = false;
    // Once set, no more frames are sent and the stream is not closed a second time.
    bool closed_ = false;
};

}  // namespace

void OndiraAiController::chat(const drogon::HttpRequestPtr& req, Callback&& callback) {
    TokenClaims claims;
    json body;
    if (!ondiraRequestChecks(req, callback, Capability::AiUse, kChatBodyLimit, claims, &body)) return;
    ai::AiService* service = ondiraService();
    ai::ChatInput input;
    bool stream = false;
    // Fields are only collected here and used after the loop, so their order in the body does not
    // matter. The first bad one ends the request with a 400.
    for (const auto& [key, value] : body.items()) {
        const auto refuse = [&](const std::string& message) { callback(aiErrorBody(400, "BAD_REQUEST", message)); };
        if (key == "context") {
            input.context = value;
        } else if (key == "feature") {
            if (!value.is_string()) return refuse("'feature' must be a string.");
            input.feature = value.get<std::string>();
            if (input.feature == "scriptAsk")
                return refuse("The 'scriptAsk' feature is for gateway scripts (ostrel.ai.ask), not chat.");
            // The other features have routes of their own, with their own checks.
            if (input.feature == "summaries")
                return refuse("The 'summaries' feature is for scope summaries (POST /api/ai/summary), not chat.");
            if (input.feature == "agents")
                return refuse("The 'agents' feature is for agent runs (POST /api/ai/agents/{name}/run), not chat.");
        } else if (key == "messages") {
            if (!value.is_array()) return refuse("'messages' must be an array.");
            for (const auto& m : value) {
                if (!m.is_object() || !m.contains("role") || !m["role"].is_string() || !m.contains("content") ||
                    !m["content"].is_string())
                    return refuse("Each message needs a string 'role' and 'content'.");
                input.messages.push_back({m["role"].get<std::string>(), m["content"].get<std::string>(), {}, {}, json()});
            }
        } else if (key == "sessionId") {
            if (!value.is_string()) return refuse("'sessionId' must be a string.");
            input.sessionId = value.get<std::string>();
        } else if (key == "stream") {
            if (!value.is_boolean()) return refuse("'stream' must be a boolean.");
            stream = value.get<bool>();
        } else {
            // A misspelt field such as "sessionID" is refused instead of being silently ignored.
            return refuse("Unknown field '" + key + "'.");
        }
    }
    input.signedInSession = claims.tokenId;
    const ai::Principal principal = restPrincipal(claims, req, "rest");
    // Reads the feature before the input is moved into the lambda below.
    ChatReplyContext ctx{service, input.feature == "operatorChat", {claims.username, claims.role, principal.clientAddress}};
    // A refused chat is answered once its audit row is stored: off the event loop.
    onAuditedLane(req, std::move(callback), [req, service, principal, ctx, stream, input = std::move(input)](
                                                const AiCallback& callback) mutable {
        if (!stream) {
            // An accepted chat answers later through the outcome callback. A refusal is the return
            // value instead and is answered right below.
            auto refused = service->chatAsync(principal, std::move(input), {},
                                              [ctx, callback](ai::ChatOutcome outcome) { callback(chatOutcomeReply(ctx, outcome)); });
            if (refused) callback(chatOutcomeReply(ctx, *refused));
            return;
        }

        // The stream is served by the front end; a request that did not come
        // through it cannot be streamed.
        const std::string offer = req->getHeader(tls::kStreamOfferHeader);
        // Tested before the chat is submitted, so a request that cannot be streamed starts no
        // model work.
        if (offer.empty()) return callback(aiErrorBody(503, "UNAVAILABLE", "The gateway is busy; try again shortly."));
        auto bridge = std::make_shared<ChatStreamBridge>();
        // A client that leaves cancels its chat, queued or running.
        auto cancel = std::make_shared<ai::CancelToken>();
        input.cancel = cancel;
        auto refused = service->chatAsync(
            principal, std::move(input),
            [bridge, cancel](const ai::ChatEvent& event) {
                // A frame that cannot be delivered cancels the chat, so the model does not go on
                // working for a client that has left.
                if (bridge->push(sseFrame(event.type, event.data))) return true;
                cancel->cancel();
                return false;
            },
            [bridge, ctx](ai::ChatOutcome outcome) { bridge->finish(ctx, outcome); });
        // The offer is not claimed yet, so a refusal can still go out as an ordinary JSON error
        // with its own status.
        if (refused) return callback(aiErrorReply(refused->code, refused->message));
        auto sink = tls::claimStreamOffer(offer);
        if (!sink) {
            // The client is gone (or the offer was not the front end's): the chat is cancelled.
            cancel->cancel();
            // Attaching a sink that is already closed empties the queue; without a stream the
            // bridge would go on storing frames until the chat stopped.
            auto gone = std::make_shared<tls::StreamSink>();
            gone->close();
            bridge->attach(gone);
            return callback(aiErrorBody(503, "UNAVAILABLE", "The gateway is busy; try again shortly."));
        }
        // Set before the stream opens, so a client that leaves right after opening still cancels
        // its chat.
        sink->setOnClientGone([cancel] { cancel->cancel(); });
        if (!sink->open()) cancel->cancel();
        // Attached only after open(), because this call sends the frames that have been waiting.
        bridge->attach(sink);
        // This response carries the status and headers only; the events themselves travel through
        // the sink.
        auto resp = drogon::HttpResponse::newHttpResponse();
        resp->setStatusCode(drogon::k200OK);
        resp->setContentTypeString("text/event-stream");
        resp->addHeader("Cache-Control", "no-cache");
        callback(resp);
    });
}

}  // namespace ostrel::api
