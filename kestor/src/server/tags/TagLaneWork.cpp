/*
 * Runs a tag request on a project lane, from the capability check to the finished reply. The web
 * server's thread only answers OPTIONS and queues the rest, and everything that decides the answer
 * happens when the lane reaches the request.
 */
#include "server/tags/TagLaneWork.h"

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>

#include "server/ClientConnection.h"
#include "server/RequestAuthorization.h"
#include "server/RequestLanes.h"
#include "server/tags/TagController.h"
#include "tagapi/TagApiContext.h"

namespace ostrel::api {

void serveOnLane(const char* where, ProjectLane lane, const std::shared_ptr<drogon::HttpRequest>& req,
                 ReplyCallback& callback, Capability capability, TagLaneWork work, TagLaneReplies replies) {
    if (req->method() == drogon::Options) return callback(emptyOk());
    answerGuarded(where, callback, [&] {
        const auto ctx = TagController::context();
        inTurn(lane, ctx->authManager, req, std::move(callback),
               [where, req, capability, work = std::move(work), replies = std::move(replies)](const LaneCallback& answer) {
            // A copy, because answerGuarded takes a mutable reference and `answer` is const.
            ReplyCallback callback = answer;
            // A second guard is needed because the outer one cannot catch what is thrown on the
            // lane.
            answerGuarded(where, callback, [&] {
                // Fetched again so that wiring changed during the wait is seen.
                const auto ctx = TagController::context();
                TagCaller caller;
                // Also fills the claims the work receives with the caller.
                if (auto refused = requireCapability(ctx->authManager, req, capability, &caller.claims))
                    return callback(*refused);
                if (replies.unavailable)
                    if (auto refused = replies.unavailable(*ctx)) return callback(*refused);
                caller.address = clientAddress(req);
                const TagApiReply reply = work(*ctx, caller);
                callback(replies.shape ? replies.shape(reply) : replyOf(reply));
            });
        });
    });
}

}  // namespace ostrel::api
