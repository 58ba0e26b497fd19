// The project routes of the real gateway on a project set with a parent, a child that
// inherits from it and a project that requires sign-in, with an administrator, a
// developer and a viewer signed in.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "security/AuthManager.h"
#include "support/BuildPaths.h"
#include "support/Http.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"
#include "support/SuiteSetUp.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ostrel::test::HttpReply;
using ostrel::test::httpRequest;
using ostrel::test::Process;
using ostrel::test::TempDir;

// Runs as a child process that prints "open" once connected and then the frames it receives. Tests
// wait for "open" before they make a change, so the notice of that change cannot be missed.
const std::string kWatch = ostrel::test::sourceDir() + "/kestor/tests/websocket/ws_watch.py";

// The order and the indexes matter to the tests: the list is read at position 2 for Secure, and
// the button's click has an inline script at index 0 and a navigation at index 1. None of the
// projects carries an updatedAt, which the revision tests build on.
json projectSet() {
    return json::parse(R"({
      "projects":[
        {"name":"Plant","description":"parent","stylesheet":".p{}",
         "screens":[{"name":"Overview","root":{"id":"root","children":[
            {"id":"btn","type":"button","events":{"click":[{"type":"script","source":"x = 1"},{"type":"navigate"}]}}]}}],
         "styleClasses":{"big":{"fontSize":20}},
         "projectScripts":[{"name":"pumps","body":"def start():\n    return 1\n"}]},
        {"name":"Line","inheritsFrom":"Plant","stylesheet":".c{}",
         "screens":[{"name":"Local","root":{"id":"r"}}]},
        {"name":"Secure","requireAuth":true,"screens":[]}
      ]})");
}

// Prepares a data directory, starts the gateway on it and signs in three users. The order of the
// members counts: they are destroyed in reverse, so the process goes before the directory it works
// in.
struct ProjectGateway {
    TempDir dir;
    int port = ostrel::test::freeTcpPort();
    std::unique_ptr<Process> process;
    std::map<std::string, std::string> tokens;

    ProjectGateway() {
        json project = projectSet();
        // Plain HTTP on the chosen port, as url() builds its addresses.
        project["kestor"] = {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}};
        std::ofstream(dir / "ostrel_project.json") << project.dump(2);
        {
            // Accounts made before the start, so no commissioning is needed.
            ostrel::security::AuthManager accounts("x", std::chrono::seconds(60), dir / "ostrel_users.json",
                                                   std::chrono::seconds(60), "");
            EXPECT_TRUE(accounts.addFirstUser("admin", "correct horse", "Admin"));
            // These claims stand for the acting administrator when the other two accounts are
            // added. The block ends before the gateway starts, so two account managers do not hold
            // the same user file at once.
            ostrel::api::TokenClaims admin;
            admin.username = "admin";
            admin.role = "Admin";
            EXPECT_TRUE(accounts.addUser(admin, "dev", "correct horse", "Developer"));
            EXPECT_TRUE(accounts.addUser(admin, "view", "correct horse", "Viewer"));
        }
        // One shipped template, and a company file whose name is no template id.
        fs::create_directories(fs::path(dir.path()) / "shipped");
        std::ofstream(dir / "shipped/stock.json") << R"({"name":"Stock","screens":[{"name":"S","root":{}}]})";
        fs::create_directories(fs::path(dir.path()) / "templates/company");
        // The space in the name keeps this from being a template id; the template test expects it
        // to be skipped and logged.
        std::ofstream(dir / "templates/company/bad name.json") << R"({"name":"x"})";
        process = std::make_unique<Process>(
            std::vector<std::string>{ostrel::test::kestorBinary(), "--data-dir", dir.path()},
            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""},
                                               {"OSTREL_PROJECT", ""},
                                               {"OSTREL_WEB_DIST", ""},
                                               {"OSTREL_ESIGNATURE_HMAC_KEY", ""},
                                               {"OSTREL_TEMPLATES_DIR", dir / "shipped"}});
        // The ASSERT macros return from the function and cannot be used in a constructor, so
        // failures here are recorded with EXPECT and the logins are still tried.
        EXPECT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
        for (const auto* user : {"admin", "dev", "view"}) {
            auto r = httpRequest(url("/api/auth/login"),
                                 {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                  json{{"username", user}, {"password", "correct horse"}}.dump()});
            EXPECT_EQ(r.status, 200) << r.body;
            // Read only from a successful login, since an error reply has no token and get would
            // throw. A user left out here makes a later send() in that name throw at tokens.at.
            if (r.status == 200) tokens[user] = json::parse(r.body)["token"].get<std::string>();
        }
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // `who` empty: no Authorization header.
    HttpReply send(const std::string& method, const std::string& path, const std::string& who = {},
                   const std::string& body = {}, std::vector<std::string> extra = {}) const {
        // No "Expect: 100-continue": the reply to a large body must be the final one.
        std::vector<std::string> args = {"-X", method, "-H", "Expect:"};
        // A body that begins with "@" names a file whose bytes are sent, as curl does for
        // --data-binary. The stylesheet and asset tests use this for large and binary bodies.
        if (!body.empty()) args.insert(args.end(), {"--data-binary", body});
        if (!who.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + tokens.at(who)});
        args.insert(args.end(), extra.begin(), extra.end());
        return httpRequest(url(path), args);
    }

    // Every file of the project: the project file and its tree, path to bytes.
    std::map<std::string, std::string> projectFiles() const {
        std::map<std::string, std::string> files{{"ostrel_project.json", ostrel::test::slurp(dir / "ostrel_project.json")}};
        // The error code overload gives an end iterator when the projects directory does not
        // exist, so the map then holds the project file alone. Comparing two of these maps shows
        // files added, removed or changed.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir / "projects", ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) files[it->path().string()] = ostrel::test::slurp(it->path());
        return files;
    }
};

// ctest runs each test in a process of its own; the gateway lives for the suite.
class ProjectApiProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The gateway is built inside the helper, with setUpError_ for the outcome. SetUp checks
        // that string before each test, because gateway() dereferences the pointer without a check
        // of its own.
        ostrel::test::suiteSetUp(setUpError_, [] { gateway_ = std::make_unique<ProjectGateway>(); });
    }
    void SetUp() override { OSTREL_ASSERT_SUITE_SET_UP(setUpError_); }
    // Ends the gateway along with the suite instead of leaving it to the destruction of static
    // objects.
    static void TearDownTestSuite() { gateway_.reset(); }
    static ProjectGateway& gateway() { return *gateway_; }
    static inline std::unique_ptr<ProjectGateway> gateway_;
    static inline std::string setUpError_;
};

