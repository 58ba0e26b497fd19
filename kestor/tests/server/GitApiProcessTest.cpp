// The source-control routes of the real gateway on its own repository, with the
// git command-line tool reading the same repository as the independent check.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "security/AuthManager.h"
#include "support/BuildPaths.h"
#include "support/Eventually.h"
#include "support/HeldRequests.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ostrel::test::Process;
using ostrel::test::runProcess;
using ostrel::test::SignedInGateway;

// A WebSocket client run as a process of its own. The tests wait for the lines it prints, such as
// `open` once connected and `frame` with each message's text.
const std::string kWsWatch = ostrel::test::sourceDir() + "/kestor/tests/websocket/ws_watch.py";
// What the gateway shows in place of a credential. Looking for it, besides checking that the
// secret is absent, tells masking from merely leaving the value out.
const std::string kMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// A project body with one screen whose title tells the versions apart in these tests. It carries
// no name: a save names the project in its path, and `initialProject` adds the name.
json plant(const std::string& title) {
    return {{"screens", json::array({{{"name", "Main"}, {"root", {{"id", "root"}, {"title", title}}}}})}};
}

// Takes the line end off git's output so that it can be compared with a plain id or name. An empty
// string stays empty.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Pairs two views of one repository: requests through the gateway's routes, and the git tool run
// directly on the gateway's data folder.
struct GitGateway : SignedInGateway {
    GitGateway() : SignedInGateway(initialProject()) {}

    static json initialProject() {
        json project = plant("one");
        project["name"] = "Plant";
        return {{"projects", json::array({project})}};
    }

