// The real gateway rendering a project's report over REST from a query on the
// historian's SQLite file, a named query, a script and tag history, and keeping
// each run with its file.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ReportTestSupport.h"
#include "TransferPeers.h"
#include "notify/NotifyPeers.h"
#include "support/Eventually.h"
#include "support/HeldRequests.h"
#include "support/SignedInGateway.h"
#include "support/WholeRequest.h"

using namespace ostrel::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string sqliteQuery(const std::string& db, const std::string& sql) {
    return runProcess({"/usr/bin/sqlite3", db, sql}).out;
}

json plantProject(const std::string& dbPath) {
    json daily = fixtureJson("site_report.json");
    daily["name"] = "Daily";
    daily["parameters"].push_back({{"name", "pin"}, {"type", "password"}});
    daily["dataSources"].push_back({{"name", "counts"}, {"type", "namedQuery"}, {"definition", "OrderCount"}});
    daily["dataSources"].push_back({{"name", "extra"}, {"type", "script"}, {"definition", "extraRows"}});
    daily["dataSources"].push_back({{"name", "speed"}, {"type", "tagHistory"}, {"definition", "[default]Line/Speed"}});
    json yearly = {{"name", "Yearly"},
                   {"parameters", json::array({{{"name", "from"}, {"type", "string"}}, {{"name", "to"}, {"type", "string"}}})},
                   {"dataSources", json::array({{{"name", "speed"},
                                                 {"type", "tagHistory"},
                                                 {"definition", R"({"tags":["[default]Line/Speed"],"startParam":"from",)"
                                                                R"("endParam":"to","interval":"1s"})"}}})}};
    // Failures whose own texts (a traceback, the database's message) stay in the log.
    json leaky = {{"name", "Leaky"},
                  {"dataSources", json::array({{{"name", "s"}, {"type", "script"}, {"definition", "failing"}}})}};
    json broken = {{"name", "Broken"},
                   {"dataSources", json::array({{{"name", "n"}, {"type", "namedQuery"}, {"definition", "Missing"}}})}};
    // A named query on another connection keeps its columns' order and names.
    json ordered = {{"name", "Ordered"},
                    {"format", "csv"},
                    {"dataSources", json::array({{{"name", "o"}, {"type", "namedQuery"}, {"definition", "Ordered"}}})}};
    json badQuery = {{"name", "Elsewhere"},
                     {"dataSources", json::array({{{"name", "q"}, {"type", "query"}, {"connectionName", "plantdb"},
                                                  {"definition", "SELECT 1"}}})}};
    return {{"reportRunRetention", 3},
            {"historian",
             {{"connections", json::array({{{"name", "default"}, {"backend", "sqlite"}, {"dbPath", dbPath}},
                                           {{"name", "plant"}, {"backend", "sqlite"}, {"dbPath", dbPath + ".plant"}}})}}},
            {"projects",
             json::array({{{"name", "Other"}, {"reporting", {{"reports", json::array({daily})}}}},
                          {{"name", "Plant"},
                           {"reporting", {{"reports", json::array({daily, yearly, badQuery, leaky, broken, ordered})}}},
                           {"namedQueries", json::array({{{"name", "OrderCount"},
                                                          {"database", "default"},
                                                          {"sql", "SELECT count(*) AS n FROM orders WHERE site = :site"},
                                                          {"parameters", json::array({{{"name", "site"}}})}},
                                                         {{"name", "Ordered"},
                                                          {"database", "plant"},
                                                          {"sql", "SELECT 2 AS zeta, 1 AS alpha, 3 AS alpha"}},
                                                         {{"name", "Missing"},
                                                          {"database", "plant"},
                                                          {"sql", "SELECT secret_column FROM hidden_table"}}})},
                           {"projectScripts",
                            json::array({{{"name", "extraRows"},
                                          {"body", "result = [{'site': params['site']}, 5, 'x']"}},
                                         {{"name", "failing"},
                                          {"body", "raise ValueError('internal detail /srv/plant/keys')"}}})}}})}};
}

}  // namespace