TEST_F(ProjectApiProcess, ReadsFollowSignInAndRoles) {
    auto& gw = gateway();
    const auto list = gw.send("GET", "/api/projects");
    ASSERT_EQ(list.status, 200) << list.body;
    // The list is open to callers without sign-in and names Secure too, but the entry holds no
    // more than its name, the sign-in flag and the number of screens. Opening the project itself
    // is what takes an account.
    EXPECT_EQ(json::parse(list.body)[2], json::parse(R"({"name":"Secure","requireAuth":true,"screenCount":0})"));

    EXPECT_EQ(gw.send("GET", "/api/projects/Secure").status, 401);
    // A header that is not a bearer token is refused even on a route that answers without a
    // header, so broken credentials are not treated as an anonymous call.
    EXPECT_EQ(gw.send("GET", "/api/projects", "", "", {"-H", "Authorization: Basic x"}).status, 401);
    EXPECT_EQ(gw.send("GET", "/api/projects/Secure", "view").status, 200);
    EXPECT_EQ(gw.send("GET", "/api/projects/Nope").body, R"({"error":"Project not found: Nope"})");

    struct Case {
        const char* who;
        bool seesScripts;
    };
    // The empty name is the caller without sign-in. The four callers see the same merged child,
    // and differ in whether Plant's scripts are part of the reply.
    for (const auto& c : {Case{"", false}, Case{"view", false}, Case{"dev", true}, Case{"admin", true}}) {
        const auto r = gw.send("GET", "/api/projects/Line", c.who);
        ASSERT_EQ(r.status, 200) << c.who << r.body;
        const auto line = json::parse(r.body);
        EXPECT_EQ(line["inheritedFrom"], "Plant") << c.who;
        // The child's own screen comes first and the parent's Overview follows, marked as
        // inherited.
        ASSERT_EQ(line["screens"].size(), 2u);
        EXPECT_EQ(line["screens"][1]["inherited"], true);
        EXPECT_EQ(line["styleClassesInherited"], json::array({"big"}));
        // The project reply tells that there is a stylesheet but leaves the text out; it has a
        // route of its own.
        EXPECT_EQ(line["hasStylesheet"], true);
        EXPECT_FALSE(line.contains("stylesheet"));
        EXPECT_EQ(json::parse(gw.send("GET", "/api/projects/Plant", c.who).body).contains("projectScripts"),
                  c.seesScripts)
            << c.who;
    }
}

TEST_F(ProjectApiProcess, RefusedSavesLeaveEveryFileAsItWas) {
    auto& gw = gateway();
    // Taken before the first refused request and compared at the very end, so a file written by
    // any of the requests in between would show.
    const auto before = gw.projectFiles();
    struct Case {
        std::string who, name, body;
        int status;
        std::string reply;
    };
    // The name of 65 characters is one over the limit. "plant" differs from the stored name in
    // case alone. Line already inherits from Plant, so letting Plant inherit from Line would make
    // a second level. The viewer and the caller without sign-in send the same body and get 403 and
    // 401.
    const std::vector<Case> cases = {
        {"admin", "plant", "{}", 409,
         R"({"code":"PROJECT_NAME_TAKEN","error":"A project named 'Plant' already exists (project names are compared ignoring upper and lower case)."})"},
        {"admin", std::string(65, 'a'), "{}", 422,
         R"({"code":"INVALID_PROJECT_NAME","error":"A project name can be at most 64 characters."})"},
        {"admin", "Plant", "{not json", 400, R"({"error":"Invalid JSON in project payload"})"},
        {"admin", "Plant", "[1]", 400, R"({"error":"Project payload must be a JSON object"})"},
        {"admin", "Plant", R"({"inheritsFrom":"Line"})", 400,
         R"({"error":"Parent project 'Line' itself inherits from 'Plant' — only single-level inheritance is supported (ADR-032)."})"},
        // Stored with these types, every later read of the project and the list would fail.
        {"admin", "Plant", R"({"requireAuth":"yes","screens":[]})", 400,
         R"({"error":"\"requireAuth\" must be true or false"})"},
        {"admin", "Plant", R"({"inheritsFrom":5,"screens":[]})", 400, R"({"error":"\"inheritsFrom\" must be a string"})"},
        // Stored with these types, they would stop the gateway's next start.
        {"dev", "Plant", R"({"projectScripts":[{"name":"m","body":null}],"screens":[]})", 400,
         R"({"error":"projectScripts[0] \"body\" must be a string"})"},
        {"admin", "Plant", R"({"providers":[{"name":5}],"screens":[]})", 400,
         R"({"error":"providers[0]: \"name\" must be a string"})"},
        {"admin", "Plant", R"({"providers":[{"name":"P","tags":[{"path":5}]}],"screens":[]})", 400,
         R"({"error":"providers[0].tags[0]: \"path\" must be a string"})"},
        {"admin", "Plant", R"({"providers":[{"name":"P","tags":[{"path":"a","dataType":"int","initialValue":[1]}]}],"screens":[]})",
         400, R"({"error":"providers[0].tags[0]: \"initialValue\" does not fit the dataType 'int'"})"},
        {"admin", "Plant", "{}?createOnly=true", 0, ""},
        {"view", "Plant", "{}", 403, R"({"error":"Insufficient capability"})"},
        {"", "Plant", "{}", 401, R"({"error":"Missing or malformed Authorization header"})"},
    };
    for (const auto& c : cases) {
        // Status 0 marks the create-only row. Its query would not work as part of a body, so the
        // request is written out here; it answers 409 because Plant exists.
        if (c.status == 0) {
            const auto r = gw.send("POST", "/api/projects/Plant?createOnly=true", "admin", "{}");
            EXPECT_EQ(r.status, 409) << r.body;
            continue;
        }
        const auto r = gw.send("POST", "/api/projects/" + c.name, c.who, c.body);
        EXPECT_EQ(r.status, c.status) << c.name << " " << r.body;
        EXPECT_EQ(r.body, c.reply) << c.name;
    }
    for (const auto& [method, path] :
         {std::pair{"POST", "/api/projects/Plant/scripts"}, std::pair{"PUT", "/api/projects/Plant/scripts/pumps"}}) {
        const auto r = gw.send(method, path, "dev", R"({"name":"pumps","body":5})");
        EXPECT_EQ(r.body, R"({"error":"Script payload \"body\" must be a string"})") << method;
    }
    // Names the file tree cannot hold: one differing from "pumps" only in case, and none at all.
    for (const char* name : {"Pumps", ""}) {
        const auto r = gw.send("POST", "/api/projects/Plant/scripts", "dev",
                               json{{"name", name}, {"body", "x = 1"}}.dump());
        EXPECT_EQ(r.status, 400) << name << r.body;
        // The reason after this opening differs between the two names, so just the common start is
        // checked. The prefix says that the save of the whole project failed, not the reading of
        // the payload.
        EXPECT_TRUE(json::parse(r.body).value("error", "").starts_with("The project cannot be saved: ")) << r.body;
    }
    // Plant is the parent of Line, and even an administrator gets 409 for deleting it. The
    // developer, who may save projects, gets 403 because deleting takes a higher role.
    EXPECT_EQ(gw.send("DELETE", "/api/projects/Plant", "admin").status, 409);
    EXPECT_EQ(gw.send("DELETE", "/api/projects/Plant", "dev").status, 403);
    EXPECT_EQ(gw.projectFiles(), before);
}

