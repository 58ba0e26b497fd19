#pragma once

#include <memory>

namespace drogon {
class HttpResponse;
}

namespace ostrel::api {

struct WriteOutcome;

// The reply to a refused or failed write: "error", "code" and "message", plus
// "bound", "limit", "value" and "unit" for an engineering-range refusal.
std::shared_ptr<drogon::HttpResponse> writeOutcomeResponse(const WriteOutcome& outcome);

}  // namespace ostrel::api
