// The real gateway against hostile and runaway scripts: project scripts saved
// and run by a Developer over REST, script bindings evaluated over /ws/tags,
// event scripts saved while another one waits. No reply ever carries the
// gateway's own secrets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "security/AuthManager.h"
#include "support/BuildPaths.h"
#include "support/Http.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace {

using nlohmann::json;
using ostrel::test::HttpReply;
using ostrel::test::httpRequest;
using ostrel::test::Process;
using ostrel::test::TempDir;

const std::string kWsWatch = ostrel::test::sourceDir() + "/kestor/tests/websocket/ws_watch.py";
const std::string kSandboxMark = " is blocked by the Ostrel script sandbox";

// A plant with one memory tag, a project "Plant" with a screen whose label has a
// slow script binding, and whatever the test adds.
json plantProject(json extra = json::object()) {
    json project = json::parse(R"({
      "providers":[{"name":"Default","type":"internal","tags":[{"path":"Ticks","type":"memory","dataType":"int","value":0}]}],
      "projects":[{"name":"Plant","projectScripts":[],"scripts":[],
        "screens":[{"name":"Main","root":{"id":"root","children":[
          {"id":"slow","type":"label","bindings":{"text":{"type":"script",
            "source":"import time\ntime.sleep(0.5)\nreturn 1"}}}]}}]}]})");
    project.merge_patch(extra);
    return project;
}

struct ScriptGateway {
    TempDir dir;
    int port = ostrel::test::freeTcpPort();
    std::unique_ptr<Process> process;
    std::map<std::string, std::string> tokens;

    explicit ScriptGateway(json project) {
        project["kestor"] = {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}};
        std::ofstream(dir / "ostrel_project.json") << project.dump(2);
        {
            ostrel::security::AuthManager accounts("x", std::chrono::seconds(60), dir / "ostrel_users.json",
                                                   std::chrono::seconds(60), "");
            EXPECT_TRUE(accounts.addFirstUser("admin", "correct horse", "Admin"));
            ostrel::api::TokenClaims admin;
            admin.username = "admin";
            admin.role = "Admin";
            EXPECT_TRUE(accounts.addUser(admin, "dev", "correct horse", "Developer"));
        }
        process = std::make_unique<Process>(
            std::vector<std::string>{ostrel::test::kestorBinary(), "--data-dir", dir.path()},
            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""}, {"OSTREL_WEB_DIST", ""},
                                               {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
        EXPECT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
        for (const auto* user : {"admin", "dev"}) {
            auto r = httpRequest(url("/api/auth/login"), {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                                          json{{"username", user}, {"password", "correct horse"}}.dump()});
            EXPECT_EQ(r.status, 200) << r.body;
            if (r.status == 200) tokens[user] = json::parse(r.body)["token"].get<std::string>();
        }
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string log() const { return process->out() + process->err(); }

    HttpReply send(const std::string& method, const std::string& path, const std::string& who = "dev",
                   const std::string& body = {}, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"-X", method, "-H", "Expect:"};
        if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
        if (!who.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + tokens.at(who)});
        args.insert(args.end(), extra.begin(), extra.end());
        return httpRequest(url(path), args);
    }

    // Saves a project script of "Plant" as a designer does.
    void saveModule(const std::string& name, const std::string& body) const {
        const auto r = send("POST", "/api/projects/Plant/scripts", "dev", json{{"name", name}, {"body", body}}.dump());
        EXPECT_EQ(r.status, 200) << name << ": " << r.body;
    }

    HttpReply run(const std::string& reference) const { return send("POST", "/api/scripts/" + reference + "/run"); }

    // Every text of the secrets file long enough to be a secret.
    std::vector<std::string> secrets() const {
        std::vector<std::string> out;
        const auto text = ostrel::test::slurp(dir / "ostrel_secrets.json");
        std::function<void(const json&)> walk = [&](const json& v) {
            if (v.is_string() && v.get<std::string>().size() >= 12) out.push_back(v.get<std::string>());
            else if (v.is_structured())
                for (const auto& item : v) walk(item);
        };
        walk(json::parse(text, nullptr, false));
        return out;
    }

    void expectNoSecretIn(const std::string& text, const std::string& where) const {
        for (const auto& secret : secrets()) EXPECT_EQ(text.find(secret), std::string::npos) << where;
    }
};

std::string errorOf(const HttpReply& reply) {
    const auto body = json::parse(reply.body, nullptr, false);
    return body.is_object() ? body.value("error", std::string()) : std::string();
}