// Follows one project through its revisions. The steps build on each other: first, second and
// fourth are revisions the gateway handed out along the way, and later saves send them back when
// they are current, outdated or left over from a deleted project.
TEST_F(ProjectApiProcess, SavesNeedTheContentAndAStaleRevisionIsRefused) {
    auto& gw = gateway();
    const std::string screens = R"("screens":[{"name":"S","root":{"id":"r"}}])";
    auto r = gw.send("POST", "/api/projects/Rev?createOnly=true", "dev", "{" + screens + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string first = json::parse(r.body)["updatedAt"];
    const auto files = gw.projectFiles();

    // Without its content a save would remove every screen.
    for (const std::string& body : {std::string("{}"), std::string(R"({"description":"x"})"),
                                     std::string(R"({"screens":{}})"),
                                     R"({"projectScripts":[{"name":")" + std::string(65, 'm') + R"(","body":""}],)" +
                                         screens + "}"}) {
        // The bodies are an empty object, one with a description alone, one whose screens are an
        // object instead of an array, and one with valid screens beside a script name of 65
        // characters.
        r = gw.send("POST", "/api/projects/Rev", "dev", body);
        EXPECT_EQ(r.status, 400) << body << " " << r.body;
    }
    EXPECT_EQ(gw.projectFiles(), files);

    // Two clients read the same revision; the second save is refused, not lost over.
    r = gw.send("POST", "/api/projects/Rev", "dev",
                R"({"description":"one","updatedAt":")" + first + R"(",)" + screens + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string second = json::parse(r.body)["updatedAt"];
    // The revision must change with a save; with an equal one the next request could not be told
    // from a current copy.
    EXPECT_NE(second, first);
    r = gw.send("POST", "/api/projects/Rev", "admin",
                R"({"description":"two","updatedAt":")" + first + R"(",)" + screens + "}");
    EXPECT_EQ(r.status, 409) << r.body;
    // The refusal carries the stored revision, and the reads below show that neither the
    // description nor the revision moved. The refused client is an administrator, so the role does
    // not override the check.
    EXPECT_EQ(json::parse(r.body)["code"], "PROJECT_CHANGED");
    EXPECT_EQ(json::parse(r.body)["updatedAt"], second);
    auto stored = json::parse(gw.send("GET", "/api/projects/Rev", "dev").body);
    EXPECT_EQ(stored["description"], "one");
    EXPECT_EQ(stored["updatedAt"], second);

    // A new project may start empty; it is created with no screens.
    r = gw.send("POST", "/api/projects/Blank?createOnly=true", "dev", R"({"designLanguage":"daylight"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(gw.send("GET", "/api/projects/Blank", "dev").body)["screens"], json::array());
    EXPECT_EQ(gw.send("DELETE", "/api/projects/Blank", "admin").status, 200);

    // A revision of another type would pass over the check.
    const auto typed = gw.projectFiles();
    for (const char* revision : {"5", "[]", "{}", "true"}) {
        // The value is put in without quotes, so it travels as a number, an array, an object and a
        // boolean. Null is left out of this list because it counts as sending no revision, which a
        // save below uses.
        r = gw.send("POST", "/api/projects/Rev", "admin",
                    R"({"description":"two","updatedAt":)" + std::string(revision) + "," + screens + "}");
        EXPECT_EQ(r.status, 400) << revision << " " << r.body;
        EXPECT_EQ(r.body, R"({"error":"\"updatedAt\" must be a string"})") << revision;
    }
    EXPECT_EQ(gw.projectFiles(), typed);

    // A client that sends no revision saves as before.
    r = gw.send("POST", "/api/projects/Rev", "dev", R"({"description":"three","updatedAt":null,)" + screens + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    stored = json::parse(gw.send("GET", "/api/projects/Rev", "dev").body);
    EXPECT_EQ(stored["description"], "three");
    EXPECT_EQ(gw.send("DELETE", "/api/projects/Rev", "admin").status, 200);

    // A copy read before the project was deleted does not bring it back; a save without
    // the revision, as after the designer's question, creates it again.
    const auto deleted = gw.projectFiles();
    // The name is no longer stored, yet the revision shows that the sender worked from a stored
    // project. The code is the same as for an outdated copy, and the text tells that the project
    // was deleted.
    r = gw.send("POST", "/api/projects/Rev", "dev",
                R"({"description":"four","updatedAt":")" + second + R"(",)" + screens + "}");
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.body,
              R"({"code":"PROJECT_CHANGED","error":"Project 'Rev' was deleted by someone else after this copy was read"})");
    EXPECT_EQ(gw.projectFiles(), deleted);
    EXPECT_EQ(gw.send("GET", "/api/projects/Rev", "dev").status, 404);
    r = gw.send("POST", "/api/projects/Rev", "dev", R"({"description":"four",)" + screens + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    // A copy of a project that is still there, saved under a new name, is a new project.
    const std::string fourth = json::parse(r.body)["updatedAt"];
    // This save too sends a revision under a name that is not stored, like the refused one above.
    // It has to pass, so a revision with an unknown name is not reason enough for a refusal.
    r = gw.send("POST", "/api/projects/RevCopy", "dev",
                R"({"description":"copy","updatedAt":")" + fourth + R"(",)" + screens + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(gw.send("GET", "/api/projects/RevCopy", "dev").body)["description"], "copy");
    EXPECT_EQ(gw.send("DELETE", "/api/projects/RevCopy", "admin").status, 200);
    EXPECT_EQ(gw.send("DELETE", "/api/projects/Rev", "admin").status, 200);
}

// The projects of the file the gateway starts from carry no revision, as files written
// before revisions. Whoever may save gets one with the project, so a copy it saves after
// another client's save is refused instead of undoing it. Reading writes nothing.
TEST_F(ProjectApiProcess, AProjectStoredWithoutARevisionIsHandedOneForSaving) {
    auto& gw = gateway();
    const auto files = gw.projectFiles();
    // Neither of these callers may save, so they are given no revision. A test that expected one
    // in every reply would miss this difference.
    for (const std::string who : {"", "view"}) {
        const auto r = gw.send("GET", "/api/projects/Plant", who);
        ASSERT_EQ(r.status, 200) << who << " " << r.body;
        EXPECT_FALSE(json::parse(r.body).contains("updatedAt")) << who;
    }
    auto mine = json::parse(gw.send("GET", "/api/projects/Plant", "dev").body);
    ASSERT_TRUE(mine.contains("updatedAt")) << mine.dump();
    auto theirs = json::parse(gw.send("GET", "/api/projects/Plant", "admin").body);
    // Two reads with no save between them must hand out the same revision. If each read made a new
    // one, the second reader would turn the first reader's copy stale without any change.
    EXPECT_EQ(theirs["updatedAt"], mine["updatedAt"]);
    // Handing out the revision leaves the files as they were.
    EXPECT_EQ(gw.projectFiles(), files);

    // A copy of it saved under a new name is a new project, not one deleted meanwhile.
    auto r = gw.send("POST", "/api/projects/PlantCopy", "dev", mine.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(gw.send("DELETE", "/api/projects/PlantCopy", "admin").status, 200);

    // The administrator saves first and adds a tool that the developer's copy does not have. If
    // the older copy were accepted afterwards, both the tool and the description would be lost.
    theirs["mcpTools"] = json::array({{{"name", "pump_report"}, {"class", "read"}, {"description", "d"},
                                       {"source", "def handle(args, ostrel):\n    return {}\n"}}});
    theirs["description"] = "theirs";
    r = gw.send("POST", "/api/projects/Plant", "admin", theirs.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const auto saved = json::parse(gw.send("GET", "/api/projects/Plant", "admin").body);

    mine["description"] = "mine";
    r = gw.send("POST", "/api/projects/Plant", "dev", mine.dump());
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(json::parse(r.body)["code"], "PROJECT_CHANGED");
    EXPECT_EQ(json::parse(r.body)["updatedAt"], saved["updatedAt"]);
    // The whole project is compared with the read made after the administrator's save, so a partly
    // applied refusal would show as well.
    EXPECT_EQ(json::parse(gw.send("GET", "/api/projects/Plant", "admin").body), saved);
}

// An edit of the project's files outside the gateway that leaves the project without a
// revision: a copy read before it is refused rather than saved over it.
TEST_F(ProjectApiProcess, ACopyReadBeforeAnEditThatDroppedTheRevisionIsStale) {
    auto& gw = gateway();
    json copy = json::parse(gw.send("GET", "/api/projects/Plant", "dev").body);
    // This save puts a revision into the stored project. Without it the erase below would find
    // nothing to remove, and the copy would not be the current one.
    auto r = gw.send("POST", "/api/projects/Plant", "dev", copy.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // With the latest revision in hand the copy is up to date at this point, so only the edit of
    // the file can make it stale.
    copy["updatedAt"] = json::parse(r.body).at("updatedAt");
    const fs::path file = gw.dir / "projects/Plant/project.json";
    json project = json::parse(ostrel::test::slurp(file));
    // erase returns how many members it removed; 1 shows that the save did store the revision in
    // this file.
    ASSERT_EQ(project.erase("updatedAt"), 1u);
    project["description"] = "edited outside";
    ostrel::test::spit(file, project.dump(2));

    copy["description"] = "stale";
    r = gw.send("POST", "/api/projects/Plant", "dev", copy.dump());
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.body, R"({"code":"PROJECT_CHANGED","error":"Project 'Plant' was saved by someone else after this copy )"
                      R"(was read; reload it and apply the changes again"})");
    // The refusal leaves the outside edit in place, and the next read hands out a revision again.
    // It differs from the one in the old copy, so a reader can go on from here.
    const auto now = json::parse(gw.send("GET", "/api/projects/Plant", "dev").body);
    EXPECT_EQ(now["description"], "edited outside");
    EXPECT_TRUE(now.contains("updatedAt")) << now.dump();
    EXPECT_NE(now["updatedAt"], copy["updatedAt"]);
}

// A project stored before saves checked its members (here in the project file the gateway
// starts from) stops no other write; a change to it answers why it cannot be saved.
TEST(ProjectApiLegacyProcess, AProjectStoredWithAMemberReadsCannotTakeIsRefusedOnlyWhenWritten) {
    // The member has the wrong type from the start: "yes" is text where saves demand true or
    // false. The second project is well formed and shows that the first does not block it.
    ostrel::test::SignedInGateway gw({{"projects", json::array({{{"name", "Old"}, {"requireAuth", "yes"}, {"screens", json::array()}},
                                                                {{"name", "New"}, {"screens", json::array()}}})}});
    EXPECT_EQ(gw.send("POST", "/api/projects/New", R"({"description":"saved","screens":[]})").status, 200);
    const auto r = gw.send("POST", "/api/projects/Old/scripts", R"({"name":"m","body":"x = 1"})");
    // Adding a script is itself harmless here; it is refused because the project it belongs to
    // cannot be stored as it stands. The message names the project and the member, so the user can
    // find what to correct.
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body,
              R"({"error":"The project cannot be saved: projects cannot be stored:\n  - project 'Old': \"requireAuth\" must be true or false"})");
    // Reading still works, and the empty list shows that the refused script was not kept.
    EXPECT_EQ(gw.send("GET", "/api/projects/Old/scripts").body, "[]");
    // Saved whole with the right type, it reads again; a stylesheet in a save's body is ignored, as ever.
    EXPECT_EQ(gw.send("POST", "/api/projects/Old", R"({"requireAuth":false,"stylesheet":5,"screens":[]})").status, 200);
    EXPECT_EQ(gw.send("GET", "/api/projects").status, 200);
}

// Changes to a script go through their own routes, yet they must count as changes to the project.
// Otherwise a client could save a copy read earlier and bring back the old scripts.
TEST_F(ProjectApiProcess, EveryScriptChangeMakesAnOlderCopyOfTheProjectStale) {
    auto& gw = gateway();
    const std::string screens = R"("screens":[{"name":"S","root":{"id":"r"}}])";
    auto r = gw.send("POST", "/api/projects/Scripted?createOnly=true", "dev", "{" + screens + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    Process watch({"/usr/bin/python3", kWatch,
                   "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.tokens["admin"], "",
                   "[]", "30"});
    ASSERT_TRUE(watch.waitForOutput("open")) << watch.err();

    struct Case {
        std::string method, path, body;
    };
    // The order matters: the update and the deletion work on the module that the first row
    // creates.
    for (const auto& c : std::vector<Case>{{"POST", "/api/projects/Scripted/scripts", R"({"name":"m","body":"x = 1"})"},
                                           {"PUT", "/api/projects/Scripted/scripts/m", R"({"body":"x = 2"})"},
                                           {"DELETE", "/api/projects/Scripted/scripts/m", ""}}) {
        // Read anew in each round, so the copy is current until the script change and stale right
        // after it.
        const auto copy = json::parse(gw.send("GET", "/api/projects/Scripted", "dev").body);
        const std::string read = copy.at("updatedAt");
        r = gw.send(c.method, c.path, "dev", c.body);
        ASSERT_EQ(r.status, 200) << c.method << " " << r.body;
        const std::string now = json::parse(gw.send("GET", "/api/projects/Scripted", "dev").body).at("updatedAt");
        EXPECT_NE(now, read) << c.method;
        // Matched as raw text, which works because nlohmann writes the keys of an object in
        // alphabetical order. The revision in the notice must be the one a read returns, so
        // clients can compare it with their own copy.
        const std::string notice =
            R"("project":"Scripted","savedBy":"dev","type":"projectTreeChanged","updatedAt":")" + now + "\"";
        EXPECT_TRUE(watch.waitForOutput(notice))
            << c.method << watch.out();

        // The copy read before the change would silently undo it.
        const auto scripts = gw.send("GET", "/api/projects/Scripted/scripts", "dev").body;
        r = gw.send("POST", "/api/projects/Scripted", "admin", copy.dump());
        EXPECT_EQ(r.status, 409) << c.method << " " << r.body;
        EXPECT_EQ(json::parse(r.body)["code"], "PROJECT_CHANGED");
        // The script list was read after the change and before the refused save. For the deletion
        // this shows that the module did not come back.
        EXPECT_EQ(gw.send("GET", "/api/projects/Scripted/scripts", "dev").body, scripts) << c.method;
    }
    EXPECT_EQ(gw.send("DELETE", "/api/projects/Scripted", "admin").status, 200);
}

TEST_F(ProjectApiProcess, NamesADesignerGivesReachTheLogEscaped) {
    auto& gw = gateway();
    auto r = gw.send("POST", "/api/projects/Logged?createOnly=true", "dev", R"({"screens":[]})");
    ASSERT_EQ(r.status, 200) << r.body;
    // Inside the raw string the backslash and n are a JSON escape, so the gateway decodes a name
    // with a real line feed in it. The same holds for the tag path in the next request.
    r = gw.send("POST", "/api/projects/Logged/scripts", "dev", R"({"name":"evil\n[error] forged","body":"x = 1"})");
    ASSERT_EQ(r.status, 200) << r.body;
    r = gw.send("POST", "/api/config/tags", "admin",
                R"({"path":"[DEFAULT]evil\nforged tag","type":"memory","dataType":"int"})");
    ASSERT_EQ(r.status, 200) << r.body;
    // These raw strings look for a backslash followed by n, the escaped form. Waiting for both
    // lines first also makes the two searches below meaningful, as the names have reached the
    // output by then.
    EXPECT_TRUE(gw.process->waitForOutput(R"(Project script 'evil\n[error] forged' loaded)")) << gw.process->out();
    EXPECT_TRUE(gw.process->waitForOutput(R"(Tag '[DEFAULT]evil\nforged tag' is not polled)"))
        << gw.process->out();
    // Here \n is a real line feed, so a match would mean that part of a name began a log line of
    // its own.
    EXPECT_EQ(gw.process->out().find("\n[error] forged"), std::string::npos);
    EXPECT_EQ(gw.process->out().find("\nforged tag"), std::string::npos);
    EXPECT_EQ(gw.send("DELETE", "/api/projects/Logged", "admin").status, 200);
}

TEST_F(ProjectApiProcess, ADeveloperCreatesAndSavesProjects) {
    auto& gw = gateway();
    // The body disagrees with the route on the name and carries members a developer's save does
    // not take over. The read below shows the result: the name from the path, the scripts kept,
    // the agents gone and no stylesheet.
    auto r = gw.send("POST", "/api/projects/DevMade?createOnly=true", "dev",
                     R"({"name":"other","stylesheet":"x","screens":[{"name":"S","root":{}}],
                         "projectScripts":[{"name":"m","body":"def main(): pass"}],"agents":[{"name":"a"}]})");
    ASSERT_EQ(r.status, 200) << r.body;
    // A save without remarks answers with the revision alone; the next one, which uses an old
    // member name, adds its warnings.
    EXPECT_EQ(json::parse(r.body).size(), 1u) << r.body;
    auto saved = json::parse(gw.send("GET", "/api/projects/DevMade", "dev").body);
    EXPECT_EQ(saved["updatedAt"], json::parse(r.body)["updatedAt"]);
    EXPECT_EQ(saved["name"], "DevMade");
    EXPECT_EQ(saved["projectScripts"][0]["name"], "m");
    EXPECT_FALSE(saved.contains("agents"));
    EXPECT_EQ(saved["hasStylesheet"], false);

    r = gw.send("POST", "/api/projects/DevMade", "dev", R"({"pageConfigs":{"p":{}},"screens":[]})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["warnings"], json::array({"Translated legacy \"pageConfigs\" to \"pages\"."}));
    saved = json::parse(gw.send("GET", "/api/projects/DevMade", "admin").body);
    EXPECT_EQ(saved["pages"], json::parse(R"({"p":{}})"));
    // The second body has no scripts, and the stored ones are gone: a save replaces the project's
    // content instead of merging into it. That is why outdated copies have to be refused.
    EXPECT_FALSE(saved.contains("projectScripts"));

    r = gw.send("DELETE", "/api/projects/DevMade", "admin");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body), json::parse(R"({"deleted":"DevMade","assetsRemoved":true})"));
}

