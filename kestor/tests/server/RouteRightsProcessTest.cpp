// Each route of the gateway's newer families refuses a signed-in user whose role
// holds every right but the one the route asks for, with 403 and the route's message.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/SignedInGateway.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// These fifteen names are what a test role is built from. A right named in a route's `lacking`
// field must appear here in the same spelling: otherwise nothing would be left out, the role would
// hold all fifteen, and its refusal would say nothing about that right.
const std::vector<std::string> kCapabilities = {
    "KestorConfig", "UserManagement", "AuditLogAccess", "DesignerAccess", "DeviceStatusRead",
    "TagWrite",     "AdminTagWrite",  "HistoryRead",    "RuntimeAccess",  "ReportView",
    "ReportManage", "SourceControl",  "AiAdmin",        "AiUse",          "AiApprove"};

// Rows below fill this in field order, so a row that needs its own message must also give a body.
// The defaults let most rows stop after the third field.
struct Route {
    std::string method;
    std::string path;
    std::string lacking;  // the one right the caller's role is without
    // Empty means that the request is sent with neither a body nor a content type.
    std::string body = {};
    std::string message = "Insufficient capability";
};

// Each test makes its own gateway, so roles, users and tokens are not carried from one test to the
// next. Within a test, the rows that lack the same right share one account.
struct RightsGateway : SignedInGateway {
    // The project Plant is the one that the report and trend routes below name in their paths.
    RightsGateway() : SignedInGateway(json{{"projects", json::array({json{{"name", "Plant"}}})}}) {}

    // A signed-in user whose role holds every right except `lacking`; made once per right.
    const std::string& without(const std::string& lacking) {
        // A repeated right returns here. Without this, the second route lacking the same right
        // would try to create the same role and user again.
        auto it = tokens.find(lacking);
        if (it != tokens.end()) return it->second;
        json capabilities = json::array();
        for (const auto& c : kCapabilities)
            if (c != lacking) capabilities.push_back(c);
        // For `ReportView` this gives the role `NoReportView` and the user `noReportView`, so the
        // names stay distinct for each right.
        const std::string role = "No" + lacking;
        const std::string user = "no" + lacking;
        auto r = send("POST", "/api/config/roles", json{{"name", role}, {"capabilities", capabilities}}.dump());
        EXPECT_TRUE(r.status == 200 || r.status == 201) << r.body;
        // The login needs just the name and password, so the role is added to a copy and `account`
        // stays fit to send as the login body.
        const json account = {{"username", user}, {"password", "correct horse battery"}};
        json made = account;
        made["role"] = role;
        r = send("POST", "/api/config/users", made.dump());
        EXPECT_TRUE(r.status == 200 || r.status == 201) << r.body;
        r = httpRequest(url("/api/auth/login"),
                        {"-X", "POST", "-H", "Content-Type: application/json", "-d", account.dump()});
        EXPECT_EQ(r.status, 200) << r.body;
        // The token is stored and a reference to the stored string is returned. References into a
        // `std::map` stay valid when later rights are inserted, so callers may hold on to it.
        return tokens[lacking] = json::parse(r.body, nullptr, false).value("token", "");
    }

