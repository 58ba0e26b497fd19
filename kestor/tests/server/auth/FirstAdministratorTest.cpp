// The first administrator's creation through its route, beside held general workers.
#include <gtest/gtest.h>
#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/KestorServices.h"
#include "security/AuthFixture.h"
#include "server/BlockingWork.h"
#include "server/ControllerConfig.h"
#include "server/auth/CommissioningController.h"

namespace ostrel::api {
namespace {

constexpr auto kFirstAdminWait = std::chrono::seconds(60);
constexpr int kGeneralWorkers = 4;
constexpr const char* kFirstBootToken = "5f1c0c3ab2d14e0f9a7c6b5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f";

// Device browses wait on the general workers for as long as a stalled device takes: with every
// one of those held, the first administrator is still created and answered.
TEST(FirstAdministrator, HeldGeneralWorkersHoldNoCommissioning) {
    test::AuthFixture f;
    auto auth = f.make();
    core::KestorServices services;
    services.authManager = auth.get();
    CommissioningController::wire(services, ControllerConfig{});
    CommissioningController::setCommissioningToken(kFirstBootToken);

    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> holding{0};
    std::promise<void> allHeld;
    // Several users' browses: one user holds at most half of the workers.
    for (int i = 0; i < 4 * kGeneralWorkers; ++i)
        ASSERT_TRUE(runBlocking(
            [&, released] {
                if (++holding == kGeneralWorkers) allHeld.set_value();
                released.wait_for(kFirstAdminWait);
            },
            BlockingLane::General, {}, userCaller(std::to_string(i % kGeneralWorkers))));
    ASSERT_EQ(allHeld.get_future().wait_for(kFirstAdminWait), std::future_status::ready);

    auto req = drogon::HttpRequest::newHttpRequest();
    req->setMethod(drogon::Post);
    req->setContentTypeCode(drogon::CT_APPLICATION_JSON);
    req->setBody(nlohmann::json({{"username", "admin"}, {"password", "correct horse"}}).dump());
    req->addHeader("X-Ostrel-Commissioning-Token", kFirstBootToken);
    // Sent from the gateway's own host, where plain HTTP may commission.
    req->attributes()->insert("ostrel.clientAddress", std::string("127.0.0.1"));
    std::mutex m;
    std::condition_variable answered;
    std::optional<int> status;
    CommissioningController().createFirstAdmin(req, [&](const drogon::HttpResponsePtr& resp) {
        std::lock_guard l(m);
        status = resp->statusCode();
        answered.notify_all();
    });
    {
        std::unique_lock l(m);
        EXPECT_TRUE(answered.wait_for(l, kFirstAdminWait, [&] { return status.has_value(); }))
            << "the first administrator waited for the general workers";
    }
    release.set_value();
    stopBlockingWork();
    EXPECT_EQ(status, 201);
    EXPECT_EQ(auth->userCount(), 1u);
    CommissioningController::setCommissioningToken("");
    CommissioningController::wire(core::KestorServices{}, ControllerConfig{});
}

}  // namespace
}  // namespace ostrel::api