// A developer holds no AI administration: the propose-class tools stay as an administrator left them.
TEST_F(ProjectApiProcess, ADeveloperLeavesTheProposeClassToolsAsTheyAre) {
    auto& gw = gateway();
    const json proposes = {{"name", "p"}, {"class", "propose"}, {"description", "as stored"}};
    const json reads = {{"name", "r"}, {"class", "read"}, {"description", "edited"}};
    json project = {{"screens", json::array()}, {"mcpTools", {proposes, {{"name", "r"}, {"class", "read"}}}}};
    auto r = gw.send("POST", "/api/projects/Tooled?createOnly=true", "admin", project.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // The developer edits the read tool r, changes the description of the stored propose tool p,
    // and adds a new propose tool q.
    project["mcpTools"] = {reads, {{"name", "p"}, {"class", "propose"}, {"description", "changed"}},
                           {{"name", "q"}, {"class", "propose"}}};
    r = gw.send("POST", "/api/projects/Tooled", "dev", project.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // The edit of r is taken, p keeps the description the administrator stored, and q is dropped.
    // The save still answers 200, so the developer's other changes are not lost because of the
    // tools. The extra parentheses keep the comma in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(json::parse(gw.send("GET", "/api/projects/Tooled", "admin").body)["mcpTools"], (json{reads, proposes}));
    r = gw.send("POST", "/api/projects/DevTooled?createOnly=true", "dev", project.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // In a project the developer creates there is no stored propose tool to keep, so p and q are
    // both dropped and r remains.
    EXPECT_EQ(json::parse(gw.send("GET", "/api/projects/DevTooled", "admin").body)["mcpTools"], json::array({reads}));
    EXPECT_EQ(gw.send("DELETE", "/api/projects/Tooled", "admin").status, 200);
    EXPECT_EQ(gw.send("DELETE", "/api/projects/DevTooled", "admin").status, 200);
}

TEST_F(ProjectApiProcess, StylesheetsJoinParentAndChildAndTellClientsToReload) {
    auto& gw = gateway();
    auto r = gw.send("GET", "/api/projects/Line/stylesheet");
    ASSERT_EQ(r.status, 200);
    // The parent's rules come first and the child's after the marker line. In CSS the later of two
    // equally specific rules wins, so this order lets the child override its parent.
    EXPECT_EQ(r.body, ".p{}\n/* project: Line */\n.c{}");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_TRUE(r.header("content-type").starts_with("text/css")) << r.header("content-type");
    // The stylesheet of a project that requires sign-in is held back like the project itself.
    EXPECT_EQ(gw.send("GET", "/api/projects/Secure/stylesheet").status, 401);

    Process watch({"/usr/bin/python3", kWatch,
                   "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.tokens["dev"], "",
                   "[]", "8"});
    ASSERT_TRUE(watch.waitForOutput("open")) << watch.err();
    r = gw.send("PUT", "/api/projects/Line/stylesheet", "dev", ".c2{}");
    ASSERT_EQ(r.status, 200) << r.body;
    // The size is counted in bytes: ".c2{}" has five.
    EXPECT_EQ(json::parse(r.body), json::parse(R"({"success":true,"size":5,"restartRequired":false})"));
    EXPECT_TRUE(watch.waitForOutput(R"(frame {"type":"reloadClient"})")) << watch.out();
    EXPECT_EQ(gw.send("GET", "/api/projects/Line/stylesheet").body, ".p{}\n/* project: Line */\n.c2{}");

    const auto css = gw.dir / "big.css";
    // 262145 bytes is 256 KiB plus one. The text is put in a file and sent by name, which keeps it
    // off the command line.
    std::ofstream(css, std::ios::binary) << std::string(262145, 'a');
    EXPECT_EQ(gw.send("PUT", "/api/projects/Line/stylesheet", "dev", "@" + css).status, 413);
    EXPECT_EQ(gw.send("PUT", "/api/projects/Line/stylesheet", "view", "x").status, 403);
    // The byte 0xff does not occur in UTF-8, so this is valid as CSS syntax but not as text.
    std::ofstream(css, std::ios::binary) << ".c3{content:\"\xff\"}";
    r = gw.send("PUT", "/api/projects/Line/stylesheet", "dev", "@" + css);
    EXPECT_EQ(r.body, R"({"error":"Stylesheet must be UTF-8 text"})");
    // After three refusals the stylesheet is still the one from the accepted save.
    EXPECT_EQ(gw.send("GET", "/api/projects/Line/stylesheet").body, ".p{}\n/* project: Line */\n.c2{}");
    EXPECT_EQ(gw.send("GET", "/api/config/backup", "admin").status, 200);
}

TEST_F(ProjectApiProcess, AssetsAreServedSandboxedAndUploadsAreBounded) {
    auto& gw = gateway();
    const auto png = gw.dir / "logo.png";
    // A real image made by ImageMagick; the "png:" prefix sets the output format.
    ASSERT_EQ(ostrel::test::runProcess({"/usr/bin/convert", "-size", "8x8", "xc:red", "png:" + png}).exitCode, 0);
    // The extension is in capitals on purpose: it must be accepted as an image type, and the name
    // must come back with its case unchanged.
    auto r = gw.send("PUT", "/api/projects/Plant/assets/logo.PNG", "dev", "@" + png);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto bytes = ostrel::test::slurp(png);
    EXPECT_EQ(json::parse(r.body), (json{{"name", "logo.PNG"}, {"size", bytes.size()}}));

    // The child has no logo of its own and is served the parent's.
    r = gw.send("GET", "/api/projects/Line/assets/logo.PNG");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, bytes);
    EXPECT_EQ(r.header("content-type"), "image/png");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    // The sandbox keeps an asset opened as a page from running scripts, and the sources are cut
    // down to images and inline styles. Together with nosniff this holds for what users upload.
    EXPECT_EQ(r.header("content-security-policy"),
              "sandbox; default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'");
    EXPECT_EQ(gw.send("GET", "/api/projects/Plant/assets").body, R"(["logo.PNG"])");

    const auto big = gw.dir / "big.png";
    // One byte over the 16777216 in the reply, which is 16 times 1024 times 1024.
    std::ofstream(big, std::ios::binary) << std::string(16 * 1024 * 1024 + 1, 'x');
    r = gw.send("PUT", "/api/projects/Plant/assets/logo.PNG", "dev", "@" + big);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, R"({"error":"Asset exceeds the 16777216 byte limit"})");
    // The refused upload used the name of an existing asset, and the old bytes are still served,
    // so nothing was overwritten before the size was checked.
    EXPECT_EQ(gw.send("GET", "/api/projects/Plant/assets/logo.PNG").body, bytes);

    struct Case {
        std::string who, method, path;
        int status;
    };
    // "%3A" is an encoded colon, so that name is judged after decoding. The viewer is refused an
    // upload but may list the assets of Secure, which a caller without sign-in may not.
    for (const auto& c : std::vector<Case>{{"dev", "PUT", "/api/projects/Plant/assets/notes.txt", 415},
                                           {"dev", "PUT", "/api/projects/Plant/assets/a..b.png", 400},
                                           {"dev", "PUT", "/api/projects/Plant/assets/x%3Ay.png", 400},
                                           {"view", "PUT", "/api/projects/Plant/assets/v.png", 403},
                                           {"", "GET", "/api/projects/Secure/assets", 401},
                                           {"", "GET", "/api/projects/Secure/assets/a.png", 401},
                                           {"view", "GET", "/api/projects/Secure/assets", 200},
                                           {"dev", "DELETE", "/api/projects/Plant/assets/none.png", 404}}) {
        // Only the uploads send a body; for the other methods the empty string makes send() leave
        // the data argument out.
        const auto reply = gw.send(c.method, c.path, c.who, c.method == "PUT" ? "data" : "");
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << " " << reply.body;
    }
    EXPECT_EQ(gw.send("DELETE", "/api/projects/Plant/assets/logo.PNG", "dev").status, 200);
    EXPECT_EQ(gw.send("GET", "/api/projects/Plant/assets/logo.PNG").status, 404);
}

TEST_F(ProjectApiProcess, AnUnreadableConfigurationServesNoAssetWithoutSignIn) {
    auto& gw = gateway();
    // Secure requires sign-in, and that rule is stored in the very file that is broken below. The
    // upload has to happen while the file can still be read.
    ASSERT_EQ(gw.send("PUT", "/api/projects/Secure/assets/a.png", "dev", "data").status, 200);
    const auto kept = ostrel::test::slurp(gw.dir / "ostrel_project.json");
    std::ofstream(gw.dir / "ostrel_project.json", std::ios::trunc) << "{ not json";
    // With the file unreadable the gateway cannot look up whether the project requires sign-in. It
    // must then answer as if it did; treating a missing rule as "open" would hand the asset to
    // anyone.
    EXPECT_EQ(gw.send("GET", "/api/projects/Secure/assets/a.png").status, 401);
    EXPECT_EQ(gw.send("GET", "/api/projects/Secure/assets").status, 401);
    // A signed-in viewer still gets the asset, so the broken file does not take it away from users
    // with an account.
    EXPECT_EQ(gw.send("GET", "/api/projects/Secure/assets/a.png", "view").body, "data");
    // Put back before the deletion, and for whatever runs on this gateway afterwards.
    std::ofstream(gw.dir / "ostrel_project.json", std::ios::trunc) << kept;
    EXPECT_EQ(gw.send("DELETE", "/api/projects/Secure/assets/a.png", "dev").status, 200);
}

TEST_F(ProjectApiProcess, ScriptsAreKeptAndRun) {
    auto& gw = gateway();
    auto r = gw.send("POST", "/api/projects/Plant/scripts", "dev", R"({"name":"valves","body":"def open(): pass"})");
    ASSERT_EQ(r.status, 200) << r.body;
    // The payload gives another name than the path. The path decides, so the script keeps its name
    // and only the body changes.
    r = gw.send("PUT", "/api/projects/Plant/scripts/valves", "dev", R"({"name":"renamed","body":"def shut(): pass"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["name"], "valves");
    // The module the project started with and the new one; an update that followed the payload's
    // name could have left three.
    EXPECT_EQ(json::parse(gw.send("GET", "/api/projects/Plant/scripts", "dev").body).size(), 2u);
    EXPECT_EQ(gw.send("DELETE", "/api/projects/Plant/scripts/valves", "dev").status, 200);
    EXPECT_EQ(gw.send("GET", "/api/projects/Plant/scripts/valves", "dev").body,
              R"({"error":"Script not found: valves"})");
    // A viewer may not read the scripts, though the runs below show that the same viewer may start
    // one.
    EXPECT_EQ(gw.send("GET", "/api/projects/Plant/scripts", "view").status, 403);
    EXPECT_EQ(gw.send("POST", "/api/projects/Plant/scripts", "dev", "").body,
              R"({"error":"Invalid JSON in script payload"})");

    // Runs reach the gateway's script engine; callers who have not signed in
    // only where the project stores a switch that allows them.
    r = gw.send("POST", "/api/scripts/pumps.start/run");
    EXPECT_EQ(r.status, 401) << r.body;
    r = gw.send("POST", "/api/scripts/pumps.start/run", "view");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true,"result":1})");
    // The underscore marks a function as private to its module, so it is answered like one that
    // does not exist.
    EXPECT_EQ(gw.send("POST", "/api/scripts/pumps._start/run", "view").status, 404);
    // Action 0 is the assignment x = 1, which yields no value, so the reply has no result member.
    // The function run above returns 1 and has one.
    EXPECT_EQ(gw.send("POST", "/api/projects/Plant/screens/Overview/components/btn/events/click/0/run", "view").body,
              R"({"ok":true})");
    // The inherited screen is found through the child.
    EXPECT_EQ(gw.send("POST", "/api/projects/Line/screens/Overview/components/btn/events/click/0/run", "view").body,
              R"({"ok":true})");
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    const std::string base = "/api/projects/Plant/screens/Overview/components/";
    // The button has two click actions. Index 2 lies past the end and is not found, index 1 exists
    // but is a navigation and so is a bad request, and "abc" is no index at all. The other rows
    // miss at the component, the message handler and the screen, and the reply names the part that
    // was missing.
    for (const auto& c : std::vector<Case>{
             {base + "btn/events/click/abc/run", 400, R"({"error":"Invalid action index: abc"})"},
             {base + "btn/events/click/2/run", 404, R"({"error":"Event action not found: click[2]"})"},
             {base + "btn/events/click/1/run", 400, R"({"error":"Action is not an inline-script action"})"},
             {base + "nope/events/click/0/run", 404, R"({"error":"Component not found: nope"})"},
             {base + "btn/message-handlers/0/actions/0/run", 404,
              R"({"error":"Message handler not found: messageHandlers[0]"})"},
             {"/api/projects/Plant/screens/Gone/components/btn/events/click/0/run", 404,
              R"({"error":"Screen not found: Gone"})"}}) {
        const auto reply = gw.send("POST", c.path, "view");
        EXPECT_EQ(reply.status, c.status) << c.path;
        EXPECT_EQ(reply.body, c.body) << c.path;
    }
    EXPECT_EQ(gw.send("POST", base + "btn/events/click/0/run").status, 401);
}