TEST(ReportApiProcessTest, RendersListsKeepsAndDeletesRuns) {
    // The orders live in the historian's own SQLite file, filled before the gateway opens it.
    TempDir seed;
    const std::string db = seed / "plant.db";
    ASSERT_EQ(runProcess({"/usr/bin/sqlite3", db, ".read " + fixturePath("orders.sql")}).exitCode, 0);
    SignedInGateway gw(plantProject(db));
    auto audit = [&](const std::string& where) {
        return sqliteQuery(gw.dir / "ostrel_audit.db",
                           "SELECT username, target, result FROM audit_events WHERE action='REPORT_RENDER' AND " + where +
                               " ORDER BY id;");
    };

    const auto pdf = gw.send("POST", "/api/reports/Plant/Daily/render",
                             R"({"parameters":{"site":"S\u00fcd","pin":"1234"}})");
    ASSERT_EQ(pdf.status, 200) << pdf.body;
    EXPECT_EQ(pdf.header("content-type"), "application/pdf");
    EXPECT_TRUE(std::regex_match(pdf.header("content-disposition"),
                                 std::regex(R"(attachment; filename="Daily_\d{8}T\d{6}Z\.pdf")")))
        << pdf.header("content-disposition");
    spit(gw.dir / "answer.pdf", pdf.body);
    const std::string info = runProcess({"/usr/bin/pdfinfo", gw.dir / "answer.pdf"}).out;
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(info, pages, std::regex(R"(Pages:\s+(\d+))"))) << info;
    const std::string rendered = audit("result='success'");
    EXPECT_NE(rendered.find("admin|project=Plant report=Daily "), std::string::npos) << rendered;
    EXPECT_NE(rendered.find(" page_count=" + pages[1].str() + " status=200 "), std::string::npos) << rendered;
    EXPECT_NE(rendered.find(R"(params={"pin":"<redacted>","site":"Süd"})"), std::string::npos) << rendered;
    EXPECT_EQ(rendered.find("1234"), std::string::npos);
    const std::string text = runProcess({"/usr/bin/pdftotext", gw.dir / "answer.pdf", "-"}).out;
    EXPECT_NE(text.find("Süd"), std::string::npos) << text;
    EXPECT_NE(text.find("Page 1 of " + pages[1].str()), std::string::npos);
    EXPECT_NE(text.find("Item 1"), std::string::npos);

    const struct {
        const char* body;
        int status;
        const char* contentType;  // or the error text
    } formats[] = {
        {R"({"format":"XLSX"})", 200, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {R"({"format":"csv","parameters":{"site":"North"}})", 200, "text/csv"},
        {R"({"format":"html"})", 200, "text/html"},
        {R"({"format":"docx"})", 501,
         "Output format 'docx' is not supported \u2014 use pdf, html, csv, or excel"},
        {"[]", 400, "Request body must be a JSON object"},
        {"", 400, "Request body must be a JSON object"},
        {R"({"parameters":null})", 400, "'parameters' must be a JSON object"},
        {R"({"format":5})", 400, "'format' must be a string"},
        {R"({"pageSize":[]})", 400, "'pageSize' must be a string"},
    };
    for (const auto& f : formats) {
        const auto r = gw.send("POST", "/api/reports/Plant/Daily/render", f.body);
        EXPECT_EQ(r.status, f.status) << f.body << " " << r.body;
        if (f.status == 200) {
            EXPECT_EQ(r.header("content-type").substr(0, std::string(f.contentType).size()), f.contentType) << f.body;
        } else {
            EXPECT_EQ(json::parse(r.body)["error"], f.contentType) << f.body;
        }
    }
    const auto csv = gw.send("POST", "/api/reports/Plant/Daily/render", R"({"format":"csv","parameters":{"site":"North"}})");
    EXPECT_NE(csv.body.find("Item 4"), std::string::npos) << csv.body;
    EXPECT_EQ(csv.body.find("Item 1,"), std::string::npos) << csv.body;

    const struct {
        const char* path;
        const char* body;
        int status;
        const char* error;
    } refusals[] = {
        {"/api/reports/Plant/Nope/render", "{}", 404, "Report not found: Nope"},
        {"/api/reports/plant/Daily/render", "{}", 404, "Project not found: plant"},
        {"/api/reports/Plant/Elsewhere/render", "{}", 501,
         "Data source 'q' uses unsupported connection 'plantdb' \u2014 only 'historian' is supported"},
        {"/api/reports/Plant/Yearly/render", R"({"parameters":{"from":"2024-01-01T00:00:00Z","to":"2025-01-01"}})", 400,
         "tagHistory data source 'speed' would produce 31622400 rows (limit 50000); narrow the range or widen the "
         "interval"},
        {"/api/reports/Plant/Yearly/render", R"({"parameters":{"from":"last week"}})", 400,
         "parameter 'from' is not a date/time"},
        {"/api/reports/Plant/Leaky/render", "{}", 500, "Script data source 's' failed"},
        {"/api/reports/Plant/Broken/render", "{}", 500, "Named query execution failed"},
    };
    for (const auto& r : refusals) {
        const auto reply = gw.send("POST", r.path, r.body);
        EXPECT_EQ(reply.status, r.status) << r.path << " " << reply.body;
        EXPECT_EQ(json::parse(reply.body)["error"], r.error) << r.path;
    }
    EXPECT_TRUE(gw.process->waitForOutput("internal detail /srv/plant/keys"));
    EXPECT_TRUE(gw.process->waitForOutput("hidden_table"));
    const auto anonymous = gw.send("POST", "/api/reports/Plant/Daily/render", "{}", false);
    EXPECT_EQ(anonymous.status, 401);
    // A refusal's row is queued, not waited for.
    EXPECT_TRUE(eventually([&] {
        return audit("username='anonymous'").find("anonymous|project=Plant report=Daily") != std::string::npos;
    }));
    EXPECT_EQ(gw.send("OPTIONS", "/api/reports/Plant/Daily/render", "", false).status, 200);

    // The list: a summary of each entry.
    const auto list = gw.send("GET", "/api/reports/Plant");
    ASSERT_EQ(list.status, 200) << list.body;
    const json reports = json::parse(list.body);
    ASSERT_EQ(reports.size(), 6u);
    const auto ordered = gw.send("POST", "/api/reports/Plant/Ordered/render", "{}");
    EXPECT_EQ(ordered.body, "zeta,alpha,alpha\r\n2,1,3\r\n");
    EXPECT_EQ(reports[0]["name"], "Daily");
    EXPECT_EQ(reports[1]["format"], "pdf");
    EXPECT_EQ(gw.send("GET", "/api/reports/Nowhere").status, 404);

    // Retention 3: the newest three on-demand runs of the report are kept, files included.
    const auto runsReply = gw.send("GET", "/api/reports/Plant/Daily/runs");
    ASSERT_EQ(runsReply.status, 200) << runsReply.body;
    const json runs = json::parse(runsReply.body);
    ASSERT_EQ(runs.size(), 3u) << runs.dump();
    EXPECT_EQ(runs[0]["trigger"], "on-demand");
    EXPECT_EQ(runs[0]["user"], "admin");
    // Their files, and beside them the one run of the other report rendered.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(gw.dir / "runs")) files += entry.is_regular_file();
    EXPECT_EQ(files, 4u);

    const std::string newest = runs[0]["id"];
    const auto download = gw.send("GET", "/api/reports/Plant/Daily/runs/" + newest + "/download");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, csv.body);
    EXPECT_EQ(download.header("content-type"), "text/csv");
    EXPECT_EQ(download.header("content-disposition"), "attachment; filename=\"Daily_" + newest + ".csv\"");

    // A run answers under its own project and report only.
    EXPECT_TRUE(json::parse(gw.send("GET", "/api/reports/Other/Daily/runs").body).empty());
    for (const std::string elsewhere : {"/api/reports/Other/Daily/runs/", "/api/reports/Nope/Whatever/runs/",
                                        "/api/reports/Plant/Yearly/runs/"}) {
        EXPECT_EQ(gw.send("GET", elsewhere + newest + "/download").status, 404) << elsewhere;
        EXPECT_EQ(gw.send("DELETE", elsewhere + newest).status, 404) << elsewhere;
    }
    EXPECT_EQ(gw.send("DELETE", "/api/reports/Plant/Daily/runs/" + newest).status, 200);
    const auto again = gw.send("DELETE", "/api/reports/Plant/Daily/runs/" + newest);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(json::parse(again.body)["error"], "Run not found: " + newest);
    EXPECT_EQ(sqliteQuery(gw.dir / "ostrel_audit.db",
                          "SELECT count(*) FROM audit_events WHERE action='REPORT_RUN_DELETE' AND target='run=" + newest +
                              "';"),
              "1\n");
    EXPECT_EQ(gw.send("GET", "/api/reports/Plant/Daily/runs/" + newest + "/download").status, 404);
    EXPECT_EQ(gw.send("GET", "/api/reports/Plant/Daily/runs", "", false).status, 401);
}

