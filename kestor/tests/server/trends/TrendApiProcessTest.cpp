// The trend explorer and preference routes on the real gateway over curl.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>
#include <string>

#include <nlohmann/json.hpp>

#include "support/HeldRequests.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs a gateway whose configuration holds the single project Plant, so any other project name in
// these tests is unknown to it. Extra environment variables reach the process through the
// constructor.
struct TrendGateway : SignedInGateway {
    explicit TrendGateway(const std::map<std::string, std::string>& env = {})
        : SignedInGateway(json{{"projects", json::array({json{{"name", "Plant"}}})}}, env) {}

    // Sends a request as the holder of the given token. An empty token leaves out the
    // Authorization header, which is how the tests act as an anonymous caller, and an empty body
    // leaves out both the content type and the data.
    HttpReply as(const std::string& bearer, const std::string& method, const std::string& path,
                 const std::string& body = {}) const {
        std::vector<std::string> args = {"-X", method};
        if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body});
        if (!bearer.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + bearer});
        return httpRequest(url(path), args);
    }

    // A signed-in user of a role holding exactly the given capabilities.
    std::string userWith(const std::string& user, const std::string& role, const json& capabilities) const {
        // The role must exist before the user that names it, and the user before the login.
        // Failures are recorded with EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        auto r = send("POST", "/api/config/roles", json{{"name", role}, {"capabilities", capabilities}}.dump());
        EXPECT_TRUE(r.status == 200 || r.status == 201) << r.body;
        r = send("POST", "/api/config/users",
                 json{{"username", user}, {"password", "correct horse battery"}, {"role", role}}.dump());
        EXPECT_TRUE(r.status == 200 || r.status == 201) << r.body;
        r = httpRequest(url("/api/auth/login"), {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                                 json{{"username", user}, {"password", "correct horse battery"}}.dump()});
        EXPECT_EQ(r.status, 200) << r.body;
        // A reply without a token gives an empty string, which as() would send as an anonymous
        // request; later checks would then fail with 401.
        return json::parse(r.body).value("token", "");
    }

    fs::path storeFile(const std::string& project) const {
        return fs::path(dir.path()) / "trend-explorer" / (project + ".json");
    }
};

std::string errorText(const HttpReply& r) {
    // Parsing without exceptions turns a malformed body into a discarded value, which is not an
    // object, so the caller compares against an empty text instead of the test aborting.
    const json body = json::parse(r.body, nullptr, false);
    return body.is_object() ? body.value("error", "") : "";
}