    // The system-wide configuration is switched off and HOME points at the data folder, so the
    // settings of whoever runs the tests cannot change git's output. Only the standard output is
    // returned, so a failed command shows as missing text in the caller's comparison.
    std::string git(std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/git", "-C", dir.path()});
        return runProcess(args, {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", dir.path()}}).out;
    }
    // Sends a request and expects the given status without ending the test on a mismatch. The body
    // is parsed without exceptions, so a reply that is not JSON gives a discarded value after the
    // failed expectation.
    json ok(const std::string& method, const std::string& path, const json& body = nullptr, int status = 200) {
        const auto r = send(method, path, body.is_null() ? "" : body.dump());
        EXPECT_EQ(r.status, status) << method << " " << path << " " << r.body;
        return json::parse(r.body, nullptr, false);
    }
    // Asks the gateway rather than reading the file, so it shows what clients are served after a
    // change on disk.
    std::string screenTitle() {
        return ok("GET", "/api/projects/Plant")["screens"][0]["root"].value("title", "");
    }
};

using Accounts = std::function<void(ostrel::security::AuthManager&, const ostrel::api::TokenClaims& admin)>;

// The real gateway on `project` in `dir`, the administrator's account and those `accounts` adds
// made before it starts.
void startWithAccounts(const ostrel::test::TempDir& dir, const json& project, const Accounts& accounts,
                       std::unique_ptr<Process>& gateway) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the gateway reads it.
    std::ofstream(dir / "ostrel_project.json") << project.dump(2);
    {
        // Works on the user file in the gateway's own data folder. The block ends the manager
        // before the gateway starts, so the two never hold the accounts at the same time.
        ostrel::security::AuthManager manager("x", std::chrono::seconds(60), dir / "ostrel_users.json",
                                              std::chrono::seconds(60), "");
        ASSERT_TRUE(manager.addFirstUser("admin", "correct horse", "Admin"));
        accounts(manager, ostrel::api::TokenClaims{"admin", "Admin"});
    }
    gateway = std::make_unique<Process>(std::vector<std::string>{ostrel::test::kestorBinary(), "--data-dir", dir.path()},
                                        std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""},
                                                                           {"OSTREL_PROJECT", ""},
                                                                           {"OSTREL_WEB_DIST", ""},
                                                                           {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
    // A failed ASSERT leaves only this function, so the callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. ASSERT also needs a void function, which is why the process is
    // handed back through `gateway`.
    ASSERT_TRUE(gateway->waitForOutput("gate OPEN")) << gateway->err();
}

// The token of a password sign-in at `base`.
std::string tokenOf(const std::string& base, const std::string& user) {
    // The accounts in these tests share one password, so the user name is enough to sign in.
    const auto login = ostrel::test::httpRequest(
        base + "/api/auth/login", {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                   json{{"username", user}, {"password", "correct horse"}}.dump()});
    EXPECT_EQ(login.status, 200) << login.body;
    // A JSON reply without a token gives an empty string, which callers can check before sending
    // requests that would fail for want of a sign-in.
    return json::parse(login.body, nullptr, false).value("token", "");
}

// Adds `dev`, whose rights cover source control but not changing agents, for the tests of what
// such a user's git operations may alter.
const Accounts kDeveloper = [](ostrel::security::AuthManager& manager, const ostrel::api::TokenClaims& admin) {
    ASSERT_TRUE(manager.addUser(admin, "dev", "correct horse", "Developer"));
};

}  // namespace

// One long history, in which later steps depend on earlier ones: `second` holds the title \"two\"
// and gets the branch `feature`, `third` holds \"three\" on main, and the revert and restores then
// move between these versions.
TEST(GitApiProcess, HistoryDiffsBranchesRevertAndRestoreAgreeWithGit) {
    GitGateway gw;
    json status = gw.ok("GET", "/api/git/status");
    EXPECT_EQ(status["branch"], "main");
    EXPECT_EQ(status["head"], trimmed(gw.git({"rev-parse", "HEAD"})));
    // Open to its owner alone. The repository keeps credentials in clear, as git's own output
    // shows further down, although the routes mask them.
    EXPECT_EQ(ostrel::test::modeOf(fs::path(gw.dir.path()) / ".git"), 0700u);

    // A credential kept in clear in the project file, taken in by the next save and committed.
    json file = json::parse(ostrel::test::slurp(gw.projectFile()));
    file["smtp"] = {{"password", "hunter2"}};
    // Here the credential is not a field of its own but part of an address, between the user name
    // `relay` and the host, so masking by field name alone would miss it.
    file["cameraRelay"] = {{"iceServers", {"turn:relay:turn-pw@t1.example.org:3478"}}};
    ostrel::test::spit(gw.projectFile(), file.dump(2));
    gw.ok("POST", "/api/projects/Plant", plant("two"));
    status = gw.ok("GET", "/api/git/status");
    std::vector<std::string> staged;
    for (const auto& c : status["uncommitted"]) staged.push_back(c["path"]);
    // The staged names are joined in the order the gateway lists them, so this compares the order
    // as well as the set with git's.
    EXPECT_EQ(trimmed(gw.git({"diff", "--cached", "--name-only"})), [&] {
        std::string joined;
        for (const auto& p : staged) joined += (joined.empty() ? "" : "\n") + p;
        return joined;
    }());
    EXPECT_NE(std::ranges::find(staged, "ostrel_project.json"), staged.end()) << status.dump();

    const auto uncommitted = gw.ok("GET", "/api/git/diff?uncommitted=true");
    // The diff of work not yet committed passes through the same masking, for the password field
    // and for the one inside the address.
    EXPECT_EQ(uncommitted.dump().find("hunter2"), std::string::npos);
    EXPECT_EQ(uncommitted.dump().find("turn-pw"), std::string::npos);
    const std::string second = gw.ok("POST", "/api/git/commit", {{"message", "fix"}}, 201)["id"];
    EXPECT_EQ(second, trimmed(gw.git({"rev-parse", "HEAD"})));
    // The commit is made in the name of the signed-in user, not of the account the gateway runs
    // under.
    EXPECT_EQ(trimmed(gw.git({"log", "-1", "--format=%s %an"})), "fix admin");
    EXPECT_TRUE(gw.ok("GET", "/api/git/status")["uncommitted"].empty());

    // Log and diff as git shows them; the clear credential masked here, still in git's own view.
    const json log = gw.ok("GET", "/api/git/log?limit=5");
    std::string ids;
    for (const auto& c : log["commits"]) ids += c["id"].get<std::string>() + "\n";
    // Each id gets a newline, as git prints them, so the two lists must agree in content, order
    // and number.
    EXPECT_EQ(ids, gw.git({"log", "-5", "--format=%H"}));
    const json diff = gw.ok("GET", "/api/git/diff?ref=" + second);
    // Without this flag a diff that left the project file out would skip the masking checks and
    // still pass.
    bool sawProjectFile = false;
    for (const auto& f : diff["files"]) {
        const std::string path = f["path"];
        if (path == "ostrel_project.json") {
            sawProjectFile = true;
            EXPECT_EQ(f["patch"].get<std::string>().find("hunter2"), std::string::npos);
            EXPECT_EQ(f["patch"].get<std::string>().find("turn-pw"), std::string::npos);
            EXPECT_NE(f["patch"].get<std::string>().find(kMask), std::string::npos) << f["patch"];
        } else {
            // Files other than the project file hold nothing to mask here, so their patches must
            // equal git's to the byte.
            EXPECT_EQ(f["patch"], gw.git({"show", "--format=", "--no-color", second, "--", path})) << path;
        }
    }
    EXPECT_TRUE(sawProjectFile);
    EXPECT_NE(gw.git({"show", second}).find("hunter2"), std::string::npos);
    const json shown = gw.ok("GET", "/api/git/file?ref=" + second + "&path=ostrel_project.json");
    EXPECT_EQ(shown["content"].get<std::string>().find("hunter2"), std::string::npos);
    EXPECT_NE(shown["content"].get<std::string>().find(kMask), std::string::npos);
    // Masking leaves the document valid JSON and replaces only the secret: scheme, user name and
    // host of the address remain readable.
    EXPECT_EQ(json::parse(shown["content"].get<std::string>())["cameraRelay"]["iceServers"],
              json::array({"turn:relay:" + kMask + "@t1.example.org:3478"}));

    // A branch at this commit; main moves on.
    const json branch = gw.ok("POST", "/api/git/branches", {{"name", "feature"}}, 201);
    // The new branch points at the current commit and the gateway stays on main, so the next save
    // and commit move main alone.
    EXPECT_EQ(branch["head"], second);
    gw.ok("POST", "/api/projects/Plant", plant("three"));
    const std::string third = gw.ok("POST", "/api/git/commit", {{"message", "three"}}, 201)["id"];
    EXPECT_EQ(trimmed(gw.git({"rev-parse", "feature"})), second);
    const json branches = gw.ok("GET", "/api/git/branches");
    ASSERT_EQ(branches["branches"].size(), 2u);
    EXPECT_EQ(branches["branches"][0]["name"], "feature");
    // `feature` still points at `second`, an ancestor of main's `third`, so it counts as merged.
    // It is listed first and main, the trunk, second.
    EXPECT_TRUE(branches["branches"][0]["merged"]);
    EXPECT_TRUE(branches["branches"][1]["trunk"]);

    // A value that is not a boolean is refused, not read as false, which would turn an intended
    // dry run into a real switch.
    EXPECT_EQ(gw.send("POST", "/api/git/checkout", R"({"branch":"feature","dryRun":"yes"})").body,
              R"({"error":"dryRun must be true or false"})");
    const json dry = gw.ok("POST", "/api/git/checkout", {{"branch", "feature"}, {"dryRun", true}});
    EXPECT_TRUE(dry["dryRun"]);
    EXPECT_EQ(trimmed(gw.git({"rev-parse", "--abbrev-ref", "HEAD"})), "main");

    // Switching branch rewrites the project live: clients are told to reload.
    Process watch({"/usr/bin/python3", kWsWatch,
                   "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.token, "", "[]",
                   "30"});
    // The client must be connected before the switch; a message sent earlier would not reach it
    // and the wait below would fail.
    ASSERT_TRUE(watch.waitForOutput("open")) << watch.err();
    const json switched = gw.ok("POST", "/api/git/checkout", {{"branch", "feature"}});
    EXPECT_FALSE(switched["dryRun"]);
    EXPECT_EQ(trimmed(gw.git({"rev-parse", "--abbrev-ref", "HEAD"})), "feature");
    EXPECT_TRUE(watch.waitForOutput(R"(frame {"type":"reloadClient"})")) << watch.out();
    // The branch was made at `second`, so the served project goes back to \"two\" even though main
    // has \"three\".
    EXPECT_EQ(gw.screenTitle(), "two");
    EXPECT_TRUE(gw.ok("GET", "/api/git/status")["uncommitted"].empty());
    // The gateway is already on this branch, which is answered as a conflict.
    EXPECT_EQ(gw.send("POST", "/api/git/checkout", R"({"branch":"feature"})").status, 409);
    gw.ok("POST", "/api/git/checkout", {{"branch", "main"}});
    EXPECT_EQ(gw.screenTitle(), "three");

    // Reverting the last commit brings the earlier screen back, uncommitted.
    const json reverted = gw.ok("POST", "/api/git/revert", {{"ref", third}});
    EXPECT_FALSE(reverted["dryRun"]);
    EXPECT_EQ(gw.screenTitle(), "two");
    EXPECT_FALSE(gw.ok("GET", "/api/git/status")["uncommitted"].empty());
    // Undoing it again would overwrite that uncommitted work; once committed there is nothing left to undo.
    EXPECT_EQ(json::parse(gw.send("POST", "/api/git/revert", json{{"ref", third}}.dump()).body)["code"],
              "WORKING_COPY_DIRTY");
    // Committing the undone state empties the list of uncommitted work, so the next attempt gets
    // past that check and meets the one for a change that is no longer there.
    gw.ok("POST", "/api/git/commit", {{"message", "undo three"}}, 201);
    EXPECT_EQ(gw.send("POST", "/api/git/revert", json{{"ref", third}}.dump()).body,
              R"({"error":"Nothing to undo: the gateway no longer has that commit's change"})");

    // Restore a screen file to the third commit's version; then it already matches.
    std::string screenPath;
    // Finds the screen's path in the commit instead of assuming the layout. The loop keeps the
    // last match, so it relies on the screen coming after the project's other changed files.
    const json thirdDiff = gw.ok("GET", "/api/git/diff?ref=" + third);
    for (const auto& f : thirdDiff["files"])
        if (f["path"].get<std::string>().starts_with("projects/")) screenPath = f["path"];
    ASSERT_FALSE(screenPath.empty());
    const json restored = gw.ok("POST", "/api/git/restore", {{"ref", third}, {"path", screenPath}});
    EXPECT_FALSE(restored["files"][0]["uncommitted"]);
    EXPECT_EQ(gw.screenTitle(), "three");
    EXPECT_EQ(gw.send("POST", "/api/git/restore", json{{"ref", third}, {"path", screenPath}}.dump()).status, 409);
    // Work not committed in the file is dropped only when the restore is told to.
    const std::string screenFile = gw.dir / screenPath;
    // Despite its name this is the text just restored from `third`, which differs from HEAD, where
    // the change has been undone.
    const std::string committed = ostrel::test::slurp(screenFile);
    // One more newline leaves the JSON valid but changes the bytes, which is enough to count as
    // work that a restore would lose.
    ostrel::test::spit(screenFile, committed + "\n");
    const auto dirty = gw.send("POST", "/api/git/restore", json{{"ref", third}, {"path", screenPath}}.dump());
    EXPECT_EQ(dirty.status, 409);
    EXPECT_EQ(json::parse(dirty.body)["code"], "WORKING_COPY_DIRTY");
    EXPECT_EQ(json::parse(dirty.body)["paths"], json::array({screenPath}));
    // The refusal must leave the outside edit exactly as it was, extra newline included.
    EXPECT_EQ(ostrel::test::slurp(screenFile), committed + "\n");
    EXPECT_EQ(gw.send("POST", "/api/git/restore", json{{"ref", third}, {"path", screenPath}, {"discard", "yes"}}.dump()).body,
              R"({"error":"discard must be true or false"})");
    gw.ok("POST", "/api/git/restore", {{"ref", third}, {"path", screenPath}, {"discard", true}});
    EXPECT_EQ(ostrel::test::slurp(screenFile), committed);
    // The gateway config file is not switched, restored or reverted live, also not as a dry run.
    const std::string root = trimmed(gw.git({"rev-list", "--max-parents=0", "HEAD"}));
    const auto configRestore =
        gw.send("POST", "/api/git/restore",
                json{{"ref", root}, {"path", "ostrel_project.json"}, {"dryRun", true}}.dump());
    EXPECT_EQ(configRestore.status, 409);
    // The code gives this reason, and not merely a conflict, so a client can tell it from
    // uncommitted work; the paths name the file that stands in the way.
    EXPECT_EQ(json::parse(configRestore.body)["code"], "GATEWAY_CONFIG_NOT_LIVE");
    EXPECT_EQ(json::parse(configRestore.body)["paths"], json::array({"ostrel_project.json"}));
    // A folder is not a file to restore, whether or not the version holds it.
    std::filesystem::create_directories(gw.dir / "projects/Scratch");
    const auto folderRestore = gw.send("POST", "/api/git/restore", json{{"ref", root}, {"path", "projects/Scratch"}}.dump());
    EXPECT_EQ(folderRestore.status, 400);
    EXPECT_EQ(folderRestore.body, R"({"error":"'projects/Scratch' is a directory"})");
    // The refused request must not have replaced or removed the folder.
    EXPECT_TRUE(std::filesystem::is_directory(gw.dir / "projects/Scratch"));
}

// A restore, revert or branch switch that changes a project's files but not its
// revision gives it one no client copy holds, so an older copy cannot be saved
// over the change. A switch that lands exactly on a commit keeps that commit's
// revision, which names that very content, and leaves nothing to commit.
TEST(GitApiProcess, EveryGitWriteMakesAnOlderCopyOfTheProjectStale) {
    GitGateway gw;
    gw.ok("POST", "/api/projects/Plant", plant("one"));
    const std::string first = gw.ok("POST", "/api/git/commit", {{"message", "one"}}, 201)["id"];
    // Has the same title the restore brings back later, so only a new revision can mark this copy
    // as out of date.
    const json oldest = gw.ok("GET", "/api/projects/Plant");
    gw.ok("POST", "/api/projects/Plant", plant("two"));
    const std::string second = gw.ok("POST", "/api/git/commit", {{"message", "two"}}, 201)["id"];
    // Placed at the first commit, not at HEAD, so the switch in the last case goes back to
    // \"one\".
    gw.ok("POST", "/api/git/branches", {{"name", "feature"}, {"at", first}}, 201);
    std::string screenPath;
    const json secondDiff = gw.ok("GET", "/api/git/diff?ref=" + second);
    for (const auto& f : secondDiff["files"])
        if (f["path"].get<std::string>().find("/screens/") != std::string::npos) screenPath = f["path"];
    ASSERT_FALSE(screenPath.empty());
    const fs::path screenFile = gw.dir / screenPath;

    // Stays connected through the cases, so each change's notice is looked for in one growing
    // output.
    Process watch({"/usr/bin/python3", kWsWatch,
                   "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.token, "", "[]",
                   "60"});
    ASSERT_TRUE(watch.waitForOutput("open")) << watch.err();

    struct Case {
        std::string route;
        // A function, because the body is made just before its request: the revert case first has
        // to create the commit that it then names.
        std::function<json()> body;
        std::string title;
        // True when the result is exactly a commit's content, so that its stored revision stays
        // and nothing is left to commit.
        bool landsOnACommit;
    };
    std::string outsideCommit;
    const std::vector<Case> cases = {
        {"/api/git/restore", [&] { return json{{"ref", first}, {"path", screenPath}}; }, "one", false},
        // A commit made outside the gateway that changed a screen and not the revision.
        {"/api/git/revert",
         [&] {
             // Runs after the restore case, which left the title \"one\". The five characters
             // replaced are the word with its quotes, and the revision in the project's own file
             // is left alone.
             std::string text = ostrel::test::slurp(screenFile);
             text.replace(text.find("\"one\""), 5, "\"outside\"");
             ostrel::test::spit(screenFile, text);
             // The identity is given on the command line, so the commit does not depend on a user
             // name set in the repository or on the host.
             gw.git({"-c", "user.name=x", "-c", "user.email=x", "commit", "-qam", "outside"});
             outsideCommit = trimmed(gw.git({"rev-parse", "HEAD"}));
             // The gateway serves the edit straight from the files, without a restart, so a client
             // can hold a copy of this state too.
             EXPECT_EQ(gw.screenTitle(), "outside");
             return json{{"ref", outsideCommit}};
         },
         "one", false},
        {"/api/git/checkout", [] { return json{{"branch", "feature"}}; }, "one", true},
    };
    std::vector<json> copies{oldest};
    for (const auto& c : cases) {
        // Called before the copy is read: in the revert case this makes the outside commit, and
        // the copy taken next must show that state.
        const json body = c.body();
        copies.push_back(gw.ok("GET", "/api/projects/Plant"));
        gw.ok("POST", c.route, body);
        const json now = gw.ok("GET", "/api/projects/Plant");
        EXPECT_EQ(gw.screenTitle(), c.title) << c.route;
        const json status = gw.ok("GET", "/api/git/status");
        // What the gateway wrote itself must not be reported as an edit from outside.
        EXPECT_TRUE(status["outOfBand"].empty()) << c.route << status.dump();
        if (c.landsOnACommit) {
            EXPECT_TRUE(status["uncommitted"].empty()) << c.route << status.dump();
            // The branch stands on the first commit and keeps its revision, the very one `oldest`
            // was read with. Such copies are current again, so only the copy read just before the
            // switch has to be stale.
            copies = {copies.back()};
        } else {
            // The keys stand in alphabetical order, as nlohmann::json writes them, so this can be
            // matched as plain text. The new revision at its end keeps an earlier case's notice
            // from matching.
            const std::string notice = R"("project":"Plant","savedBy":"admin","source":"sourceControl","type":"projectTreeChanged","updatedAt":")" +
                                       now["updatedAt"].get<std::string>() + "\"";
            EXPECT_TRUE(watch.waitForOutput(notice)) << c.route << watch.out();
        }
        // No copy read before the change may undo it unasked.
        for (const auto& copy : copies) {
            EXPECT_NE(copy["updatedAt"], now["updatedAt"]) << c.route;
            // Acts as a client that edits its old copy and saves it, still carrying the old
            // revision.
            json older = copy;
            older["screens"][0]["root"]["title"] = "stale";
            const auto r = gw.send("POST", "/api/projects/Plant", older.dump());
            EXPECT_EQ(r.status, 409) << c.route << " " << r.body;
            EXPECT_EQ(json::parse(r.body, nullptr, false).value("code", ""), "PROJECT_CHANGED") << c.route;
        }
        // Besides being answered with a conflict, the stale saves must not have changed the title.
        EXPECT_EQ(gw.screenTitle(), c.title) << c.route;
        // Commits the result so that the next case does not start with uncommitted work, which
        // would get its request refused.
        if (!c.landsOnACommit) gw.ok("POST", "/api/git/commit", {{"message", c.route}}, 201);
    }
}

TEST(GitApiProcess, RouteChecksAndRefusals) {
    GitGateway gw;
    // The preflight request is answered without a sign-in, while the same path with GET asks for
    // one.
    EXPECT_EQ(gw.send("OPTIONS", "/api/git/status", "", false).status, 200);
    EXPECT_EQ(gw.send("GET", "/api/git/status", "", false).status, 401);
    // The bodies are compared whole, so a reworded message fails too. The limits are tried just
    // outside 1 to 500, with trailing text after a number, and with a skip of 2 to the 64th, one
    // more than 64 bits hold.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"/api/git/log?limit=0", R"({"error":"limit must be 1-500 and skip a non-negative integer"})"},
        {"/api/git/log?limit=501", R"({"error":"limit must be 1-500 and skip a non-negative integer"})"},
        {"/api/git/log?limit=5x", R"({"error":"limit must be 1-500 and skip a non-negative integer"})"},
        {"/api/git/log?skip=18446744073709551616", R"({"error":"limit must be 1-500 and skip a non-negative integer"})"},
        {"/api/git/diff?uncommitted=TRUE", R"({"error":"Give exactly one of ref=<commit> or uncommitted=true"})"},
        {"/api/git/diff?uncommitted=true&ref=HEAD", R"({"error":"Give exactly one of ref=<commit> or uncommitted=true"})"},
        {"/api/git/file?ref=HEAD", R"({"error":"ref and path are required"})"},
        {"/api/git/file?ref=HEAD&path=ostrel_users.json", R"({"error":"Not a version-controlled path"})"},
        {"/api/git/file?ref=nope&path=.gitignore", R"({"error":"Unknown ref 'nope'"})"},
    };
    for (const auto& [path, body] : refusals) EXPECT_EQ(gw.send("GET", path).body, body) << path;
    // The largest 64-bit value is accepted and simply lies past the end of the history. Adding the
    // limit to it must not wrap round to the first commits.
    EXPECT_EQ(gw.ok("GET", "/api/git/log?skip=18446744073709551615")["commits"], json::array());
    EXPECT_EQ(gw.send("POST", "/api/git/commit", "not json").body, R"({"error":"Body must be a JSON object with a message"})");
    EXPECT_EQ(gw.send("POST", "/api/git/commit", R"({"message":5})").body,
              R"({"error":"message is required and must be a string"})");
    // Spaces and line ends alone count as no message.
    EXPECT_EQ(gw.send("POST", "/api/git/commit", R"({"message":" \r\n"})").body, R"({"error":"A commit needs a message"})");
    // One byte over the limit of 16384.
    EXPECT_EQ(gw.send("POST", "/api/git/commit", json{{"message", std::string(16385, 'm')}}.dump()).body,
              R"({"error":"message is longer than 16384 bytes"})");
    // Git would keep only "one" of it.
    EXPECT_EQ(gw.send("POST", "/api/git/commit", json{{"message", std::string("one\0two", 7)}}.dump()).body,
              R"({"error":"message cannot hold a NUL character"})");
    // The reply is not checked: the request only clears what is staged, so that the next commit
    // finds nothing to do.
    gw.send("POST", "/api/git/commit", R"({"message":"what the first start staged"})");
    EXPECT_EQ(gw.send("POST", "/api/git/commit", R"({"message":"nothing"})").body, R"({"error":"Nothing to commit"})");
    EXPECT_EQ(gw.send("POST", "/api/git/branches", R"({"name":7})").body, R"({"error":"name is required"})");
    EXPECT_EQ(gw.send("POST", "/api/git/branches", R"({"name":"main"})").status, 409);
    EXPECT_EQ(gw.send("POST", "/api/git/revert", R"({"dryRun":true})").body, R"({"error":"ref is required"})");

