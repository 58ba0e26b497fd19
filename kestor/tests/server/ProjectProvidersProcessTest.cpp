// The tag providers a project declares, as the real gateway's writers store them:
// none may store one the next start could not register, and each says when a
// change waits for a restart.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Process.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ostrel::test::runProcess;
using ostrel::test::SignedInGateway;

// Saves in both tests send these same screens again, so the providers are all that differs from
// what the project already holds.
json screens() { return json::array({{{"name", "Main"}, {"root", {{"id", "root"}, {"title", "one"}}}}}); }

// Three kinds of owner to collide with: `Line` at the top level, `Cell` in project Other, and
// Plant, which declares none until a test gives it some.
json initialDocument() {
    return {{"providers", {{{"name", "Line"}, {"type", "internal"}, {"tags", json::array()}}}},
            {"projects",
             {{{"name", "Plant"}, {"screens", screens()}},
              {{"name", "Other"}, {"screens", screens()}, {"providers", {{{"name", "Cell"}, {"tags", json::array()}}}}}}}};
}

// Git ends its output with a newline, which has to go before the text of `rev-parse HEAD` can
// serve as the `ref` of a restore request.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

struct ProvidersGateway : SignedInGateway {
    ProvidersGateway() : SignedInGateway(initialDocument()) {}

