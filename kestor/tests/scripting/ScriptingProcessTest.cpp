// The real gateway running project scripts: a timer's write reaches a /ws/tags
// subscriber and raises an alarm, the watchdog frees a worker stuck in a loop,
// the sandbox refuses a host import and says so to clients, a script calls a
// project library, mails through the gateway's mail server, and SIGTERM runs the
// shutdown scripts first.
#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "notify/NotifyPeers.h"
#include "support/Http.h"
#include "support/Process.h"

using namespace ostrel::test;
using nlohmann::json;

namespace {

// Both tests start the real gateway binary with its own temporary data directory, so they see only
// what a client, the log or a file in that directory shows.
const std::string kBin = ostrel::test::kestorBinary();
// Python WebSocket client; the tests hand it the messages to send as a JSON array and read the
// frames it received from its output.
const std::string kWatch = ostrel::test::sourceDir() + "/kestor/tests/websocket/ws_watch.py";

// Tick keeps n in its globals from one run to the next, so it writes 2, 4, 6 and so on; with fresh
// globals it would write 2 each time and the alarm would never be reached. Spin's bare except
// swallows the first interruption and drops it into a second loop that has no handler, so it takes
// a further interruption to end it.
json scriptsProject(int port, int smtpPort) {
    // The tag starts at 0 and the alarm is set at 5: Tick's first two writes, 2 and 4, stay below
    // it, and the third, 6, is the first to exceed it.
    const json tags = json::array(
        {{{"path", "Out"}, {"type", "memory"}, {"dataType", "int"}, {"value", 0},
          {"alarms", {{"hi", {{"enabled", true}, {"setpoint", 5}, {"priority", "high"}}}}}}});
    return {{"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}}},
            {"smtp", {{"host", "127.0.0.1"}, {"port", smtpPort}, {"useTls", false}, {"fromAddress", "kestor@plant.example"}}},
            {"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", tags}}})},
            {"scripts",
             json::array({
                 {{"name", "Tick"}, {"type", "timer"}, {"intervalSeconds", 0.5},
                  {"body", "n = globals().get('n', 0) + 1\nostrel.write_tag('[Default]Out', n * 2)"}},
                 {{"name", "Spin"}, {"type", "startup"},
                  {"body", "try:\n    while True: pass\nexcept:\n    pass\nwhile True: pass"}},
                 {{"name", "Bad"}, {"type", "timer"}, {"intervalSeconds", 1}, {"body", "import os"}},
                 {{"name", "Lib"}, {"type", "startup"},
                  {"body", "ostrel.log_info('library answer ' + str(ostrel.custom.helpers.double(21)))"}},
                 // Swallows every interruption: the stop must not wait for it forever.
                 {{"name", "Stuck"}, {"type", "startup"},
                  {"body", "while True:\n    try:\n        while True: pass\n    except BaseException:\n        pass"}},
                 {{"name", "Bye"}, {"type", "shutdown"}, {"body", "ostrel.log_info('shutdown script ran')"}},
                 {{"name", "Mail"}, {"type", "startup"},
                  {"body", "ostrel.mail.send('ops@plant.example', 'Pump 3', 'started')"}},
             })},
            {"projects", json::array({{{"name", "p1"},
                                       {"projectScripts", json::array({{{"name", "helpers"},
                                                                        {"body", "def double(x):\n    return x * 2\n"}}})}}})}};
}

}  // namespace