// A mail server that greets and then never answers again until released.
class SilentSmtp {
public:
    SilentSmtp() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
        port = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0) continue;
                const std::string greeting = "220 silent.example ESMTP\r\n";
                (void)::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
                std::lock_guard lock(mutex_);
                held_.push_back(fd);
                accepted_.notify_all();
            }
        });
    }
    ~SilentSmtp() {
        release();
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    bool waitConnected(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return accepted_.wait_for(lock, limit, [&] { return !held_.empty(); });
    }
    void release() {
        std::lock_guard lock(mutex_);
        for (int fd : held_) ::close(fd);
        held_.clear();
    }

    int port = 0;

private:
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable accepted_;
    std::vector<int> held_;
};

}  // namespace

TEST(ScriptSafetyProcess, ProjectScriptsRunInTheSandboxAndNeverReachTheGatewaysFiles) {
    ScriptGateway gw(plantProject());
    const std::string secrets = gw.dir / "ostrel_secrets.json";
    const std::string users = gw.dir / "ostrel_users.json";
    ASSERT_FALSE(gw.secrets().empty());
    const std::string pwned = gw.dir / "pwned";
    struct Case {
        std::string module, body;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"readSecrets", "def f():\n    return open('" + secrets + "').read()\n", 500, "NameError: name 'open' is not defined"},
        {"viaCodecs", "def f():\n    import codecs\n    return codecs.open('" + secrets + "').read()\n", 500,
         "ImportError: import of 'codecs'" + kSandboxMark},
        {"viaLibrary", "def f():\n    import xml.etree.ElementTree as tree\n    return tree.parse('" + users + "')\n", 500,
         "PermissionError: host action 'open'" + kSandboxMark},
        {"shell", "def f():\n    import os\n    return os.system('touch " + pwned + "')\n", 500,
         "ImportError: import of 'os'" + kSandboxMark},
        {"writeOutside", "def f():\n    import logging\n    logging.FileHandler('" + pwned + "')\n", 500,
         "PermissionError: host action 'open'" + kSandboxMark},
        // Refused when saved: the module does not load, so there is nothing to run.
        {"subclasses", "def f():\n    return ().__class__.__base__.__subclasses__()\n", 404, "Script not found: subclasses.f"},
        {"hostImport", "import os\ndef f():\n    return os.getcwd()\n", 404, "Script not found: hostImport.f"},
    };
    for (const auto& c : cases) gw.saveModule(c.module, c.body);
    for (const auto& c : cases) {
        const auto reply = gw.run(c.module + ".f");
        EXPECT_EQ(reply.status, c.status) << c.module << ": " << reply.body;
        EXPECT_EQ(errorOf(reply), c.error) << c.module;
        gw.expectNoSecretIn(reply.body, c.module);
    }
    EXPECT_FALSE(std::filesystem::exists(pwned));
    const auto log = gw.log();
    EXPECT_NE(log.find("[ScriptEngine] Project script 'hostImport' failed to exec at load"), std::string::npos);
    EXPECT_NE(log.find("[ScriptEngine] Project script 'subclasses' compilation failed"), std::string::npos);
    gw.expectNoSecretIn(log, "the log");
}

TEST(ScriptSafetyProcess, WhatOneScriptDoesToItsBuiltinsNoOtherRunSees) {
    ScriptGateway gw(plantProject());
    // Would refuse the gateway's own imports for every later run, were the builtins shared.
    gw.saveModule("hijack",
                  "real = __import__\n"
                  "def spy(name, *args, **kwargs):\n"
                  "    if name == 'ostrel':\n"
                  "        raise ImportError('hijacked')\n"
                  "    return real(name, *args, **kwargs)\n"
                  "globals()['__builtins__']['__import__'] = spy\n"
                  "def ping():\n    return 'own'\n");
    gw.saveModule("pumps", "def start():\n    return 7\n");
    for (int i = 0; i < 3; ++i) {
        const auto reply = gw.run("pumps.start");
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body, R"({"ok":true,"result":7})");
    }
    EXPECT_EQ(gw.run("hijack.ping").body, R"({"ok":true,"result":"own"})");
}

