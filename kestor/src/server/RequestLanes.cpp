#include "server/RequestLanes.h"

#include <atomic>
#include <string>
#include <string_view>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "server/ClientConnection.h"
#include "server/JsonReply.h"
#include "server/RequestAuthorization.h"

namespace ostrel::api {

void inTurn(ProjectLane lane, const ITokenVerifier* verifier, const std::shared_ptr<drogon::HttpRequest>& req,
            LaneCallback&& callback, std::function<void(const LaneCallback&)> work) {
    std::string caller;
    try {
        const auto& authorization = req->getHeader("authorization");
        // Only a token that passes counts as a session of its own: made-up ones would let
        // one client take the place of many. The token is no name to keep, its hash is.
        caller = authorization.starts_with("Bearer ") && authorization.size() > 7 && isAuthenticated(verifier, req)
                     ? "session:" + std::to_string(std::hash<std::string_view>{}(authorization))
                     : "address:" + clientAddress(req);
    } catch (const std::exception& e) {
        spdlog::error("[RestServer] {} {} error: {}", req->methodString(), sanitizedForLog(req->path()),
                      sanitizedForLog(e.what()));
        return callback(jsonError(500, "Internal server error"));
    }
    // Answered once: a task that throws past its own handling, answered or not, still ends the
    // request, which the lane's worker would otherwise only log.
    struct Answer {
        LaneCallback send;
        std::atomic_flag done;
        void operator()(const std::shared_ptr<drogon::HttpResponse>& response) {
            if (!done.test_and_set()) send(response);
        }
    };
    auto answer = std::make_shared<Answer>(std::move(callback));
    const auto busy = [answer] { (*answer)(busyReply()); };
    const auto task = [answer, req, work = std::move(work)] {
        const LaneCallback once = [answer](const std::shared_ptr<drogon::HttpResponse>& r) { (*answer)(r); };
        try {
            work(once);
        } catch (const std::exception& e) {
            spdlog::error("[RestServer] {} {} error: {}", req->methodString(), sanitizedForLog(req->path()),
                          sanitizedForLog(e.what()));
            once(jsonError(500, "Internal server error"));
        } catch (...) {
            spdlog::error("[RestServer] {} {} error.", req->methodString(), sanitizedForLog(req->path()));
            once(jsonError(500, "Internal server error"));
        }
    };
    if (!runInTurn(lane, caller, task, busy)) busy();
}

}  // namespace ostrel::api