TEST_F(ProjectApiProcess, AnAdministratorSavesTemplatesADeveloperReadsThemAndShippedOnesStay) {
    auto& gw = gateway();
    // The bytes that the thumbnail route must return for the encoded text in the payload below.
    const std::string png = "\x89PNG\r\n\x1a\nrest";
    const json payload = {{"name", "Boiler Room"},
                          {"screens", {{{"name", "S"}, {"root", json::object()}}}},
                          {"thumbnailPng", "iVBORw0KGgpyZXN0"}};
    // Saving a company template is configuration: the Developer role may not, neither new nor over one.
    for (const char* path : {"/api/project-templates", "/api/project-templates?overwrite=true",
                             "/api/palette-templates", "/api/palette-templates?overwrite=true"}) {
        const auto refused = gw.send("POST", path, "dev", payload.dump());
        EXPECT_EQ(refused.status, 403) << path << ": " << refused.body;
        EXPECT_EQ(refused.body, R"({"error":"Insufficient capability"})") << path;
    }
    // The id is made from the name, here "boiler-room" from "Boiler Room", and is also the file
    // name. Checking both folders shows that the refused requests wrote neither a project template
    // nor a component.
    EXPECT_FALSE(fs::exists(gw.dir / "templates/company/boiler-room.json"));
    EXPECT_FALSE(fs::exists(gw.dir / "templates/company/components/boiler-room.json"));
    auto r = gw.send("POST", "/api/project-templates", "admin", payload.dump());
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.body, R"({"id":"boiler-room","replaced":false})");
    // The same name gives the same id, so a second save is a conflict unless the request asks to
    // overwrite. The reply then says that a template was replaced.
    EXPECT_EQ(gw.send("POST", "/api/project-templates", "admin", payload.dump()).status, 409);
    r = gw.send("POST", "/api/project-templates?overwrite=true", "admin", payload.dump());
    EXPECT_EQ(r.body, R"({"id":"boiler-room","replaced":true})");
    EXPECT_EQ(gw.send("POST", "/api/project-templates?overwrite=true", "dev", payload.dump()).status, 403);
    r = gw.send("GET", "/api/project-templates/boiler-room/thumbnail", "dev");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, png);

    // The list is asked for twice so that the file with the unusable name is met twice; the log
    // check below needs that to show that its message is not repeated.
    for (int i = 0; i < 2; ++i) {
        r = gw.send("GET", "/api/project-templates", "dev");
        ASSERT_EQ(r.status, 200) << r.body;
    }
    const auto list = json::parse(r.body)["templates"];
    // The shipped template and the saved one; the badly named file is left out without failing the
    // list.
    ASSERT_EQ(list.size(), 2u) << r.body;
    EXPECT_EQ(list[0]["id"], "stock");
    EXPECT_EQ(list[0]["source"], "ostrel");
    EXPECT_EQ(list[1]["hasThumbnail"], true);
    const std::string skipped = "Skipped template 'company/bad name.json'";
    const auto log = gw.process->out() + gw.process->err();
    EXPECT_NE(log.find(skipped), std::string::npos);
    // The first and the last occurrence are at the same place, so there is one. The check above
    // rules out that both are simply not found.
    EXPECT_EQ(log.find(skipped), log.rfind(skipped)) << "logged more than once";

    EXPECT_EQ(gw.send("DELETE", "/api/project-templates/stock", "admin").body,
              R"({"error":"Ostrel templates are part of the installation and cannot be deleted"})");
    EXPECT_EQ(gw.send("DELETE", "/api/project-templates/boiler-room", "dev").status, 403);
    EXPECT_EQ(gw.send("GET", "/api/project-templates", "view").status, 403);
    EXPECT_EQ(gw.send("DELETE", "/api/project-templates/boiler-room", "admin").body, R"({"deleted":"boiler-room"})");
    // The file itself is looked at, because the refusal alone would not show that the shipped
    // template was left on disk.
    EXPECT_TRUE(fs::exists(gw.dir / "shipped/stock.json"));
}

