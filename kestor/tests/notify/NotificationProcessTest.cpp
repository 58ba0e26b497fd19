// The real gateway paging through aiosmtpd and a webhook receiver: raise over
// REST, escalate, acknowledge, restart mid-escalation, a dead mail server,
// and the configuration routes.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <nlohmann/json.hpp>

#include "notify/NotifyPeers.h"
#include "support/Eventually.h"
#include "support/SilentServer.h"

using namespace ostrel::test;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct NotifyGateway {
    TempDir dir;
    int port = freeTcpPort();
    std::unique_ptr<Process> process;
    std::string token;

    explicit NotifyGateway(json project) {
        project["kestor"] = {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}};
        std::ofstream(dir / "ostrel_project.json") << project.dump(2);
        start();
        std::ifstream in(dir / "ostrel_first_boot.txt");
        std::string line, firstBoot;
        while (std::getline(in, line))
            if (line.size() == 68 && line.starts_with("    ")) firstBoot = line.substr(4);
        const auto r = httpRequest(url("/api/commissioning/admin"),
                                   {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                                    "X-Ostrel-Commissioning-Token: " + firstBoot, "-d", admin().dump()});
        EXPECT_EQ(r.status, 201) << r.body;
        signIn();
    }
    static json admin() { return {{"username", "admin"}, {"password", "correct horse"}}; }
    void start() {
        process = std::make_unique<Process>(
            std::vector<std::string>{kestorBinary(), "--data-dir", dir.path()},
            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""},
                                               {"OSTREL_WEB_DIST", ""}, {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
        ASSERT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
    }
    void signIn() {
        const auto r = httpRequest(url("/api/auth/login"),
                                   {"-X", "POST", "-H", "Content-Type: application/json", "-d", admin().dump()});
        ASSERT_EQ(r.status, 200) << r.body;
        token = json::parse(r.body)["token"].get<std::string>();
    }
    void restart() {
        process->signal(SIGTERM);
        EXPECT_EQ(process->wait(), 0) << log();
        start();
        signIn();
    }
    std::string log() const { return process->out() + process->err(); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    HttpReply send(const std::string& method, const std::string& path, const json& body = nullptr) const {
        std::vector<std::string> args = {"-X", method, "-H", "Authorization: Bearer " + token};
        if (!body.is_null()) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body.dump()});
        return httpRequest(url(path), args);
    }
    void write(const std::string& tag, double value) const {
        const auto r = send("POST", "/api/tags/%5BDEFAULT%5D" + tag, json{{"value", value}});
        EXPECT_EQ(r.status, 200) << r.body;
    }
    std::string activeAlarmId(const std::string& tag) const {
        std::string id;
        const bool found = eventually([&] {
            const auto r = send("GET", "/api/alarms/active");
            for (const auto& a : json::parse(r.body, nullptr, false))
                if (a.is_object() && a.value("tagPath", "") == "[DEFAULT]" + tag && a["id"].is_string())
                    id = a["id"].get<std::string>();
            return !id.empty();
        });
        if (!found) ADD_FAILURE() << "no active alarm on " << tag;
        return id;
    }
    // The saved runs whose escalation has sent its first stage.
    std::size_t savedEscalations() const {
        const json state = json::parse(readWholeFile(dir / "ostrel_notification_state.json"), nullptr, false);
        std::size_t n = 0;
        if (state.is_object() && state.contains("runs") && state["runs"].is_array())
            for (const auto& r : state["runs"]) n += r.is_object() && r.contains("escalation") && r["escalation"].is_object();
        return n;
    }
    // The in-flight runs the gateway last saved.
    std::size_t savedRuns() const {
        const json state = json::parse(readWholeFile(dir / "ostrel_notification_state.json"), nullptr, false);
        return state.is_object() && state.contains("runs") && state["runs"].is_array() ? state["runs"].size()
                                                                                       : std::size_t(-1);
    }
};

json memoryTag(const std::string& path, const std::string& pipeline) {
    return {{"path", path},
            {"type", "memory"},
            {"dataType", "double"},
            {"initialValue", 0},
            {"alarms", {{"hi", {{"enabled", true}, {"setpoint", 50}, {"priority", "high"}, {"message", path + " is high"},
                                {"pipelineId", pipeline}}}}}};
}