    // Checks status and message for each row. The expectations are not fatal, so one wrongly open
    // route does not hide the rows after it. Because the role holds every other listed right, a
    // refusal can be traced to the one named in the row, and a route that asks for a different
    // right lets the caller through and fails its row.
    void expectRefused(const std::vector<Route>& routes) {
        for (const auto& route : routes) {
            std::vector<std::string> args = {"-X", route.method, "-H", "Authorization: Bearer " + without(route.lacking)};
            if (!route.body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", route.body});
            const auto r = httpRequest(url(route.path), args);
            // Parsing without exceptions turns a reply that is not JSON into a value that is no
            // object. The message then counts as empty and the row fails with its route named,
            // instead of the test stopping on an exception.
            const json body = json::parse(r.body, nullptr, false);
            EXPECT_EQ(r.status, 403) << route.method << " " << route.path << " without " << route.lacking << ": "
                                     << r.body;
            EXPECT_EQ(body.is_object() ? body.value("error", "") : "", route.message)
                << route.method << " " << route.path << " without " << route.lacking;
        }
    }

    std::map<std::string, std::string> tokens;
};

// Reading and writing the notification settings ask for different rights: the GET is refused to a
// role that lacks `DesignerAccess` though it holds `KestorConfig`, and the PUT the other way
// round. The SMS, SMTP and outbound HTTP settings ask for `KestorConfig` in both directions.
TEST(RouteRightsProcess, AlarmNotificationAndOutboundHttp) {
    RightsGateway gw;
    gw.expectRefused({
        {"GET", "/api/config/notifications", "DesignerAccess"},
        {"PUT", "/api/config/notifications", "KestorConfig", "{}"},
        {"GET", "/api/config/sms", "KestorConfig"},
        {"PUT", "/api/config/sms", "KestorConfig", "{}"},
        {"GET", "/api/config/smtp", "KestorConfig"},
        {"PUT", "/api/config/smtp", "KestorConfig", "{}"},
        {"GET", "/api/config/outbound-http", "KestorConfig"},
        {"PUT", "/api/config/outbound-http", "KestorConfig", "{}"},
    });
}

// Reading the discovery state needs the same right as changing it, so all three rows run with a
// single account.
TEST(RouteRightsProcess, DiscoveryAndFirstRunState) {
    RightsGateway gw;
    gw.expectRefused({
        {"POST", "/api/config/device-discovery", "KestorConfig", R"({"protocols":["modbus"]})"},
        {"GET", "/api/config/device-discovery/state", "KestorConfig"},
        {"PUT", "/api/config/device-discovery/state", "KestorConfig", R"({"dismissed":true})"},
    });
}

// Rendering is refused for lack of `ReportView` like the other report reads, but with a message of
// its own, which is why that row fills in the fifth field. Deleting a run is refused to a caller
// who holds `ReportView` and lacks `ReportManage`.
TEST(RouteRightsProcess, ReportsRunsAndOutputs) {
    RightsGateway gw;
    gw.expectRefused({
        {"GET", "/api/reports/Plant", "ReportView"},
        {"POST", "/api/reports/Plant/Daily/render", "ReportView", "{}", "Capability 'reports.render' required"},
        {"GET", "/api/reports/Plant/Daily/runs", "ReportView"},
        {"GET", "/api/reports/Plant/Daily/runs/1/download", "ReportView"},
        {"DELETE", "/api/reports/Plant/Daily/runs/1", "ReportManage"},
        {"GET", "/api/config/report-ftp-credentials", "KestorConfig"},
        {"PUT", "/api/config/report-ftp-credentials/site", "KestorConfig", R"({"password":"x"})"},
        {"DELETE", "/api/config/report-ftp-credentials/site", "KestorConfig"},
    });
}

// Nothing in this test creates the camera `gate` or the map files, yet each row expects 403. A
// route that looked up its object before checking the right, and answered that it was not found,
// would fail here. Camera viewing asks for `RuntimeAccess`, while moving the camera and taking a
// snapshot ask for `TagWrite`; reading the presets stays with `RuntimeAccess`.
TEST(RouteRightsProcess, TrendsMapsAndCameras) {
    RightsGateway gw;
    gw.expectRefused({
        {"GET", "/api/projects/Plant/trend-explorer/charts", "HistoryRead"},
        {"GET", "/api/projects/Plant/trend-explorer/notes", "HistoryRead"},
        {"GET", "/api/config/maps", "KestorConfig"},
        {"PUT", "/api/config/maps", "KestorConfig", "{}"},
        {"GET", "/api/maps/config", "RuntimeAccess"},
        {"GET", "/api/maps/tiles/1/0/0", "RuntimeAccess"},
        {"GET", "/api/maps/pmtiles/city.pmtiles", "RuntimeAccess"},
        {"GET", "/api/maps/packs", "KestorConfig"},
        {"PUT", "/api/maps/packs/city.mbtiles", "KestorConfig", "x"},
        {"DELETE", "/api/maps/packs/city.mbtiles", "KestorConfig"},
        {"GET", "/api/cameras", "RuntimeAccess"},
        {"POST", "/api/cameras/gate/session", "RuntimeAccess", "{}"},
        {"POST", "/api/cameras/gate/webrtc/offer", "RuntimeAccess", R"({"sdp":"v=0"})"},
        {"GET", "/api/cameras/gate/webrtc/s1", "RuntimeAccess"},
        {"DELETE", "/api/cameras/gate/webrtc/s1", "RuntimeAccess"},
        {"POST", "/api/cameras/gate/ptz", "TagWrite", R"({"action":"stop"})"},
        {"GET", "/api/cameras/gate/ptz/presets", "RuntimeAccess"},
        {"POST", "/api/cameras/gate/snapshot", "TagWrite", "{}"},
        {"GET", "/api/camera-snapshots", "RuntimeAccess"},
        {"GET", "/api/camera-snapshots/a.jpg", "RuntimeAccess"},
        {"GET", "/api/config/cameras", "KestorConfig"},
        {"PUT", "/api/config/cameras", "KestorConfig", R"({"cameras":[]})"},
        {"POST", "/api/config/cameras/discover", "KestorConfig", "{}"},
        {"POST", "/api/config/cameras/probe", "KestorConfig", R"({"url":"http://127.0.0.1:1/"})"},
    });
}

// The PUT of the user tool `t1` appears twice because its body matters: without `DesignerAccess`
// an empty object is refused, and a body with the class `propose` is also refused to a designer
// who lacks `AiAdmin`. Restoring a proposal asks for `SourceControl`, so the right to approve is
// not enough for it. The rows name five different rights, hence five accounts on this gateway.
TEST(RouteRightsProcess, AssistantAgentsAndTools) {
    RightsGateway gw;
    gw.expectRefused({
        {"GET", "/api/ai/status", "AiAdmin"},
        {"GET", "/api/ai/settings", "AiAdmin"},
        {"PUT", "/api/ai/settings", "AiAdmin", "{}"},
        {"GET", "/api/ai/providers", "AiAdmin"},
        {"POST", "/api/ai/providers", "AiAdmin", "{}"},
        {"PUT", "/api/ai/providers/p1", "AiAdmin", "{}"},
        {"DELETE", "/api/ai/providers/p1", "AiAdmin"},
        {"POST", "/api/ai/providers/p1/test", "AiAdmin", "{}"},
        {"GET", "/api/ai/usage", "AiAdmin"},
        {"GET", "/api/ai/transcripts", "AiAdmin"},
        {"GET", "/api/ai/transcripts/export", "AiAdmin"},
        {"DELETE", "/api/ai/transcripts", "AiAdmin"},
        {"POST", "/api/ai/chat", "AiUse", R"({"message":"hi"})"},
        {"POST", "/api/ai/summary", "AiUse", "{}"},
        {"POST", "/api/ai/assist", "AiUse", "{}"},
        {"GET", "/api/ai/agents", "AiAdmin"},
        {"GET", "/api/ai/agents/runs", "AiAdmin"},
        {"GET", "/api/ai/agents/runs/1", "AiAdmin"},
        {"GET", "/api/ai/agents/pump", "AiAdmin"},
        {"PUT", "/api/ai/agents/pump", "AiAdmin", "{}"},
        {"POST", "/api/ai/agents/pump/run", "AiAdmin", "{}"},
        {"GET", "/api/ai/mcp/settings", "AiAdmin"},
        {"PUT", "/api/ai/mcp/settings", "AiAdmin", "{}"},
        {"GET", "/api/ai/mcp/keys", "AiAdmin"},
        {"POST", "/api/ai/mcp/keys", "AiAdmin", R"({"name":"k"})"},
        {"PATCH", "/api/ai/mcp/keys/1", "AiAdmin", "{}"},
        {"DELETE", "/api/ai/mcp/keys/1", "AiAdmin"},
        {"GET", "/api/ai/tools", "AiAdmin"},
        {"GET", "/api/ai/tools/user", "DesignerAccess"},
        {"GET", "/api/ai/tools/user/t1", "DesignerAccess"},
        {"PUT", "/api/ai/tools/user/t1", "DesignerAccess", "{}"},
        {"PUT", "/api/ai/tools/user/t1", "AiAdmin", R"({"class":"propose"})"},
        {"DELETE", "/api/ai/tools/user/t1", "DesignerAccess"},
        {"POST", "/api/ai/tools/t1/test", "DesignerAccess", "{}"},
        {"GET", "/api/ai/proposals", "AiApprove"},
        {"GET", "/api/ai/proposals/1", "AiApprove"},
        {"POST", "/api/ai/proposals/1/approve", "AiApprove", "{}"},
        {"POST", "/api/ai/proposals/1/reject", "AiApprove", "{}"},
        {"POST", "/api/ai/proposals/1/restore", "SourceControl", "{}"},
        {"POST", "/api/ai/proposals/1/propose-old-value", "AiApprove"},
    });
}

// Reading templates asks for `DesignerAccess`, while adding or deleting them asks for
// `KestorConfig`. The upload with `overwrite=true` has its own row so that the query cannot open a
// way around the check.
TEST(RouteRightsProcess, Templates) {
    RightsGateway gw;
    gw.expectRefused({
        {"GET", "/api/project-templates", "DesignerAccess"},
        {"GET", "/api/project-templates/blank", "DesignerAccess"},
        {"GET", "/api/project-templates/blank/thumbnail", "DesignerAccess"},
        {"POST", "/api/project-templates", "KestorConfig", R"({"name":"Site","screens":[]})"},
        {"POST", "/api/project-templates?overwrite=true", "KestorConfig", R"({"name":"Site","screens":[]})"},
        {"DELETE", "/api/project-templates/site", "KestorConfig"},
        {"GET", "/api/screen-templates", "DesignerAccess"},
        {"GET", "/api/screen-templates/s1", "DesignerAccess"},
        {"GET", "/api/palette-templates", "DesignerAccess"},
        {"GET", "/api/palette-templates/valve-row", "DesignerAccess"},
        {"GET", "/api/palette-templates/valve-row/thumbnail", "DesignerAccess"},
        {"POST", "/api/palette-templates", "KestorConfig", R"({"name":"Valve row","screens":[]})"},
        {"DELETE", "/api/palette-templates/valve-row", "KestorConfig"},
    });
}

}  // namespace
}  // namespace ostrel::test