// A report in a folder has a "/" in its name, sent as "%2F": it renders, its runs list, download
// and delete, while a name that would climb out of the path stays refused.
TEST(ReportApiProcessTest, AReportInAFolderRendersAndKeepsItsRuns) {
    const json layout = {{"bands", json::array({{{"type", "detail"}, {"height", 40},
                                                 {"shapes", json::array({{{"type", "label"},
                                                                          {"properties", {{"text", "In a folder"}}}}})}}})}};
    const json inFolder = {{"name", "Folder/Daily"}, {"format", "html"}, {"layout", layout}};
    const json plain = {{"name", "Daily"}, {"format", "csv"}};
    SignedInGateway gw({{"projects", json::array({{{"name", "Plant"},
                                                   {"reporting", {{"reports", json::array({plain, inFolder})}}}}})}});

    const auto rendered = gw.send("POST", "/api/reports/Plant/Folder%2FDaily/render", "{}");
    ASSERT_EQ(rendered.status, 200) << rendered.body;
    EXPECT_NE(rendered.body.find("In a folder"), std::string::npos);
    EXPECT_TRUE(std::regex_match(rendered.header("content-disposition"),
                                 std::regex(R"(attachment; filename="Folder_Daily_\d{8}T\d{6}Z\.html")")))
        << rendered.header("content-disposition");
    // The lower-case escape and the plain report beside it.
    ASSERT_EQ(gw.send("POST", "/api/reports/Plant/Folder%2fDaily/render", "{}").status, 200);
    ASSERT_EQ(gw.send("POST", "/api/reports/Plant/Daily/render", "{}").status, 200);

    const auto listed = gw.send("GET", "/api/reports/Plant/Folder%2FDaily/runs");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const json runs = json::parse(listed.body);
    ASSERT_EQ(runs.size(), 2u) << runs.dump();
    EXPECT_EQ(json::parse(gw.send("GET", "/api/reports/Plant/Daily/runs").body).size(), 1u);
    const std::string id = runs[0]["id"];
    const auto download = gw.send("GET", "/api/reports/Plant/Folder%2FDaily/runs/" + id + "/download");
    ASSERT_EQ(download.status, 200) << download.body;
    EXPECT_EQ(download.body, rendered.body);
    // The run belongs to the folder's report, not to a report of the folder's last part.
    EXPECT_EQ(gw.send("GET", "/api/reports/Plant/Daily/runs/" + id + "/download").status, 404);
    EXPECT_EQ(gw.send("DELETE", "/api/reports/Plant/Folder%2FDaily/runs/" + id).status, 200);
    EXPECT_EQ(json::parse(gw.send("GET", "/api/reports/Plant/Folder%2FDaily/runs").body).size(), 1u);

    const auto missing = gw.send("POST", "/api/reports/Plant/Folder%2FNope/render", "{}");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(json::parse(missing.body)["error"], "Report not found: Folder/Nope");
    for (const std::string hostile : {"..%2FDaily", "%2E%2E%2FDaily", "Folder%2F..%2FDaily", "Folder%2F%2e%2e",
                                      "..%5CDaily", "Folder%2F..%2F..%2Fostrel_project.json"}) {
        EXPECT_EQ(gw.send("POST", "/api/reports/Plant/" + hostile + "/render", "{}").status, 400) << hostile;
        EXPECT_EQ(gw.send("GET", "/api/reports/Plant/" + hostile + "/runs").status, 400) << hostile;
    }
    EXPECT_EQ(gw.send("GET", "/api/reports/Plant/Folder%2FDaily/runs", "", false).status, 401);
}