    // A file over 16 MiB at a commit is not sent whole.
    ostrel::test::spit(fs::path(gw.dir.path()) / "projects" / "big.bin", std::string(17 * 1024 * 1024, 'b'));
    // The 17 MiB file is added and committed with git itself, and the gateway then meets it as
    // part of the history.
    gw.git({"add", "projects/big.bin"});
    gw.git({"-c", "user.name=x", "-c", "user.email=x", "commit", "-qm", "big"});
    const auto big = gw.send("GET", "/api/git/file?ref=HEAD&path=projects/big.bin");
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, R"({"error":"The file is larger than 16 MiB and cannot be shown here."})");

    // An edit outside the gateway keeps a branch switch off the working copy.
    gw.ok("POST", "/api/git/branches", {{"name", "other"}}, 201);
    const fs::path screens = fs::path(gw.dir.path()) / "projects";
    // A regular file found under the projects folder will do; the loop keeps the last one it
    // visits.
    std::string anyFile;
    for (const auto& e : fs::recursive_directory_iterator(screens))
        if (e.is_regular_file()) anyFile = e.path().string();
    ASSERT_FALSE(anyFile.empty());
    // A single added space is enough: the contents need not be broken for the switch to be
    // refused.
    std::ofstream(anyFile, std::ios::app) << " ";
    const auto r = gw.send("POST", "/api/git/checkout", R"({"branch":"other"})");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(json::parse(r.body)["code"], "WORKING_COPY_DIRTY");
}

