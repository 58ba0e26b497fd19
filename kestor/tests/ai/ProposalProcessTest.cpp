// Change proposals end to end on the real gateway: a chat files a tag write
// that only an approval (signed with the approver's password when the gateway
// asks for it) brings to a real Modbus register, and a file change
// that is refused once the file changed by hand and otherwise committed with
// its trailers; WebSocket clients hear of every change.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "drivers/ModbusServer.h"
#include "support/LlmStandIn.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// Runs a real gateway process against a scripted language model and follows change proposals from
// the chat that files them to their approval, refusal, restore or recovery after a kill. A helper
// scripts one tool call, sends one chat and returns the reply, whose proposal ids the tests then
// use on the HTTP endpoints. Results are checked outside the gateway as well: in the Modbus
// register, the files on disk, git and the SQLite databases. Within a test the steps share one
// gateway and one data folder, so each step starts from the files, commits and settings the
// earlier ones left. The kill tests hold an apply at a named stage, end the process there and
// start it again on the same folder.
const std::string kProposalWsWatch = sourceDir() + "/kestor/tests/websocket/ws_watch.py";

// Strips newlines and spaces from the end, so a commit id printed with a newline compares equal to
// the bare id. The front is left alone, since the first column of git's porcelain status may be a
// space that carries meaning.
std::string trimmedOutput(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A project "Plant" of one screen "Main", tags restricted.
json plantWithMainScreen() {
    // The root has an id and no "type". The proposed layouts add "type", so its presence in the
    // file or in a read project tells the tests whether a change is applied or undone.
    return {{"defaultTagAccess", "restricted"},
            {"projects", json::array({{{"name", "Plant"},
                                       {"screens", json::array({{{"name", "Main"}, {"root", {{"id", "root"}}}}})}}})}};
}

void configureStandIn(SignedInGateway& gw, const LlmStandIn& standIn, const json& settings) {
    auto r = gw.send("POST", "/api/ai/providers",
                     json{{"id", "local1"}, {"name", "Stand-in"}, {"baseUrl", standIn.baseUrl() + "/v1"},
                          {"model", "m1"}, {"apiKey", "sk-standin-0123456789abcdefXYZ"}}
                         .dump());
    ASSERT_EQ(r.status, 201) << r.body;
    r = gw.send("PUT", "/api/ai/settings", settings.dump());
    ASSERT_EQ(r.status, 200) << r.body;
}

// Scripts two model replies, a tool call with empty text and then a closing sentence, and sends
// one chat that uses both up. The tool's arguments are dumped to a string because a tool call
// carries them as JSON text. The script fixes what the model says, so the proposal ids in the
// returned reply are the gateway's own work. A reply that is not JSON comes back as a discarded
// value instead of throwing.
json chatCalling(SignedInGateway& gw, const LlmStandIn& standIn, const std::string& feature, const std::string& tool,
                 const json& arguments) {
    standIn.script(json::array({{{"text", ""},
                                 {"toolCalls", {{{"id", "c1"}, {"name", tool}, {"arguments", arguments.dump()}}}}},
                                {{"text", "Filed for approval."}}}));
    const auto r = gw.send("POST", "/api/ai/chat",
                           json{{"feature", feature}, {"messages", {{{"role", "user"}, {"content", "please"}}}}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false);
}

// The tool result the model was shown in the follow-up request.
json lastToolResult(const LlmStandIn& standIn) {
    // Takes the newest logged request, so at least one must have been made. Its messages are
    // searched from the end, because earlier tool results may stand before the latest one.
    const json body = standIn.log().back()["body"];
    for (auto it = body["messages"].rbegin(); it != body["messages"].rend(); ++it)
        if ((*it).value("role", "") == "tool") {
            // The content is a string that holds JSON, so it is parsed a second time. A success is
            // unwrapped to its "data"; a failure has none and is returned whole, which lets
            // callers read "error" from it.
            json content = json::parse((*it)["content"].get<std::string>(), nullptr, false);
            return content.contains("data") ? content["data"] : content;
        }
    return nullptr;
}

// The register goes from 5 to 12 and back to 5. The first write is filed by the chat and approved
// plainly, the second is made from the old value and approved with a password. After each step
// that must not write, or that must, the register itself is read.
TEST(ProposalProcessTest, TagWriteReachesTheRegisterOnlyWhenApproved) {
    // Holding register 30 starts at 5, and the tag's address HR30:int16 points at the same
    // register. The 5 is later expected as the old value to propose again.
    ModbusServer modbus({{{"area", "hr"}, {"offset", 30}, {"type", "int16"}, {"value", 5}}});
    ASSERT_TRUE(modbus.running()) << modbus.log();
    LlmStandIn standIn;
    const json project = {
        {"defaultTagAccess", "restricted"},
        {"deviceConnections", json::array({{{"name", "tank"}, {"driver", "modbus-tcp"}, {"endpoint", modbus.endpoint()},
                                            {"pollRateMs", 50}, {"reconnectDelayMs", 100}, {"timeoutMs", 300}}})},
        {"providers",
         json::array({{{"name", "Default"},
                       {"type", "internal"},
                       {"tags", json::array({{{"path", "Tank/Setpoint"}, {"type", "device"}, {"device", "tank"},
                                              {"address", "HR30:int16"}, {"dataType", "int"}}})}}})}};
    SignedInGateway gw(LlmStandIn::reachableFrom(project));
    configureStandIn(gw, standIn, {{"features", {{"operatorChat", true}}}, {"proposeTagWrites", true}});
    // The watcher is connected before anything is filed, and the test waits for its "open" line.
    // Started later, it could miss the event for the new proposal.
    Process watch({"/usr/bin/python3", kProposalWsWatch,
                   "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.token, "", "[]",
                   "60"});
    ASSERT_TRUE(watch.waitForOutput("open")) << watch.err();
    // A second Modbus client reads the register directly, so the checks do not depend on what the
    // gateway believes the tag's value to be.
    ReferenceClient modbusReader(modbus.port());
    ASSERT_TRUE(modbusReader.connected());
    // Approval needs a value of good quality: wait for the first poll.
    const auto polled = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The escaped path is [DEFAULT]Tank/Setpoint. Brackets and the slash are percent-encoded so
    // that the whole tag path stays one segment of the URL. The loop gives up after 30 seconds.
    while (json::parse(gw.send("GET", "/api/tags/%5BDEFAULT%5DTank%2FSetpoint").body, nullptr, false).value("quality", "") !=
               "Good" &&
           std::chrono::steady_clock::now() < polled)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // The provider is called "Default" in the project and is addressed as [default] here, so the
    // proposal has to find it despite the difference in case.
    const json chat = chatCalling(gw, standIn, "operatorChat", "propose_tag_write",
                                  {{"path", "[default]Tank/Setpoint"}, {"value", 12}, {"rationale", "raise it"}});
    ASSERT_EQ(chat["proposalIds"].size(), 1u) << chat.dump();
    const auto id = chat["proposalIds"][0].get<std::int64_t>();
    const json filed = lastToolResult(standIn);
    EXPECT_EQ(filed["state"], "pending") << filed.dump();
    // The model is told in plain words that nothing was changed, so it has no ground to report the
    // write as done to the operator.
    EXPECT_TRUE(filed["note"].get<std::string>().starts_with("NOTHING HAS BEEN CHANGED.")) << filed.dump();
    EXPECT_TRUE(watch.waitForOutput(R"("type":"aiProposalChanged")")) << watch.out();
    // Filing alone must leave the device untouched: the proposal holds 12 while the register still
    // reads 5.
    EXPECT_EQ(modbusReader.holding(30, 1), std::vector<std::uint16_t>{5});

    const std::string approve = "/api/ai/proposals/" + std::to_string(id) + "/approve";
    // A dry run answers with the value it would write, as the text "12", and leaves the proposal
    // pending. The real approval further down depends on that.
    auto r = gw.send("POST", approve, R"({"dryRun":true})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["wouldWrite"], "12");
    // A "dryRun" that is not a boolean is refused instead of being read as absent. Otherwise a
    // caller who meant to try the change out would write it to the device.
    EXPECT_EQ(gw.send("POST", approve, R"({"dryRun":"yes"})").body,
              R"({"error":"BAD_REQUEST","message":"'dryRun' must be a boolean."})");
    EXPECT_EQ(gw.send("POST", "/api/ai/proposals/abc/approve").status, 400);

    r = gw.send("POST", approve);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["applied"], true);
    EXPECT_TRUE(gw.process->waitForOutput("[Ondira] Proposal #" + std::to_string(id) + " approved and applied by 'admin'."));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The device is polled for up to 30 seconds because the new value may reach the register after
    // the reply. The check after the loop reads once more, so a timeout is reported with the value
    // actually found.
    while (modbusReader.holding(30, 1) != std::vector<std::uint16_t>{12} && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(modbusReader.holding(30, 1), std::vector<std::uint16_t>{12});
    EXPECT_TRUE(watch.waitForOutput(R"("state":"approved")")) << watch.out();

    r = gw.send("POST", approve);
    // An approved proposal cannot be approved again, so a repeated request does not write to the
    // device a second time.
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(json::parse(r.body)["message"], "This proposal is already approved.");
    const std::string audit = gw.send("GET", "/api/audit/log?limit=200").body;
    EXPECT_NE(audit.find("AI_PROPOSAL_CREATED"), std::string::npos);
    EXPECT_NE(audit.find("AI_PROPOSAL_APPROVED"), std::string::npos);

    // The value the tag held before, proposed again as a number.
    r = gw.send("POST", "/api/ai/proposals/" + std::to_string(id) + "/propose-old-value");
    ASSERT_EQ(r.status, 201) << r.body;
    // The old value comes back as the JSON number 5, not the string "5". The two differ in this
    // comparison, and the tag is an int.
    EXPECT_EQ(json::parse(r.body)["proposal"]["newValue"], 5);
    const std::string approveOld = "/api/ai/proposals/" + json::parse(r.body)["proposal"]["id"].dump() + "/approve";
    const json list = json::parse(gw.send("GET", "/api/ai/proposals?state=pending").body);
    // One is pending: the first proposal is approved by now, and the one made from its old value
    // has just been filed.
    EXPECT_EQ(list["pendingCount"], 1);
    // A limit that is too large is refused with 400 instead of being cut down silently. The state
    // filter on the next line is matched with its case, so "Pending" is an error and not an empty
    // list.
    EXPECT_EQ(gw.send("GET", "/api/ai/proposals?limit=501").status, 400);
    EXPECT_EQ(gw.send("GET", "/api/ai/proposals?state=Pending").status, 400);

    // Signed approvals: no password or a wrong one writes nothing; the approver's own password writes.
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings", json{{"requireESignatureToApprove", true}}.dump()).status, 200);
    r = gw.send("POST", approveOld);
    // A missing password and a wrong one are told apart. The first gives 400 with
    // requiresSignature, on which a client can ask for the password; the second gives 401.
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(json::parse(r.body)["error"], "SIGNATURE_REQUIRED");
    EXPECT_EQ(json::parse(r.body)["requiresSignature"], true);
    r = gw.send("POST", approveOld, json{{"password", "wrong horse"}}.dump());
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(json::parse(r.body)["message"], "Re-authentication failed. Nothing was applied.");
    // A failed signature does not use the proposal up. It stays pending, and the same proposal is
    // approved below with the right password.
    EXPECT_EQ(json::parse(r.body)["proposal"]["state"], "pending");
    EXPECT_EQ(modbusReader.holding(30, 1), std::vector<std::uint16_t>{12});
    EXPECT_NE(gw.send("GET", "/api/audit/log?limit=200").body.find("code=SIGNATURE_FAILED"), std::string::npos);
    r = gw.send("POST", approveOld, json{{"password", "correct horse"}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // The signed result records the written value as the text "5", while the proposal held the
    // number 5. It also gives an integer chainEntry.
    const json signedResult = json::parse(r.body)["result"];
    EXPECT_EQ(signedResult["signed"], true) << r.body;
    EXPECT_TRUE(signedResult["chainEntry"].is_number_integer()) << r.body;
    EXPECT_EQ(signedResult["newValue"], "5");
    const auto written = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (modbusReader.holding(30, 1) != std::vector<std::uint16_t>{5} && std::chrono::steady_clock::now() < written)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(modbusReader.holding(30, 1), std::vector<std::uint16_t>{5});
}

// One long sequence on a single gateway and repository: a refused draft, a change by hand, a
// commit, withheld content, a restore, a new file, an assist answer and manifest changes. Each
// part works on the files and commits left by the part before it, so moving or dropping one
// changes what the later ones see.
TEST(ProposalProcessTest, FileChangeIsCommittedWithTrailersUnlessTheFileChanged) {
    LlmStandIn standIn;
    const json project = plantWithMainScreen();
    SignedInGateway gw(LlmStandIn::reachableFrom(project));
    configureStandIn(gw, standIn, {{"features", {{"designerAssist", true}}}});
    const std::string target = "projects/Plant/screens/Main.json";
    const std::filesystem::path file = std::filesystem::path(gw.dir.path()) / target;
    ASSERT_TRUE(std::filesystem::exists(file));
    const json screen = {{"name", "Main"},
                         {"root",
                          {{"id", "root"}, {"type", "coordinate"}, {"x", 0}, {"y", 0}, {"width", 1280}, {"height", 800},
                           {"children", json::array()}}}};
    const json args = {{"path", target}, {"content", screen.dump(2)}, {"rationale", "lay out the root"}};

    // A draft the validator refuses is never filed.
    json bad = args;
    // The root type "blob" makes the draft invalid. The chat itself still succeeds with 200,
    // because the failure goes to the model as a tool result, so the empty proposal list is what
    // proves the refusal.
    bad["content"] = json{{"name", "Main"}, {"root", {{"id", "root"}, {"type", "blob"}}}}.dump();
    chatCalling(gw, standIn, "designerAssist", "propose_resource_change", bad);
    EXPECT_EQ(json::parse(gw.send("GET", "/api/ai/proposals").body)["proposals"].size(), 0u);

    json chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change", args);
    ASSERT_EQ(chat["proposalIds"].size(), 1u) << chat.dump() << standIn.log().dump();
    const auto first = chat["proposalIds"][0].get<std::int64_t>();
    const std::string original = slurp(file.string());
    // A single newline is enough to make the proposal stale: the JSON still means the same, yet
    // approval answers 409. The copy taken next shows that the refusal left the hand-made change
    // in place.
    spit(file.string(), original + "\n");
    const std::string before = slurp(file.string());
    auto r = gw.send("POST", "/api/ai/proposals/" + std::to_string(first) + "/approve");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(json::parse(r.body)["message"], "The file has changed since this was proposed. Ask for a new proposal.");
    EXPECT_EQ(slurp(file.string()), before);
    // Puts the exact bytes back, so the second proposal is made from the committed content and the
    // change by hand does not get into its commit.
    spit(file.string(), original);

    chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change", args);
    const auto second = chat["proposalIds"][0].get<std::int64_t>();

    r = gw.send("POST", "/api/ai/proposals/" + std::to_string(second) + "/approve");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string commit = json::parse(r.body)["result"]["commit"];
    // Runs git in the gateway's data folder. HOME points there and the system configuration is
    // switched off, so settings of the machine that runs the tests cannot alter the output.
    const auto git = [&](std::vector<std::string> a) {
        a.insert(a.begin(), {"/usr/bin/git", "-C", gw.dir.path()});
        return trimmedOutput(runProcess(a, {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", gw.dir.path()}}).out);
    };
    EXPECT_EQ(git({"rev-parse", "HEAD"}), commit);
    const std::string message = git({"log", "-1", "--format=%B"});
    EXPECT_NE(message.find("Approved-by: admin"), std::string::npos) << message;
    EXPECT_NE(message.find("Ondira-Proposal: " + std::to_string(second)), std::string::npos) << message;
    // The commit's author is the person who approved, not the model or the chat.
    EXPECT_EQ(git({"log", "-1", "--format=%an"}), "admin");
    // The empty format leaves just the file names, in path order. The manifest is there beside the
    // screen because applying the change gives the project a new revision, which is stored in the
    // manifest.
    EXPECT_EQ(git({"show", "--format=", "--name-only", "HEAD"}), "projects/Plant/project.json\n" + target);
    EXPECT_EQ(json::parse(slurp(file.string()))["root"]["type"], "coordinate");

    // A reviewer without DesignerAccess sees that a file change exists, never its text, also when refused.
    r = gw.send("POST", "/api/config/roles", json{{"name", "Reviewer"}, {"capabilities", {"AiApprove", "RuntimeAccess"}}}.dump());
    ASSERT_LT(r.status, 300) << r.body;
    r = gw.send("POST", "/api/config/users",
                json{{"username", "rita"}, {"password", "correct horse battery"}, {"role", "Reviewer"}}.dump());
    ASSERT_LT(r.status, 300) << r.body;
    r = httpRequest(gw.url("/api/auth/login"), {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                                json{{"username", "rita"}, {"password", "correct horse battery"}}.dump()});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string rita = json::parse(r.body)["token"];
    const auto asRita = [&](const std::string& method, const std::string& path) {
        return httpRequest(gw.url(path), {"-X", method, "-H", "Authorization: Bearer " + rita});
    };
    // Three replies are checked: the list, the single proposal, and an approval that cannot
    // succeed because the proposal is approved already. An error reply carries the proposal too,
    // so it could give the text away just as a read could.
    for (const auto& path : {std::string("/api/ai/proposals"), "/api/ai/proposals/" + std::to_string(second),
                             "/api/ai/proposals/" + std::to_string(second) + "/approve"}) {
        const auto reply = asRita(path.ends_with("approve") ? "POST" : "GET", path);
        EXPECT_EQ(reply.body.find("coordinate"), std::string::npos) << path << " " << reply.body;
        // The literal searches for root between escaped quotes. File content travels as a string
        // inside the JSON reply, so its own quotes appear there with a backslash before them.
        EXPECT_EQ(reply.body.find("\\\"root\\\""), std::string::npos) << path << " " << reply.body;
        EXPECT_NE(reply.body.find(R"("contentWithheld":true)"), std::string::npos) << path << " " << reply.body;
    }


    // Restore puts back the version before the commit; once there, it is refused.
    const std::string restore = "/api/ai/proposals/" + std::to_string(second) + "/restore";
    r = gw.send("POST", restore);
    ASSERT_EQ(r.status, 200) << r.body;
    // The caret is git's notation for the parent of a commit, so the file goes back to its state
    // just before the approved change. Its root then has no "type" again.
    EXPECT_EQ(json::parse(r.body)["restoredTo"], commit + "^");
    EXPECT_FALSE(json::parse(slurp(file.string()))["root"].contains("type"));
    r = gw.send("POST", restore);
    EXPECT_EQ(r.status, 409) << r.body;
    // The file already holds the earlier version, so a second restore is refused instead of being
    // reported as another success.
    EXPECT_EQ(json::parse(r.body)["error"], "REFUSED");

    // A new screen is committed with its project's manifest; it has no earlier version to restore.
    const std::string extra = "projects/Plant/screens/Extra.json";
    // Reuses the first proposal's arguments and replaces the path, the operation and the content.
    // The screen inside is renamed as well, so that its name matches the new file Extra.json.
    json created = args;
    created["path"] = extra;
    created["op"] = "create";
    json extraScreen = screen;
    extraScreen["name"] = "Extra";
    created["content"] = extraScreen.dump(2);
    chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change", created);
    ASSERT_EQ(chat["proposalIds"].size(), 1u) << chat.dump();
    const auto createdId = chat["proposalIds"][0].get<std::int64_t>();
    r = gw.send("POST", "/api/ai/proposals/" + std::to_string(createdId) + "/approve");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(gw.dir.path()) / extra));
    EXPECT_NE(git({"show", "--format=", "--name-only", "HEAD"}).find(extra), std::string::npos);
    r = gw.send("POST", "/api/ai/proposals/" + std::to_string(createdId) + "/restore");
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(json::parse(r.body)["message"], "A proposal that created a file has no earlier version.");
    // Beside the restored screen the new revision was left uncommitted; committing both
    // lets the manifest be proposed again.
    ASSERT_EQ(gw.send("POST", "/api/git/commit", R"({"message":"restored"})").status, 201);

    // Assist: a fix that fails the gateway's SQL check twice is not offered.
    standIn.reset();
    // The default answer is the same for each request, so the retry gets the same bad SQL and
    // fails like the first try.
    standIn.setDefault({{"text", "```sql\nDELETE FROM t\n```"}});
    r = gw.send("POST", "/api/ai/assist",
                json{{"editor", "namedQuery"}, {"action", "fix"}, {"text", "DELETE FROM t"}}.dump());
    EXPECT_EQ(r.status, 422) << r.body;
    const json assist = json::parse(r.body);
    EXPECT_EQ(assist["error"], "VALIDATION_FAILED");
    EXPECT_TRUE(assist["message"].get<std::string>().starts_with("The suggestion failed validation twice")) << r.body;
    EXPECT_NE(assist["message"].get<std::string>().find("Only a single read-only SELECT"), std::string::npos);
    // Exactly two requests: the first try and one retry. The reset above emptied the log, so
    // earlier chats are not counted here.
    EXPECT_EQ(standIn.log().size(), 2u);

    // A manifest edit that adds a propose-class tool needs AiAdmin of its approver; agents are checked again.
    const std::string manifest = "projects/Plant/project.json";
    // The manifest is read from disk after the restore and the commit, so the proposed content
    // differs from the current file in the added tool alone.
    json next = json::parse(slurp((std::filesystem::path(gw.dir.path()) / manifest).string()));
    next["mcpTools"] = json::array({{{"name", "open_valve"}, {"class", "propose"}, {"description", "d"}}});
    chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                       {{"path", manifest}, {"content", next.dump(2)}, {"rationale", "tool"}});
    ASSERT_EQ(chat["proposalIds"].size(), 1u) << chat.dump();
    const auto toolProposal = chat["proposalIds"][0].get<std::int64_t>();
    // This role may approve and may see designer content but lacks AiAdmin. The 403 below
    // therefore comes from the tool in the manifest and not from a missing right to approve.
    r = gw.send("POST", "/api/config/roles",
                json{{"name", "ScreenReviewer"}, {"capabilities", {"AiApprove", "DesignerAccess", "RuntimeAccess"}}}.dump());
    ASSERT_LT(r.status, 300) << r.body;
    r = gw.send("POST", "/api/config/users",
                json{{"username", "dana"}, {"password", "correct horse battery"}, {"role", "ScreenReviewer"}}.dump());
    ASSERT_LT(r.status, 300) << r.body;
    r = httpRequest(gw.url("/api/auth/login"), {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                                json{{"username", "dana"}, {"password", "correct horse battery"}}.dump()});
    const std::string dana = json::parse(r.body)["token"];
    r = httpRequest(gw.url("/api/ai/proposals/" + std::to_string(toolProposal) + "/approve"),
                    {"-X", "POST", "-H", "Authorization: Bearer " + dana});
    EXPECT_EQ(r.status, 403) << r.body;
    // The refusal leaves the proposal pending, which is why the administrator can approve the same
    // one next.
    EXPECT_EQ(json::parse(r.body)["proposal"]["state"], "pending") << r.body;

    // Once the tool is there, taking it away needs AiAdmin as well, also when no propose-class tool is left.
    r = gw.send("POST", "/api/ai/proposals/" + std::to_string(toolProposal) + "/approve");
    ASSERT_EQ(r.status, 200) << r.body;
    // The first round passes a null value, which stands for removing the whole "mcpTools" key. The
    // second replaces the propose-class tool with a read-class one. A check that looked at the new
    // manifest alone would find no propose-class tool in either round and let both through.
    for (const json& tools : {json(), json::array({{{"name", "read_level"}, {"class", "read"}, {"description", "d"}}})}) {
        json without = json::parse(slurp((std::filesystem::path(gw.dir.path()) / manifest).string()));
        // The refused removal of the first round must not have touched the file, so the tool has
        // to be present again at the start of the second.
        ASSERT_TRUE(without.contains("mcpTools")) << without.dump();
        if (tools.is_null())
            without.erase("mcpTools");
        else
            without["mcpTools"] = tools;
        chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                           {{"path", manifest}, {"content", without.dump(2)}, {"rationale", "no tool"}});
        ASSERT_EQ(chat["proposalIds"].size(), 1u) << chat.dump();
        r = httpRequest(gw.url("/api/ai/proposals/" + std::to_string(chat["proposalIds"][0].get<std::int64_t>()) + "/approve"),
                        {"-X", "POST", "-H", "Authorization: Bearer " + dana});
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_EQ(json::parse(r.body)["message"],
                  "Approving a change of a project's propose-class tools needs the AiAdmin capability.")
            << r.body;
        EXPECT_EQ(json::parse(r.body)["proposal"]["state"], "pending") << r.body;
    }

    next.erase("mcpTools");
    // The agent has a name and an author and nothing more. It can be filed, but approval checks
    // the agents and answers 422 with the agent's name in the message, even for the administrator.
    next["agents"] = json::array({{{"name", "night-shift"}, {"author", "me"}}});
    chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                       {{"path", manifest}, {"content", next.dump(2)}, {"rationale", "agent"}});
    ASSERT_EQ(chat["proposalIds"].size(), 1u) << chat.dump();
    r = gw.send("POST", "/api/ai/proposals/" + std::to_string(chat["proposalIds"][0].get<std::int64_t>()) + "/approve");
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_NE(json::parse(r.body)["message"].get<std::string>().find("night-shift"), std::string::npos) << r.body;

    // A manifest that every later read of the project would fail on is not applied.
    next.erase("agents");
    // The value is a string where a boolean is required. Filing accepts it and approval refuses
    // it, so the check at apply time is what keeps it out of the manifest.
    next["requireAuth"] = "yes";
    chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                       {{"path", manifest}, {"content", next.dump(2)}, {"rationale", "sign-in"}});
    ASSERT_EQ(chat["proposalIds"].size(), 1u) << chat.dump();
    const std::string manifestBefore = slurp((std::filesystem::path(gw.dir.path()) / manifest).string());
    r = gw.send("POST", "/api/ai/proposals/" + std::to_string(chat["proposalIds"][0].get<std::int64_t>()) + "/approve");
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_NE(json::parse(r.body)["message"].get<std::string>().find("\"requireAuth\" must be true or false"),
              std::string::npos)
        << r.body;
    // The file is compared byte for byte, and the project list must still load. Had the bad
    // manifest been written, reading the project would fail from then on.
    EXPECT_EQ(slurp((std::filesystem::path(gw.dir.path()) / manifest).string()), manifestBefore);
    EXPECT_EQ(gw.send("GET", "/api/projects").status, 200);
}

// The model reads files with their secrets and long runs (embedded image data) redacted; content
// that would write the marker over them is never filed, while a marker the file already holds may stay.
TEST(ProposalProcessTest, ContentThatWouldWriteTheRedactionMarkerOverTheFileIsNotFiled) {
    LlmStandIn standIn;
    const json project = plantWithMainScreen();
    SignedInGateway gw(LlmStandIn::reachableFrom(project));
    configureStandIn(gw, standIn, {{"features", {{"designerAssist", true}}}});
    const std::string target = "projects/Plant/screens/Main.json";
    const std::filesystem::path file = std::filesystem::path(gw.dir.path()) / target;
    ASSERT_TRUE(std::filesystem::exists(file));
    // Builds the same screen with a different "logo", so the runs differ in that one string, which
    // holds an image, the marker in place of the image, or the marker as ordinary text.
    const auto screenWith = [](const std::string& logo) {
        return json{{"name", "Main"},
                    {"logo", logo},
                    {"root",
                     {{"id", "root"}, {"type", "coordinate"}, {"x", 0}, {"y", 0}, {"width", 1280}, {"height", 800},
                      {"children", json::array()}}}};
    };
    // 400 repeated characters after the data prefix form a run long enough to be hidden from the
    // model. It is written straight to disk, so the file holds the real run when the proposals are
    // made.
    const std::string image = "data:image/png;base64," + std::string(400, 'A');
    spit(file.string(), screenWith(image).dump(2) + "\n");
    const auto propose = [&](const json& content, const std::string& op) {
        return chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                           {{"path", op == "create" ? "projects/Plant/screens/Copy.json" : target},
                            {"op", op},
                            {"content", content.dump(2)},
                            {"rationale", "lay out the root"}});
    };
    // This is what a model would send back after reading the hidden file: the prefix is kept and
    // the marker stands where the 400 characters were. Applied, it would destroy the image.
    const json redacted = screenWith("data:image/png;base64,[REDACTED]");
    // Both operations are refused. Creating Copy.json overwrites nothing, yet the new file would
    // still hold the marker in place of a real image.
    for (const std::string op : {"edit", "create"}) {
        const json chat = propose(redacted, op);
        EXPECT_EQ(chat["proposalIds"].size(), 0u) << op << " " << chat.dump();
        EXPECT_EQ(lastToolResult(standIn)["error"], "INVALID_CONTENT") << op << " " << lastToolResult(standIn).dump();
    }
    EXPECT_EQ(json::parse(gw.send("GET", "/api/ai/proposals").body)["proposals"].size(), 0u);

    // A file that holds the marker as its own text keeps it through a change.
    spit(file.string(), screenWith("[REDACTED]").dump(2) + "\n");
    json kept = screenWith("[REDACTED]");
    // The width is the one difference from the file. The marker stands where the file already has
    // it, so the change is filed.
    kept["root"]["width"] = 1920;
    const json chat = propose(kept, "edit");
    EXPECT_EQ(chat["proposalIds"].size(), 1u) << chat.dump() << lastToolResult(standIn).dump();
}

// The editor's own text reaches the model with long runs (and secrets) as the marker; an assist
// answer that would put the marker into the editor in their place is not offered.
TEST(ProposalProcessTest, AnAssistAnswerThatWouldWriteTheRedactionMarkerIsNotOffered) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom());
    configureStandIn(gw, standIn, {{"features", {{"designerAssist", true}}}});
    // The script's first line holds a run of 300 characters that will be hidden, and the second a
    // plain setting. The cases can thus change one line with or without touching the other.
    const std::string image = "logo = \"" + std::string(300, 'A') + "\"\nsize = 1\n";
    struct Case {
        const char* what;
        json request;
        std::string answer;
        bool offered;
    };
    // Whether an answer is offered depends on where its marker comes from. It is refused where it
    // would replace the hidden run, or where the text never held a marker, as in the completion.
    // It is offered where the text has the marker as its own. The selection case passes because
    // the answer replaces just "size = 1", and the run lies outside that.
    const Case cases[] = {
        {"a fix of the whole text", {{"action", "fix"}, {"text", image}},
         "```python\nlogo = \"[REDACTED]\"\nsize = 2\n```", false},
        {"a completion", {{"action", "complete"}, {"text", "size = 1\n"}},
         "```python\nkey = \"[REDACTED]\"\n```", false},
        {"a fix of a selection beside the hidden run", {{"action", "fix"}, {"text", image}, {"selection", "size = 1"}},
         "```python\nsize = 2\n```", true},
        {"a text that holds the marker as its own", {{"action", "fix"}, {"text", "note = \"[REDACTED]\"\nsize = 1\n"}},
         "```python\nnote = \"[REDACTED]\"\nsize = 2\n```", true},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the count of one request below belongs to this case alone.
        standIn.reset();
        standIn.setDefault({{"text", c.answer}});
        json request = c.request;
        request["editor"] = "script";
        const auto r = gw.send("POST", "/api/ai/assist", request.dump());
        const json reply = json::parse(r.body, nullptr, false);
        // One request for each case, refused ones included: an answer refused for its marker is
        // not asked for again, unlike the SQL fix that failed validation and was retried once.
        ASSERT_EQ(standIn.log().size(), 1u) << c.what << " " << r.body;
        if (c.offered) {
            EXPECT_EQ(r.status, 200) << c.what << " " << r.body;
            EXPECT_TRUE(reply.contains("suggestion")) << c.what << " " << r.body;
            continue;
        }
        EXPECT_EQ(r.status, 422) << c.what << " " << r.body;
        EXPECT_EQ(reply.value("error", ""), "VALIDATION_FAILED") << c.what;
        // The refused answer must not be in the reply at all, so an editor that overlooks the
        // error status still has nothing to insert.
        EXPECT_FALSE(reply.contains("suggestion")) << c.what;
        EXPECT_TRUE(reply.value("message", "").starts_with("The suggestion is not offered: The suggestion holds "
                                                           "\"[REDACTED]\" where Ondira was not shown the real text"))
            << c.what << " " << r.body;
        EXPECT_EQ(reply["validation"]["ok"], false) << c.what;
        EXPECT_EQ(reply["validation"]["errors"].size(), 1u) << c.what;
    }
    // What the model was shown in place of the run.
    standIn.reset();
    standIn.setDefault({{"text", "It sets a logo."}});
    ASSERT_EQ(gw.send("POST", "/api/ai/assist", json{{"editor", "script"}, {"action", "explain"}, {"text", image}}.dump())
                  .status,
              200);
    // The last request is examined as dumped JSON, where the quotes of the script are escaped. The
    // marker must stand exactly where the run was, between the quotes of the logo line, and the
    // full run must be absent from the whole body.
    const std::string sent = standIn.log().back()["body"].dump();
    EXPECT_NE(sent.find("logo = \\\"[REDACTED]\\\""), std::string::npos) << sent;
    EXPECT_EQ(sent.find(std::string(300, 'A')), std::string::npos);
}