// A run store that another writer holds: the deletes wait for it off the web server's event
// loops, enough to reach each loop, and the health route is answered before any of them. Held past the
// store's busy timeout, a delete fails as the store's failure, not as a run that is not there.
TEST(ReportApiProcessTest, DeletesWaitingOnABusyRunStoreHoldNoEventLoop) {
    const json project = {{"projects", json::array({{{"name", "Plant"},
                                                     {"reporting", {{"reports", json::array({{{"name", "Daily"},
                                                                                              {"format", "csv"}}})}}}}})}};
    {
        // The store waits for the writer longer than a loaded host can stall the test between
        // taking the file and letting it go.
        SignedInGateway gw(project, {{"OSTREL_REPORT_RUNS_BUSY_MS", "600000"}});
        ASSERT_EQ(gw.send("POST", "/api/reports/Plant/Daily/render", "{}").status, 200);
        const auto runs = json::parse(gw.send("GET", "/api/reports/Plant/Daily/runs").body);
        ASSERT_EQ(runs.size(), 1u);
        const std::string path = "/api/reports/Plant/Daily/runs/" + runs[0]["id"].get<std::string>();

        SQLite::Database writer(gw.dir / "ostrel_report_runs.db", SQLite::OPEN_READWRITE);
        writer.exec("BEGIN IMMEDIATE");
        // The front end does not spread connections evenly: enough reach each of its four loops.
        constexpr std::size_t kDeletes = 32;
        HeldRequests deletes(gw.port, gw.token, std::vector(kDeletes, HeldRequests::Request{"DELETE", path, ""}));
        ASSERT_TRUE(deletes.allSent(std::chrono::seconds(60)));
        {
            HealthProbe health(gw.port);
            EXPECT_EQ(health.statusWithin(std::chrono::seconds(30)), 200) << "a delete held an event loop";
            EXPECT_EQ(deletes.answered(), 0u) << "a delete held an event loop while it waited on the store";
            writer.exec("ROLLBACK");
        }
        const auto replies = deletes.join();
        // One removes the run; the others find it gone, as they would one after another.
        const auto withStatus = [&](int status) {
            return std::count_if(replies.begin(), replies.end(), [&](const RawReply& r) { return r.status == status; });
        };
        EXPECT_EQ(withStatus(200), 1);
        EXPECT_EQ(withStatus(404), static_cast<long>(kDeletes) - 1);
        EXPECT_TRUE(json::parse(gw.send("GET", "/api/reports/Plant/Daily/runs").body).empty());
    }

    // The store's own busy timeout: the writer holds the file until the delete has answered.
    SignedInGateway gw(project);
    ASSERT_EQ(gw.send("POST", "/api/reports/Plant/Daily/render", "{}").status, 200);
    const auto kept = json::parse(gw.send("GET", "/api/reports/Plant/Daily/runs").body);
    ASSERT_EQ(kept.size(), 1u);
    SQLite::Database writer(gw.dir / "ostrel_report_runs.db", SQLite::OPEN_READWRITE);
    const std::string keptId = kept[0]["id"];
    writer.exec("BEGIN IMMEDIATE");
    const auto failed = gw.send("DELETE", "/api/reports/Plant/Daily/runs/" + keptId);
    writer.exec("ROLLBACK");
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_EQ(json::parse(failed.body)["error"], "Internal server error");
    EXPECT_TRUE(gw.process->waitForOutput("[ReportRunStore] remove('" + keptId + "') failed: database is locked"));
    EXPECT_EQ(json::parse(gw.send("GET", "/api/reports/Plant/Daily/runs").body), kept);
    EXPECT_EQ(gw.send("DELETE", "/api/reports/Plant/Daily/runs/" + keptId).status, 200);
}