// Files committed outside the gateway (here from a clone) that hold what reads of the
// project or the next start cannot take: a switch, restore or revert to them is refused
// whole, and every file stays as it was; the gateway's own history still restores.
TEST(GitApiProcess, ChangesToFilesReadsOrTheStartCannotTakeAreRefusedWhole) {
    GitGateway gw;
    // Commits the staged first state so that the clone has the project's files in it.
    gw.send("POST", "/api/git/commit", R"({"message":"what the first start staged"})");
    const std::map<std::string, std::string> env{{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", gw.dir.path()}};
    ostrel::test::TempDir elsewhere;
    const std::string clone = elsewhere / "clone";
    // Works in the clone with an identity of its own, leaving the gateway's working copy and index
    // alone.
    const auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/git", "-C", clone, "-c", "user.name=x", "-c", "user.email=x@example.com"});
        return trimmed(runProcess(args, env).out);
    };
    // Does not use the helper above, which runs inside the clone, a folder that does not exist
    // yet.
    runProcess({"/usr/bin/git", "clone", "-q", gw.dir.path(), clone}, env);
    const fs::path manifest = fs::path(clone) / "projects/Plant/project.json";
    const std::string goodManifest = ostrel::test::slurp(manifest);
    json bad = json::parse(goodManifest);
    // A string where a boolean belongs: still valid JSON, so only a check of the field's type can
    // find it.
    bad["requireAuth"] = "yes";
    ostrel::test::spit(manifest, bad.dump(2) + "\n");
    // The byte FF never occurs in UTF-8, so the stylesheet cannot be read as text.
    ostrel::test::spit(fs::path(clone) / "projects/Plant/stylesheet.css", "a{\xFF}");
    git({"add", "-A"});
    git({"commit", "-qm", "edited by hand"});
    // Pushed to a branch of its own. Git by default refuses a push to the branch checked out at
    // the other end, and this way the gateway's files do not change.
    git({"push", "-q", "origin", "HEAD:refs/heads/bad"});
    // Undone again on another branch: reverting that undo brings the same files back.
    git({"rm", "-q", "projects/Plant/stylesheet.css"});
    ostrel::test::spit(manifest, goodManifest);
    git({"commit", "-qam", "undone"});
    git({"push", "-q", "origin", "HEAD:refs/heads/undone"});
    const std::string undone = git({"rev-parse", "HEAD"});
    // The helper gives back an empty string when git fails, so the full length of an id confirms
    // that the commit exists.
    ASSERT_EQ(undone.size(), 40u);

    // Takes the contents of the project file and of the regular files under projects/, keyed by
    // path, so a comparison finds changed, added and removed files alike.
    const auto files = [&] {
        std::map<std::string, std::string> all{{"ostrel_project.json", ostrel::test::slurp(gw.projectFile())}};
        for (const auto& e : fs::recursive_directory_iterator(fs::path(gw.dir.path()) / "projects"))
            if (e.is_regular_file()) all[e.path().string()] = ostrel::test::slurp(e.path());
        return all;
    };
    const auto before = files();
    const std::string head = trimmed(gw.git({"rev-parse", "HEAD"}));
    const std::string refusal =
        "the gateway refused the result: the projects cannot be stored:\n  - project 'Plant': ";
    struct Case {
        const char* path;
        json body;
        std::string why;
    };
    // The switch and the revert bring in both bad files and are refused for the manifest's field.
    // Each restore names one file, which is how the stylesheet's own reason comes to light.
    for (const auto& c : {Case{"/api/git/checkout", {{"branch", "bad"}}, "\"requireAuth\" must be true or false"},
                          Case{"/api/git/restore", {{"ref", "bad"}, {"path", "projects/Plant/project.json"}},
                               "\"requireAuth\" must be true or false"},
                          Case{"/api/git/restore", {{"ref", "bad"}, {"path", "projects/Plant/stylesheet.css"}},
                               "Stylesheet must be UTF-8 text"},
                          Case{"/api/git/revert", {{"ref", undone}}, "\"requireAuth\" must be true or false"}}) {
        const auto r = gw.send("POST", c.path, c.body.dump());
        EXPECT_EQ(r.status, 422) << c.path << " " << r.body;
        const json reply = json::parse(r.body, nullptr, false);
        EXPECT_EQ(reply.value("code", ""), "INVALID_RESULT") << r.body;
        EXPECT_EQ(reply.value("error", ""), refusal + c.why) << c.path;
        // Compared after each case, so a partly written result is blamed on the request that
        // caused it.
        EXPECT_EQ(files(), before) << c.path;
    }
    EXPECT_EQ(trimmed(gw.git({"rev-parse", "--abbrev-ref", "HEAD"})), "main");
    EXPECT_EQ(trimmed(gw.git({"rev-parse", "HEAD"})), head);
    // The projects can still be read after the four refusals.
    EXPECT_EQ(gw.send("GET", "/api/projects").status, 200);

    // What the gateway itself wrote and committed comes back.
    gw.ok("POST", "/api/projects/Plant", plant("two"));
    gw.ok("POST", "/api/git/commit", {{"message", "two"}}, 201);
    std::string screen;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(gw.dir.path()) / "projects/Plant/screens"))
        if (e.is_regular_file()) screen = fs::relative(e.path(), gw.dir.path()).string();
    // `head` is the commit from before the title became \"two\", so restoring the screen from it
    // brings back \"one\".
    gw.ok("POST", "/api/git/restore", {{"ref", head}, {"path", screen}});
    EXPECT_EQ(gw.screenTitle(), "one");
}

