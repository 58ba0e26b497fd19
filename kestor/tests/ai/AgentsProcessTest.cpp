// Agents and summaries through the real gateway: definitions over REST, a run
// by hand through the provider stand-in, an agent filing a tag-write proposal,
// an alarm storm with agents off, an alarm agent mailing a roster through
// aiosmtpd, a root-cause note in the alarm's page, scope summaries and their
// cache, runs interrupted by a killed gateway, and the backup section.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "notify/NotifyPeers.h"
#include "support/Eventually.h"
#include "support/LlmStandIn.h"
#include "support/SignedInGateway.h"
#include "support/TestFiles.h"

namespace ostrel::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Three tests drive a running gateway over HTTP, each with its own data folder, project and
// scripted model provider. boilerTag, plantProject and agent build the JSON that is sent;
// useStandIn registers the provider, which must happen before a run or summary can get an answer.
// A run is started with a POST that returns at once, so runRow polls until it has ended and hands
// back the stored row. Results are checked in the replies, in the provider's request log, in mail
// and in the gateway's SQLite files. The steps inside a test build on each other: agents,
// switched-on features, run counts and audit rows carry over, so moving a step can change later
// expectations.
json boilerTag() {
    return {{"path", "Boiler/Temp"},
            {"type", "memory"},
            {"dataType", "double"},
            {"initialValue", 0},
            {"alarms", {{"hi", {{"enabled", true}, {"setpoint", 50}, {"priority", "high"}, {"message", "Boiler is hot"},
                                {"pipelineId", "main"}}}}}};
}

// The ids tie the sections together and must match. A high alarm on Boiler/Temp enters pipeline
// "main", whose notification node uses policy "esc"; its first stage names agent "rca", and its
// second mails roster "day", which holds contact "op1". Storm/Level names no pipeline, so its
// alarms are there for agents and not for paging. The port comes from the test's own mail sink.
json plantProject(int smtpPort) {
    return {{"projects", {{{"name", "Plant"}}}},
            {"defaultTagAccess", "restricted"},
            {"providers",
             {{{"name", "Default"},
               {"type", "internal"},
               {"tags", {boilerTag(),
                         {{"path", "Storm/Level"},
                          {"type", "memory"},
                          {"dataType", "double"},
                          {"initialValue", 0},
                          {"alarms", {{"hi", {{"enabled", true}, {"setpoint", 50}, {"priority", "low"}}}}}}}}}}},
            {"smtp", {{"host", "127.0.0.1"}, {"port", smtpPort}, {"useTls", false}, {"fromAddress", "kestor@plant.example"}}},
            {"notification",
             {{"enabled", true},
              {"contacts", {{{"id", "op1"}, {"email", "op1@plant.example"}}}},
              {"rosters", {{{"id", "day"}, {"entries", {{{"contact", "op1"}, {"channels", {"email"}}}}}}}},
              {"policies",
               {{{"id", "esc"},
                 {"stages", {{{"kind", "ondiraRca"}, {"agent", "rca"}, {"waitSec", 20}},
                             {{"roster", "day"}, {"channels", {"email"}}, {"ackTimeoutSec", 600}}}}}}}}},
            {"alarmPipelines",
             {{"enabled", true},
              {"pipelines",
               {{{"id", "main"},
                 {"nodes", {{{"id", "s"}, {"type", "start"}}, {{"id", "n"}, {"type", "notification"}, {"props", {{"policy", "esc"}}}}}},
                 {"edges", {{{"fromNode", "s"}, {"toNode", "n"}}}}}}}}}};
}

// Builds an enabled definition with harmless defaults, so a test spells out just the trigger, the
// outputs and what differs. The defaults allow one tool, read_tags.
json agent(const std::string& name, json trigger, json outputs, json extra = json::object()) {
    json a = {{"enabled", true},
              {"trigger", std::move(trigger)},
              {"instructions", "Check the boiler."},
              {"tools", {"read_tags"}},
              {"outputs", std::move(outputs)}};
    // update replaces whole top-level keys and does not merge lists: passing "tools" in extra
    // drops the default read_tags, which is why callers that still want it list it again.
    a.update(extra);
    return a;
}