// One gateway run serves all the checks, so their order matters: the account must exist before the
// sign-in, live values must arrive before the alarm is looked up, and Spin must have been ended
// before the stop. The log is searched last, when the process has exited and its output is
// complete.
TEST(ScriptingProcess, ScriptsWriteTagsRaiseAlarmsAreWatchedSandboxedAndStopCleanly) {
    TempDir dir;
    SmtpSink smtp;
    const int port = freeTcpPort();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the gateway starts and reads it.
    std::ofstream(dir / "ostrel_project.json") << scriptsProject(port, smtp.port).dump(2);
    Process gw({kBin, "--data-dir", dir.path()}, {{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""},
                                                 {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
    // Nothing below can work before the gateway is up: the first-boot file is read and the first
    // request is sent right after this.
    ASSERT_TRUE(gw.waitForOutput("gate OPEN")) << gw.out() << gw.err();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // Commission the first administrator and sign in.
    std::ifstream in(dir / "ostrel_first_boot.txt");
    std::string line, firstBoot;
    // The token line is recognised by its shape alone: four spaces and then 64 characters, 68 in
    // all. If several lines had that shape, the last would win.
    while (std::getline(in, line))
        if (line.size() == 68 && line.starts_with("    ")) firstBoot = line.substr(4);
    auto r = httpRequest(base + "/api/commissioning/admin",
                         {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                          "X-Ostrel-Commissioning-Token: " + firstBoot, "-d",
                          json{{"username", "admin"}, {"password", "correct horse"}}.dump()});
    ASSERT_EQ(r.status, 201) << r.body;
    r = httpRequest(base + "/api/auth/login", {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                               json{{"username", "admin"}, {"password", "correct horse"}}.dump()});
    ASSERT_EQ(r.status, 200) << r.body;
    // The same token is used in two ways: as a query parameter when the WebSocket is opened, and
    // as a Bearer header on the HTTP requests.
    const std::string token = json::parse(r.body)["token"];

    const std::string subscribe = json{{"type", "subscribe"}, {"id", "out"}, {"path", "[Default]Out"}}.dump();
    Process watch({"/usr/bin/python3", kWatch, "ws://127.0.0.1:" + std::to_string(port) + "/ws/tags?protocol=1&token=" + token,
                   "", json::array({subscribe}).dump(), "240"});
    // The first value and then live changes: a subscription keyed by the path as sent
    // ("[Default]Out") must still get the changes of "[DEFAULT]Out".
    std::set<int> outValues;
    bool scriptError = false;
    // Runs over the watcher's whole output each time it is called, not just over what is new. It
    // leaves its findings in outValues and scriptError, so the checks after the wait can tell
    // which of the two was missing.
    const auto heard = [&](const std::string& out) {
        // Both results start afresh because the same frames are read again on every call.
        outValues.clear();
        scriptError = false;
        std::istringstream frames(out);
        for (std::string text; std::getline(frames, text);) {
            if (!text.starts_with("frame ")) continue;
            // Parsing without exceptions turns a line that is only half written into a discarded
            // value, which the next check skips; the next call sees the line whole.
            const json frame = json::parse(text.substr(6), nullptr, false);
            if (!frame.is_object()) continue;
            // Other scripts of this project may fail too, Spin for one, so only an error that
            // names Bad counts.
            if (frame.value("type", "") == "script_error" && frame.value("script", "") == "Bad")
                scriptError = frame.value("message", "").find("import of 'os' is blocked by the Ostrel script sandbox") !=
                              std::string::npos;
            // The first value of the subscription can be the tag's initial 0, which no script
            // wrote; only positive numbers show that Tick's writes arrive.
            if (frame.value("id", "") == "out" && frame.contains("value") && frame["value"].is_number() &&
                frame["value"].get<int>() > 0)
                outValues.insert(frame["value"].get<int>());
        }
        // The set holds distinct values, so the same value sent three times counts once and three
        // entries mean real changes.
        return outValues.size() >= 3 && scriptError;
    };
    // The result is not checked here, because the two expectations below report a timeout in more
    // detail.
    watch.waitForOutputMatching(heard, std::chrono::seconds(90));
    EXPECT_GE(outValues.size(), 3u) << watch.out() << watch.err() << gw.out();
    EXPECT_TRUE(scriptError) << watch.out();

    // Three distinct positive values from Tick are multiples of 2, so the largest is at least 6
    // and the setpoint of 5 has been passed by now.
    r = httpRequest(base + "/api/alarms/active", {"-H", "Authorization: Bearer " + token});
    ASSERT_EQ(r.status, 200) << r.body;
    const json alarms = json::parse(r.body);
    ASSERT_EQ(alarms.size(), 1u) << r.body;
    // The alarm names the provider in upper case, although the project and the subscription spell
    // it "Default".
    EXPECT_EQ(alarms[0]["tagPath"], "[DEFAULT]Out");

    const auto mails = smtp.mails(1);
    ASSERT_EQ(mails.size(), 1u) << gw.out();
    EXPECT_EQ(mails[0]["subject"], "Pump 3");
    EXPECT_EQ(mails[0]["to"], json::array({"ops@plant.example"}));

    // The status snapshot is rebuilt every 2 s.
    bool running = false;
    // Fifty tries with 100 ms between them give about 5 s, enough for two rebuilds of the
    // snapshot.
    for (int i = 0; i < 50 && !running; ++i) {
        r = httpRequest(base + "/api/status", {"-H", "Authorization: Bearer " + token});
        running = r.status == 200 && json::parse(r.body, nullptr, false).value("scriptEngineRunning", false);
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(running) << r.body;

    // The stop must not come earlier, or it could end Spin before the watchdog does and the line
    // expected here would never be logged.
    ASSERT_TRUE(gw.waitForOutput("Script 'Spin' terminated by Watchdog.", std::chrono::seconds(60))) << gw.out();
    gw.signal(SIGTERM);
    // Stuck catches every interruption and never returns, so a clean exit code shows that the stop
    // gives up on it. The limit of 60 s leaves room for the 10 s the gateway waits for such a
    // script.
    EXPECT_EQ(gw.wait(std::chrono::seconds(60)), 0) << gw.out() << gw.err();
    const std::string log = gw.out() + gw.err();
    // The worker line is matched from after its count, so the number of worker threads is not
    // fixed here. The library answer is 21 doubled by the project's helpers module.
    for (const char* expected : {
             "[ScriptEngine] Python home '/usr' (build-time OSTREL_PYTHON_HOME).",
             "worker threads + 1 scheduler + 1 watchdog)",
             "[ScriptEngine] ScriptEngine started (sandbox ON).",
             "[ScriptEngine] WATCHDOG: Script 'Spin' timeout. Interruption signal sent.",
             "[ScriptEngine] Script 'Bad' raised an error: ImportError: import of 'os' is blocked by the Ostrel script "
             "sandbox",
             "[Script] library answer 42",
             "did not end within 10 s of the stop",
         })
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
    // Shutdown scripts run before the rest of the gateway goes.
    const auto bye = log.find("[Script] shutdown script ran");
    // Checked before the comparison because npos is the largest value of its type and would make
    // no sense as a position.
    ASSERT_NE(bye, std::string::npos);
    EXPECT_LT(bye, log.find("Scan scheduler stopped"));
}

// Scripts run for a client that has not signed in run as that client, never with the gateway's
// rights: with the anonymous runtime on, a project script run from a page, and a binding's script
// step handed a tag path by the page, read a public tag but not one kept private, nor write it.
TEST(ScriptingProcess, ScriptsRunForAnonymousPagesReadNoPrivateTag) {
    TempDir dir;
    const int port = freeTcpPort();
    // Open says nothing about publicRead and is still readable below, so a tag is public unless it
    // is marked otherwise.
    const json tags = json::array({{{"path", "Secret"}, {"dataType", "string"}, {"initialValue", "s3cret-value"},
                                    {"publicRead", false}},
                                   {{"path", "Open"}, {"dataType", "string"}, {"initialValue", "visible-value"}}});
    // Each function does one thing, so that a run over HTTP has a single possible outcome; write
    // aims at the private tag.
    const std::string probe = "def secret():\n    return ostrel.read_tag('[default]Secret')\n"
                              "def open():\n    return ostrel.read_tag('[default]Open')\n"
                              "def write():\n    ostrel.write_tag('[default]Secret', 'changed')\n";
    // The binding's script reads whatever path arrives as its value, so the page chooses the tag.
    // That is the second way to the private tag, next to the project script run by name.
    const json project = {
        {"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}, {"anonymousRuntime", true},
                    {"allowAnonymousScriptRun", true}}},
        {"providers", json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", tags}}})},
        {"projects",
         json::array({{{"name", "p1"},
                       {"projectScripts", json::array({{{"name", "probe"}, {"body", probe}}})},
                       {"screens", json::array({{{"name", "Main"},
                                                 {"root", {{"id", "w1"},
                                                           {"bindings",
                                                            {{"text", {{"type", "tag"},
                                                                       {"transforms", json::array({{{"type", "script"},
                                                                                                    {"source", "return ostrel.read_tag(value)"}}})}}}}}}}}})}}})}};
    std::ofstream(dir / "ostrel_project.json") << project.dump(2);
    Process gw({kBin, "--data-dir", dir.path()}, {{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""},
                                                 {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
    ASSERT_TRUE(gw.waitForOutput("gate OPEN")) << gw.out() << gw.err();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // No Authorization header is sent, which makes the caller anonymous.
    const auto run = [&](const std::string& function) {
        return httpRequest(base + "/api/scripts/probe." + function + "/run", {"-X", "POST"});
    };

    // The public tag goes first: its success shows that anonymous runs are allowed, so the
    // failures that follow come from the tag and not from running a script at all.
    auto r = run("open");
    ASSERT_EQ(r.status, 200) << r.body << gw.out();
    EXPECT_EQ(json::parse(r.body)["result"], "visible-value");
    for (const char* function : {"secret", "write"}) {
        r = run(function);
        EXPECT_EQ(r.status, 500) << function << ": " << r.body;
        EXPECT_EQ(r.body.find("s3cret-value"), std::string::npos) << r.body;
        // The message must name the tag as well, so that a 500 with some other cause does not pass
        // for a refusal.
        EXPECT_NE(r.body.find("refused for '[default]Secret'"), std::string::npos) << function << ": " << r.body;
    }

    // Names the binding by project, screen, and widget with property, joined by the 0x1f
    // separator; the parts must match the names in the project above.
    const std::string key = std::string("p1") + "\x1f" + "Main" + "\x1f" + "w1.text";
    json messages = json::array();
    // The path doubles as the request id, so the two answers can be told apart in the output.
    for (const char* path : {"[default]Open", "[default]Secret"})
        messages.push_back(json{{"type", "evalTransform"}, {"reqId", path}, {"key", key}, {"value", path}}.dump());
    Process page({"/usr/bin/python3", kWatch, "ws://127.0.0.1:" + std::to_string(port) + "/ws/tags?protocol=1", "",
                  messages.dump(), "60"});
    // Both answers must be in before the output is searched, otherwise the private value could be
    // absent merely because its answer had not come yet.
    ASSERT_TRUE(page.waitForOutputMatching(
        [](const std::string& out) {
            return out.find("\"reqId\":\"[default]Open\"") != std::string::npos &&
                   out.find("\"reqId\":\"[default]Secret\"") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << page.out() << gw.out();
    // The public value shows that the transform really ran for this page, which gives the missing
    // private value its meaning.
    EXPECT_NE(page.out().find("visible-value"), std::string::npos) << page.out();
    EXPECT_EQ(page.out().find("s3cret-value"), std::string::npos) << page.out();
    EXPECT_NE(page.out().find("not readable without signing in"), std::string::npos) << page.out();
}