// A developer (source control and designer access, no AI administration) gets
// the project's agents kept across a revert; when the configuration cannot be
// read to protect them, the change is refused before anything is written.
TEST(GitApiProcess, ProtectedMaterialIsKeptOrTheChangeRefused) {
    ostrel::test::TempDir dir;
    // Chosen before the start because the port goes into the configuration as well as into the
    // test's own addresses.
    const int port = ostrel::test::freeTcpPort();
    json project = {{"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}}},
                    {"projects", json::array({{{"name", "Plant"}, {"agents", json::array({{{"name", "a1"}}})},
                                               {"screens", json::array({{{"name", "Main"}, {"root", {{"id", "r"}}}}})}}})}};
    std::unique_ptr<Process> gateway;
    ASSERT_NO_FATAL_FAILURE(startWithAccounts(dir, project, kDeveloper, gateway));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string token = tokenOf(base, "dev");
    ASSERT_FALSE(token.empty());
    const auto send = [&](const std::string& method, const std::string& path, const json& body = nullptr) {
        std::vector<std::string> args = {"-X", method, "-H", "Authorization: Bearer " + token};
        if (!body.is_null()) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body.dump()});
        return ostrel::test::httpRequest(base + path, args);
    };
    // Puts the agent `a1` into the history, as the version from before the administrator's change.
    ASSERT_EQ(send("POST", "/api/git/commit", {{"message", "start"}}).status, 201);
    const std::string before = json::parse(send("GET", "/api/git/status").body)["head"];

    // An administrator's change of the agents, committed; the developer reverts it.
    const fs::path projectFolder = fs::path(dir.path()) / "projects" / "Plant";
    std::string agentsFile;
    // The file is found by its content, so the test does not depend on where the gateway stores
    // agents.
    for (const auto& e : fs::recursive_directory_iterator(projectFolder))
        if (e.is_regular_file() && ostrel::test::slurp(e.path()).find("a1") != std::string::npos)
            agentsFile = e.path().string();
    ASSERT_FALSE(agentsFile.empty());
    std::string text = ostrel::test::slurp(agentsFile);
    text.replace(text.find("a1"), 2, "a2");
    ostrel::test::spit(agentsFile, text);
    // Made with git beside the gateway, so the change reaches the history without the developer's
    // rights coming into it.
    runProcess({"/usr/bin/git", "-C", dir.path(), "-c", "user.name=x", "-c", "user.email=x", "commit", "-qam", "agents"},
               {{"HOME", dir.path()}});
    const std::string agentsCommit = trimmed(runProcess({"/usr/bin/git", "-C", dir.path(), "rev-parse", "HEAD"}).out);
    ASSERT_NE(agentsCommit, before);
    // The request succeeds although its one effect would be on agents the developer may not
    // change: that part is held back, not answered as an error.
    const auto reverted = send("POST", "/api/git/revert", {{"ref", agentsCommit}});
    ASSERT_EQ(reverted.status, 200) << reverted.body;
    EXPECT_NE(ostrel::test::slurp(agentsFile).find("a2"), std::string::npos);  // kept as it was
    EXPECT_TRUE(gateway->waitForOutput("Kept the agents/authoring material dev may not change"));

    // A project file the configuration cannot be read with: refused, nothing written.
    ostrel::test::spit(agentsFile, "{not json");
    // The restore would replace the broken file with a readable one, yet it is refused: with the
    // present agents unreadable, the gateway cannot tell what it would have to keep.
    const auto refused = send("POST", "/api/git/restore", {{"ref", before}, {"path", fs::relative(agentsFile, dir.path()).string()}});
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(ostrel::test::slurp(agentsFile), "{not json");
    gateway->signal(SIGTERM);
    EXPECT_EQ(gateway->wait(), 0);
}