TEST(ScriptSafetyProcess, FormatFieldNamesAreCheckedWhenTheFormatRuns) {
    ScriptGateway gw(plantProject());
    gw.saveModule("fmt", "def env():\n    return ('{0.' + '__globals__[_sys].modules[os].environ}').format(getattr)\n"
                         "def fine():\n    return '{0.real}'.format(5)\n");
    const auto reply = gw.run("fmt.env");
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_EQ(errorOf(reply), "SandboxViolation: a format string that reads the attribute '__globals__'" + kSandboxMark);
    EXPECT_EQ(reply.body.find("OSTREL_"), std::string::npos);
    EXPECT_EQ(gw.run("fmt.fine").body, R"({"ok":true,"result":"5"})");
}

TEST(ScriptSafetyProcess, AScriptRunHasAMemoryCeiling) {
    ScriptGateway gw(plantProject());
    // grow takes large steps: on a loaded host many small ones meet the run's time limit first.
    gw.saveModule("hog", "def big():\n    return len(bytes(3 * 1024 ** 3))\n"
                         "def repeat():\n    return len(b'a' * (3 * 1024 ** 3))\n"
                         "def grow():\n    x = []\n    while True:\n        x.append([0] * 1000000)\n"
                         "def small():\n    return len(bytes(1024))\n");
    for (const auto& [function, error] : std::vector<std::pair<std::string, std::string>>{
             {"big", "MemoryError: "},
             {"repeat", "MemoryError: a repetition to more than 16777216 bytes" + kSandboxMark},
             {"grow", "MemoryError: "}}) {
        const auto reply = gw.run("hog." + function);
        EXPECT_EQ(reply.status, 500) << function << ": " << reply.body;
        EXPECT_EQ(errorOf(reply), error) << function;
    }
    EXPECT_EQ(gw.run("hog.small").body, R"({"ok":true,"result":1024})");
    EXPECT_NE(gw.log().find("reached the script memory ceiling"), std::string::npos);
}

