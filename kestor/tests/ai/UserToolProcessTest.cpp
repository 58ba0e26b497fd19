// User tools through the real gateway: the REST routes, the project file
// they write (and leave alone when they refuse), and test calls that run the
// handlers in the gateway's own Python with the real read tools behind them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/BuildPaths.h"
#include "support/Process.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// Every byte of the project as it lies on disk.
std::map<std::string, std::string> projectBytes(const SignedInGateway& gw) {
    // Keyed by path, so two snapshots differ when a file is added or removed as well as when its
    // bytes change.
    std::map<std::string, std::string> files;
    files["ostrel_project.json"] = slurp(gw.projectFile());
    const std::filesystem::path tree = gw.dir / "projects";
    // The iterator throws on a directory that does not exist, and a gateway may not have made this
    // one yet.
    if (std::filesystem::exists(tree))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
            if (entry.is_regular_file()) files[entry.path().string()] = slurp(entry.path());
    return files;
}

std::string projectText(const SignedInGateway& gw) {
    // Joins the contents of the files, so a test can look for a piece of tool source without
    // knowing which file the gateway stored it in.
    std::string all;
    for (const auto& [path, bytes] : projectBytes(gw)) all += bytes;
    return all;
}

// One "target|result" line for each row, in id order. Just the standard output is kept: a query
// that fails looks like one that found no rows, so a check that something is absent needs a check
// beside it that something is present.
std::string auditRows(const SignedInGateway& gw, const std::string& action) {
    return runProcess({"/usr/bin/sqlite3", gw.dir / "ostrel_audit.db",
                       "SELECT target || '|' || result FROM audit_events WHERE action='" + action + "' ORDER BY id;"})
        .out;
}

// The keys in extra replace the defaults of the same name. The body carries no name, since the
// route's URL gives it.
json toolBody(const std::string& source, json extra = json::object()) {
    json body = {{"description", "Tries one thing."}, {"class", "read"}, {"source", source}};
    body.update(extra);
    return body;
}

TEST(UserToolProcessTest, ACopyOfTheProjectReadBeforeAToolChangeCannotBeSavedOverIt) {
    // A project saved through the gateway has a revision; one in a file written before
    // revisions has none until it is read.
    for (const bool savedFirst : {true, false}) {
        // Names the variant in any failure below, as both passes run the same lines.
        SCOPED_TRACE(savedFirst ? "saved through the gateway" : "stored without a revision");
        SignedInGateway gw(json{{"projects", {{{"name", "Plant"}, {"screens", json::array()}}}}});
        // The save gives the project its revision before the read; in the other pass the read
        // itself has to supply one.
        if (savedFirst) ASSERT_EQ(gw.send("POST", "/api/projects/Plant", R"({"screens":[]})").status, 200);
        const auto copy = json::parse(gw.send("GET", "/api/projects/Plant").body);
        ASSERT_TRUE(copy.contains("updatedAt")) << copy.dump();
        // Storing the tool changes the project, so the revision held in copy is out of date from
        // here on.
        auto r = gw.send("PUT", "/api/ai/tools/user/lister", toolBody("def handle(args, ostrel):\n    return {}\n").dump());
        ASSERT_EQ(r.status, 201) << r.body;
        const auto now = json::parse(gw.send("GET", "/api/projects/Plant").body);
        EXPECT_NE(now["updatedAt"], copy["updatedAt"]);
        ASSERT_EQ(now["mcpTools"].size(), 1u) << now.dump();
        // copy still carries the old updatedAt and has no tool in it. Accepting it would drop the
        // tool without a word, hence the 409 and the check that mcpTools is unchanged afterwards.
        r = gw.send("POST", "/api/projects/Plant", copy.dump());
        EXPECT_EQ(r.status, 409) << r.body;
        EXPECT_EQ(json::parse(gw.send("GET", "/api/projects/Plant").body)["mcpTools"], now["mcpTools"]);
    }
}