// The project file and every file of the project tree beside it.
std::string configText(const SignedInGateway& gw) {
    // The result is compared before and after a refused save, so it has to be the same text
    // whenever the files are the same.
    std::string text = slurp(gw.projectFile());
    std::vector<std::string> files;
    std::error_code ec;
    // The error_code forms do not throw. If the projects folder is absent the iterator starts at
    // its end, and the text is then the project file alone.
    for (auto it = std::filesystem::recursive_directory_iterator(gw.dir / "projects", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path().string());
    // Directory iteration has no fixed order; without the sort, two readings of unchanged files
    // could differ.
    std::sort(files.begin(), files.end());
    // The path goes in beside the content, so a file that is added empty, or renamed, shows up as
    // a change too.
    for (const auto& f : files) text += "\n--" + f + "\n" + slurp(f);
    return text;
}


void useStandIn(SignedInGateway& gw, const LlmStandIn& s) {
    auto r = gw.send("POST", "/api/ai/providers",
                     json{{"id", "local1"}, {"name", "Stand-in"}, {"baseUrl", s.baseUrl() + "/v1"}, {"model", "m1"},
                          {"apiKey", "sk-standin-0123456789abcdef"}, {"retryBaseMs", 10}, {"retryMaxMs", 20}}
                         .dump());
    ASSERT_EQ(r.status, 201) << r.body;
}

// Waits for a run to leave the outcome "running" and returns its row. The result of the wait is
// dropped: a run that does not end in time comes back as last read, and it is the caller's check
// of the outcome that then fails.
json runRow(SignedInGateway& gw, std::int64_t id) {
    json row;
    eventually([&] {
        const auto r = gw.send("GET", "/api/ai/agents/runs/" + std::to_string(id));
        // With exceptions off, a body that is not JSON becomes a discarded value. The status is
        // tested first in the condition below, because value() throws on anything but an object.
        row = json::parse(r.body, nullptr, false);
        return r.status == 200 && row.value("outcome", "") != "running";
    });
    return row;
}

// One long sequence on one gateway. The audit list, the refusal count and "started" being 1 hold
// because of what has and has not run by that point, so a new agent or run belongs after the
// checks it would disturb.
TEST(AgentsProcessTest, DefinitionsRunsAlarmsAndRootCauseNotes) {
    LlmStandIn standIn;
    SmtpSink smtp;
    SignedInGateway gw(LlmStandIn::reachableFrom(plantProject(smtp.port)));
    useStandIn(gw, standIn);

    // A definition that does not hold leaves the project file as it was.
    const std::string before = configText(gw);
    // A cron minute runs from 0 to 59, so 61 makes the schedule invalid while the rest of the
    // definition is fine; the problem listed must therefore point at the cron field.
    auto r = gw.send("PUT", "/api/ai/agents/pump-watch",
                     agent("pump-watch", {{"kind", "schedule"}, {"cron", "61 * * * *"}}, {"report"}).dump());
    ASSERT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(json::parse(r.body)["message"], "The definition is not valid.");
    EXPECT_TRUE(json::parse(r.body)["problems"][0].get<std::string>().starts_with("agent.trigger.cron:")) << r.body;
    EXPECT_EQ(configText(gw), before);

    json manual = agent("pump-watch", {{"kind", "manual"}}, {"report"});
    // An author sent by the client must not count. The replies below show the signed-in "admin"
    // instead of "mallory", both in the answer to the save and when the agent is read back.
    manual["author"] = {{"name", "mallory"}, {"role", "Admin"}};
    r = gw.send("PUT", "/api/ai/agents/pump-watch", manual.dump());
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(json::parse(r.body)["author"]["name"], "admin");
    EXPECT_EQ(json::parse(r.body)["project"], "Plant");
    EXPECT_EQ(json::parse(gw.send("GET", "/api/ai/agents/pump-watch").body)["author"],
              (json{{"name", "admin"}, {"role", "Admin"}}));
    // The same body again is an update: 200, where the first save gave 201.
    EXPECT_EQ(gw.send("PUT", "/api/ai/agents/pump-watch", manual.dump()).status, 200);
    const std::string auditDb = gw.dir / "ostrel_audit.db";
    // Three saves, three rows in order: the refused one is audited too, as a create with its
    // error, because no such agent existed yet.
    EXPECT_EQ(sqliteOutput(auditDb, "SELECT action || ' ' || target FROM audit_events WHERE action LIKE 'AI_AGENT_%' ORDER BY id;"),
              "AI_AGENT_CREATE agent=pump-watch error=BAD_REQUEST\nAI_AGENT_CREATE agent=pump-watch\n"
              "AI_AGENT_UPDATE agent=pump-watch\n");

    r = gw.send("POST", "/api/ai/agents/pump-watch/run");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(json::parse(r.body)["message"],
              "Ondira Agents is switched off. An administrator turns it on in Vestrin > Ondira AI.");

    // 1,000 alarm events reach agents while the feature is off: one refusal audit, and a chat is still answered.
    ASSERT_EQ(gw.send("PUT", "/api/ai/agents/storm-watch",
                      agent("storm-watch", {{"kind", "alarmRaised"}, {"tagPrefix", "[DEFAULT]Storm/"}}, {"report"}).dump())
                  .status,
              201);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings", json{{"features", {{"operatorChat", true}}}}.dump()).status, 200);
    // Taken before the first write, so the time measured later covers the whole storm and the
    // upper limit on refusal rows cannot come out too low.
    const auto stormStart = std::chrono::steady_clock::now();
    // The values alternate between 80 and 0 around the setpoint of 50, so 1,000 writes make 500
    // raises and 500 clears. "storming" is printed after 101 writes, which lets the chat below
    // land in the middle. The flushes matter because Python buffers output that goes to a pipe.
    Process storm({"/usr/bin/python3", "-c", R"(
import http.client, json, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=60)
failed = 0
for i in range(1000):
    c.request("POST", "/api/tags/%5BDEFAULT%5DStorm%2FLevel", json.dumps({"value": 80 if i % 2 == 0 else 0}),
              {"Content-Type": "application/json", "Authorization": "Bearer " + sys.argv[2]})
    reply = c.getresponse()
    reply.read()
    failed += reply.status != 200
    if i == 100:
        print("storming", flush=True)
print("stormed failed=%d" % failed, flush=True)
)",
                   std::to_string(gw.port), gw.token});
    ASSERT_TRUE(storm.waitForOutput("storming", 120s)) << storm.err();
    // One scripted reply for one expected provider call. The agents feature is off, so the storm
    // should not use it up before the chat does.
    standIn.script(json::array({{{"text", "Still answering."}}}));
    r = gw.send("POST", "/api/ai/chat",
                json{{"feature", "operatorChat"}, {"messages", {{{"role", "user"}, {"content", "status?"}}}}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("Still answering."), std::string::npos) << r.body;
    ASSERT_TRUE(storm.waitForOutput("stormed failed=0", 300s)) << storm.out() << storm.err();
    ASSERT_TRUE(eventually([&] {
        // 500 is the number of raises in the storm; the clears do not start an alarmRaised agent.
        return json::parse(gw.send("GET", "/api/ai/agents").body)["stats"]["refused"].get<int>() >= 500;
    })) << gw.send("GET", "/api/ai/agents").body;
    // Taken once every raise has been refused: the gateway may still be taking the events in after the storm.
    const auto stormMinutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - stormStart);
    // The pattern names storm-watch, which keeps out any row from the refused pump-watch run
    // above. stoi stops at the newline that sqliteOutput leaves at the end.
    const int refusals = std::stoi(sqliteOutput(
        auditDb, "SELECT count(*) FROM audit_events WHERE action='AI_AGENT_RUN' AND target LIKE 'agent=storm-watch %';"));
    EXPECT_GE(refusals, 1);
    // The cast to minutes cuts off the fraction: a storm of 2 min 30 s counts as 2 and allows at
    // most 3 rows, one to begin with and one for each full minute, against 500 refused raises.
    EXPECT_LE(refusals, 1 + stormMinutes.count());
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings", json{{"features", {{"agents", true}}}}.dump()).status, 200);

    // By hand: the model reads the tag, then answers.
    standIn.script(json::array(
        {{{"text", ""},
          {"toolCalls", {{{"id", "t1"}, {"name", "read_tags"}, {"arguments", R"({"paths":["[DEFAULT]Boiler/Temp"]})"}}}}},
         {{"text", "The boiler is cold."}}}));
    r = gw.send("POST", "/api/ai/agents/pump-watch/run", json{{"input", "How is it?"}}.dump());
    // 202 says that the run was accepted, not that it has ended; the row is read through runRow
    // for that reason.
    ASSERT_EQ(r.status, 202) << r.body;
    const json accepted = json::parse(r.body);
    EXPECT_EQ(accepted["accepted"], true);
    const std::int64_t runId = accepted["runId"];
    ASSERT_GT(runId, 0);
    json row = runRow(gw, runId);
    EXPECT_EQ(row["outcome"], "success") << row.dump();
    EXPECT_EQ(row["trigger"]["kind"], "manual");
    EXPECT_EQ(row["outputs"][0]["kind"], "report");
    // The first sentence is the model's; the line after it is added by the gateway from what the
    // tool read. The 0 is the tag's initial value, as nothing has written to Boiler/Temp yet.
    EXPECT_EQ(row["outputs"][0]["text"], "The boiler is cold.\n\nRead during this run: [DEFAULT]Boiler/Temp = 0.");
    EXPECT_TRUE(row.contains("transcript")) << row.dump();
    // The run is stored as ended before its audit row is committed; the log line follows the commit.
    EXPECT_TRUE(gw.process->waitForOutput("[AgentService] Agent 'pump-watch' run " + std::to_string(runId) + " succeeded ("));
    EXPECT_NE(sqliteOutput(auditDb, "SELECT target FROM audit_events WHERE action='AI_AGENT_RUN';")
                  .find("agent=pump-watch run=" + std::to_string(runId) + " trigger=manual"),
              std::string::npos);
    r = gw.send("GET", "/api/ai/agents");
    // The 500 refused raises are not counted as started; only the run by hand is.
    EXPECT_EQ(json::parse(r.body)["stats"]["started"], 1);
    // "5x" is not a number and is a bad request, while -5 parses as one and simply matches no run.
    EXPECT_EQ(gw.send("GET", "/api/ai/agents/runs/5x").status, 400);
    EXPECT_EQ(gw.send("GET", "/api/ai/agents/runs/-5").status, 404);

    // An agent with a propose tool files a proposal in its own name; the tag keeps its value.
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings", json{{"proposeTagWrites", true}}.dump()).status, 200);
    ASSERT_EQ(gw.send("PUT", "/api/ai/agents/setter",
                      agent("setter", {{"kind", "manual"}}, {"proposal"}, {{"tools", {"read_tags", "propose_tag_write"}}})
                          .dump())
                  .status,
              201);
    standIn.script(json::array(
        {{{"text", ""},
          {"toolCalls", {{{"id", "p1"}, {"name", "propose_tag_write"},
                          {"arguments", R"({"path":"[DEFAULT]Boiler/Temp","value":42,"rationale":"warm up"})"}}}}},
         {{"text", "Filed for approval."}}}));
    r = gw.send("POST", "/api/ai/agents/setter/run");
    ASSERT_EQ(r.status, 202) << r.body;
    row = runRow(gw, json::parse(r.body)["runId"].get<std::int64_t>());
    EXPECT_EQ(row["outcome"], "success") << row.dump();
    ASSERT_EQ(row["outputs"].size(), 1u) << row.dump();
    EXPECT_EQ(row["outputs"][0]["kind"], "proposal");
    ASSERT_EQ(row["outputs"][0]["proposalIds"].size(), 1u) << row.dump();
    // dump() writes a numeric id as plain digits, ready for the path.
    const std::string proposalId = row["outputs"][0]["proposalIds"][0].dump();
    r = gw.send("GET", "/api/ai/proposals/" + proposalId);
    ASSERT_EQ(r.status, 200) << r.body;
    const json filed = json::parse(r.body)["proposal"];
    EXPECT_EQ(filed["proposer"], "agent:setter") << filed.dump();
    EXPECT_EQ(filed["state"], "pending");
    EXPECT_EQ(filed["newValue"], 42);
    // The proposal holds 42 as its new value and is still pending, so the tag must read 0 as
    // before.
    EXPECT_EQ(json::parse(gw.send("GET", "/api/tags/%5BDEFAULT%5DBoiler%2FTemp").body)["value"], 0);

    // An alarm starts its agent once; the root-cause agent's note rides in the page.
    ASSERT_EQ(gw.send("PUT", "/api/ai/agents/boiler-watch",
                      agent("boiler-watch", {{"kind", "alarmRaised"}, {"tagPrefix", "[DEFAULT]Boiler/"}},
                            {"alarmNote", "email"}, {{"roster", "day"}})
                          .dump())
                  .status,
              201);
    // The name has to be the one in the first stage of policy "esc". Its trigger is manual, so the
    // alarm does not start it directly; the notification policy does.
    ASSERT_EQ(gw.send("PUT", "/api/ai/agents/rca", agent("rca", {{"kind", "manual"}}, {"notificationEnrichment"}).dump()).status,
              201);
    // Two agents now call the provider in no fixed order, so a single default reply serves both,
    // where a script would depend on who asks first.
    standIn.reset();
    standIn.setDefault({{"text", "Likely the burner stuck on."}});
    r = gw.send("POST", "/api/tags/%5BDEFAULT%5DBoiler%2FTemp", json{{"value", 80}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // One mail is the "email" output of boiler-watch, the other the page sent by the policy. They
    // may arrive in either order, so the loop tells them apart by subject.
    const auto mails = smtp.mails(2);
    ASSERT_EQ(mails.size(), 2u) << gw.process->out();
    bool agentMail = false, page = false;
    for (const auto& m : mails) {
        const std::string subject = m["subject"];
        const std::string body = m.dump();
        if (subject.starts_with("[Ostrel Ondira agent boiler-watch] alarm ")) {
            agentMail = true;
            EXPECT_NE(body.find("This message was written by an AI agent and may be wrong."), std::string::npos);
        } else {
            page = true;
            EXPECT_NE(body.find("Likely the burner stuck on."), std::string::npos) << body;
        }
    }
    EXPECT_TRUE(agentMail);
    EXPECT_TRUE(page);
    // The mail can arrive before the run is stored as ended, hence the polling. Waiting for
    // exactly "1" also fails if the one alarm started the agent twice.
    ASSERT_TRUE(eventually([&] {
        return sqliteOutput(gw.dir / "ostrel_ai.db", "SELECT count(*) FROM agent_runs WHERE agent='boiler-watch' AND outcome='success';") ==
               "1\n";
    }));
    const auto runs = json::parse(gw.send("GET", "/api/ai/agents/runs?agent=boiler-watch").body)["runs"];
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["trigger"]["kind"], "alarmRaised");
}

