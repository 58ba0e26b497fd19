// Named queries on the real gateway's default connection, as a screen runs them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/SignedInGateway.h"

using namespace ostrel::test;
using nlohmann::json;

// SQLite keeps whatever bytes were written as text; a value that is no UTF-8 must not
// turn the whole answer into a failure.
TEST(NamedQueryTextProcess, ATextThatIsNoUtf8ComesBackWithItsBadBytesReplaced) {
    const json project = {
        {"historian",
         {{"connections", json::array({{{"name", "default"}, {"backend", "sqlite"}, {"dbPath", "ostrel_history.db"}}})}}},
        {"projects", json::array({{{"name", "Plant"},
                                   {"namedQueries", json::array({{{"name", "Latin"},
                                                                  {"database", "default"},
                                                                  {"sql", "SELECT CAST(X'4DFC6C6C' AS TEXT) AS t, 7 AS n"}}})}}})}};
    SignedInGateway gw(project);
    ASSERT_FALSE(gw.token.empty());
    const auto reply = gw.send("POST", "/api/projects/Plant/named-queries/Latin/execute", "{}");
    ASSERT_EQ(reply.status, 200) << reply.body << gw.process->out();
    EXPECT_EQ(json::parse(reply.body), json({{"rows", json::array({{{"t", "M\xEF\xBF\xBDll"}, {"n", 7}}})}, {"rowCount", 1}}));
}