// A designer holding the project is told of each revision a tool change makes, and by whom, as of any save,
// instead of learning of it only when its next save is refused.
TEST(UserToolProcessTest, DesignersHearOfTheRevisionEachToolChangeMakes) {
    SignedInGateway gw(json{{"projects", {{{"name", "Plant"}, {"screens", json::array()}}}}});
    ASSERT_EQ(gw.send("POST", "/api/projects/Plant", R"({"screens":[]})").status, 200);
    Process designer({"/usr/bin/python3", sourceDir() + "/kestor/tests/websocket/ws_watch.py",
                      "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.token, "", "[]",
                      "120"});
    // The first change must wait until the watcher has reported its connection, or its message
    // could go out with nobody listening.
    ASSERT_TRUE(designer.waitForOutput("open")) << designer.err();
    const std::string handler = "def handle(args, ostrel):\n    return {}\n";
    // The order matters: the update and the delete need the tool that the create stored. A PUT of
    // a new name answers 201 and a PUT of a stored one 200.
    const struct {
        const char* change;
        const char* method;
        std::string body;
        int status;
    } changes[] = {
        {"create", "PUT", toolBody(handler).dump(), 201},
        {"update", "PUT", toolBody(handler, {{"description", "Tries another thing."}}).dump(), 200},
        {"delete", "DELETE", "", 200},
    };
    for (const auto& c : changes) {
        // Read again before every change, so that each one is shown to make a revision of its own.
        const auto copy = json::parse(gw.send("GET", "/api/projects/Plant").body);
        const auto r = gw.send(c.method, "/api/ai/tools/user/lister", c.body);
        ASSERT_EQ(r.status, c.status) << c.change << " " << r.body;
        const std::string revision = json::parse(gw.send("GET", "/api/projects/Plant").body).value("updatedAt", "");
        ASSERT_NE(revision, copy.value("updatedAt", "")) << c.change;
        // The fragment holds the new revision, so a message left over from an earlier change
        // cannot satisfy the wait. It also relies on the keys being written in alphabetical order,
        // as nlohmann::json does by default.
        EXPECT_TRUE(designer.waitForOutput(R"("project":"Plant","savedBy":"admin","type":"projectTreeChanged","updatedAt":")" +
                                           revision + "\""))
            << c.change << " " << designer.out();
    }
}