    // Git skips the host's system-wide settings and looks for the per-user ones under the
    // gateway's directory, so the machine's own configuration does not sway the results.
    std::map<std::string, std::string> env() const { return {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", dir.path()}}; }
    // The identity is given on the command line because a commit needs one and the environment
    // above leaves no user settings to take it from.
    std::string git(const std::string& repo, std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/git", "-C", repo, "-c", "user.name=x", "-c", "user.email=x@example.com"});
        return trimmed(runProcess(args, env()).out);
    }
    // Every file of the configuration, by path.
    std::map<std::string, std::string> files() const {
        // The main document is keyed by its bare name, the rest by full path. Two of these maps
        // are equal only when the same files exist with the same bytes, so a file that was added,
        // removed or rewritten shows up in a comparison.
        std::map<std::string, std::string> all{{"ostrel_project.json", ostrel::test::slurp(projectFile())}};
        for (const auto& e : fs::recursive_directory_iterator(fs::path(dir.path()) / "projects"))
            if (e.is_regular_file()) all[e.path().string()] = ostrel::test::slurp(e.path());
        return all;
    }
    // A null body is sent as an empty one. The status is checked with EXPECT because gtest's
    // ASSERT macros cannot be used in a function that returns a value, and a reply that is not
    // JSON comes back as a discarded value instead of throwing.
    json ok(const std::string& method, const std::string& path, const json& body = nullptr) {
        const auto r = send(method, path, body.is_null() ? "" : body.dump());
        EXPECT_EQ(r.status, 200) << method << " " << path << " " << r.body;
        return json::parse(r.body, nullptr, false);
    }
};

json plant(const json& providers) { return {{"screens", screens()}, {"providers", providers}}; }

}  // namespace

TEST(ProjectProvidersProcess, NoWriterStoresAProviderNameTheStartWouldRefuse) {
    ProvidersGateway gw;
    // Providers a project declares after the start: they wait for a restart, so none runs.
    gw.ok("POST", "/api/projects/Other",
          {{"screens", screens()}, {"providers", {{{"name", "Cell"}}, {{"name", "Spare"}}, {{"name", "default"}}}}});
    // Committed after the save of Other, so the clone below carries that save and the working copy
    // has nothing pending when the cases begin.
    ASSERT_EQ(gw.send("POST", "/api/git/commit", R"({"message":"as started"})").status, 201);
    // A branch elsewhere on which Plant declares a provider that collides with the top-level one.
    ostrel::test::TempDir elsewhere;
    const std::string clone = elsewhere / "clone";
    runProcess({"/usr/bin/git", "clone", "-q", gw.dir.path(), clone}, gw.env());
    const fs::path manifest = fs::path(clone) / "projects/Plant/project.json";
    json edited = json::parse(ostrel::test::slurp(manifest));
    // Differs from the top-level `Line` only in case, which is enough to collide.
    edited["providers"] = {{{"name", "line"}, {"tags", json::array()}}};
    ostrel::test::spit(manifest, edited.dump(2) + "\n");
    gw.git(clone, {"commit", "-qam", "collides"});
    // Pushed to a branch of its own: by default git refuses a push to the branch a repository has
    // checked out. The gateway's repository gains the ref `collide` while its working files stay
    // as they are.
    gw.git(clone, {"push", "-q", "origin", "HEAD:refs/heads/collide"});

    json backup = gw.ok("GET", "/api/config/backup");
    ASSERT_TRUE(backup.contains("projects")) << backup.dump();
    // Both copies are taken before Plant is changed in `backup` further down, so each document has
    // a single fault and is refused for that one.
    json twoTopLevel = backup;
    twoTopLevel["providers"].push_back({{"name", "LINE"}, {"tags", json::array()}});
    json storeless = twoTopLevel;  // an internal provider's memory store is named after it
    storeless["providers"][1] = {{"name", "Line 2"}, {"type", "internal"}, {"tags", json::array()}};
    for (auto& p : backup["projects"])
        if (p["name"] == "Plant") p["providers"] = {{{"name", "LINE"}, {"tags", json::array()}}};

    // One snapshot serves all the cases: each must be refused, so each starts from the same files.
    const auto before = gw.files();
    struct Case {
        const char* what;
        const char* method;
        std::string path;
        json body;
        int status;
        std::string names;  // what the refusal says
    };
    // Saving Plant with `CELL` is reported against Other, the project that already had the name.
    // The last two cases rest on the names Other declared after the start: `spare` is taken
    // although no such provider runs, while a tag cannot go into `[Default]` for the same reason.
    const Case cases[] = {
        {"project save, top-level name", "POST", "/api/projects/Plant", plant({{{"name", "line"}}}), 400,
         "project 'Plant': Provider 'line' already exists (as 'Line' at the top level"},
        {"project save, another project's name", "POST", "/api/projects/Plant", plant({{{"name", "CELL"}}}), 400,
         "project 'Other': Provider 'Cell' already exists (as 'CELL' in project 'Plant'"},
        {"working-copy restore", "POST", "/api/git/restore",
         {{"ref", "collide"}, {"path", "projects/Plant/project.json"}}, 422,
         "project 'Plant': Provider 'line' already exists (as 'Line' at the top level"},
        {"backup restore", "POST", "/api/config/restore", backup, 400,
         "project 'Plant': Provider 'LINE' already exists (as 'Line' at the top level"},
        {"backup restore, two top-level names", "POST", "/api/config/restore", twoTopLevel, 400,
         "providers[1]: Provider 'LINE' already exists (as 'Line' at the top level; provider names are compared "
         "ignoring upper and lower case). Nothing was restored."},
        {"backup restore, a top-level name no memory store takes", "POST", "/api/config/restore", storeless, 400,
         "providers[1]: provider 'Line 2' has an invalid name — only A-Z, 0-9, '_' and '-' are allowed. Nothing was "
         "restored."},
        {"provider create, a project's name", "POST", "/api/config/providers", {{"name", "spare"}}, 409,
         "A provider named 'SPARE' already exists"},
        {"tag create in a project's DEFAULT", "POST", "/api/config/tags", {{"path", "[Default]t"}, {"dataType", "int"}},
         404, "Provider not found"},
    };
    for (const auto& c : cases) {
        const auto r = gw.send(c.method, c.path, c.body.dump());
        EXPECT_EQ(r.status, c.status) << c.what << " " << r.body;
        const std::string error = json::parse(r.body, nullptr, false).value("error", "");
        EXPECT_NE(error.find(c.names), std::string::npos) << c.what << " " << r.body;
        // Compared after each request, so a writer that stores first and refuses afterwards is
        // caught at its own case.
        EXPECT_EQ(gw.files(), before) << c.what;
    }
    // Nothing was pending after the commit above, so an entry here would come from a request that
    // was refused.
    EXPECT_TRUE(json::parse(gw.send("GET", "/api/git/status").body)["uncommitted"].empty());
}

// The running tag engine takes up a project's providers only at the start, so a
// writer that changes them says so, and one that leaves them does not.
TEST(ProjectProvidersProcess, AChangeOfAProjectsProvidersSaysItWaitsForARestart) {
    ProvidersGateway gw;
    ASSERT_EQ(gw.send("POST", "/api/git/commit", R"({"message":"as started"})").status, 201);
    // The commit in which Plant declares no provider, kept as the target of the restore below.
    const std::string head = gw.git(gw.dir.path(), {"rev-parse", "HEAD"});
    const std::string notice = "The tag providers of project 'Plant' changed; they take effect when the gateway restarts.";
    const json fresh = {{{"name", "Fresh"}, {"tags", {{{"path", "a"}}}}}};

    json reply = gw.ok("POST", "/api/projects/Plant", plant(fresh));
    EXPECT_EQ(reply.value("restartRequired", false), true) << reply.dump();
    EXPECT_EQ(reply.value("warnings", json::array()), json::array({notice})) << reply.dump();
    EXPECT_EQ(gw.ok("GET", "/api/projects/Plant").value("providers", json()), fresh);
    // The same body again changes nothing in the stored project, so there is no notice, even
    // though the running engine still lacks `Fresh`. The notice follows the difference between
    // stored and new, not between stored and running.
    reply = gw.ok("POST", "/api/projects/Plant", plant(fresh));
    EXPECT_FALSE(reply.contains("restartRequired")) << reply.dump();
    EXPECT_FALSE(reply.contains("warnings")) << reply.dump();

    // Back to the committed file, which declares no provider.
    reply = gw.ok("POST", "/api/git/restore",
                  {{"ref", head}, {"path", "projects/Plant/project.json"}, {"discard", true}});
    EXPECT_EQ(reply.value("restartRequired", false), true) << reply.dump();
    EXPECT_EQ(reply.value("restartSections", json()), json::array({"projects.providers"})) << reply.dump();
    EXPECT_EQ(reply.value("warnings", json::array()), json::array({notice})) << reply.dump();
    EXPECT_FALSE(gw.ok("GET", "/api/projects/Plant").contains("providers"));

    // Other still declares `Cell` from the initial document, so deleting the project removes a
    // provider and counts as a change.
    reply = gw.ok("DELETE", "/api/projects/Other");
    EXPECT_EQ(reply.value("restartRequired", false), true) << reply.dump();
    EXPECT_EQ(reply.value("warnings", json::array()),
              json::array({"The tag providers of project 'Other' changed; they take effect when the gateway restarts."}));
}