json project(int smtpPort, int webhookPort) {
    const json onePolicy = {{"roster", "day"}, {"channels", {"email"}}, {"ackTimeoutSec", 2}};
    return {{"defaultTagAccess", "restricted"},
            {"providers", {{{"name", "Default"},
                            {"type", "internal"},
                            {"tags", {memoryTag("Level", "main"), memoryTag("Pressure", "main"), memoryTag("Flow", "hook")}}}}},
            {"smtp", {{"host", "127.0.0.1"}, {"port", smtpPort}, {"useTls", false}, {"fromAddress", "kestor@plant.example"}}},
            {"outboundHttp", {{"allow", {"127.0.0.1"}}}},
            {"notification",
             {{"enabled", true},
              {"contacts", {{{"id", "op1"}, {"email", "op1@plant.example"}}, {{"id", "boss"}, {"email", "boss@plant.example"}}}},
              {"rosters", {{{"id", "day"}, {"entries", {{{"contact", "op1"}, {"channels", {"email"}}}}}},
                           {{"id", "lead"}, {"entries", {{{"contact", "boss"}, {"channels", {"email"}}}}}}}},
              {"policies", {{{"id", "esc"}, {"notifyOnClear", true},
                             {"stages", {onePolicy, {{"roster", "lead"}, {"ackTimeoutSec", 600}}}}}}}}},
            {"alarmPipelines",
             {{"enabled", true},
              {"pipelines",
               {{{"id", "main"},
                 {"nodes", {{{"id", "s"}, {"type", "start"}}, {{"id", "n"}, {"type", "notification"}, {"props", {{"policy", "esc"}}}}}},
                 {"edges", {{{"fromNode", "s"}, {"toNode", "n"}}}}},
                {{"id", "hook"},
                 {"nodes", {{{"id", "s"}, {"type", "start"}},
                            {{"id", "w"}, {"type", "webhook"},
                             {"props", {{"url", "http://127.0.0.1:" + std::to_string(webhookPort) + "/alarm/{alarm.limit}"}}}}}},
                 {"edges", {{{"fromNode", "s"}, {"toNode", "w"}}}}}}}}}};
}

std::vector<std::string> recipients(const std::vector<json>& mails) {
    std::vector<std::string> out;
    for (const auto& m : mails) out.push_back(m["to"][0].get<std::string>() + " " + m["subject"].get<std::string>());
    return out;
}

}  // namespace

TEST(NotificationProcess, PagesEscalatesStopsOnAcknowledgeAndResumesAfterARestart) {
    SmtpSink smtp;
    HttpSink hooks(200);
    json p = project(smtp.port, hooks.port);
    // Pressure keeps its value across the restart, so its alarm still stands after it.
    p["providers"][0]["tags"][1]["persistent"] = true;
    NotifyGateway gw(p);

    gw.write("Level", 80);
    auto mails = smtp.mails(1);
    ASSERT_EQ(mails.size(), 1u) << gw.log();
    EXPECT_EQ(recipients(mails)[0], "op1@plant.example [HIGH] [DEFAULT]Level HI");
    EXPECT_EQ(mails[0]["contentType"], "text/plain");
    EXPECT_NE(mails[0]["body"].get<std::string>().find("Level is high\n\nTag:       [DEFAULT]Level\n"),
              std::string::npos)
        << mails[0]["body"];
    // No acknowledgement within the stage's two seconds: the lead is paged.
    mails = smtp.mails(2);
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(recipients(mails)[1], "boss@plant.example [HIGH] [DEFAULT]Level HI");
    const auto ack = gw.send("POST", "/api/alarms/" + gw.activeAlarmId("Level") + "/ack");
    EXPECT_EQ(ack.status, 200) << ack.body;
    EXPECT_TRUE(gw.process->waitForOutput("[AlarmNotification] Delivered to boss@plant.example"));
    gw.write("Level", 10);  // cleared after the acknowledgement: the run is gone, nothing more is sent

    // Restart in the middle of an escalation: the next stage still comes.
    gw.write("Pressure", 90);
    mails = smtp.mails(3);
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_EQ(recipients(mails)[2], "op1@plant.example [HIGH] [DEFAULT]Pressure HI");
    gw.restart();
    EXPECT_TRUE(gw.process->waitForOutput("Restored 1 in-flight notification run(s)")) << gw.log();
    mails = smtp.mails(4);
    ASSERT_EQ(mails.size(), 4u) << gw.log();
    EXPECT_EQ(recipients(mails)[3], "boss@plant.example [HIGH] [DEFAULT]Pressure HI");
    // The clear follows the policy: a notice to the stage reached.
    gw.write("Pressure", 10);
    mails = smtp.mails(5);
    ASSERT_EQ(mails.size(), 5u);
    EXPECT_EQ(recipients(mails)[4], "boss@plant.example [CLEARED] [DEFAULT]Pressure HI");
    // Both runs are over, so nothing more can come.
    EXPECT_TRUE(eventually([&] { return gw.savedRuns() == 0; })) << gw.log();
    EXPECT_EQ(smtp.mails().size(), 5u);
    EXPECT_TRUE(hooks.requests().empty());
}