// A manifest committed nested past the stored depth (brought in by git, not by a save) is refused
// as unreadable when a new file would join it, not walked recursively.
TEST(ProposalProcessTest, ANewFileBesideAManifestNestedPastTheStoredDepthIsRefused) {
    LlmStandIn standIn;
    const json project = plantWithMainScreen();
    SignedInGateway gw(LlmStandIn::reachableFrom(project));
    configureStandIn(gw, standIn, {{"features", {{"designerAssist", true}}}});
    const auto git = [&](std::vector<std::string> a) {
        // The commit is made by the test itself, so an identity is passed on the command line.
        // HOME is the data folder and the system configuration is off, and git would otherwise
        // have no name to commit under.
        a.insert(a.begin(), {"/usr/bin/git", "-c", "user.name=t", "-c", "user.email=t@example.invalid", "-C",
                             gw.dir.path()});
        return runProcess(a, {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", gw.dir.path()}});
    };
    const std::filesystem::path manifest = std::filesystem::path(gw.dir.path()) / "projects/Plant/project.json";
    json deep = json::parse(slurp(manifest.string()));
    deep["notes"] = "DEEP";
    std::string text = deep.dump(2);
    // Replaces the six characters of the quoted placeholder with 200000 opening and as many
    // closing brackets. Splicing text in means the test need not build or dump a JSON value that
    // deep, which would itself recurse once for each level.
    text.replace(text.find("\"DEEP\""), 6, std::string(200000, '[') + std::string(200000, ']'));
    spit(manifest.string(), text);
    ASSERT_EQ(git({"add", "-A", "projects"}).exitCode, 0);
    ASSERT_EQ(git({"commit", "-q", "-m", "deep"}).exitCode, 0);

    const json screen = {{"name", "Extra"},
                         {"root", {{"id", "root"}, {"type", "coordinate"}, {"x", 0}, {"y", 0}, {"width", 1280},
                                   {"height", 800}, {"children", json::array()}}}};
    const json chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                                  {{"path", "projects/Plant/screens/Extra.json"}, {"op", "create"},
                                   {"content", screen.dump(2)}, {"rationale", "a second screen"}});
    // The proposal can still be filed, since the new screen is valid by itself. The manifest
    // matters at approval, when the new file has to be entered in it.
    ASSERT_EQ(chat["proposalIds"].size(), 1u) << lastToolResult(standIn).dump();
    const auto r = gw.send("POST", "/api/ai/proposals/" + chat["proposalIds"][0].dump() + "/approve");
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(json::parse(r.body, nullptr, false).value("message", ""),
              "The new file's project manifest could not be read.")
        << r.body;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(gw.dir.path()) / "projects/Plant/screens/Extra.json"));
    // The gateway still answers after the refusal. Recursing through 200000 levels could exhaust
    // the stack and end the process.
    EXPECT_EQ(gw.send("GET", "/api/ai/proposals").status, 200);
}