// Every minute the schedules run side by side: a report stuck on a server that never answers holds up
// neither the others nor the gateway's stop; a sign-in goes only to the server it was stored for; a
// report name cannot write headers into the mail.
TEST(ReportApiProcessTest, AScheduleEveryMinuteFilesMailsAndUploadsItsReport) {
    SmtpSink sink;
    FtpPeer ftp(false);
    SftpPeer sftp;
    StallingFtpPeer stall;
    const json layout = {{"bands", json::array({{{"type", "detail"}, {"height", 40},
                                                 {"shapes", json::array({{{"type", "label"},
                                                                          {"properties", {{"text", "Shift report"}}}}})}}})}};
    const json every = json::array({{{"enabled", true}, {"cronExpression", "* * * * *"}}});
    // First in the list: with one run at a time, every report behind it would wait for it.
    const json stalled = {{"id", "stalled"}, {"name", "Stalled"}, {"schedules", every},
                          {"distribution", {{"ftpUrl", stall.url()}, {"ftpCredentialRef", "report-ftp:stall"}}},
                          {"layout", layout}};
    const json daily = {
        {"id", "daily"},
        {"name", "Daily"},
        {"format", "pdf"},
        {"schedules", json::array({{{"enabled", true}, {"cronExpression", "* * * * *"}},
                                   {{"enabled", true}, {"cronExpression", "61 * * * *"}}})},
        {"distribution", {{"filePath", "daily/{name}-{today}.pdf"},
                          {"emailRecipients", json::array({"ops@plant.example"})},
                          {"ftpUrl", ftp.url("ftp")},
                          {"ftpCredentialRef", "report-ftp:plant-ftp"}}},
        {"layout", layout}};
    const json shift = {{"id", "shift"},
                        {"name", "Shift"},
                        {"format", "pdf"},
                        {"schedules", every},
                        {"distribution", {{"ftpUrl", sftp.url()}, {"ftpCredentialRef", "report-ftp:plant-sftp"}}},
                        {"layout", layout}};
    // Written to the file directly: a save refuses both.
    const std::string hostileName = "Bad\r\nX-Injected: yes\r\n\r\n<script>";
    const json hostile = {{"id", "hostile"}, {"name", hostileName}, {"schedules", every},
                          {"distribution", {{"emailRecipients", json::array({"ops@plant.example"})}}},
                          {"layout", layout}};
    const json elsewhere = {{"id", "elsewhere"}, {"name", "Elsewhere"}, {"schedules", every},
                            {"distribution", {{"ftpUrl", ftp.url("ftp")}, {"ftpCredentialRef", "report-ftp:stall"}}},
                            {"layout", layout}};
    const json project = {
        {"smtp", {{"host", "127.0.0.1"}, {"port", sink.port}, {"useTls", false}, {"fromAddress", "kestor@plant.example"}}},
        {"projects", json::array({{{"name", "Plant"},
                                   {"reporting", {{"reports", json::array({stalled, daily, shift, hostile, elsewhere})}}}}})}};
    SignedInGateway gw(project);

    // The sign-ins go into the secret store through REST, each with the one server it may go to, and never
    // come back out.
    const std::string sftpSignIn = json{{"username", "reports"}, {"password", sftp.password}, {"url", sftp.url()}}.dump();
    const std::string ftpSignIn =
        json{{"username", "anonymous"}, {"password", "ftp-Pass-3"}, {"url", ftp.url("ftp")}, {"allowPlainFtp", true}}.dump();
    const struct {
        const char* name;
        std::string body;
        int status;
        const char* error;
    } signIns[] = {
        {"plant-ftp", json{{"username", "anonymous"}, {"password", "ftp-Pass-3"}, {"url", ftp.url("ftp")}}.dump(), 400,
         "a password for a plain ftp:// server travels in clear: use ftps:// or sftp://, or set 'allowPlainFtp' to true"},
        {"plant-ftp", ftpSignIn, 200, nullptr},
        {"plant-sftp", sftpSignIn, 200, nullptr},
        {"stall", json{{"username", "anonymous"}, {"password", ""}, {"url", stall.url()}}.dump(), 200, nullptr},
        {"bad:name", R"({"username":"u","password":"p","url":"ftps://h"})", 400, nullptr},
        {"plant-ftp", R"({"username":"a:b","password":"p","url":"ftps://h"})", 400, nullptr},
        {"plant-ftp", R"({"username":"u","password":"p"})", 400, "'url' must be a string"},
        {"plant-ftp", R"({"username":"u","password":"p","url":"http://h/"})", 400,
         "'url' must be an ftp://, ftps:// or sftp:// URL with a host"},
        {"plant-ftp", R"({"username":"u"})", 400, nullptr},
    };
    for (const auto& s : signIns) {
        const auto r = gw.send("PUT", std::string("/api/config/report-ftp-credentials/") + s.name, s.body);
        EXPECT_EQ(r.status, s.status) << s.name << " " << r.body;
        if (s.error) EXPECT_EQ(json::parse(r.body)["error"], s.error) << s.name;
    }
    EXPECT_EQ(gw.send("PUT", "/api/config/report-ftp-credentials/x", sftpSignIn, false).status, 401);
    const auto listed = gw.send("GET", "/api/config/report-ftp-credentials");
    const std::string ftpServer = "ftp://127.0.0.1:" + std::to_string(ftp.port);
    EXPECT_EQ(json::parse(listed.body),
              (json{{{"name", "plant-ftp"}, {"ftpCredentialRef", "report-ftp:plant-ftp"}, {"server", ftpServer}},
                    {{"name", "plant-sftp"},
                     {"ftpCredentialRef", "report-ftp:plant-sftp"},
                     {"server", "sftp://127.0.0.1:" + std::to_string(sftp.port)}},
                    {{"name", "stall"},
                     {"ftpCredentialRef", "report-ftp:stall"},
                     {"server", "ftp://127.0.0.1:" + std::to_string(stall.port)}}}))
        << listed.body;
    EXPECT_EQ(gw.send("PUT", "/api/config/report-ftp-credentials/gone", sftpSignIn).status, 200);
    EXPECT_EQ(gw.send("DELETE", "/api/config/report-ftp-credentials/gone").status, 200);
    EXPECT_EQ(gw.send("DELETE", "/api/config/report-ftp-credentials/gone").status, 404);
    // SFTP servers are trusted by the host keys in the data folder, kept owner-only.
    fs::copy_file(sftp.knownHosts, gw.dir / "ssh_known_hosts");
    fs::permissions(gw.dir / "ssh_known_hosts", fs::perms(0600));

    // A save that pairs a sign-in with another server, names a report with a line break, or holds a cron
    // text that does not parse is refused.
    const struct {
        json report;
        const char* error;
    } saves[] = {
        {{{"name", "Moved"}, {"distribution", {{"ftpUrl", "ftp://attacker.example/"}, {"ftpCredentialRef", "report-ftp:plant-ftp"}}}},
         nullptr},
        {{{"name", "Two\nLines"}}, "Report name must not contain control characters"},
        {{{"name", "Often"}, {"schedules", json::array({{{"enabled", true}, {"cronExpression", "*/0 * * * *"}}})}},
         "Report 'Often' schedule 0 has invalid cron '*/0 * * * *': [CronExpression] Invalid step value in '*/0'"},
        // A report the project's files cannot hold is the save's fault, not the gateway's.
        {{{"name", 5}},
         "The project cannot be saved: projects cannot be stored:\n  - project 'Plant': reporting.reports[0] has no "
         "string 'name'"},
    };
    for (const auto& save : saves) {
        const json body = {{"screens", json::array()}, {"reporting", {{"reports", json::array({save.report})}}}};
        const auto r = gw.send("POST", "/api/projects/Plant", body.dump());
        EXPECT_EQ(r.status, 400) << r.body;
        if (save.error) EXPECT_EQ(json::parse(r.body)["error"], save.error);
        else
            EXPECT_EQ(json::parse(r.body)["error"], "Report 'Moved': the sign-in 'report-ftp:plant-ftp' belongs to " +
                                                        ftpServer + ", not to ftp://attacker.example:21");
    }

    // The first minute boundary after start runs every report: the stuck one, signed in, waits for an
    // answer that never comes and holds one run thread meanwhile.
    ASSERT_TRUE(stall.process->waitForOutput("stuck 1", std::chrono::seconds(150))) << gw.process->out();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    const auto untilDeadline = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    fs::path written;
    ASSERT_TRUE(eventually(
        [&] {
            std::error_code ec;
            if (fs::exists(gw.dir / "report-output/daily", ec))
                for (const auto& entry : fs::directory_iterator(gw.dir / "report-output/daily", ec))
                    if (entry.path().extension() == ".pdf") written = entry.path();
            return !written.empty();
        },
        untilDeadline()))
        << gw.process->out();
    EXPECT_TRUE(std::regex_match(written.filename().string(), std::regex(R"(Daily-\d{4}-\d{2}-\d{2}\.pdf)")))
        << written;
    // The hostile report's mail can come well after Daily's: its run waits for a free run thread.
    const auto isDailyMail = [](const json& mail) { return mail["subject"] == "[Ostrel Report] Daily"; };
    std::vector<json> mails;
    ASSERT_TRUE(eventually(
        [&] {
            mails = readRecords(sink.dir.path());
            return std::ranges::any_of(mails, isDailyMail) &&
                   std::ranges::any_of(mails, [&](const json& m) { return !isDailyMail(m); });
        },
        untilDeadline()))
        << gw.process->out();
    ASSERT_GE(mails.size(), 2u);
    bool dailyMailed = false, hostileMailed = false;
    for (const auto& mail : mails) {
        dailyMailed = dailyMailed || isDailyMail(mail);
        if (mail["attachments"].size() != 1 || isDailyMail(mail)) continue;
        hostileMailed = true;
        // The name arrives as the attachment's name (its line breaks as "_" in the plain form, whole in the
        // encoded one), and starts no header of its own.
        const json& attachment = mail["attachments"][0];
        EXPECT_TRUE(attachment["filename"] == "Bad__X-Injected: yes____<script>.pdf" ||
                    attachment["filename"] == hostileName + ".pdf")
            << attachment.dump();
        EXPECT_EQ(attachment["contentType"], "application/pdf");
        for (const auto& header : attachment["headers"])
            EXPECT_TRUE(header == "Content-Type" || header == "Content-Disposition" ||
                        header == "Content-Transfer-Encoding")
                << header;
    }
    EXPECT_TRUE(dailyMailed);
    EXPECT_TRUE(hostileMailed);
    // A minute that ran before the sign-ins were stored fails its upload; the next one delivers. Both go
    // out while the stuck upload still waits for its answer: whichever comes first, the uploads or the
    // stuck connection's end, ends the wait. The stuck server's output is read after the gateway's, so
    // "closed 1" missing from it means the connection was still open when both uploads had gone out.
    const std::string dailyUploaded = "[ReportDistributor] Uploaded 'Daily' to '" + ftp.url("ftp") + "Daily.pdf'";
    const std::string shiftUploaded = "[ReportDistributor] Uploaded 'Shift' to '" + sftp.url() + "Shift.pdf'";
    bool uploaded = false;
    std::string stuckServer;
    ASSERT_TRUE(eventually(
        [&] {
            const std::string out = gw.process->out();
            uploaded = out.find(dailyUploaded) != std::string::npos && out.find(shiftUploaded) != std::string::npos;
            stuckServer = stall.process->out();
            return uploaded || stuckServer.find("closed 1") != std::string::npos;
        },
        untilDeadline() + std::chrono::seconds(60)))
        << gw.process->out();
    ASSERT_TRUE(uploaded) << gw.process->out();
    EXPECT_EQ(ftp.file("Daily.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(sftp.file("Shift.pdf").substr(0, 5), "%PDF-");
    // All that went out while the stuck upload still held its connection.
    EXPECT_EQ(stuckServer.find("closed 1"), std::string::npos) << stuckServer;

    // The sign-in of the stuck server never went to another.
    EXPECT_TRUE(gw.process->waitForOutput("[ReportDistributor] Refused FTP delivery for 'Elsewhere': the sign-in "
                                          "'report-ftp:stall' belongs to ftp://127.0.0.1:" +
                                          std::to_string(stall.port) + ", not to " + ftpServer,
                                          untilDeadline() + std::chrono::seconds(60)));
    EXPECT_FALSE(fs::exists(ftp.dir / "root/out/reports/Elsewhere.pdf"));

    // The run record comes last, after the audit record.
    json success;
    while (success.is_null() && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(60)) {
        for (const auto& run : json::parse(gw.send("GET", "/api/reports/Plant/Daily/runs").body))
            if (run["status"] == "success") success = run;
        if (success.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(success.is_null());
    EXPECT_EQ(sqliteQuery(gw.dir / "ostrel_audit.db",
                          "SELECT username, target, result FROM audit_events WHERE action='REPORT_SCHEDULED_RUN' "
                          "AND target='Plant/Daily' AND result='success' LIMIT 1;"),
              "scheduler|Plant/Daily|success\n");
    EXPECT_GE(std::stoi(sqliteQuery(gw.dir / "ostrel_audit.db",
                                    "SELECT count(*) FROM audit_events WHERE action='REPORT_FTP' AND "
                                    "result='success' AND username='scheduler';")),
              2);
    EXPECT_TRUE(gw.process->waitForOutput("[SchedulerService] Report 'Daily' schedule 1 has invalid cron '61 * * * *'"));
    EXPECT_EQ(success["trigger"], "scheduled");
    EXPECT_EQ(success["user"], "system");

    // Stopping ends the stuck transfer at once.
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(10)), 0);
    const std::string logs = gw.process->out() + gw.process->err();
    EXPECT_EQ(logs.find("ftp-Pass-3"), std::string::npos);
    EXPECT_EQ(logs.find(sftp.password), std::string::npos);
    EXPECT_EQ(logs.find("X-Injected: yes\r"), std::string::npos);
}
