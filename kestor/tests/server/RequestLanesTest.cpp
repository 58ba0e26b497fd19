// A request's work on a project lane ends the request exactly once, whatever the work does.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>

#include "server/RequestLanes.h"
#include "support/LogCapture.h"

using namespace ostrel::api;

namespace {

constexpr auto kLimit = std::chrono::seconds(30);

struct Answers {
    std::mutex mutex;
    std::vector<int> statuses;
};

// Held by every copy of a request's callback: when it goes, the request can be answered no more.
struct Held {
    std::promise<void> released;
    ~Held() { released.set_value(); }
};

}  // namespace

TEST(RequestLanes, TheWorkEndsItsRequestOnceWhenItThrows) {
    LogCapture quiet;  // the errors of the throwing work
    using Work = std::function<void(const LaneCallback&)>;
    struct Case {
        const char* name;
        Work work;
        // These are the status codes in the order they must arrive, so a missing answer and a
        // second answer both fail the comparison.
        std::vector<int> statuses;
    };
    const auto ok = [](const LaneCallback& answer) { answer(drogon::HttpResponse::newHttpResponse()); };
    const Case cases[] = {
        {"answers", ok, {200}},
        {"throws before answering", [](const LaneCallback&) { throw std::runtime_error("broken"); }, {500}},
        {"throws something else", [](const LaneCallback&) { throw 7; }, {500}},
        {"answers, then throws",
         [ok](const LaneCallback& answer) {
             // Here the request is already answered with 200 when the exception comes. A lane that
             // turned this late error into another reply would record {200, 500}.
             ok(answer);
             throw std::runtime_error("late");
         },
         {200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answers = std::make_shared<Answers>();
        auto held = std::make_shared<Held>();
        // The future is taken before `held` is moved into the callback below, because the
        // moved-from pointer is null afterwards. The move also leaves the test without a reference
        // of its own, which would keep the promise from being fulfilled.
        auto released = held->released.get_future();
        inTurn(ProjectLane::Reads, nullptr, drogon::HttpRequest::newHttpRequest(),
               [answers, held = std::move(held)](const std::shared_ptr<drogon::HttpResponse>& response) {
                   std::lock_guard lock(answers->mutex);
                   answers->statuses.push_back(static_cast<int>(response->getStatusCode()));
               },
               c.work);
        // Waiting for the callback's last copy to go, and not just for the first answer, means
        // that a second answer has been recorded by the time the statuses are compared.
        ASSERT_EQ(released.wait_for(kLimit), std::future_status::ready);
        std::lock_guard lock(answers->mutex);
        EXPECT_EQ(answers->statuses, c.statuses);
    }
}