// Applying a proposal and restoring it change the project's files: each gives the
// project a revision no copy read before holds (committed with an applied change)
// and tells the designers who made it, so no older copy is saved over the change.
TEST(ProposalProcessTest, ApplyAndRestoreMakeAnOlderCopyOfTheProjectStale) {
    LlmStandIn standIn;
    const json project = plantWithMainScreen();
    SignedInGateway gw(LlmStandIn::reachableFrom(project));
    configureStandIn(gw, standIn, {{"features", {{"designerAssist", true}}}});
    const auto git = [&](std::vector<std::string> a) {
        a.insert(a.begin(), {"/usr/bin/git", "-C", gw.dir.path()});
        return trimmedOutput(runProcess(a, {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", gw.dir.path()}}).out);
    };
    // Reads the project as a designer's editor would, with its current "updatedAt". A save that
    // sends this copy back is judged by that revision.
    const auto read = [&] {
        const auto r = gw.send("GET", "/api/projects/Plant");
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body, nullptr, false);
    };
    // A save gives the project its first revision; committed, so its screen can be proposed.
    auto r = gw.send("POST", "/api/projects/Plant",
                     json{{"screens", json::array({{{"name", "Main"}, {"root", {{"id", "root"}}}}})}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(gw.send("POST", "/api/git/commit", R"({"message":"base"})").status, 201);
    // Collects the copies that designers might still hold. Another one is added before each
    // decision, and after each decision all copies gathered so far are tried.
    std::vector<json> copies{read()};
    ASSERT_TRUE(copies[0]["updatedAt"].is_string()) << copies[0].dump();

    const json screen = {{"name", "Main"},
                         {"root", {{"id", "root"}, {"type", "coordinate"}, {"x", 0}, {"y", 0}, {"width", 1280},
                                   {"height", 800}, {"children", json::array()}}}};
    const json chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                                  {{"path", "projects/Plant/screens/Main.json"}, {"content", screen.dump(2)},
                                   {"rationale", "lay out the root"}});
    ASSERT_EQ(chat["proposalIds"].size(), 1u) << chat.dump();
    const std::string proposal = "/api/ai/proposals/" + chat["proposalIds"][0].dump();
    Process watch({"/usr/bin/python3", kProposalWsWatch,
                   "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.token, "", "[]",
                   "60"});
    ASSERT_TRUE(watch.waitForOutput("open")) << watch.err();

    // The first round approves and expects the root to have a "type"; the second restores the same
    // proposal and expects it gone. Both go through the same checks, since either one rewrites the
    // project's files.
    for (const auto& [decision, laidOut] : {std::pair{"/approve", true}, std::pair{"/restore", false}}) {
        copies.push_back(read());
        r = gw.send("POST", proposal + decision);
        ASSERT_EQ(r.status, 200) << decision << " " << r.body;
        const json now = read();
        EXPECT_EQ(now["screens"][0]["root"].contains("type"), laidOut) << decision << now.dump();
        const std::string revision = now.value("updatedAt", "");
        // The event is matched as one run of text, with its keys in alphabetical order and the
        // revision just read at its end. An event left from the round before has another revision
        // and does not match.
        EXPECT_TRUE(watch.waitForOutput(R"("project":"Plant","savedBy":"admin","source":"sourceControl","type":"projectTreeChanged","updatedAt":")" +
                                        revision + "\""))
            << decision << watch.out();
        if (laidOut) {
            // The new revision is part of the applied change: nothing of it is left to commit.
            EXPECT_EQ(json::parse(git({"show", "HEAD:projects/Plant/project.json"}), nullptr, false).value("updatedAt", ""),
                      revision);
            // An empty porcelain status means neither the index nor the working tree differs from
            // HEAD, so the new revision went into the same commit as the screen.
            EXPECT_EQ(git({"status", "--porcelain", "projects"}), "");
        }
        for (const auto& copy : copies) {
            // After the restore the content equals that of the first copy, but the revision must
            // not. If the old revision came back as well, a copy from before the approval would
            // count as current again.
            EXPECT_NE(copy["updatedAt"], now["updatedAt"]) << decision;
            json older = copy;
            older["screens"][0]["root"]["title"] = "stale";
            const auto saved = gw.send("POST", "/api/projects/Plant", older.dump());
            // Each old copy is sent with a changed title and must be refused as PROJECT_CHANGED.
            // The read after the loop confirms that none of these saves altered the layout.
            EXPECT_EQ(saved.status, 409) << decision << " " << saved.body;
            EXPECT_EQ(json::parse(saved.body, nullptr, false).value("code", ""), "PROJECT_CHANGED") << decision;
        }
        EXPECT_EQ(read()["screens"][0]["root"].contains("type"), laidOut) << decision;
    }
    // A copy read after the restore saves.
    json fresh = read();
    fresh["screens"][0]["root"]["title"] = "fresh";
    r = gw.send("POST", "/api/projects/Plant", fresh.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(read()["screens"][0]["root"].value("title", ""), "fresh");

    // Work of others in the manifest not yet committed stays out of the proposal's commit, and
    // stays uncommitted with the new revision.
    ASSERT_EQ(gw.send("POST", "/api/git/commit", R"({"message":"fresh"})").status, 201);
    json described = read();
    described["description"] = "night shift";
    // The new description lands in the manifest and stays uncommitted. From here the manifest
    // holds someone's open work, which the next approval has to leave out of its commit.
    ASSERT_EQ(gw.send("POST", "/api/projects/Plant", described.dump()).status, 200);
    const json beforeApply = read();
    json wider = screen;
    wider["root"]["width"] = 1600;
    const json again = chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                                   {{"path", "projects/Plant/screens/Main.json"}, {"content", wider.dump(2)},
                                    {"rationale", "wider"}});
    ASSERT_EQ(again["proposalIds"].size(), 1u) << again.dump();
    r = gw.send("POST", "/api/ai/proposals/" + again["proposalIds"][0].dump() + "/approve");
    ASSERT_EQ(r.status, 200) << r.body;
    // The screen alone is committed, unlike in the earlier case where the manifest went along.
    // Committing the manifest here would have taken the uncommitted description with it.
    EXPECT_EQ(git({"show", "--format=", "--name-only", "HEAD"}), "projects/Plant/screens/Main.json");
    EXPECT_EQ(git({"show", "HEAD:projects/Plant/project.json"}).find("night shift"), std::string::npos);
    const json applied = read();
    EXPECT_EQ(applied.value("description", ""), "night shift");
    EXPECT_NE(applied["updatedAt"], beforeApply["updatedAt"]);
    // The M in the first column means staged, and the blank second column means the working file
    // equals the index. The description and the new revision are therefore kept, staged but
    // outside the commit.
    EXPECT_EQ(git({"status", "--porcelain", "projects"}), "M  projects/Plant/project.json");

    // A new file beside work in another file: its commit takes the manifest's order
    // but HEAD's revision, and the new revision stays uncommitted with that work.
    ASSERT_EQ(gw.send("POST", "/api/git/commit", R"({"message":"described"})").status, 201);
    // The revision is read from the committed manifest and not from the gateway, because the
    // following save moves the working copy ahead of HEAD.
    const std::string headRevision =
        json::parse(git({"show", "HEAD:projects/Plant/project.json"}), nullptr, false).value("updatedAt", "");
    json retitled = read();
    // This title is stored in the Main screen's own file, so the open work is now in Main.json
    // and, through its new revision, in the manifest.
    retitled["screens"][0]["root"]["title"] = "others' work";
    ASSERT_EQ(gw.send("POST", "/api/projects/Plant", retitled.dump()).status, 200);
    json second = screen;
    second["name"] = "Second";
    const json added = chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                                   {{"path", "projects/Plant/screens/Second.json"}, {"op", "create"},
                                    {"content", second.dump(2)}, {"rationale", "a second screen"}});
    ASSERT_EQ(added["proposalIds"].size(), 1u) << added.dump();
    r = gw.send("POST", "/api/ai/proposals/" + added["proposalIds"][0].dump() + "/approve");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(git({"show", "--format=", "--name-only", "HEAD"}),
              "projects/Plant/project.json\nprojects/Plant/screens/Second.json");
    const json committedManifest = json::parse(git({"show", "HEAD:projects/Plant/project.json"}), nullptr, false);
    // The committed manifest is a mixture that exists nowhere on disk: it lists Second but keeps
    // the revision of the commit before. With the working revision in it, the commit would claim a
    // state that includes the uncommitted title.
    EXPECT_EQ(committedManifest.value("updatedAt", ""), headRevision);
    EXPECT_NE(committedManifest.dump().find("Second"), std::string::npos) << committedManifest.dump();
    EXPECT_NE(read().value("updatedAt", ""), headRevision);
    // Both files remain staged: the manifest for its newer revision and Main.json for the title.
    // Second.json is not listed, because it was committed.
    EXPECT_EQ(git({"status", "--porcelain", "projects"}),
              "M  projects/Plant/project.json\nM  projects/Plant/screens/Main.json");
}

TEST(ProposalProcessTest, AgentsAndRestoresAskForTheRightsOfMakingTheChangeByHand) {
    LlmStandIn standIn;
    const json project = plantWithMainScreen();
    SignedInGateway gw(LlmStandIn::reachableFrom(project));
    configureStandIn(gw, standIn, {{"features", {{"designerAssist", true}, {"agents", true}}}});
    // Creates a role with just the given capabilities, an account in that role, and a session for
    // it. It returns the token and so uses EXPECT, as ASSERT cannot be used in a function that
    // returns a value.
    const auto signIn = [&](const std::string& name, const std::string& role, const json& capabilities) {
        const auto made = gw.send("POST", "/api/config/roles", json{{"name", role}, {"capabilities", capabilities}}.dump());
        EXPECT_LT(made.status, 300) << made.body;
        const json account = {{"username", name}, {"password", "correct horse battery"}, {"role", role}};
        EXPECT_LT(gw.send("POST", "/api/config/users", account.dump()).status, 300);
        const auto r = httpRequest(gw.url("/api/auth/login"),
                                   {"-X", "POST", "-H", "Content-Type: application/json", "-d", account.dump()});
        return json::parse(r.body)["token"].get<std::string>();
    };
    // dana designs and restores but does not administer the assistant; omar does, without reading the audit log.
    const std::string dana = signIn("dana", "ScreenMaker", {"AiApprove", "DesignerAccess", "RuntimeAccess", "SourceControl"});
    const std::string omar =
        signIn("omar", "AgentKeeper", {"AiApprove", "DesignerAccess", "RuntimeAccess", "SourceControl", "AiAdmin", "AiUse"});
    // This role may use source control but lacks both DesignerAccess and AiApprove. It is used to
    // try a restore, which by its name might seem to need source control alone.
    const std::string sam = signIn("sam", "Archivist", {"SourceControl", "RuntimeAccess"});
    const auto as = [&](const std::string& token, const std::string& path) {
        return httpRequest(gw.url(path), {"-X", "POST", "-H", "Authorization: Bearer " + token});
    };
    const std::string manifest = "projects/Plant/project.json";
    const std::string manifestFile = (std::filesystem::path(gw.dir.path()) / manifest).string();
    const auto propose = [&](const std::string& path, const json& content) {
        const json chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                                      {{"path", path}, {"content", content.dump(2)}, {"rationale", "r"}});
        EXPECT_EQ(chat["proposalIds"].size(), 1u) << chat.dump();
        // Returns the start of the proposal's path, to which callers add the decision. With no id
        // it falls back to 0, so the list is not indexed while empty and the failed EXPECT above
        // explains what happened.
        return "/api/ai/proposals/" + std::to_string(chat["proposalIds"].empty() ? 0 : chat["proposalIds"][0].get<std::int64_t>());
    };
    const auto withAgent = [&](const std::string& name, const std::string& tool) {
        // Starts from the manifest as it is on disk and returns the changed copy without saving
        // it, so the file changes when a proposal is approved and not before.
        json next = json::parse(slurp(manifestFile));
        next["agents"] = json::array({{{"name", name}, {"enabled", true}, {"trigger", {{"kind", "manual"}}},
                                       {"instructions", "Check."}, {"tools", {tool}}, {"outputs", {"report"}}}});
        return next;
    };

    // An agent change needs AiAdmin, and each agent passes as the approver's own.
    const std::string audit = propose(manifest, withAgent("auditor", "query_audit_log"));
    const std::string before = slurp(manifestFile);
    auto r = as(dana, audit + "/approve");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(json::parse(r.body)["message"], "Approving a change of a project's agents needs the AiAdmin capability.");
    r = as(omar, audit + "/approve");
    // This approver has AiAdmin, so the first barrier is passed, but the agent uses a tool that
    // reads the audit log and the approver lacks AuditLogAccess. An agent may not be given more
    // than its approver could do, and the message names what is missing.
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_NE(json::parse(r.body)["message"].get<std::string>().find("AuditLogAccess"), std::string::npos) << r.body;
    EXPECT_EQ(slurp(manifestFile), before);
    r = gw.send("POST", propose(manifest, withAgent("watch", "read_tags")) + "/approve");
    ASSERT_EQ(r.status, 200) << r.body;
    json removed = json::parse(slurp(manifestFile));
    removed.erase("agents");
    const std::string removal = propose(manifest, removed);
    // Taking the agent out is approved as a change of its own, because its restore is what would
    // bring the agent back.
    ASSERT_EQ(gw.send("POST", removal + "/approve").status, 200);

    // Restoring brings the agent back: not without AiAdmin, and then as the restorer's.
    r = as(dana, removal + "/restore");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(json::parse(r.body)["message"],
              "Restoring this file changes the project's agents or tools, which needs the AiAdmin capability.");
    EXPECT_FALSE(json::parse(slurp(manifestFile)).contains("agents"));
    r = as(omar, removal + "/restore");
    ASSERT_EQ(r.status, 200) << r.body;
    // The returned agent bears the name and role of whoever restored it, not those of the
    // administrator who approved it first. Its rights are then those of the person who brought it
    // back.
    EXPECT_EQ(json::parse(slurp(manifestFile))["agents"][0]["author"], (json{{"name", "omar"}, {"role", "AgentKeeper"}}));

    // A screen goes back only for someone who may change screens.
    json screen = {{"name", "Main"},
                   {"root", {{"id", "root"}, {"type", "coordinate"}, {"x", 0}, {"y", 0}, {"width", 800}, {"height", 600},
                             {"children", json::array()}}}};
    const std::string layout = propose("projects/Plant/screens/Main.json", screen);
    ASSERT_EQ(gw.send("POST", layout + "/approve").status, 200);
    // SourceControl is not enough here: the caller would be changing a screen, and that takes
    // DesignerAccess whichever way it is done.
    r = as(sam, layout + "/restore");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(json::parse(r.body)["message"],
              "Restoring this file needs the DesignerAccess capability, the same as changing it by hand.");

    // The hardened profile has another person approve; the one who asked is refused.
    r = gw.send("POST", "/api/config/security-profile/apply", R"({"profile":"hardened"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("aiSeparateApprover"), std::string::npos) << r.body;
    EXPECT_EQ(json::parse(gw.send("GET", "/api/ai/settings").body)["requireSeparateApprover"], true);
    screen["root"]["width"] = 1024;
    const std::string mine = propose("projects/Plant/screens/Main.json", screen);
    // The chat that filed this proposal and this approval use the same administrator session, so
    // asker and approver are one person. The refusal leaves the proposal open, and another account
    // approves it below.
    r = gw.send("POST", mine + "/approve");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(json::parse(r.body)["message"],
              "This gateway requires another person to approve a change than the one who asked for it.");
    EXPECT_EQ(as(omar, mine + "/approve").status, 200);
}

// The gateway on the same data folder again, with the test's environment; signed in anew.
void restartGateway(SignedInGateway& gw, const std::map<std::string, std::string>& extraEnv) {
    std::map<std::string, std::string> env{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""},
                                           {"OSTREL_WEB_DIST", ""}, {"OSTREL_ESIGNATURE_HMAC_KEY", ""}};
    // Inserting into a map leaves existing keys alone, so the four variables set above win over
    // the same names in the extra ones. The pause stage is not among them and gets through.
    env.insert(extraEnv.begin(), extraEnv.end());
    gw.process = std::make_unique<Process>(std::vector<std::string>{kestorBinary(), "--data-dir", gw.dir.path()}, env);
    // Signing in waits for this line, because a request sent earlier could find the gateway not
    // yet listening.
    ASSERT_TRUE(gw.process->waitForOutput("gate OPEN")) << gw.process->out() << gw.process->err();
    const auto r = httpRequest(gw.url("/api/auth/login"),
                               {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                json{{"username", "admin"}, {"password", "correct horse"}}.dump()});
    ASSERT_EQ(r.status, 200) << r.body;
    // Replaces the token, so the requests that the caller sends through the same object afterwards
    // use the new session.
    gw.token = json::parse(r.body)["token"].get<std::string>();
}