TEST(TrendApiProcess, ChartsFollowOwnershipAndProjectsMustExist) {
    TrendGateway gw;
    // The first two users hold the same capability, so only ownership can explain why one may
    // overwrite the chart and the other may not. The third lacks history access.
    const std::string o = gw.userWith("o", "Trender", json::array({"HistoryRead"}));
    const std::string p = gw.userWith("p", "Trender2", json::array({"HistoryRead"}));
    const std::string blind = gw.userWith("b", "NoHistory", json::array({"RuntimeAccess"}));
    const std::string chartPath = "/api/projects/Plant/trend-explorer/charts/Boiler";
    const std::string cfg = R"({"config":{"pens":["T/a"]}})";

    // A browser's preflight request carries no token, so OPTIONS has to succeed where the PUT
    // below is refused.
    EXPECT_EQ(gw.as("", "OPTIONS", chartPath).status, 200);
    EXPECT_EQ(gw.as("", "PUT", chartPath, cfg).status, 401);

    auto r = gw.as(o, "PUT", chartPath, cfg);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["owner"], "o");
    r = gw.as(p, "PUT", chartPath, cfg);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(errorText(r), "A chart with this name belongs to 'o'; only its owner or a developer can overwrite it. "
                            "Save it under another name");
    // An administrator may overwrite the chart, but that does not transfer it: the owner stays 'o'
    // and only the author changes. The owner's own delete further down relies on this.
    r = gw.as(gw.token, "PUT", chartPath, R"({"config":{"pens":[]}})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["owner"], "o");
    EXPECT_EQ(json::parse(r.body)["author"], "admin");

    // A config of the wrong type, a missing config and broken JSON all get the same answer.
    for (const std::string body : {R"({"config":[1]})", R"({"x":1})", "{"}) {
        r = gw.as(o, "PUT", chartPath, body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(errorText(r), "Body must be {\"config\": object}") << body;
    }
    r = gw.as(o, "PUT", "/api/projects/Nope/trend-explorer/charts/Boiler", cfg);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(errorText(r), "Project not found: Nope");
    // The refused write must not leave a store file behind for a project that does not exist.
    EXPECT_FALSE(fs::exists(gw.storeFile("Nope")));
    // This name is refused for its form with 400, unlike the well-formed but unknown name above,
    // which gets 404.
    EXPECT_EQ(gw.as(o, "PUT", "/api/projects/a:b/trend-explorer/charts/Boiler", cfg).status, 400);

    // Reading needs history access; a user without it still changes their own.
    EXPECT_EQ(gw.as(blind, "GET", "/api/projects/Plant/trend-explorer/charts").status, 403);
    EXPECT_EQ(gw.as(blind, "PUT", "/api/projects/Plant/trend-explorer/charts/Mine", cfg).status, 200);
    EXPECT_EQ(gw.as(blind, "DELETE", "/api/projects/Plant/trend-explorer/charts/Mine").status, 200);

    r = gw.as(o, "GET", "/api/projects/Plant/trend-explorer/charts");
    ASSERT_EQ(r.status, 200);
    // The other chart was deleted just before, so Boiler is the one left to come first.
    EXPECT_EQ(json::parse(r.body)["charts"][0]["name"], "Boiler");
    EXPECT_EQ(gw.as(p, "DELETE", chartPath).status, 403);
    r = gw.as(o, "DELETE", chartPath);
    EXPECT_EQ(r.body, R"({"deleted":"Boiler"})");
    EXPECT_EQ(gw.as(o, "DELETE", chartPath).status, 404);

    // A file of the wrong shape lists empty and is moved aside by the next change.
    spit(gw.storeFile("Plant"), "[]");
    r = gw.as(o, "GET", "/api/projects/Plant/trend-explorer/charts");
    EXPECT_EQ(r.body, R"({"charts":[]})");
    EXPECT_EQ(gw.as(o, "PUT", chartPath, cfg).status, 200);
    // Exactly one copy is expected after one read and one write: the damaged content is kept
    // beside the new file, and not set aside twice.
    int aside = 0;
    for (const auto& e : fs::directory_iterator(gw.storeFile("Plant").parent_path()))
        if (e.path().filename().string().starts_with("Plant.json.corrupt-")) ++aside;
    EXPECT_EQ(aside, 1);
}

TEST(TrendApiProcess, NotesAreCheckedBeforeTheStore) {
    TrendGateway gw;
    const std::string notes = "/api/projects/Plant/trend-explorer/notes";
    // An empty error means the row is expected to succeed and its reply text is not compared.
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    // Types are checked for each field and the text must not be empty. The last row is accepted:
    // 1.9 is cut to 1 and a null tagPaths counts as none. It is the single row that stores a note.
    const Case cases[] = {
        {"[1]", 400, "Body must be a JSON object"},
        {R"({"ts":"123","text":"x"})", 400, "ts must be a number (unix ms)"},
        {R"({"ts":1,"text":5})", 400, "text must be a string"},
        {R"({"ts":1,"text":"x","tagPaths":["a",1]})", 400, "tagPaths must be an array of strings"},
        {R"({"ts":1,"text":""})", 400, "text must be 1-500 characters"},
        {R"({"ts":1.9,"text":"x","tagPaths":null})", 200, ""},
    };
    for (const auto& c : cases) {
        const auto r = gw.send("POST", notes, c.body);
        EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
        if (!c.error.empty()) EXPECT_EQ(errorText(r), c.error) << c.body;
    }
    // Text that is no number, digits with a trailing letter, and a number of twenty digits that
    // overflows 64 bits are all refused instead of being read in part.
    for (const std::string query : {"?from=abc", "?from=12x", "?to=99999999999999999999"}) {
        const auto r = gw.send("GET", notes + query);
        EXPECT_EQ(r.status, 400) << query;
        EXPECT_EQ(errorText(r), "from/to must be integer unix milliseconds");
    }
    // An empty bound counts as no bound, and the upper bound is inclusive: the note at 1 is found
    // with to=1.
    auto r = gw.send("GET", notes + "?from=&to=1");
    ASSERT_EQ(r.status, 200) << r.body;
    const json listed = json::parse(r.body)["notes"];
    // Several refused bodies also carried a ts of 1, so a size of one shows that none of them
    // reached the store.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["ts"], 1);
    EXPECT_EQ(listed[0]["author"], "admin");
    EXPECT_EQ(listed[0]["tagPaths"], json::array());
    const std::string id = listed[0]["id"];
    // The body is valid here, so the 404 comes from the project alone.
    EXPECT_EQ(gw.send("POST", "/api/projects/Nope/trend-explorer/notes", R"({"ts":1,"text":"x"})").status, 404);
    r = gw.send("DELETE", notes + "/" + id);
    EXPECT_EQ(r.body, json({{"deleted", id}}).dump());
}

// One user's note adds, each held at its audit row: they wait in that user's turn, and the
// gateway's shared blocking workers go on serving everyone else.
TEST(TrendApiProcess, OneUsersHeldChangesLeaveTheSharedWorkersFree) {
    // The variable names the audit action whose commit is held, so the note adds stall while the
    // role and user set up next can still be created.
    TrendGateway gw({{"OSTREL_TEST_AUDIT_PAUSE", "TREND_NOTE_ADD"}});
    const std::string o = gw.userWith("o", "Trender", json::array({"HistoryRead"}));
    std::vector<HeldRequests::Request> adds(
        8, {"POST", "/api/projects/Plant/trend-explorer/notes", R"({"ts":1700000000000,"text":"held"})"});
    // All eight go out with the same user's token, which puts them in one turn.
    HeldRequests held(gw.port, o, adds);
    ASSERT_TRUE(held.allSent(std::chrono::seconds(60)));
    // Waiting for this output proves that an add is really being held. Without it the request
    // below could be answered before any add reached the writer, and the test would show nothing.
    ASSERT_TRUE(gw.process->waitForOutput("The writer is paused before a commit", std::chrono::seconds(60)))
        << gw.process->out();
    // This goes out as the administrator, not as the user whose adds are waiting.
    const auto list = gw.send("GET", "/api/cameras");
    EXPECT_EQ(list.status, 200) << list.body;
    // The stop arrives with the adds still pending; the gateway must nevertheless end by itself
    // with exit code 0 within the limit.
    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->err();
    // Joined after the process has ended, when its connections are closed and no request can wait
    // on it any longer.
    held.join();
}

TEST(TrendApiProcess, PreferencesBelongToTheCaller) {
    TrendGateway gw;
    const std::string prefs = "/api/auth/preferences";
    EXPECT_EQ(gw.as("", "OPTIONS", prefs).status, 200);
    EXPECT_EQ(gw.as("", "GET", prefs).status, 401);
    EXPECT_EQ(gw.send("GET", prefs).body, R"({"preferences":{}})");
    auto r = gw.send("PUT", prefs, R"({"theme":"dark"})");
    EXPECT_EQ(r.body, R"({"preferences":{"theme":"dark"}})");
    const std::string other = gw.userWith("o", "Trender", json::array({"HistoryRead"}));
    // The administrator has a theme stored by now, so an empty answer shows that values are kept
    // per user.
    EXPECT_EQ(gw.as(other, "GET", prefs).body, R"({"preferences":{}})");

    struct Case {
        std::string body;
        std::string error;
    };
    // The longest value tried is 65 characters. In the row with two keys, language sorts before
    // theme, so the unknown key stops the request before the theme is applied.
    const Case cases[] = {
        {json{{"theme", std::string(65, 'x')}}.dump(), "Preference 'theme' has an empty or over-long value"},
        {R"({"theme":""})", "Preference 'theme' has an empty or over-long value"},
        {R"({"theme":3})", "Preference 'theme' must be a string or null"},
        {R"({"language":"de","theme":"late"})", "Unknown preference 'language'"},
        {"[1]", "Body must be a JSON object of preference key/value pairs"},
    };
    for (const auto& c : cases) {
        r = gw.send("PUT", prefs, c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(errorText(r), c.error) << c.body;
    }
    // None of the refused bodies changed the stored theme.
    EXPECT_EQ(gw.send("GET", prefs).body, R"({"preferences":{"theme":"dark"}})");
    // Members apply in key order: the theme sorts before the unknown key and stays applied.
    EXPECT_EQ(gw.send("PUT", prefs, R"({"theme":"light","zoom":"2"})").status, 400);
    EXPECT_EQ(gw.send("GET", prefs).body, R"({"preferences":{"theme":"light"}})");
    // Null removes a preference, and for a key that is unknown it is accepted without an error.
    EXPECT_EQ(gw.send("PUT", prefs, R"({"theme":null,"whatever":null})").body, R"({"preferences":{}})");
    EXPECT_TRUE(fs::exists(fs::path(gw.dir.path()) / "ostrel_user_prefs.db"));
}

}  // namespace
}  // namespace ostrel::test