// A value that crosses its limit before the alarm manager or the notification service exist
// (a memory tag's stored value, a device's first report) still raises its alarm, and the alarm
// still pages.
TEST(NotificationProcess, AnAlarmStandingAtStartUpIsRaisedAndPaged) {
    SmtpSink smtp;
    HttpSink hooks(200);
    json p = project(smtp.port, hooks.port);
    p["providers"][0]["tags"][0]["initialValue"] = 80;
    // The page goes out before the gateway is signed in to; a loaded host can take longer than the
    // usual two seconds to get there, and the lead's page must not be counted as a second one.
    p["notification"]["policies"][0]["stages"][0]["ackTimeoutSec"] = 600;
    NotifyGateway gw(p);
    EXPECT_FALSE(gw.activeAlarmId("Level").empty());
    const auto mails = smtp.mails(1);
    ASSERT_EQ(mails.size(), 1u) << gw.log();
    EXPECT_EQ(recipients(mails)[0], "op1@plant.example [HIGH] [DEFAULT]Level HI");
}

TEST(NotificationProcess, ADeadMailServerDelaysNoWebhookAndTheConfigurationRoutesGuardTheirInput) {
    // A server that accepts connections and never greets; it says when one opens or closes.
    const int deadPort = freeTcpPort();
    Process dead({"/usr/bin/python3", "-c",
                  "import selectors,socket\ns=socket.socket()\ns.bind(('127.0.0.1'," + std::to_string(deadPort) +
                      "))\ns.listen(64)\nsel=selectors.DefaultSelector()\nsel.register(s,selectors.EVENT_READ)\n"
                      "print('READY',flush=True)\n"
                      "while True:\n"
                      " ready=sel.select(180)\n"
                      " if not ready: break\n"
                      " for key,_ in ready:\n"
                      "  if key.fileobj is s:\n"
                      "   c,_=s.accept();sel.register(c,selectors.EVENT_READ);print('OPEN',flush=True)\n"
                      "  elif not key.fileobj.recv(4096):\n"
                      "   sel.unregister(key.fileobj);key.fileobj.close();print('CLOSED',flush=True)\n"});
    ASSERT_TRUE(dead.waitForOutput("READY"));
    HttpSink hooks(200);
    NotifyGateway gw(project(deadPort, hooks.port));

    gw.write("Level", 80);
    gw.write("Pressure", 80);
    const auto opened = [](const std::string& out) {
        std::size_t n = 0;
        for (auto at = out.find("OPEN"); at != std::string::npos; at = out.find("OPEN", at + 1)) ++n;
        return n;
    };
    // Both mails are stuck waiting for a greeting.
    ASSERT_TRUE(dead.waitForOutputMatching([&](const std::string& out) { return opened(out) >= 2; }, 60s))
        << dead.out() << gw.log();
    gw.write("Flow", 80);
    const auto requests = hooks.requests(1);
    ASSERT_EQ(requests.size(), 1u) << gw.log();
    // The webhook did not wait for the mail to give up.
    EXPECT_EQ(dead.out().find("CLOSED"), std::string::npos) << dead.out();
    EXPECT_EQ(requests[0]["path"], "/alarm/hi");
    EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>())["message"], "Flow is high");

    // Notification settings: dangling references are refused, warnings pass.
    auto r = gw.send("GET", "/api/config/notifications");
    ASSERT_EQ(r.status, 200);
    json section = json::parse(r.body)["notification"];
    section["policies"][0]["stages"][1]["roster"] = "nobody";
    r = gw.send("PUT", "/api/config/notifications", json{{"notification", section}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body)["error"], "Notification configuration has dangling references");
    section["policies"][0]["stages"][1]["roster"] = "lead";
    section["rosters"][0]["entries"][0]["channels"] = {"email", "sms"};
    r = gw.send("PUT", "/api/config/notifications", section);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["warnings"][0]["severity"], "warning");
    EXPECT_TRUE(gw.process->waitForOutput("[NotificationController] Live config re-applied after save."));
    EXPECT_EQ(gw.send("PUT", "/api/config/notifications", "x").status, 400);
    EXPECT_EQ(httpRequest(gw.url("/api/config/notifications"), {}).status, 401);

    // SMS: the SID goes into the provider's path, so it is letters and digits only.
    r = gw.send("PUT", "/api/config/sms", json{{"accountSid", "AC1/../x"}, {"fromNumber", "+1"}, {"authToken", "t"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body)["error"], "accountSid must be letters and digits");
    r = gw.send("PUT", "/api/config/sms", json{{"accountSid", "AC1"}, {"fromNumber", "+1"}, {"authToken", "tok-123"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["sms"]["authToken"], "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
    EXPECT_EQ(json::parse(r.body)["restartRequired"], false);

    // SMTP: the password lands in the secret store, never in the project file.
    r = gw.send("PUT", "/api/config/smtp", json{{"host", "127.0.0.1"}, {"port", 0}, {"fromAddress", "k@p"}});
    EXPECT_EQ(json::parse(r.body)["error"], "port must be between 1 and 65535") << r.status << r.body;
    r = gw.send("PUT", "/api/config/smtp", json{{"host", "127.0.0.1"}, {"port", deadPort}, {"fromAddress", "k@p"},
                                                {"password", "pw-secret"}, {"useTls", false}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["smtp"]["password"], "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
    const std::string file = readWholeFile(gw.dir / "ostrel_project.json");
    EXPECT_EQ(file.find("pw-secret"), std::string::npos);
    EXPECT_EQ(file.find("tok-123"), std::string::npos);
    // Left out, the stored password stays for the same server and never follows the settings to another.
    const json sameServer = {{"host", "127.0.0.1"}, {"port", deadPort}, {"fromAddress", "k@p"}, {"useTls", false}};
    r = gw.send("PUT", "/api/config/smtp", sameServer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["smtp"]["password"], "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
    json otherServer = sameServer;
    otherServer["host"] = "127.0.0.2";
    otherServer["password"] = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
    r = gw.send("PUT", "/api/config/smtp", otherServer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["smtp"]["password"], "");
    r = gw.send("PUT", "/api/config/smtp", sameServer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["smtp"]["password"], "");
}

// Mail the gateway had not sent when it stopped, four with a server that says nothing and two
// queued behind them, goes out after the restart: the escalations had moved past that stage, so
// nothing else would page those contacts again.
TEST(NotificationProcess, MailNotSentWhenTheGatewayStopsGoesOutAfterTheRestart) {
    auto silent = std::make_unique<SilentServer>();
    const int mailPort = silent->port();
    HttpSink hooks(200);
    json p = project(mailPort, hooks.port);
    const std::vector<std::string> tags = {"Level", "Pressure", "T1", "T2", "T3", "T4"};
    for (std::size_t i = 2; i < tags.size(); ++i) p["providers"][0]["tags"].push_back(memoryTag(tags[i], "main"));
    for (auto& tag : p["providers"][0]["tags"]) tag["persistent"] = true;  // the alarms still stand after the restart
    p["notification"]["policies"][0]["stages"][0]["ackTimeoutSec"] = 600;
    NotifyGateway gw(p);
    for (const auto& tag : tags) gw.write(tag, 80);
    // Every stage has started and handed over its mail; the mail pool's four senders wait on the server.
    ASSERT_TRUE(eventually([&] { return gw.savedEscalations() == tags.size() && silent->connections() >= 4; }))
        << gw.log();
    gw.process->signal(SIGTERM);
    ASSERT_EQ(gw.process->wait(), 0) << gw.log();
    EXPECT_NE(gw.log().find("6 message(s) not yet delivered kept"), std::string::npos) << gw.log();

    silent.reset();
    SmtpSink smtp(mailPort, {});
    gw.start();
    auto mails = smtp.mails(tags.size());
    ASSERT_EQ(mails.size(), tags.size()) << gw.log();
    std::vector<std::string> got = recipients(mails);
    std::sort(got.begin(), got.end());
    std::vector<std::string> wanted;
    for (const auto& tag : tags) wanted.push_back("op1@plant.example [HIGH] [DEFAULT]" + tag + " HI");
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(got, wanted);
    // Sent, they leave the state file; the escalations wait on.
    EXPECT_TRUE(eventually([&] {
        const json state = json::parse(readWholeFile(gw.dir / "ostrel_notification_state.json"), nullptr, false);
        return state.is_object() && !state.contains("deliveries");
    })) << readWholeFile(gw.dir / "ostrel_notification_state.json");
    EXPECT_EQ(gw.savedEscalations(), tags.size());
}