// kill -9 at each step of an apply (the test hook pauses it there): at the next
// start the proposal, its files, git and the audit agree, and later proposals work.
TEST(ProposalProcessTest, AnApplyCutShortByAKillIsSettledAtTheNextStart) {
    LlmStandIn standIn;
    const json project = {
        {"defaultTagAccess", "restricted"},
        {"providers", json::array({{{"name", "Default"},
                                    {"type", "internal"},
                                    {"tags", json::array({{{"path", "Setpoint"}, {"type", "memory"}, {"dataType", "int"},
                                                           {"initialValue", 5}}})}}})},
        {"projects", json::array({{{"name", "Plant"}, {"screens", json::array({{{"name", "Main"}, {"root", {{"id", "root"}}}}})}}})}};
    // The pause stage is part of the process environment and cannot change while the gateway runs.
    // Each restart below therefore sets the stage at which the next proposal will be killed.
    SignedInGateway gw(LlmStandIn::reachableFrom(project), {{"OSTREL_TEST_APPLY_PAUSE", "written"}});
    configureStandIn(gw, standIn,
                     {{"features", {{"designerAssist", true}, {"operatorChat", true}}}, {"proposeTagWrites", true}});
    const auto git = [&](std::vector<std::string> a) {
        a.insert(a.begin(), {"/usr/bin/git", "-C", gw.dir.path()});
        return trimmedOutput(runProcess(a, {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", gw.dir.path()}}).out);
    };
    const auto stateOf = [&](std::int64_t id) {
        // Reads the state straight from the database file, so it can also be asked while the
        // gateway is dead, between the kill and the restart.
        return trimmedOutput(sqliteOutput(gw.dir / "ostrel_ai.db", "SELECT state FROM proposals WHERE id=" + std::to_string(id) + ";"));
    };
    const auto newScreen = [&](const std::string& name) {
        const json screen = {{"name", name},
                             {"root", {{"id", "root"}, {"type", "coordinate"}, {"x", 0}, {"y", 0}, {"width", 1280},
                                       {"height", 800}, {"children", json::array()}}}};
        const json chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                                      {{"path", "projects/Plant/screens/" + name + ".json"}, {"op", "create"},
                                       {"content", screen.dump(2)}, {"rationale", "a new screen"}});
        EXPECT_EQ(chat["proposalIds"].size(), 1u) << chat.dump();
        return chat["proposalIds"][0].get<std::int64_t>();
    };
    // Approves and kills the gateway once the apply is paused at `stage`.
    const auto approveAndKill = [&](std::int64_t id, const std::string& stage) {
        // The approval does not return while the apply is paused, so it is sent from a second
        // thread and the test's own thread stays free to wait for the pause and kill the process.
        // The reply is collected after the process has ended, when the request can no longer hang.
        auto approving = std::async(std::launch::async, [&gw, id] {
            return gw.send("POST", "/api/ai/proposals/" + std::to_string(id) + "/approve");
        });
        EXPECT_TRUE(gw.process->waitForOutput("The apply of proposal #" + std::to_string(id) + " is paused at '" +
                                              stage + "'"))
            << gw.process->out();
        // SIGKILL cannot be caught, so the gateway gets no chance to finish or tidy up. Waiting
        // for the process ensures it is gone before its files are read or a successor starts.
        gw.process->signal(SIGKILL);
        gw.process->wait();
        approving.get();
    };
    const std::string extra = "projects/Plant/screens/Extra.json";
    const auto fileOf = [&](const std::string& path) { return std::filesystem::path(gw.dir.path()) / path; };

    // Killed after the files were written, before the commit: the start commits them and records the approval.
    const auto written = newScreen("Extra");
    approveAndKill(written, "written");
    EXPECT_TRUE(std::filesystem::exists(fileOf(extra)));
    // The record keeps the state "applying" after the kill. That is what lets the next start tell
    // an unfinished apply from a proposal still waiting for approval.
    EXPECT_EQ(stateOf(written), "applying");
    restartGateway(gw, {{"OSTREL_TEST_APPLY_PAUSE", "applying"}});
    EXPECT_EQ(stateOf(written), "approved");
    EXPECT_NE(git({"log", "-1", "--format=%B"}).find("Ondira-Proposal: " + std::to_string(written)), std::string::npos);
    // The start commits the same two files that an undisturbed apply would, with the trailer, and
    // leaves the working copy clean.
    EXPECT_EQ(git({"show", "--format=", "--name-only", "HEAD"}), "projects/Plant/project.json\n" + extra);
    EXPECT_EQ(git({"status", "--porcelain", "projects"}), "");
    const std::string audit = sqliteOutput(gw.dir / "ostrel_audit.db",
                                           "SELECT action || ' ' || target FROM audit_events WHERE target LIKE 'proposal=" +
                                               std::to_string(written) + " %';");
    // Both events must be there although the process died between them or before them. The query
    // matches the id followed by a space, so proposal 1 does not also match the entries of
    // proposal 10.
    EXPECT_NE(audit.find("AI_PROPOSAL_APPROVED"), std::string::npos) << audit;
    EXPECT_NE(audit.find("AI_PROPOSAL_APPLIED"), std::string::npos) << audit;
    EXPECT_NE(audit.find("settledAtStart=yes"), std::string::npos) << audit;

    // Killed before anything was written: undone, failed with the reason, and the working copy clean.
    const auto early = newScreen("Early");
    approveAndKill(early, "applying");
    restartGateway(gw, {{"OSTREL_TEST_APPLY_PAUSE", "committed"}});
    // With nothing written there is nothing to complete, so the proposal ends as failed. The
    // reason is kept in the proposal, where the approver can read it.
    EXPECT_EQ(stateOf(early), "failed");
    auto r = gw.send("GET", "/api/ai/proposals/" + std::to_string(early));
    EXPECT_EQ(json::parse(r.body)["proposal"]["reason"],
              "The gateway stopped while this change was being applied; it was undone, so nothing was changed.");
    EXPECT_FALSE(std::filesystem::exists(fileOf("projects/Plant/screens/Early.json")));
    EXPECT_EQ(git({"status", "--porcelain", "projects"}), "");

    // Killed once committed: the commit is found by its trailer, and no second one is made.
    const auto committed = newScreen("Committed");
    approveAndKill(committed, "committed");
    // Read after the kill and before the restart, so it already is the proposal's commit. An
    // unchanged HEAD afterwards shows that the start recorded this commit instead of making
    // another.
    const std::string head = git({"rev-parse", "HEAD"});
    restartGateway(gw, {{"OSTREL_TEST_APPLY_PAUSE", "written"}});
    EXPECT_EQ(stateOf(committed), "approved");
    EXPECT_EQ(git({"rev-parse", "HEAD"}), head);
    r = gw.send("GET", "/api/ai/proposals/" + std::to_string(committed));
    EXPECT_EQ(json::parse(r.body)["proposal"]["result"]["commit"], head);

    // A tag write killed once written: recorded as approved at the start, and never approved again.
    const json filed = chatCalling(gw, standIn, "operatorChat", "propose_tag_write",
                                   {{"path", "[default]Setpoint"}, {"value", 12}, {"rationale", "raise it"}});
    ASSERT_EQ(filed["proposalIds"].size(), 1u) << filed.dump();
    const auto write = filed["proposalIds"][0].get<std::int64_t>();
    // A tag write has no file or commit to compare with, so the stage noted before the kill is
    // what the start goes by. The previous restart set the pause to "written" for this.
    approveAndKill(write, "written");
    restartGateway(gw, {});
    EXPECT_EQ(stateOf(write), "approved");
    r = gw.send("POST", "/api/ai/proposals/" + std::to_string(write) + "/approve");
    // Sending the value again could override what an operator has set since, so a settled write is
    // closed to a second approval like one that finished normally.
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(json::parse(r.body)["message"], "This proposal is already approved.");

    // Later new-file proposals go through.
    const auto later = newScreen("Later");
    // No pause is set any more, so this apply runs to its end. It shows that the three earlier
    // kills left no lock or half-finished record in the way of new files.
    r = gw.send("POST", "/api/ai/proposals/" + std::to_string(later) + "/approve");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(std::filesystem::exists(fileOf("projects/Plant/screens/Later.json")));
}

// A stop between the save of a new screen and the note that it was written (while the saved project
// is applied to the running gateway, say): the screen and the manifest that lists it are undone together.
TEST(ProposalProcessTest, ANewFileSavedButNotNotedAsWrittenIsUndoneWithItsManifest) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom(plantWithMainScreen()), {{"OSTREL_TEST_APPLY_PAUSE", "written"}});
    configureStandIn(gw, standIn, {{"features", {{"designerAssist", true}}}});
    const auto git = [&](std::vector<std::string> a) {
        a.insert(a.begin(), {"/usr/bin/git", "-C", gw.dir.path()});
        return trimmedOutput(runProcess(a, {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", gw.dir.path()}}).out);
    };
    const std::string target = "projects/Plant/screens/Halfway.json";
    const std::filesystem::path file = std::filesystem::path(gw.dir.path()) / target;
    const std::filesystem::path manifest = std::filesystem::path(gw.dir.path()) / "projects/Plant/project.json";
    // Kept to prove, after the kill, that the manifest had really been rewritten. Without that,
    // the undo checked at the end would have nothing to undo.
    const std::string manifestBefore = slurp(manifest.string());
    const json screen = {{"name", "Halfway"},
                         {"root", {{"id", "root"}, {"type", "coordinate"}, {"x", 0}, {"y", 0}, {"width", 1280},
                                   {"height", 800}, {"children", json::array()}}}};
    const json chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                                  {{"path", target}, {"op", "create"}, {"content", screen.dump(2)},
                                   {"rationale", "a new screen"}});
    ASSERT_EQ(chat["proposalIds"].size(), 1u) << chat.dump();
    const auto id = chat["proposalIds"][0].get<std::int64_t>();

    auto approving = std::async(std::launch::async, [&gw, id] {
        return gw.send("POST", "/api/ai/proposals/" + std::to_string(id) + "/approve");
    });
    ASSERT_TRUE(gw.process->waitForOutput("The apply of proposal #" + std::to_string(id) + " is paused at 'written'"))
        << gw.process->out();
    gw.process->signal(SIGKILL);
    gw.process->wait();
    approving.get();
    ASSERT_TRUE(std::filesystem::exists(file));
    // Both files are on disk at this point, as the pause comes after the save. The database is
    // then set back one stage by hand, which gives the state of a stop between the save and its
    // note, a moment at which the hook does not pause.
    ASSERT_NE(slurp(manifest.string()), manifestBefore);
    // The files are saved, the note of it not yet.
    sqliteOutput(gw.dir / "ostrel_ai.db", "UPDATE proposals SET result = json_set(result, '$.applying.stage', "
                                          "'applying') WHERE id=" + std::to_string(id) + ";");

    // The note now says "applying" while the files are already there. The start must go by the
    // note and still remove what was saved, not assume that nothing had been written.
    restartGateway(gw, {});
    const auto r = gw.send("GET", "/api/ai/proposals/" + std::to_string(id));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["proposal"]["state"], "failed") << r.body;
    EXPECT_EQ(json::parse(r.body)["proposal"]["reason"],
              "The gateway stopped while this change was being applied; it was undone, so nothing was changed.");
    EXPECT_FALSE(std::filesystem::exists(file));
    // A clean status covers the manifest too. Had the screen alone been removed, the manifest
    // would still list it and show up as modified here.
    EXPECT_EQ(git({"status", "--porcelain", "projects"}), "");
    // No commit with a proposal's subject may exist in the history, so the undo was not done by
    // committing the change and reverting it.
    EXPECT_EQ(git({"log", "--format=%s"}).find("Ondira proposal"), std::string::npos);
}

// A new screen killed before its save, in a project that holds a designer's save not committed yet:
// the manifest keeps the revision that save gave it, so the designer's copy is still current.
TEST(ProposalProcessTest, ANewFileKilledBeforeItWroteLeavesTheManifestAsItWas) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom(plantWithMainScreen()), {{"OSTREL_TEST_APPLY_PAUSE", "applying"}});
    configureStandIn(gw, standIn, {{"features", {{"designerAssist", true}}}});
    const std::filesystem::path manifest = std::filesystem::path(gw.dir.path()) / "projects/Plant/project.json";
    auto r = gw.send("POST", "/api/projects/Plant",
                     json{{"screens", json::array({{{"name", "Main"}, {"title", "Night shift"}, {"root", {{"id", "root"}}}}})}}
                         .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // The save has given the project this revision, and it is not committed. Going back to HEAD's
    // manifest would lose it, which is what the checks after the restart guard against.
    const std::string revision = json::parse(gw.send("GET", "/api/projects/Plant").body).value("updatedAt", "");
    ASSERT_FALSE(revision.empty());
    const std::string manifestBefore = slurp(manifest.string());
    const json screen = {{"name", "Spare"}, {"root", {{"id", "root"}, {"type", "coordinate"}, {"x", 0}, {"y", 0},
                                                       {"width", 800}, {"height", 600}, {"children", json::array()}}}};
    const json chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                                  {{"path", "projects/Plant/screens/Spare.json"}, {"op", "create"},
                                   {"content", screen.dump(2)}, {"rationale", "a spare screen"}});
    ASSERT_EQ(chat["proposalIds"].size(), 1u) << chat.dump();
    const auto id = chat["proposalIds"][0].get<std::int64_t>();
    auto approving = std::async(std::launch::async, [&gw, id] {
        return gw.send("POST", "/api/ai/proposals/" + std::to_string(id) + "/approve");
    });
    ASSERT_TRUE(gw.process->waitForOutput("The apply of proposal #" + std::to_string(id) + " is paused at 'applying'"))
        << gw.process->out();
    gw.process->signal(SIGKILL);
    gw.process->wait();
    approving.get();

    restartGateway(gw, {});
    r = gw.send("GET", "/api/ai/proposals/" + std::to_string(id));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["proposal"]["state"], "failed") << r.body;
    // Compared as bytes with the copy taken before the proposal. The title in the screen and the
    // revision in the manifest both come from the save, so neither file may be reset to its
    // committed version.
    EXPECT_EQ(slurp(manifest.string()), manifestBefore);
    EXPECT_EQ(json::parse(gw.send("GET", "/api/projects/Plant").body).value("updatedAt", ""), revision);
    // The designer saves on the copy it holds.
    r = gw.send("POST", "/api/projects/Plant",
                json{{"updatedAt", revision},
                     {"screens", json::array({{{"name", "Main"}, {"title", "Day shift"}, {"root", {{"id", "root"}}}}})}}
                    .dump());
    // The save names the revision read before the kill and is accepted. Had the failed apply or
    // its undo moved the revision on, it would be refused as stale with 409.
    EXPECT_EQ(r.status, 200) << r.body;
}

