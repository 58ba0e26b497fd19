// The historian connection routes take their text fields as text: a number or boolean
// becomes its text, but an array or object is refused with a reason instead of being
// saved as its JSON dump.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/SignedInGateway.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

TEST(HistorianFieldTypesProcess, StructuredTextFieldsAreRefusedAndNothingIsSaved) {
    SignedInGateway gw(json{
        {"historian",
         {{"connections", json::array({{{"name", "lite"}, {"backend", "sqlite"}, {"dbPath", "lite.db"}},
                                        {{"name", "pg"}, {"backend", "maria-like"}, {"host", "h"}, {"port", 5432},
                                         {"database", "d"}, {"username", "u"}, {"tls", "off"}}})}}}});
    const std::string routes = "/api/config/historian/connections";
    const auto before = gw.send("GET", routes);
    ASSERT_EQ(before.status, 200) << before.body;

    const struct {
        const char* method;
        std::string route;
        const char* body;
        const char* error;
    } hostile[] = {
        {"POST", routes, R"({"name":["x"],"backend":"sqlite"})", "Field 'name' must be a string"},
        {"POST", routes, R"({"name":{"a":1},"backend":"sqlite"})", "Field 'name' must be a string"},
        {"POST", routes, R"({"name":"n","backend":["sqlite"]})", "Field 'backend' must be a string"},
        {"POST", routes, R"({"name":"n","backend":"sqlite","dbPath":["n.db"]})", "Field 'dbPath' must be a string"},
        {"POST", routes, R"({"name":"n","backend":"other","host":{"h":1}})", "Field 'host' must be a string"},
        {"POST", routes, R"({"name":"n","backend":"other","database":[]})", "Field 'database' must be a string"},
        {"POST", routes, R"({"name":"n","backend":"other","username":["u"]})", "Field 'username' must be a string"},
        {"POST", routes, R"({"name":"n","backend":"other","password":["p"]})", "Field 'password' must be a string"},
        {"POST", routes, R"({"name":"n","backend":"other","port":"5432"})",
         "Field 'port' must be a whole number from 1 to 65535"},
        {"PUT", routes + "/pg", R"({"host":["h2"]})", "Field 'host' must be a string"},
        {"PUT", routes + "/pg", R"({"password":{"p":1}})", "Field 'password' must be a string"},
        {"PUT", routes + "/pg", R"({"backend":[]})", "Field 'backend' must be a string"},
        {"PUT", routes + "/lite", R"({"backend":"sqlite","dbPath":{}})", "Field 'dbPath' must be a string"},
        {"PUT", routes + "/pg", R"({"port":0})", "Field 'port' must be a whole number from 1 to 65535"},
    };
    for (const auto& c : hostile) {
        const auto r = gw.send(c.method, c.route, c.body);
        EXPECT_EQ(r.status, 400) << c.body << ": " << r.body;
        EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), c.error) << c.body;
    }
    EXPECT_EQ(json::parse(gw.send("GET", routes).body), json::parse(before.body)) << "nothing was saved";

    // A number is still taken as its text.
    auto r = gw.send("POST", routes, R"({"name":7,"backend":"sqlite","dbPath":"seven.db"})");
    ASSERT_EQ(r.status, 201) << r.body;
    const auto listed = json::parse(gw.send("GET", routes).body);
    ASSERT_EQ(listed.size(), 3u) << listed.dump();
    EXPECT_EQ(listed[2]["name"], "7");
}

}  // namespace
}  // namespace ostrel::test