// A tool is offered when both the agent's author and the person who starts the run may use it.
// With author carol the cases are: carol as Admin and started by admin, offered; started by ops,
// not offered; carol as Viewer and started by admin, not offered.
TEST(AgentsProcessTest, AnAgentActsWithinThePeopleBehindIt) {
    LlmStandIn standIn;
    SignedInGateway gw(LlmStandIn::reachableFrom(
        {{"projects", {{{"name", "Plant"}}}}, {"providers", {{{"name", "Default"}, {"type", "internal"}, {"tags", {boilerTag()}}}}}}));
    useStandIn(gw, standIn);
    ASSERT_EQ(gw.send("PUT", "/api/ai/settings", json{{"features", {{"agents", true}}}}.dump()).status, 200);
    // carol writes the agent; ops may run agents but may not read the audit log.
    ASSERT_EQ(gw.send("POST", "/api/config/roles",
                      json{{"name", "AiOps"}, {"capabilities", {"AiAdmin", "AiUse", "RuntimeAccess", "HistoryRead"}}}.dump())
                  .status,
              200);
    const auto account = [&](const std::string& name, const std::string& role) {
        const json body = {{"username", name}, {"password", name + " passphrase"}, {"role", role}};
        EXPECT_EQ(gw.send("POST", "/api/config/users", body.dump()).status, 200);
        const auto r = httpRequest(gw.url("/api/auth/login"), {"-X", "POST", "-H", "Content-Type: application/json", "-d", body.dump()});
        return json::parse(r.body)["token"].get<std::string>();
    };
    const std::string carol = account("carol", "Admin");
    const std::string ops = account("ops", "AiOps");
    const auto as = [&](const std::string& token, const std::string& method, const std::string& path, const std::string& body = "") {
        std::vector<std::string> args = {"-X", method, "-H", "Authorization: Bearer " + token};
        if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body});
        return httpRequest(gw.url(path), args);
    };
    // Saved with carol's token, which makes her the author; the later steps that demote and delete
    // her depend on it.
    ASSERT_EQ(as(carol, "PUT", "/api/ai/agents/audit-watch",
                 agent("audit-watch", {{"kind", "manual"}}, {"report"}, {{"tools", {"read_tags", "query_audit_log"}}}).dump())
                  .status,
              201);
    // Each run asks for the audit log, then answers; what the provider was offered is in its log.
    const auto run = [&](const std::string& token) {
        // Clearing the log makes entry 0 the first request of this run, which is the one examined
        // below.
        standIn.reset();
        standIn.script(json::array(
            {{{"text", ""}, {"toolCalls", {{{"id", "a1"}, {"name", "query_audit_log"}, {"arguments", "{}"}}}}},
             {{"text", "Read the log."}}}));
        const auto r = as(token, "POST", "/api/ai/agents/audit-watch/run");
        EXPECT_EQ(r.status, 202) << r.body;
        const std::int64_t id = json::parse(r.body).value("runId", std::int64_t{0});
        runRow(gw, id);
        // The first request goes out before the model has asked for anything, so the tool's name
        // can be in it only because the gateway offered the tool.
        const bool offered = standIn.log().at(0)["body"].dump().find("query_audit_log") != std::string::npos;
        return std::pair{id, offered};
    };
    // Reads a run as a given account and returns its first tool message, or an empty string if
    // there is none. The same run can read differently depending on whose token is used.
    const auto toolResult = [&](const std::string& token, std::int64_t id) {
        const json row = json::parse(as(token, "GET", "/api/ai/agents/runs/" + std::to_string(id)).body);
        for (const auto& m : row["transcript"]["messages"])
            if (m["role"] == "tool") return m["content"].get<std::string>();
        return std::string();
    };

    // Started by the administrator: the agent holds what carol holds.
    const auto [full, offeredToAdmin] = run(gw.token);
    EXPECT_TRUE(offeredToAdmin);
    EXPECT_NE(toolResult(gw.token, full).find("\"ok\":true"), std::string::npos) << toolResult(gw.token, full);
    // Started by ops: capped at what ops holds; and ops reads no result of a tool ops may not use.
    EXPECT_FALSE(run(ops).second);
    // This is the administrator's run, where the tool did return rows. They are withheld when ops
    // reads it, so access is decided by the reader and not by who started the run.
    EXPECT_EQ(toolResult(ops, full), "[withheld: the result of 'query_audit_log', a tool you may not use]");
    const std::string exported = as(ops, "GET", "/api/ai/transcripts/export").body;
    EXPECT_NE(exported.find("a tool you may not use]"), std::string::npos) << exported.substr(0, 500);
    // The audit rows the tool read reach the administrator's export only.
    EXPECT_EQ(exported.find("AI_AGENT_CREATE"), std::string::npos);
    EXPECT_NE(as(gw.token, "GET", "/api/ai/transcripts/export").body.find("AI_AGENT_CREATE"), std::string::npos);
    // carol demoted: the agent holds only what she holds now.
    ASSERT_EQ(gw.send("PATCH", "/api/config/users/carol", json{{"role", "Viewer"}}.dump()).status, 200);
    // The same administrator was offered the tool earlier; what changed is carol's role, so the
    // starter's rights do not make up for the author's.
    EXPECT_FALSE(run(gw.token).second);
    // carol gone: the agent does not run, and its status says why.
    ASSERT_EQ(gw.send("DELETE", "/api/config/users/carol").status, 200);
    const auto refused = gw.send("POST", "/api/ai/agents/audit-watch/run");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(json::parse(refused.body)["message"], "Agent 'audit-watch' is disabled: its author 'carol' no longer has an "
                                                    "account here. An administrator saves it again to take it over.");
    EXPECT_EQ(json::parse(gw.send("GET", "/api/ai/agents/audit-watch").body)["authorActive"], false);
}