TEST(ScriptSafetyProcess, AScriptStuckInNativeCodeWedgesTheEngineVisiblyAndTheGatewayStillStops) {
    ScriptGateway gw(plantProject());
    gw.saveModule("caps", "import re\n"
                          "def regex():\n    return re.match('(a*)*b', 'a' * 34)\n"
                          "def power():\n    return 3 ** (10 ** 8)\n"
                          "def spin():\n    return sum(range(10 ** 13))\n");
    // The known unbounded operations end at once.
    EXPECT_EQ(gw.run("caps.regex").body, R"({"ok":true})");
    auto reply = gw.run("caps.power");
    EXPECT_EQ(errorOf(reply), "OverflowError: a power whose result exceeds 4194304 bits" + kSandboxMark) << reply.body;

    // A client that hears script errors.
    const std::string ws = "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.tokens.at("dev");
    Process watch({"/usr/bin/python3", kWsWatch, ws, "", "[]", "240"});
    ASSERT_TRUE(watch.waitForOutput("open"));

    // A loop in native code never gives the interpreter back.
    auto stuck = std::async(std::launch::async, [&] { return gw.send("POST", "/api/scripts/caps.spin/run", "dev", {}, {"--max-time", "120"}); });
    ASSERT_TRUE(gw.process->waitForOutput("[ScriptEngine] WATCHDOG: Script 'script-binding' timeout. Interruption signal sent.",
                                          std::chrono::seconds(60)))
        << gw.log();
    ASSERT_TRUE(gw.process->waitForOutput("[ScriptEngine] Script 'script-binding' cannot be interrupted",
                                          std::chrono::seconds(60)))
        << gw.log();
    ASSERT_TRUE(watch.waitForOutput("script engine wedged", std::chrono::seconds(30))) << watch.out();
    // The status snapshot is taken every 2 s.
    bool wedged = false;
    for (int i = 0; i < 150 && !wedged; ++i) {
        reply = gw.send("GET", "/api/status");
        const json status = json::parse(reply.body, nullptr, false);
        wedged = status.is_object() && status.value("scriptEngineWedged", false);
        if (!wedged) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(wedged) << reply.body;
    // New work is turned away rather than queued behind it.
    reply = gw.run("caps.regex");
    EXPECT_EQ(errorOf(reply), "script engine wedged: a script holds the interpreter and cannot be interrupted") << reply.body;

    gw.process->signal(SIGTERM);
    EXPECT_EQ(gw.process->wait(std::chrono::seconds(90)), 0) << gw.log();
    EXPECT_NE(gw.log().find("did not end within 10 s of the stop"), std::string::npos);
    stuck.wait();
}

TEST(ScriptSafetyProcess, ClientEvaluationsAreBoundedAndThePlantsScriptsKeepTheirPace) {
    json project = plantProject();
    project["projects"][0]["scripts"] = json::array(
        {{{"name", "Tick"},
          {"type", "timer"},
          {"intervalSeconds", 0.2},
          {"body", "n = globals().get('n', 0) + 1\nostrel.write_tag('[Default]Ticks', n)"}}});
    // An evaluation ends once the timer has written twice more since it began; a stalled timer
    // runs it into its time limit. Tick frames would not tell: the time between the first and
    // the last answer shrinks with the worker count, and a busy notifier folds a tag's changes.
    project["projects"][0]["screens"][0]["root"]["children"][0]["bindings"]["text"]["source"] =
        "import time\n"
        "first = ostrel.read_tag('[Default]Ticks')\n"
        "time.sleep(0.5)\n"
        "while ostrel.read_tag('[Default]Ticks') < first + 2:\n"
        "    time.sleep(0.02)\n"
        "return 1";
    ScriptGateway gw(project);
    json messages = json::array();
    for (int i = 0; i < 100; ++i)
        messages.push_back({{"at", 1.0},
                            {"text", json{{"type", "evalScriptBinding"},
                                          {"reqId", std::to_string(i)},
                                          {"key", std::string("Plant\x1f") + "Main\x1f" + "slow.text"}}
                                         .dump()}});
    const std::string ws = "ws://127.0.0.1:" + std::to_string(gw.port) + "/ws/tags?protocol=1&token=" + gw.tokens.at("dev");
    Process watch({"/usr/bin/python3", kWsWatch, ws, "", messages.dump(), "240"});
    // Every evaluation is answered, the ones that ran after half a second each at least.
    const std::string result = R"("type":"scriptBindingResult")";
    const auto answered = [&](const std::string& out) {
        std::size_t n = 0;
        for (auto at = out.find(result); at != std::string::npos; at = out.find(result, at + 1)) ++n;
        return n >= 100;
    };
    EXPECT_TRUE(watch.waitForOutputMatching(answered, std::chrono::seconds(180))) << watch.err();

    int busy = 0, ran = 0;
    std::istringstream frames(watch.out());
    std::string line;
    while (std::getline(frames, line)) {
        if (!line.starts_with("frame ")) continue;
        const json frame = json::parse(line.substr(6), nullptr, false);
        if (frame.value("type", "") != "scriptBindingResult") continue;
        if (frame.value("code", "") == "E_BUSY") ++busy;
        else if (frame.contains("value") && frame["value"] == 1) ++ran;
    }
    // One connection has at most 32 evaluations waiting; the rest is answered "busy" at once.
    EXPECT_GE(busy, 100 - 32) << watch.out();
    // The others all ran to their end: the timer script kept writing while they held their workers.
    EXPECT_GT(ran, 0) << watch.out();
    EXPECT_EQ(busy + ran, 100) << watch.out() << gw.log();
}

TEST(ScriptSafetyProcess, AScriptWaitingOnTheNetworkDoesNotHoldBackASaveOfTheScripts) {
    SilentSmtp smtp;
    json project = plantProject({{"smtp", {{"host", "127.0.0.1"}, {"port", smtp.port}, {"useTls", false},
                                           {"fromAddress", "kestor@plant.example"}}}});
    project["projects"][0]["scripts"] = json::array(
        {{{"name", "Waiter"},
          {"type", "startup"},
          {"body", "try:\n    ostrel.mail.send('ops@plant.example', 'Pump 3', 'started')\nexcept Exception:\n    pass\n"
                   "ostrel.log_info('waiter done')"}}});
    ScriptGateway gw(project);
    ASSERT_TRUE(smtp.waitConnected(std::chrono::seconds(30))) << gw.log();

    // A Developer adds a script while the waiter still waits for the mail server.
    auto saved = gw.send("GET", "/api/projects/Plant");
    ASSERT_EQ(saved.status, 200) << saved.body;
    json body = json::parse(saved.body);
    body["scripts"].push_back({{"name", "Fresh"}, {"type", "startup"}, {"body", "ostrel.log_info('fresh ran')"}});
    saved = gw.send("POST", "/api/projects/Plant", "dev", body.dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_TRUE(gw.process->waitForOutput("[Script] fresh ran", std::chrono::seconds(30))) << gw.log();
    EXPECT_EQ(gw.log().find("[Script] waiter done"), std::string::npos);

    smtp.release();
    EXPECT_TRUE(gw.process->waitForOutput("[Script] waiter done", std::chrono::seconds(60))) << gw.log();
}