TEST_F(ProjectApiProcess, WorkspaceSelectionGatesItsRoutes) {
    auto& gw = gateway();
    auto r = gw.send("GET", "/api/workspaces", "view");
    ASSERT_EQ(r.status, 200) << r.body;
    auto listing = json::parse(r.body);
    // Nothing has been chosen yet, so no override is in force.
    EXPECT_EQ(listing["overrideActive"], false);
    EXPECT_EQ(listing["workspaces"].size(), 6u);
    EXPECT_EQ(gw.send("GET", "/api/workspaces").status, 401);

    // A core workspace is refused by name with the reason. The developer's request that follows is
    // harmless in content and fails on the role.
    EXPECT_EQ(gw.send("PUT", "/api/workspaces", "admin", R"({"workspaces":{"scripting":false}})").body,
              R"({"error":"'scripting' is core and cannot be withheld - the script engine is on the tag write path."})");
    EXPECT_EQ(gw.send("PUT", "/api/workspaces", "dev", R"({"workspaces":{}})").status, 403);

    Process watch({"/usr/bin/python3", kWatch,
                   "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.tokens["dev"], "",
                   "[]", "8"});
    ASSERT_TRUE(watch.waitForOutput("open")) << watch.err();
    // The watching client is a developer, not the administrator who makes the change, so the
    // notice has to reach other users too.
    r = gw.send("PUT", "/api/workspaces", "admin", R"({"workspaces":{"alarm-pipeline":false}})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(watch.waitForOutput(R"("type":"workspacesChanged")")) << watch.out();
    r = gw.send("GET", "/api/alarms/active", "admin");
    // Asked by an administrator, so the refusal comes from the selection and not from a missing
    // right. The reply names the workspace, which lets a client tell this from other errors.
    EXPECT_EQ(r.status, 501);
    EXPECT_EQ(r.body, R"({"error":"WORKSPACE_NOT_INSTALLED","workspace":"alarm-pipeline"})");

    // A file that withholds nothing still decides.
    r = gw.send("PUT", "/api/workspaces", "admin", R"({"workspaces":{}})");
    ASSERT_EQ(r.status, 200);
    listing = json::parse(gw.send("GET", "/api/workspaces", "admin").body);
    EXPECT_EQ(listing["overrideActive"], true);
    // Just the absence of 501 is checked; what the alarm route answers otherwise is not the point
    // here.
    EXPECT_NE(gw.send("GET", "/api/alarms/active", "admin").status, 501);
    EXPECT_EQ(gw.send("DELETE", "/api/workspaces/override", "admin").body, R"({"cleared":true})");
    // Clearing the selection removes its file. An empty selection left behind would still count as
    // an override, as the step above shows.
    EXPECT_FALSE(fs::exists(gw.dir / "ostrel_install.json"));
}

}  // namespace