TEST(AgentsProcessTest, SummariesInterruptedRunsAndBackupSection) {
    LlmStandIn standIn;
    auto gw = std::make_unique<SignedInGateway>(LlmStandIn::reachableFrom(
        {{"projects", {{{"name", "Plant"}}}}, {"providers", {{{"name", "Default"}, {"type", "internal"}, {"tags", {boilerTag()}}}}}}));
    useStandIn(*gw, standIn);
    ASSERT_EQ(gw->send("PUT", "/api/ai/settings", json{{"features", {{"agents", true}, {"summaries", true}}}}.dump()).status, 200);

    // Each body is wrong in one respect. 513 bytes is one over the limit, and a missing id gets
    // the same message as one that is too long. In the case with two unknown fields "alpha" is the
    // one reported: the JSON object keeps its keys sorted, so it is sent ahead of "zeta".
    const std::pair<json, std::string> refused[] = {
        {json::object(), "'scope' must be an object {kind, id}."},
        {{{"scope", json::object()}},
         "'scope.kind' must be \"tagFolder\", \"udtInstance\", \"device\", \"screen\" or \"alarmGroup\"."},
        {{{"scope", {{"kind", "device"}}}}, "'scope.id' must be 1 to 512 bytes."},
        {{{"scope", {{"kind", "device"}, {"id", std::string(513, 'd')}}}}, "'scope.id' must be 1 to 512 bytes."},
        {{{"scope", {{"kind", "device"}, {"id", "a\tb"}}}}, "'scope.id' must not contain control characters."},
        {{{"scope", {{"kind", "device"}, {"id", 5}}}}, "'scope' takes the strings 'kind' and 'id' only."},
        {{{"scope", {{"kind", "device"}, {"id", "x"}}}, {"zeta", 1}, {"alpha", 2}}, "Unknown field 'alpha'."},
        {{{"scope", {{"kind", "device"}, {"id", "x"}}}, {"refresh", "yes"}}, "'refresh' must be a boolean."},
        {{{"scope", {{"kind", "device"}, {"id", "*"}}}}, "\"*\" (every alarm) is only a scope for kind \"alarmGroup\"."},
    };
    HttpReply r;
    for (const auto& [body, message] : refused) {
        r = gw->send("POST", "/api/ai/summary", body.dump());
        EXPECT_EQ(r.status, 400) << body.dump();
        EXPECT_EQ(json::parse(r.body)["message"], message) << body.dump();
    }
    // A well-formed scope that names nothing existing is 404, unlike the malformed ones above.
    r = gw->send("POST", "/api/ai/summary", json{{"scope", {{"kind", "device"}, {"id", "PLC9"}}}}.dump());
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(json::parse(r.body)["message"], "There is no device 'PLC9'.");
    standIn.setDefault({{"text", "All calm at [[tag:Temp]] and [DEFAULT]Ghost/Tag."}});
    const std::string folder = json{{"scope", {{"kind", "tagFolder"}, {"id", "[DEFAULT]Boiler"}}}}.dump();
    r = gw->send("POST", "/api/ai/summary", folder);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(standIn.log().back()["body"].dump().find("SCOPE_DATA"), std::string::npos);
    json summary = json::parse(r.body);
    // The short mark [[tag:Temp]] is expanded to the full path of the tag in the folder and
    // becomes the one citation. Ghost/Tag does not exist, so its path is cut out, which leaves the
    // odd "and." at the end.
    EXPECT_EQ(summary["summary"], "All calm at [DEFAULT]Boiler/Temp and.");
    EXPECT_EQ(summary["citations"], (json::array({{{"kind", "tag"}, {"ref", "[DEFAULT]Boiler/Temp"}}})));
    EXPECT_EQ(summary["cached"], false);
    // The provider's request count must stay the same over the second call; that, with an equal
    // generatedAt, shows the answer came from the cache.
    const auto asked = standIn.log().size();
    r = gw->send("POST", "/api/ai/summary", folder);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["cached"], true);
    EXPECT_EQ(json::parse(r.body)["generatedAt"], summary["generatedAt"]);
    EXPECT_EQ(standIn.log().size(), asked);
    const std::string targets =
        sqliteOutput(gw->dir / "ostrel_audit.db", "SELECT target FROM audit_events WHERE action='AI_SUMMARY' ORDER BY id;");
    EXPECT_NE(targets.find("kind=tagFolder id=[DEFAULT]Boiler cached=yes\n"), std::string::npos) << targets;

    // A project saved with agents runs the same check, the saving person as author.
    json badCron = agent("nightly", {{"kind", "schedule"}, {"cron", "61 * * * *"}}, {"report"});
    // The agent route takes the name from its path, but here agents travel as a list inside the
    // project, so each definition carries its own.
    badCron["name"] = "nightly";
    r = gw->send("POST", "/api/projects/Plant", json{{"screens", json::array()}, {"agents", {badCron}}}.dump());
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_NE(r.body.find("agent 'nightly': The definition is not valid.; agent.trigger.cron:"), std::string::npos) << r.body;
    json nightly = agent("nightly", {{"kind", "schedule"}, {"cron", "0 2 * * *"}}, {"report"});
    nightly["name"] = "nightly";
    nightly["author"] = {{"name", "mallory"}, {"role", "Admin"}};
    r = gw->send("POST", "/api/projects/Plant", json{{"screens", json::array()}, {"agents", {nightly}}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    r = gw->send("GET", "/api/ai/agents/nightly");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["author"], (json{{"name", "admin"}, {"role", "Admin"}}));
    EXPECT_EQ(json::parse(r.body)["valid"], true);

    // The backup carries the section without the provider's key; a later format is refused whole.
    r = gw->send("GET", "/api/config/backup");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body.find("sk-standin-0123456789abcdef"), std::string::npos);
    const json backup = json::parse(r.body);
    EXPECT_EQ(backup["ondira"]["format"], 1);
    EXPECT_EQ(backup["ondira"]["notIncluded"].size(), 3u);
    EXPECT_EQ(backup["ondira"]["settings"]["features"]["summaries"], true);
    json restored = backup;
    restored["ondira"]["format"] = 2;
    // A second difference, in a setting that format 1 would accept: if the section were applied in
    // part, the settings file would change and the comparison below would catch it.
    restored["ondira"]["settings"]["features"]["summaries"] = false;
    const std::string settingsBefore = slurp(gw->dir / "ostrel_ai.json");
    r = gw->send("POST", "/api/config/restore", restored.dump());
    EXPECT_NE(r.body.find("The Ondira section is not in a format this Kestor understands."), std::string::npos) << r.body;
    EXPECT_EQ(slurp(gw->dir / "ostrel_ai.json"), settingsBefore);
    // A backup is outside input: its MCP origins get the settings route's checks.
    for (const json& origins : {json{"*"}, json{"https://" + std::string(300, 'h') + ".example"}}) {
        // Each pass starts from the good backup, so only the origins are at fault: first a
        // wildcard, then a host name of over 300 characters.
        json hostile = backup;
        hostile["ondira"]["mcp"] = {{"enabled", true}, {"allowedOrigins", origins}};
        r = gw->send("POST", "/api/config/restore", hostile.dump());
        EXPECT_NE(r.body.find("The Ondira MCP settings are malformed."), std::string::npos) << r.body;
        EXPECT_EQ(slurp(gw->dir / "ostrel_ai.json"), settingsBefore);
    }

    // A gateway killed during a run marks it interrupted at the next start.
    ASSERT_EQ(gw->send("PUT", "/api/ai/agents/slow", agent("slow", {{"kind", "manual"}}, {"report"}).dump()).status, 201);
    // 30 s of silence keeps the run in progress long enough to be killed in the middle.
    standIn.setDefault({{"text", "late"}, {"silenceMs", 30000}});
    const auto sent = standIn.log().size();
    r = gw->send("POST", "/api/ai/agents/slow/run");
    ASSERT_EQ(r.status, 202) << r.body;
    // The request reaching the provider proves that the run is under way; a kill before that could
    // leave no run to mark.
    ASSERT_TRUE(eventually([&] { return standIn.log().size() > sent; }));
    // SIGKILL cannot be caught, so the gateway gets no chance to close the run itself, and the row
    // is left as "running" for the next start to find.
    gw->process->signal(SIGKILL);
    // The old process must be gone before another opens the same data folder.
    gw->process->wait();
    Process again({kestorBinary(), "--data-dir", gw->dir.path()},
                  {{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""}, {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
    EXPECT_TRUE(again.waitForOutput("[AgentService] 1 agent run(s) were in progress when the gateway stopped; marked interrupted."))
        << again.out();
    EXPECT_TRUE(again.waitForOutput("gate OPEN"));
    EXPECT_EQ(sqliteOutput(gw->dir / "ostrel_ai.db", "SELECT outcome FROM agent_runs WHERE agent='slow';"), "interrupted\n");
    again.signal(SIGTERM);
    again.wait();
}

}  // namespace
}  // namespace ostrel::test
