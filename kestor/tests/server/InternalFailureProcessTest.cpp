// What clients hear when the gateway itself fails, and when they send what it cannot
// take: the configuration families answer an unreadable project file with their plain
// error reply, the database's own words stay in the log, and hostile bodies get a 400
// that says what is wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/FreePort.h"
#include "support/SignedInGateway.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// The false argument turns off parse exceptions, so a reply that is not JSON gives a discarded
// value here. Compared with the expected object it fails the check for that route, and the
// remaining routes are still tried.
json parsed(const HttpReply& r) { return json::parse(r.body, nullptr, false); }

// Nothing of the failure's own text: no parser message, no file name, no socket error.
void expectNoInternals(const HttpReply& r, const std::string& route) {
    // The samples cover the nlohmann exception prefix, the project file's name, parser wording,
    // and the refusal and address of a failed connection.
    for (const char* inside : {"json.exception", "ostrel_project", "parse error", "refused", "127.0.0.1"})
        EXPECT_EQ(r.body.find(inside), std::string::npos) << route << ": " << r.body;
}

TEST(InternalFailureProcess, AnUnreadableProjectFileIsAnsweredWithTheFamiliesPlainReply) {
    SignedInGateway gw;
    // The whole file is read before it is overwritten, because the end of the test puts it back.
    // The lambda closes the input stream before the write below opens the same path.
    const std::string good = [&] {
        std::ifstream in(gw.projectFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // Two objects are opened and none is closed, so parsing fails. The stream is a temporary and
    // closes at the end of this statement, which puts the text on disk before the first request.
    std::ofstream(gw.projectFile(), std::ios::trunc) << "{\"kestor\": {";
    const struct {
        const char* method;
        const char* route;
        const char* body;
        const char* error;
    } cases[] = {
        {"PUT", "/api/config/cameras", R"({"cameras":[]})", "Internal error"},
        {"GET", "/api/config/outbound-http", "", "Internal error"},
        {"PUT", "/api/config/outbound-http", "{}", "Internal error"},
        {"GET", "/api/config/notifications", "", "Internal error"},
        {"PUT", "/api/config/notifications", "{}", "Internal error"},
        {"GET", "/api/config/smtp", "", "Internal error"},
        {"GET", "/api/config/sms", "", "Internal error"},
        {"GET", "/api/config/opcua-server", "", "Internal error"},
        {"PUT", "/api/config/opcua-server", R"({"enabled":false})", "Internal error"},
        {"GET", "/api/config/historian/connections", "", "Internal error"},
        {"POST", "/api/config/historian/connections", R"({"name":"h","backend":"sqlite"})", "Internal error"},
        {"PUT", "/api/config/historian/connections/h", "{}", "Internal error"},
        {"DELETE", "/api/config/historian/connections/h", "", "Internal error"},
        {"GET", "/api/config/tag-groups", "", "Internal error"},
        {"PUT", "/api/config/tag-groups", R"({"groups":[]})", "Internal error"},
        {"GET", "/api/config/devices", "", "Internal error"},
        {"GET", "/api/config/scripts", "", "Internal error"},
        {"PUT", "/api/config/sso", "{}", "Could not save the configuration"},
    };
    // One gateway process answers the whole table while its file stays broken, so a route that
    // brought it down would fail the rows after it.
    for (const auto& c : cases) {
        const auto r = gw.send(c.method, c.route, c.body);
        const std::string route = std::string(c.method) + " " + c.route;
        EXPECT_EQ(r.status, 500) << route << ": " << r.body;
        // The whole object is compared, so an extra member with details would fail as well as a
        // wrong text.
        EXPECT_EQ(parsed(r), json({{"error", c.error}})) << route;
        expectNoInternals(r, route);
    }
    // The log has what happened, on one line.
    EXPECT_NE(gw.process->out().find("[CameraController] putConfig: cannot read the gateway config"),
              std::string::npos)
        << gw.process->out();
    std::ofstream(gw.projectFile(), std::ios::trunc) << good;
    // The same process answers again once the file is restored, without a restart.
    EXPECT_EQ(gw.send("GET", "/api/config/outbound-http").status, 200);
}

TEST(InternalFailureProcess, DatabaseErrorsStayInTheLogAndHostileBodiesAreRefusedWithAReason) {
    // A historian connection to a port where nothing listens, and a named query on it.
    const int closed = freeTcpPort();
    // The gateway has to start although the database behind "pg" cannot be reached; the failure
    // shows when a route uses the connection. The named query refers to the connection by its
    // name.
    SignedInGateway gw(json{
        {"historian",
         {{"connections", json::array({{{"name", "pg"}, {"backend", "postgres"}, {"host", "127.0.0.1"},
                                        {"port", closed}, {"database", "h"}, {"username", "u"}, {"tls", "off"}}})}}},
        {"projects", json::array({{{"name", "Plant"},
                                   {"namedQueries",
                                    json::array({{{"name", "q"}, {"database", "pg"}, {"sql", "SELECT 1"}}})}}})}});

    auto r = gw.send("GET", "/api/config/historian/connections/pg/schema");
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(parsed(r)["error"],
              "Schema unavailable: the database did not answer the schema query (the gateway log has the details)");
    expectNoInternals(r, "schema");
    r = gw.send("POST", "/api/projects/Plant/named-queries/q/execute", "{}");
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(parsed(r)["error"],
              "Query failed on connection 'pg': the database did not run it (the gateway log has the details)");
    expectNoInternals(r, "named query");

    json cameras = json::array();
    // 257 is one more than the limit in the expected message. The ids run from c0 to c256 without
    // repeats, so the count is what is wrong with the list.
    for (int i = 0; i < 257; ++i) cameras.push_back({{"id", "c" + std::to_string(i)}, {"kind", "mjpeg"}});
    // The body is a std::string here because the first row's text comes from dump(); a plain
    // pointer would outlive that temporary.
    const struct {
        const char* method;
        const char* route;
        std::string body;
        const char* error;
    } hostile[] = {
        {"PUT", "/api/config/cameras", json{{"cameras", cameras}}.dump(), "at most 256 cameras can be saved"},
        {"PUT", "/api/config/cameras", R"({"cameras":[{"id":"a","kind":"mjpeg","password":5}]})",
         "password must be a string"},
        {"POST", "/api/config/historian/connections", R"({"name":"p2","backend":"postgres","port":"x"})",
         "Field 'port' must be a whole number from 1 to 65535"},
        {"POST", "/api/config/historian/connections", R"({"name":"p2","backend":"postgres","port":70000})",
         "Field 'port' must be a whole number from 1 to 65535"},
        {"PUT", "/api/config/historian/connections/pg", R"({"port":[1]})",
         "Field 'port' must be a whole number from 1 to 65535"},
    };
    // The port is tried as text, as a number above 65535 and as an array, on creation and on
    // update. These get the same sentence, so a wrong type and a wrong range read alike to the
    // client.
    for (const auto& c : hostile) {
        r = gw.send(c.method, c.route, c.body);
        EXPECT_EQ(r.status, 400) << c.route << ": " << r.body;
        EXPECT_EQ(parsed(r)["error"], c.error) << c.route;
    }
}

}  // namespace
}  // namespace ostrel::test
