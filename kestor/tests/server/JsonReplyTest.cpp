// Replies built from nlohmann values: text that is not UTF-8 must not turn a reply into a 500.
#include <gtest/gtest.h>

#include <drogon/HttpResponse.h>
#include <nlohmann/json.hpp>

#include "server/JsonReply.h"

namespace ostrel::api {
namespace {

TEST(NlohmannReply, CarriesStatusTypeAndCompactBody) {
    const auto resp = nlohmannReply(404, {{"error", "nope"}, {"n", 1}});
    EXPECT_EQ(resp->statusCode(), drogon::k404NotFound);
    EXPECT_EQ(resp->contentType(), drogon::CT_APPLICATION_JSON);
    EXPECT_EQ(std::string(resp->body()), R"({"error":"nope","n":1})");
}

TEST(NlohmannReply, ReplacesTextThatIsNotUtf8) {
    const auto resp = nlohmannReply(200, {{"name", std::string("a\xff" "b")}});
    EXPECT_EQ(resp->statusCode(), drogon::k200OK);
    EXPECT_EQ(std::string(resp->body()), "{\"name\":\"a\xEF\xBF\xBD" "b\"}");
}

}  // namespace
}  // namespace ostrel::api