TEST(UserToolProcessTest, RoutesStoreTestAndRefuse) {
    SignedInGateway gw(json{{"projects", {{{"name", "Plant"}, {"screens", json::array()}}}}});
    // A second account with the Developer role, to set against the administrator that gw.send acts
    // as.
    auto r = gw.send("POST", "/api/config/users",
                     json{{"username", "dev"}, {"password", "correct horse battery"}, {"role", "Developer"}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    r = httpRequest(gw.url("/api/auth/login"), {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                                json{{"username", "dev"}, {"password", "correct horse battery"}}.dump()});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string devToken = json::parse(r.body)["token"];
    // Sends the same kind of request with the developer's token in place of the administrator's.
    const auto asDev = [&](const std::string& method, const std::string& path, const json& body) {
        return httpRequest(gw.url(path), {"-X", method, "-H", "Authorization: Bearer " + devToken, "-H",
                                          "Content-Type: application/json", "-d", body.dump()});
    };

    // Taken before the refused requests and compared after the last of them, so a refusal that
    // wrote anything to the project shows up.
    const auto untouched = projectBytes(gw);
    r = gw.send("PUT", "/api/ai/tools/user/Bad_Name", toolBody("def handle(args, ostrel):\n    return {}\n").dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body)["message"],
              "The tool name must be 1-48 characters of a-z, 0-9 and '_', starting with a letter.");
    // This source defines no handle function either, yet the unknown key is the one problem
    // listed: the handler is not checked while the definition itself is faulty.
    r = gw.send("PUT", "/api/ai/tools/user/lister", toolBody("x = 1\n", {{"colour", 1}}).dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body)["problems"], json::array({"mcpTool: unknown key 'colour'"}));
    r = gw.send("PUT", "/api/ai/tools/user/lister", "{not json");
    EXPECT_EQ(json::parse(r.body)["message"], "Body must be JSON.");
    // A valid definition, refused with 403 for its class alone: a developer may store read tools
    // but not propose tools.
    r = asDev("PUT", "/api/ai/tools/user/proposer",
              toolBody("def handle(args, ostrel):\n    return {}\n", {{"class", "propose"}}));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(projectBytes(gw), untouched);

    // The handler compiles, so it can be stored; its NaN result comes to light when the tool is
    // run further down.
    r = asDev("PUT", "/api/ai/tools/user/not_a_number", toolBody("def handle(args, ostrel):\n    return float('nan')\n"));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(json::parse(r.body)["project"], "Plant");
    EXPECT_EQ(json::parse(r.body)["facadeMethods"].size(), 7u);
    // The same name again replaces the stored tool, which is why this answers 200 and not 201.
    r = asDev("PUT", "/api/ai/tools/user/not_a_number",
              toolBody("def handle(args, ostrel):\n    return float('nan')\n", {{"description", "Returns NaN."}}));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_NE(projectText(gw).find("Returns NaN."), std::string::npos);

    // A propose tool is the administrator's to make, change and remove.
    r = gw.send("PUT", "/api/ai/tools/user/proposer",
                toolBody("def handle(args, ostrel):\n    return {}\n", {{"class", "propose"}}).dump());
    ASSERT_EQ(r.status, 201) << r.body;
    // The body asks for the read class, which a developer may store, and is still refused because
    // the stored tool is a propose tool. Otherwise a developer could take over a propose tool by
    // changing its class.
    EXPECT_EQ(asDev("PUT", "/api/ai/tools/user/proposer", toolBody("def handle(args, ostrel):\n    return {}\n")).status,
              403);
    EXPECT_EQ(asDev("DELETE", "/api/ai/tools/user/proposer", json::object()).status, 403);

    // A failing tool still gives HTTP 200; whether the call worked is told by "ok" and "text" in
    // the reply. An empty body means a call without arguments.
    const auto test = [&](const std::string& name, const std::string& body = {}) {
        const auto reply = gw.send("POST", "/api/ai/tools/" + name + "/test", body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body);
    };
    json answer = test("not_a_number");
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["text"], "BAD_RESULT: The handler's result is not valid JSON (NaN or Infinity?).");

    // Tag access is open on this gateway, so no one may call a propose tool; no test is run or audited.
    answer = test("proposer");
    // The whole reply is compared, so the zero duration and zero bytes are checked along with the
    // refusal.
    EXPECT_EQ(answer, (json{{"ok", false},
                            {"status", "refused"},
                            {"text", "Not callable as you: TAG_ACCESS_OPEN (a propose tool also needs AiUse and "
                                     "defaultTagAccess: restricted)."},
                            {"durationMs", 0},
                            {"bytes", 0}}));

    ASSERT_EQ(gw.send("PUT", "/api/ai/tools/user/spin",
                      toolBody("def handle(args, ostrel):\n    while True:\n        pass\n", {{"timeoutMs", 1000}}).dump())
                  .status,
              201);
    answer = test("spin");
    EXPECT_EQ(answer["ok"], false);
    // The prefix is enough: what follows depends on which time limit ended the loop.
    EXPECT_TRUE(answer["text"].get<std::string>().starts_with("TIMEOUT: ")) << answer;

    // The facade reaches the real read tools as the caller.
    ASSERT_EQ(gw.send("PUT", "/api/ai/tools/user/speed",
                      toolBody("def handle(args, ostrel):\n"
                               "    return ostrel.read_tags(paths=[args['path']])\n",
                               {{"inputSchema",
                                 {{"type", "object"},
                                  {"properties", {{"path", {{"type", "string"}}}}},
                                  {"required", {"path"}}}}})
                          .dump())
                  .status,
              201);
    // No such tag exists. The call still succeeds and lists the path under unknownPaths, which
    // shows that the answer came from the real read tool.
    answer = test("speed", json{{"arguments", {{"path", "[default]Pump/Speeed"}}}}.dump());
    EXPECT_EQ(answer["ok"], true) << answer;
    EXPECT_NE(answer["text"].get<std::string>().find("unknownPaths"), std::string::npos) << answer;
    EXPECT_GT(answer["bytes"].get<std::uint64_t>(), 0u);
    // The schema requires path, so a call without arguments is refused as BAD_ARGUMENTS.
    answer = test("speed");
    EXPECT_EQ(answer["status"], "BAD_ARGUMENTS");

    EXPECT_EQ(gw.send("POST", "/api/ai/tools/speed/test", "[]").status, 400);
    // Two faults in one body: the unknown field is reported, not the arguments of the wrong type.
    r = gw.send("POST", "/api/ai/tools/speed/test", json{{"arguments", 5}, {"zzz", 1}}.dump());
    EXPECT_EQ(json::parse(r.body)["message"], "Unknown field 'zzz'.");
    // Neither a built-in tool nor a stored but disabled one can be tried out.
    r = gw.send("POST", "/api/ai/tools/read_tags/test");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(json::parse(r.body)["message"], "No user tool with that name is offered (is it valid and enabled?).");
    // A full replacement, not a patch: the body leaves out the input schema and switches the tool
    // off.
    ASSERT_EQ(gw.send("PUT", "/api/ai/tools/user/speed", toolBody("def handle(args, ostrel):\n    return 1\n",
                                                                  {{"enabled", false}}).dump())
                  .status,
              200);
    EXPECT_EQ(gw.send("POST", "/api/ai/tools/speed/test").status, 404);
    // Sent without a token, as a browser sends its preflight request.
    r = httpRequest(gw.url("/api/ai/tools/speed/test"), {"-X", "OPTIONS"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");

    r = gw.send("GET", "/api/ai/tools/user");
    ASSERT_EQ(r.status, 200);
    // not_a_number, proposer, spin and speed. The disabled speed is still listed, and lister was
    // never stored.
    EXPECT_EQ(json::parse(r.body)["tools"].size(), 4u);
    EXPECT_EQ(gw.send("GET", "/api/ai/tools/user/nothing").status, 404);
    EXPECT_EQ(gw.send("DELETE", "/api/ai/tools/user/nothing").status, 404);
    r = gw.send("DELETE", "/api/ai/tools/user/spin");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["deleted"], "spin");
    // Just spin's source held this text, so its absence shows that the delete removed the source
    // from disk as well as the entry from the list.
    EXPECT_EQ(projectText(gw).find("while True"), std::string::npos);

    // Failed attempts are audited too, but not all alike: the two refused PUTs of lister leave one
    // row between them, and the developer's refused proposer leaves none here.
    EXPECT_EQ(auditRows(gw, "AI_USER_TOOL_CREATE"),
              "tool=Bad_Name error=BAD_REQUEST|failure\ntool=lister error=BAD_REQUEST|failure\n"
              "tool=not_a_number|success\ntool=proposer|success\ntool=spin|success\ntool=speed|success\n");
    // Switching speed off counts as an update. The developer's refused change to proposer has no
    // row.
    EXPECT_EQ(auditRows(gw, "AI_USER_TOOL_UPDATE"), "tool=not_a_number|success\ntool=speed|success\n");
    EXPECT_EQ(auditRows(gw, "AI_USER_TOOL_DELETE"), "tool=spin|success\n");
    const std::string tests = auditRows(gw, "AI_USER_TOOL_TEST");
    // Finding this row shows that the query worked, which gives the next check its meaning: an
    // empty result would also lack proposer.
    EXPECT_NE(tests.find("tool=not_a_number outcome=TOOL_ERROR|failure"), std::string::npos) << tests;
    EXPECT_EQ(tests.find("tool=proposer"), std::string::npos) << tests;
}

}  // namespace
}  // namespace ostrel::test
