#pragma once
// A tag API request worked on a project lane, off the web server's event loops.

#include <functional>
#include <memory>
#include <optional>

#include "security/ITokenVerifier.h"
#include "server/BlockingWork.h"
#include "server/tags/TagReplies.h"

namespace ostrel::api {

struct TagApiContext;
struct TagCaller;

using TagLaneWork = std::function<TagApiReply(const TagApiContext&, const TagCaller&)>;

// OPTIONS is answered at once; on the lane, the caller's capability, then what `unavailable`
// refuses (a collaborator not wired), then the work, whose reply `shape` turns into the answer.
// Nothing it throws goes unanswered.
struct TagLaneReplies {
    std::function<std::optional<ResponsePtr>(const TagApiContext&)> unavailable;
    std::function<ResponsePtr(const TagApiReply&)> shape;
};
void serveOnLane(const char* where, ProjectLane lane, const std::shared_ptr<drogon::HttpRequest>& req,
                 ReplyCallback& callback, Capability capability, TagLaneWork work, TagLaneReplies replies = {});

}  // namespace ostrel::api