// When the agents the developer may not change cannot be put back after a restore (here their
// save is past the gateway's file size limit), the restore is not a success: the reply says what
// stayed, and the audit records a failure.
TEST(GitApiProcess, ProtectedMaterialThatCannotBePutBackIsNoSuccess) {
    ostrel::test::TempDir dir;
    const int port = ostrel::test::freeTcpPort();
    json project = {{"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}}},
                    {"projects", json::array({{{"name", "Plant"}, {"agents", json::array({{{"name", "a1"}}})},
                                               {"screens", json::array({{{"name", "Main"}, {"root", {{"id", "r"}}}}})}}})}};
    // The gateway inherits the ignored signal: a write past the limit then fails instead of killing it.
    struct IgnoredSignal {
        // An ignored signal stays ignored across fork and exec, so this has to come before the
        // gateway is started. The destructor puts the former handling back for the tests that
        // follow in this process.
        void (*before)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ~IgnoredSignal() { std::signal(SIGXFSZ, before); }
    } ignored;
    std::unique_ptr<Process> gateway;
    ASSERT_NO_FATAL_FAILURE(startWithAccounts(dir, project, kDeveloper, gateway));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // The developer performs the restore; the administrator's token is for reading the audit log.
    const std::string token = tokenOf(base, "dev"), admin = tokenOf(base, "admin");
    ASSERT_FALSE(token.empty());
    const auto send = [&](const std::string& as, const std::string& method, const std::string& path,
                          const json& body = nullptr) {
        std::vector<std::string> args = {"-X", method, "-H", "Authorization: Bearer " + as};
        if (!body.is_null()) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body.dump()});
        return ostrel::test::httpRequest(base + path, args);
    };
    ASSERT_EQ(send(token, "POST", "/api/git/commit", {{"message", "start"}}).status, 201);
    const std::string before = json::parse(send(token, "GET", "/api/git/status").body)["head"];

    // An administrator's agent, far larger than the one at the start, committed.
    std::string agentsFile;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(dir.path()) / "projects" / "Plant"))
        if (e.is_regular_file() && ostrel::test::slurp(e.path()).find("\"a1\"") != std::string::npos)
            agentsFile = e.path().string();
    ASSERT_FALSE(agentsFile.empty());
    const std::string small = ostrel::test::slurp(agentsFile);
    std::string large = small;
    // Adds instructions of 3 MiB right after the agent's name, inside the same object, so the file
    // remains valid JSON but is three times the limit set below.
    large.replace(large.find("\"a1\""), 4, "\"a1\", \"instructions\": \"" + std::string(3 << 20, 'x') + "\"");
    ostrel::test::spit(agentsFile, large);
    runProcess({"/usr/bin/git", "-C", dir.path(), "-c", "user.name=x", "-c", "user.email=x", "commit", "-qam", "agent"},
               {{"HOME", dir.path()}});

    // The restore writes the small agent; putting the large one back cannot be written.
    const rlimit limit{1 << 20, RLIM_INFINITY}, unlimited{RLIM_INFINITY, RLIM_INFINITY};
    // Set on the running gateway just for the restore. At 1 MiB the small agents file can be
    // written and the large one cannot. Only the soft limit is lowered; the hard one stays
    // unlimited, so it can be raised again.
    ASSERT_EQ(::prlimit(gateway->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    const auto restored =
        send(token, "POST", "/api/git/restore", {{"ref", before}, {"path", fs::relative(agentsFile, dir.path()).string()}});
    // Lifted before the reply is examined, so that writing the audit row and shutting down do not
    // run into the limit.
    ASSERT_EQ(::prlimit(gateway->pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);
    // A failure status although a file did change: a plain success would hide that the
    // administrator's agent is gone.
    EXPECT_EQ(restored.status, 500) << restored.body;
    EXPECT_EQ(json::parse(restored.body, nullptr, false).value("error", ""),
              "The change was written, but the agents, assistant tools and authoring material you may not change "
              "could not be put back: they stay as the written version has them. Ask someone allowed to change "
              "them to check them.")
        << restored.body;
    EXPECT_TRUE(gateway->waitForOutput("Could not carry protected project keys across dev's working-copy write"));
    // What stayed: the restored agent, stamped with a new revision.
    EXPECT_EQ(ostrel::test::slurp(agentsFile).find("instructions"), std::string::npos);
    // Only the agents are compared, because the new revision makes the file as a whole differ from
    // its first version.
    EXPECT_EQ(json::parse(ostrel::test::slurp(agentsFile))["agents"], json::parse(small)["agents"]);
    // Reads the log afresh at each call and collects the results of the restore entries alone.
    const auto results = [&] {
        std::vector<std::string> out;
        const json log = json::parse(send(admin, "GET", "/api/audit/log?limit=200").body, nullptr, false);
        for (const auto& e : log.value("entries", json::array()))
            if (e.value("action", "") == "SOURCE_CONTROL_RESTORE") out.push_back(e.value("result", ""));
        return out;
    };
    // The row may become readable only after the reply, so the test waits for it. The next check
    // then wants exactly one entry, so a success recorded beside the failure would be noticed.
    EXPECT_TRUE(ostrel::test::eventually([&] { return !results().empty(); }));
    EXPECT_EQ(results(), std::vector<std::string>{"failure"});
    gateway->signal(SIGTERM);
    EXPECT_EQ(gateway->wait(), 0);
}

// A branch without a project the developer may not take the agents of: the switch leaves that
// project as it was, as a restore of a backup without it does. Its parent, which the branch also
// lacks and the developer may remove, goes, and the log names the project left without it.
TEST(GitApiProcess, ASwitchToABranchWithoutAProjectKeepsItsAgents) {
    ostrel::test::TempDir dir, scratch;
    const int port = ostrel::test::freeTcpPort();
    json project = {{"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}}},
                    {"projects", json::array({{{"name", "Plant"}, {"screens", json::array({{{"name", "Main"}, {"root", {{"id", "r"}}}}})}},
                                              {{"name", "Base"}, {"screens", json::array({{{"name", "Home"}, {"root", {{"id", "h"}}}}})}},
                                              {{"name", "Lab"}, {"inheritsFrom", "Base"},
                                               {"agents", json::array({{{"name", "lab-agent"}}})}}})}};
    std::unique_ptr<Process> gateway;
    ASSERT_NO_FATAL_FAILURE(startWithAccounts(dir, project, kDeveloper, gateway));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string token = tokenOf(base, "dev");
    ASSERT_FALSE(token.empty());
    const auto send = [&](const std::string& path, const json& body) {
        return ostrel::test::httpRequest(base + path, {"-X", "POST", "-H", "Authorization: Bearer " + token, "-H",
                                                       "Content-Type: application/json", "-d", body.dump()});
    };
    ASSERT_EQ(send("/api/git/commit", {{"message", "start"}}).status, 201);
    // Lab is the project with agents, and it inherits from Base, which has none. This is why the
    // two fare differently in the switch.
    const fs::path lab = fs::path(dir.path()) / "projects" / "Lab";
    ASSERT_TRUE(fs::exists(lab / "project.json"));

    // The branch is made beside the working copy, which stays untouched.
    const std::map<std::string, std::string> env = {{"HOME", dir.path()}, {"GIT_INDEX_FILE", scratch / "index"}};
    const auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/git", "-C", dir.path(), "-c", "user.name=x", "-c", "user.email=x"});
        return trimmed(runProcess(args, env).out);
    };
    // Fills the separate index from HEAD, since it starts out without entries.
    git({"read-tree", "HEAD"});
    // With --cached only index entries are removed; the two project folders stay on disk for the
    // gateway.
    git({"rm", "-r", "-q", "--cached", "projects/Lab", "projects/Base"});
    json order = json::parse(ostrel::test::slurp(fs::path(dir.path()) / "projects" / "$order.json"));
    // Confirms the form of the order file before a replacement is written in the same form.
    ASSERT_EQ(order, (json{"Plant", "Base", "Lab"}));
    // Braces around one string make nlohmann::json build an array, so this writes a list with one
    // name and not a bare string.
    ostrel::test::spit(scratch / "order.json", json{"Plant"}.dump());
    const std::string orderBlob = git({"hash-object", "-w", scratch / "order.json"});
    // Enters the stored blob under the order file's path without touching that file in the working
    // copy.
    git({"update-index", "--cacheinfo", "100644," + orderBlob + ",projects/$order.json"});
    const std::string tree = git({"write-tree"});
    // Makes a commit from the tree with HEAD as its parent and points the new branch at it,
    // without checking anything out.
    git({"branch", "bare", git({"commit-tree", tree, "-p", "HEAD", "-m", "no lab"})});
    // Makes sure the branch really lacks Lab; otherwise its survival after the switch would prove
    // nothing.
    ASSERT_EQ(git({"ls-tree", "-r", "--name-only", "bare", "projects/Lab"}), "");

    const auto switched = send("/api/git/checkout", {{"branch", "bare"}});
    ASSERT_EQ(switched.status, 200) << switched.body;
    EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "HEAD"}), "bare");
    std::string agents;
    // Iterating over a missing folder would throw. This way a lost project leaves the text empty
    // and fails the expectation with its message.
    if (fs::exists(lab))
        for (const auto& e : fs::recursive_directory_iterator(lab))
            if (e.is_regular_file()) agents += ostrel::test::slurp(e.path());
    EXPECT_NE(agents.find("lab-agent"), std::string::npos) << "the project went with its agents";
    // Base holds no agents and may be removed by the developer, so the switch takes it away even
    // though Lab, which is kept, inherits from it.
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "projects" / "Base"));
    EXPECT_TRUE(gateway->waitForOutput("[GitController] Kept project 'Lab' after dev's working-copy write, whose parent "
                                      "'Base' the write removed: it is served without the parent's content"))
        << gateway->out();
    gateway->signal(SIGTERM);
    EXPECT_EQ(gateway->wait(), 0);
}