// An edit whose apply is killed before it wrote anything leaves the file as it was,
// work not yet committed in it included: the settling at the next start undoes only the apply.
TEST(ProposalProcessTest, AnEditKilledBeforeItWroteKeepsTheWorkNotCommitted) {
    LlmStandIn standIn;
    const json project = plantWithMainScreen();
    SignedInGateway gw(LlmStandIn::reachableFrom(project), {{"OSTREL_TEST_APPLY_PAUSE", "applying"}});
    configureStandIn(gw, standIn, {{"features", {{"designerAssist", true}}}});
    const std::string target = "projects/Plant/screens/Main.json";
    const std::filesystem::path file = std::filesystem::path(gw.dir.path()) / target;
    ASSERT_TRUE(std::filesystem::exists(file));
    // A designer's change, not committed yet.
    json edited = json::parse(slurp(file.string()));
    // The added title exists in the working file alone, not in HEAD, so it shows which version the
    // file ends up with.
    edited["title"] = "Night shift layout";
    const std::string work = edited.dump(2) + "\n";
    spit(file.string(), work);
    // The proposed screen has no title. If the change were applied after all, the title would be
    // gone and the last check would fail.
    const json screen = {{"name", "Main"},
                         {"root",
                          {{"id", "root"}, {"type", "coordinate"}, {"x", 0}, {"y", 0}, {"width", 1280}, {"height", 800},
                           {"children", json::array()}}}};
    const json chat = chatCalling(gw, standIn, "designerAssist", "propose_resource_change",
                                  {{"path", target}, {"content", screen.dump(2)}, {"rationale", "lay out the root"}});
    ASSERT_EQ(chat["proposalIds"].size(), 1u) << chat.dump();
    const auto id = chat["proposalIds"][0].get<std::int64_t>();

    auto approving = std::async(std::launch::async, [&gw, id] {
        return gw.send("POST", "/api/ai/proposals/" + std::to_string(id) + "/approve");
    });
    ASSERT_TRUE(gw.process->waitForOutput("The apply of proposal #" + std::to_string(id) + " is paused at 'applying'"))
        << gw.process->out();
    gw.process->signal(SIGKILL);
    gw.process->wait();
    approving.get();

    restartGateway(gw, {});
    const auto r = gw.send("GET", "/api/ai/proposals/" + std::to_string(id));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["proposal"]["state"], "failed") << r.body;
    // The file must equal the uncommitted work byte for byte. An undo that checked the file out
    // from HEAD would also end in the state "failed", but it would have thrown the title away.
    EXPECT_EQ(slurp(file.string()), work);
}

}  // namespace
}  // namespace ostrel::test
