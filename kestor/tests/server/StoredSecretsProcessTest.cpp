// Credentials saved through the newer families' routes come back as the mask or not at
// all: no reading route answers one in the clear, and no log line carries one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/SignedInGateway.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// Three passes over one table: store every credential, read every listed route, then search the
// process output. Each secret is a distinct text, so a plain substring search finds it in whatever
// field it turns up, and the failure message tells which one it was.
TEST(StoredSecretsProcess, NoReadingRouteOrLogLineCarriesAStoredCredential) {
    // The project must exist, because two of the routes read below name Plant and have to answer
    // 200.
    SignedInGateway gw(json{{"projects", json::array({json{{"name", "Plant"}}})}});
    struct Save {
        std::string method;
        std::string path;
        json body;
        // Repeats the credential inside body. The two must stay identical, or the searches below
        // look for a text that was never stored and pass for nothing.
        std::string secret;
    };
    const std::vector<Save> saves = {
        {"PUT", "/api/config/smtp",
         {{"host", "127.0.0.1"}, {"port", 2525}, {"username", "kestor"}, {"password", "Smtp-Pass-4711"},
          {"fromAddress", "kestor@plant.example"}, {"useTls", false}},
         "Smtp-Pass-4711"},
        {"PUT", "/api/config/sms", {{"accountSid", "AC1"}, {"fromNumber", "+1"}, {"authToken", "Sms-Token-4711"}},
         "Sms-Token-4711"},
        {"PUT", "/api/config/outbound-http",
         {{"allow", {"api.example.com"}},
          {"secrets", json::array({json{{"name", "tok"}, {"hosts", {"api.example.com"}}, {"value", "Outbound-Value-4711"}}})}},
         "Outbound-Value-4711"},
        {"PUT", "/api/config/maps",
         {{"source", "provider"}, {"urlTemplate", "https://tiles.example/{z}/{x}/{y}.png?key={key}"},
          {"apiKey", "Maps-Key-4711"}, {"onlineHosts", json::array()}},
         "Maps-Key-4711"},
        {"PUT", "/api/config/cameras",
         {{"cameras", json::array({json{{"id", "dock-1"}, {"kind", "mjpeg"}, {"url", "http://127.0.0.1:9/mjpeg"},
                                        {"username", "admin"}, {"password", "Camera-Pass-4711"}}})}},
         "Camera-Pass-4711"},
        {"PUT", "/api/config/report-ftp-credentials/site",
         {{"username", "reports"}, {"password", "Ftp-Pass-4711"}, {"url", "ftp://127.0.0.1:9/out"},
          {"allowPlainFtp", true}},
         "Ftp-Pass-4711"},
        {"POST", "/api/ai/providers",
         {{"id", "local1"}, {"name", "Local"}, {"baseUrl", "http://127.0.0.1:9/v1"}, {"model", "m1"},
          {"apiKey", "Ai-Key-4711"}},
         "Ai-Key-4711"},
    };
    for (const auto& s : saves) {
        const auto r = gw.send(s.method, s.path, s.body.dump());
        // A refused save would leave nothing to leak and make the later searches meaningless, so
        // success is checked first.
        EXPECT_TRUE(r.status == 200 || r.status == 201) << s.path << ": " << r.body;
        EXPECT_EQ(r.body.find(s.secret), std::string::npos) << s.path << " answered its own credential";
    }

    // Lists, status routes, the audit log and the log route are read too, since a saved body could
    // be repeated there as well as in its own configuration route.
    const std::vector<std::string> reads = {
        "/api/config/smtp",          "/api/config/sms",         "/api/config/outbound-http",
        "/api/config/maps",          "/api/maps/config",        "/api/config/cameras",
        "/api/cameras",              "/api/config/report-ftp-credentials",
        "/api/ai/providers",         "/api/ai/settings",        "/api/ai/status",
        "/api/config/notifications", "/api/config/kestor",      "/api/config/client",
        "/api/projects",             "/api/projects/Plant",     "/api/reports/Plant",
        "/api/audit/log",            "/api/logs",
    };
    for (const auto& path : reads) {
        const auto r = gw.send("GET", path);
        // An error body would hold no secret either, so each route must really answer.
        EXPECT_EQ(r.status, 200) << path << ": " << r.body;
        // Every answer is searched for every secret, 19 routes by 7 saves, as a credential may
        // show up under a route other than its own.
        for (const auto& s : saves) EXPECT_EQ(r.body.find(s.secret), std::string::npos) << path << " shows " << s.secret;
    }
    // Viewers learn which cameras there are, never where they are or whose login they take.
    const auto viewers = gw.send("GET", "/api/cameras");
    // These texts come from the dock-1 camera saved above. The slash in /mjpeg matters: the
    // camera's kind is the bare word mjpeg, which may be shown.
    for (const std::string hidden : {"127.0.0.1:9", "/mjpeg", "\"url\"", "\"username\""})
        EXPECT_EQ(viewers.body.find(hidden), std::string::npos) << hidden << " in " << viewers.body;
    // Taken last, so that lines written while saving and while reading are both included.
    const std::string log = gw.process->out() + gw.process->err();
    for (const auto& s : saves) EXPECT_EQ(log.find(s.secret), std::string::npos) << "the log carries " << s.secret;
}

}  // namespace
}  // namespace ostrel::test
