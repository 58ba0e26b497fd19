#pragma once
// A request's work on a project lane, off the web server's event loops and in turn
// with other callers' work.

#include <functional>
#include <memory>

#include "server/BlockingWork.h"

namespace drogon {
class HttpRequest;
class HttpResponse;
}  // namespace drogon

namespace ostrel::api {

class ITokenVerifier;

using LaneCallback = std::function<void(const std::shared_ptr<drogon::HttpResponse>&)>;

// A caller is the bearer token's session when the token passes `verifier`, else the
// client's address. A caller past its share, a full lane, a request that waited there
// longer than kMaxProjectWait or was still waiting at the stop, is answered 503 "The
// gateway is busy; try again shortly". `work` answers through the callback it is given.
void inTurn(ProjectLane lane, const ITokenVerifier* verifier, const std::shared_ptr<drogon::HttpRequest>& req,
            LaneCallback&& callback, std::function<void(const LaneCallback&)> work);

}  // namespace ostrel::api
