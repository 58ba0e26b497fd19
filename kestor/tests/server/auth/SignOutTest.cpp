// Signing out through the route, against an account store whose writes can fail.
#include <gtest/gtest.h>
#include <drogon/HttpRequest.h>
#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "security/AuthFixture.h"
#include "server/auth/AuthController.h"

namespace ostrel::api {
namespace {

using nlohmann::json;

struct Reply {
    int status = 0;
    std::string body;
};

Reply logout(const std::string& token) {
    auto req = drogon::HttpRequest::newHttpRequest();
    req->setMethod(drogon::Post);
    req->addHeader("Authorization", "Bearer " + token);
    std::optional<Reply> reply;
    AuthController().logout(req, [&reply](const drogon::HttpResponsePtr& resp) {
        reply = Reply{resp->statusCode(), std::string(resp->body())};
    });
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(Reply{});
}

// A sign-out whose revocation could not be stored leaves the token working: it
// must not be answered as done.
TEST(SignOut, ARevocationThatCouldNotBeStoredIsNotReportedAsDone) {
    test::AuthFixture f;
    test::spit(f.usersPath(), json({{"users", {{{"username", "op"}, {"passwordHash", "00:11"}, {"role", "Operator"},
                                               {"id", "id-op"}}}}})
                                  .dump());
    test::spit(f.refreshPath(), R"({"refreshTokens": [], "revokedAccessTokens": []})");
    auto auth = f.make();
    AuthController::setServices(auth.get(), nullptr);
    const std::string token = *auth->mintAccessToken("op", "", "local");

    *f.failWrites = true;
    const Reply refused = logout(token);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(json::parse(refused.body)["error"],
              "The sign-out could not be stored; the access token is still valid. Try again.");
    ASSERT_TRUE(auth->verifyToken(token));

    *f.failWrites = false;
    EXPECT_EQ(logout(token).status, 204);
    EXPECT_FALSE(auth->verifyToken(token));
    // Signing out again, or with a token that is no good, is still done.
    EXPECT_EQ(logout(token).status, 204);
    EXPECT_EQ(logout("not-a-token").status, 204);
    AuthController::setServices(nullptr, nullptr);
}

}  // namespace
}  // namespace ostrel::api