// An agent a commit names another author for is held to the rights of the
// person who brings it back: beyond them, the agents stay as they were; within
// them, the agent is stored with that person as its author.
TEST(GitApiProcess, RestoredAgentsAreCheckedAsTheRestoringPerson) {
    ostrel::test::TempDir dir;
    const int port = ostrel::test::freeTcpPort();
    // Its stored author is the administrator, and it has no tools at first.
    const json watch = {{"name", "watch"}, {"enabled", true}, {"trigger", {{"kind", "manual"}}},
                        {"instructions", "Look."}, {"outputs", {"report"}}, {"author", {{"name", "admin"}, {"role", "Admin"}}}};
    json project = {{"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}}},
                    {"projects", json::array({{{"name", "Plant"}, {"agents", json::array({watch})}}})}};
    std::unique_ptr<Process> gateway;
    ASSERT_NO_FATAL_FAILURE(startWithAccounts(
        dir, project,
        [](ostrel::security::AuthManager& manager, const ostrel::api::TokenClaims& admin) {
            using C = ostrel::api::Capability;
            // This role may administer AI and use source control, but its four capabilities do not
            // cover the tool the restored agent will ask for.
            ASSERT_TRUE(manager.addRole(admin, "AiOps", {C::AiAdmin, C::AiUse, C::SourceControl, C::DesignerAccess}));
            ASSERT_TRUE(manager.addUser(admin, "aiop", "correct horse", "AiOps"));
        },
        gateway));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const auto send = [&](const std::string& token, const std::string& path, const json& body) {
        return ostrel::test::httpRequest(base + path, {"-X", "POST", "-H", "Authorization: Bearer " + token, "-H",
                                                       "Content-Type: application/json", "-d", body.dump()});
    };
    const std::string aiop = tokenOf(base, "aiop"), admin = tokenOf(base, "admin");
    ASSERT_EQ(send(admin, "/api/git/commit", {{"message", "start"}}).status, 201);
    std::string agentsFile;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(dir.path()) / "projects"))
        if (e.is_regular_file() && ostrel::test::slurp(e.path()).find("\"watch\"") != std::string::npos)
            agentsFile = e.path().string();
    ASSERT_FALSE(agentsFile.empty());
    const std::string plain = ostrel::test::slurp(agentsFile);
    // Writes the text, commits it with git outside the gateway and returns the id of the new HEAD.
    const auto commit = [&](const std::string& text, const std::string& message) {
        ostrel::test::spit(agentsFile, text);
        runProcess({"/usr/bin/git", "-C", dir.path(), "-c", "user.name=x", "-c", "user.email=x", "commit", "-qam", message},
                   {{"HOME", dir.path()}});
        return trimmed(runProcess({"/usr/bin/git", "-C", dir.path(), "rev-parse", "HEAD"}).out);
    };
    // A commit that gives the agent a plant-reading tool and names another author.
    std::string widened = plain;
    // The 15 characters are the key and value as the gateway writes them, with one space after the
    // colon. Another layout would make the search fail and the replace throw.
    widened.replace(widened.find("\"name\": \"admin\""), 15, "\"name\": \"mallory\"");
    widened.replace(widened.find("\"outputs\""), 9, "\"tools\": [\"read_tags\"], \"outputs\"");
    const std::string wide = commit(widened, "wider agent");
    // Puts the first version back on top, so that the working copy has nothing uncommitted and
    // restoring from `wide` is a real change.
    commit(plain, "back");
    const std::string relative = fs::relative(agentsFile, dir.path()).string();

    // The restore itself is answered with 200; what shows that the agents were held back is the
    // log line and the missing tool in the file.
    auto r = send(aiop, "/api/git/restore", {{"ref", wide}, {"path", relative}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(gateway->waitForOutput("Kept the previous agents after aiop's working-copy write"));
    EXPECT_EQ(ostrel::test::slurp(agentsFile).find("read_tags"), std::string::npos);

    // The first restore left the agents as they were, under a new revision: back to HEAD.
    runProcess({"/usr/bin/git", "-C", dir.path(), "checkout", "HEAD", "--", "."}, {{"HOME", dir.path()}});
    // The same request by the administrator, whose rights cover the tool, so the agent now comes
    // back.
    r = send(admin, "/api/git/restore", {{"ref", wide}, {"path", relative}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string restored = ostrel::test::slurp(agentsFile);
    EXPECT_NE(restored.find("read_tags"), std::string::npos);
    // The author named in the commit must not be taken over: the agent is to run with the rights
    // of the person who restored it.
    EXPECT_EQ(restored.find("mallory"), std::string::npos) << restored;
    gateway->signal(SIGTERM);
    EXPECT_EQ(gateway->wait(), 0);
}

// The project documents under projects/ are masked as the project file is, and a file the mask
// cannot read (not JSON) is not shown at all.
TEST(GitApiProcess, AFileTheMaskCannotReadIsNotShown) {
    GitGateway gw;
    const fs::path plantDir = fs::path(gw.dir.path()) / "projects" / "Plant";
    // The closing brace is missing, so this is not JSON, yet a reader would still see the password
    // in it.
    ostrel::test::spit(plantDir / "notes.json", "{\"password\": \"hunter2\"");
    // The same secret in a valid document, to set masking beside withholding.
    ostrel::test::spit(plantDir / "mail.json", json{{"smtp", {{"password", "hunter2"}}}}.dump(2));
    gw.git({"add", "projects/Plant/notes.json", "projects/Plant/mail.json"});
    gw.git({"-c", "user.name=t", "-c", "user.email=t@example", "commit", "-m", "by hand"});
    const std::string id = trimmed(gw.git({"rev-parse", "HEAD"}));
    ASSERT_EQ(id.size(), 40u);

    // The diff as a whole succeeds: one withheld file does not keep the others from being shown.
    const auto diff = gw.send("GET", "/api/git/diff?ref=" + id);
    ASSERT_EQ(diff.status, 200) << diff.body;
    EXPECT_EQ(diff.body.find("hunter2"), std::string::npos) << diff.body;
    std::map<std::string, json> byPath;
    const json files = json::parse(diff.body)["files"];
    for (const auto& f : files) byPath[f["path"].get<std::string>()] = f;
    // A reason takes the place of the patch, so the reader learns why there is none.
    EXPECT_EQ(byPath["projects/Plant/notes.json"]["withheld"],
              "The file is not valid JSON, so the credentials it may hold cannot be masked; it is not shown.");
    // Masked, and whole: every line of the masked document is there.
    EXPECT_NE(byPath["projects/Plant/mail.json"]["patch"].get<std::string>().find(
                  "@@ -0,0 +1,5 @@\n+{\n+  \"smtp\": {\n+    \"password\": \"" + kMask + "\"\n+  }\n+}\n"),
              std::string::npos)
        << byPath["projects/Plant/mail.json"];

    const auto notes = gw.send("GET", "/api/git/file?ref=" + id + "&path=projects/Plant/notes.json");
    // Asked for by itself, the file has nothing else to show beside it, so the whole request is
    // refused instead of being answered with a note.
    EXPECT_EQ(notes.status, 422) << notes.body;
    EXPECT_EQ(json::parse(notes.body)["error"],
              "The file is not valid JSON at that commit, so the credentials it may hold cannot be masked; it is not "
              "shown.");
    const json mail = gw.ok("GET", "/api/git/file?ref=" + id + "&path=projects/Plant/mail.json");
    EXPECT_EQ(mail["content"].get<std::string>().find("hunter2"), std::string::npos);
    EXPECT_NE(mail["content"].get<std::string>().find(kMask), std::string::npos);
}

// Killed after a save wrote its files and before it staged them: the next
// start records the save as the gateway's own, so it is there to commit and a
// branch switch is not held up; an edit made outside meanwhile still counts as
// one.
TEST(GitApiProcess, ASaveKilledBeforeItsStagingIsRecordedAtTheNextStart) {
    json other = plant("other");
    other["name"] = "Other";
    json initial = GitGateway::initialProject();
    initial["projects"].push_back(other);
    // Makes a save stop between writing its files and staging them, the moment at which the test
    // kills the process.
    SignedInGateway gw(initial, {{"OSTREL_TEST_SAVE_PAUSE", "unstaged"}});
    const auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/git", "-C", gw.dir.path()});
        return runProcess(args, {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", gw.dir.path()}}).out;
    };
    ASSERT_EQ(gw.send("POST", "/api/git/commit", json{{"message", "start"}}.dump()).status, 201);
    // The commit before the save, used at the end as the place for a branch with the old title.
    const std::string first = trimmed(git({"rev-parse", "HEAD"}));

    // Sent from another thread because the paused save does not answer: the call ends only when
    // the process is killed, and its reply is ignored.
    std::thread save([&] { gw.send("POST", "/api/projects/Plant", plant("two").dump()); });
    ASSERT_TRUE(gw.process->waitForOutput("paused before its staging")) << gw.process->out();
    // SIGKILL cannot be handled, so no shutdown code gets the chance to finish or record the save.
    gw.process->signal(SIGKILL);
    // Waits for the process to be gone before the files are examined and a second gateway is
    // started on the same folder.
    gw.process->wait();
    save.join();
    const fs::path plantScreen = gw.dir / "projects/Plant/screens/Main.json";
    // Confirms that the save had reached the disk before the kill; without that there would be
    // nothing to recover.
    ASSERT_NE(ostrel::test::slurp(plantScreen).find("\"two\""), std::string::npos);

    // An edit made outside the gateway while it was down.
    const fs::path otherScreen = gw.dir / "projects/Other/screens/Main.json";
    const std::string otherText = ostrel::test::slurp(otherScreen);
    std::string edited = otherText;
    // Changes the other project, so that the outside edit and the interrupted save lie in
    // different files and can be told apart.
    edited.replace(edited.find("\"other\""), 7, "\"edited\"");
    ostrel::test::spit(otherScreen, edited);

    // Starts on the same data folder but without the pause setting, so that nothing stops the work
    // after the restart.
    gw.process = std::make_unique<Process>(
        std::vector<std::string>{ostrel::test::kestorBinary(), "--data-dir", gw.dir.path()},
        std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""},
                                           {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
    ASSERT_TRUE(gw.process->waitForOutput("gate OPEN")) << gw.process->out() << gw.process->err();
    const auto login = ostrel::test::httpRequest(gw.url("/api/auth/login"),
                                                 {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                                  json{{"username", "admin"}, {"password", "correct horse"}}.dump()});
    ASSERT_EQ(login.status, 200) << login.body;
    // `gw.send` signs its requests with this token, so the one from the new process is stored
    // there.
    gw.token = json::parse(login.body)["token"].get<std::string>();

    const auto project = json::parse(gw.send("GET", "/api/projects/Plant").body);
    EXPECT_EQ(project["screens"][0]["root"]["title"], "two");
    const auto status = json::parse(gw.send("GET", "/api/git/status").body);
    std::set<std::string> uncommitted, outOfBand;
    for (const auto& c : status["uncommitted"]) uncommitted.insert(c["path"]);
    for (const auto& c : status["outOfBand"]) outOfBand.insert(c["path"]);
    // The set must hold exactly the outside edit: a file of the interrupted save in it would be
    // mistaken for foreign work and hold up the switch.
    EXPECT_EQ(outOfBand, std::set<std::string>{"projects/Other/screens/Main.json"}) << status.dump();
    EXPECT_TRUE(uncommitted.contains("projects/Plant/screens/Main.json")) << status.dump();
    // The save wrote the project's own file as well as the screen, and both must be recorded for
    // the commit to be complete.
    EXPECT_TRUE(uncommitted.contains("projects/Plant/project.json")) << status.dump();
    // The record of the unfinished save has been dealt with, so it must not be left for another
    // start to apply again.
    EXPECT_FALSE(fs::exists(gw.dir / ".ostrel-unstaged-save.json"));

    // The outside edit undone, the save is committed like any other and the gateway can switch branch.
    ostrel::test::spit(otherScreen, otherText);
    auto r = gw.send("POST", "/api/git/commit", json{{"message", "after the crash"}}.dump());
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string id = json::parse(r.body)["id"];
    EXPECT_EQ(trimmed(git({"log", "-1", "--format=%s %an"})), "after the crash admin");
    // The commit has to contain the recovered screen, not just succeed.
    EXPECT_NE(git({"show", "--name-only", "--format=", id}).find("projects/Plant/screens/Main.json"), std::string::npos);
    r = gw.send("POST", "/api/git/branches", json{{"name", "before"}, {"at", first}}.dump());
    ASSERT_EQ(r.status, 201) << r.body;
    r = gw.send("POST", "/api/git/checkout", json{{"branch", "before"}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    // The branch stands on the commit from before the save, so the switch brings back \"one\".
    EXPECT_EQ(json::parse(gw.send("GET", "/api/projects/Plant").body)["screens"][0]["root"]["title"], "one");
}

// The changes wait for their audit rows on a lane of their own: with the audit writer held on
// a new branch's row, a burst of branch creations holds up no other slow work (a log read).
TEST(GitApiProcess, ChangesWaitingForTheAuditTrailHoldUpNoOtherSlowWork) {
    using ostrel::test::HeldRequests;
    SignedInGateway gw(GitGateway::initialProject(), {{"OSTREL_TEST_AUDIT_PAUSE", "SOURCE_CONTROL_BRANCH"}});
    std::vector<HeldRequests::Request> branches;
    // Eight different names, so that no request is refused because its branch already exists.
    for (int i = 0; i < 8; ++i)
        branches.push_back({"POST", "/api/git/branches", json{{"name", "b" + std::to_string(i)}}.dump()});
    HeldRequests held(gw.port, gw.token, branches);
    ASSERT_TRUE(held.allSent(std::chrono::seconds(60)));
    // Shows that a branch creation has reached the held audit row before the log read is timed.
    ASSERT_TRUE(gw.process->waitForOutput("The writer is paused before a commit", std::chrono::seconds(60)))
        << gw.process->out() << gw.process->err();
    {
        // A single log read, which is slow work too but changes nothing and so waits for no audit
        // row. It must be answered while the creations are still held.
        HeldRequests logs(gw.port, gw.token, {{"GET", "/api/logs?limit=1"}});
        EXPECT_TRUE(logs.answeredWithin(1, std::chrono::seconds(30))) << "branch creations held up a log read";
        gw.process->signal(SIGTERM);
    }
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(60)), 0) << gw.process->err();
    // A creation may have finished with 201, been turned away with 503 at the shutdown, or ended
    // with status 0; other replies are faults.
    for (const auto& reply : held.join())
        EXPECT_TRUE(reply.status == 201 || reply.status == 503 || reply.status == 0)
            << reply.status << " " << reply.text.substr(0, 200);
}
