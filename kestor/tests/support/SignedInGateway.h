#pragma once
// The real gateway on a project of the test's own, commissioned, with the
// administrator signed in over REST.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/BuildPaths.h"
#include "support/Http.h"
#include "support/Process.h"

namespace ostrel::test {

struct SignedInGateway {
    TempDir dir;
    int port = freeTcpPort();
    std::unique_ptr<Process> process;
    std::string token;

    // `project` gets the "kestor" section for a plain-HTTP loopback listener;
    // members of its own "kestor" section override those. `extraEnv` joins
    // the gateway's environment.
    explicit SignedInGateway(nlohmann::json project = nlohmann::json::object(),
                             const std::map<std::string, std::string>& extraEnv = {}) {
        nlohmann::json kestor = {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}};
        if (project.contains("kestor") && project["kestor"].is_object()) kestor.update(project["kestor"]);
        project["kestor"] = kestor;
        std::ofstream(dir / "ostrel_project.json") << project.dump(2);
        std::map<std::string, std::string> env{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""},
                                               {"OSTREL_WEB_DIST", ""}, {"OSTREL_ESIGNATURE_HMAC_KEY", ""}};
        env.insert(extraEnv.begin(), extraEnv.end());
        process = std::make_unique<Process>(std::vector<std::string>{kestorBinary(), "--data-dir", dir.path()}, env);
        EXPECT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
        signIn();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // The administrator signed in once more: a session of its own.
    std::string signInAgain() const {
        const auto r = httpRequest(url("/api/auth/login"),
                                   {"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                    R"({"username":"admin","password":"correct horse"})"});
        EXPECT_EQ(r.status, 200) << r.body;
        return nlohmann::json::parse(r.body, nullptr, false).value("token", "");
    }
    // `count` sessions, the first the one signed in at start.
    std::vector<std::string> sessions(std::size_t count) const {
        std::vector<std::string> all{token};
        while (all.size() < count) all.push_back(signInAgain());
        return all;
    }
    // Another administrator, made and signed in: a caller of its own on every lane.
    std::string signInAs(const std::string& username) const {
        const nlohmann::json account = {{"username", username}, {"password", "correct horse battery"}};
        nlohmann::json made = account;
        made["role"] = "Admin";
        const auto created = send("POST", "/api/config/users", made.dump());
        EXPECT_TRUE(created.status == 200 || created.status == 201) << created.body;
        const auto r = httpRequest(url("/api/auth/login"),
                                   {"-X", "POST", "-H", "Content-Type: application/json", "-d", account.dump()});
        EXPECT_EQ(r.status, 200) << r.body;
        return nlohmann::json::parse(r.body, nullptr, false).value("token", "");
    }
    // `count` administrators signed in, the first the one signed in at start.
    std::vector<std::string> administrators(std::size_t count) const {
        std::vector<std::string> all{token};
        while (all.size() < count) all.push_back(signInAs("admin" + std::to_string(all.size() + 1)));
        return all;
    }
    std::string projectFile() const { return dir / "ostrel_project.json"; }

    // A request with a JSON body (when given) and the administrator's token.
    HttpReply send(const std::string& method, const std::string& path, const std::string& body = {},
                   bool withToken = true) const {
        std::vector<std::string> args = {"-X", method};
        if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body});
        if (withToken) args.insert(args.end(), {"-H", "Authorization: Bearer " + token});
        return httpRequest(url(path), args);
    }

private:
    void signIn() {
        std::ifstream in(dir / "ostrel_first_boot.txt");
        std::string line, firstBoot;
        while (std::getline(in, line))
            if (line.size() == 68 && line.starts_with("    ")) firstBoot = line.substr(4);
        const nlohmann::json admin = {{"username", "admin"}, {"password", "correct horse"}};
        auto r = httpRequest(url("/api/commissioning/admin"),
                             {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                              "X-Ostrel-Commissioning-Token: " + firstBoot, "-d", admin.dump()});
        ASSERT_EQ(r.status, 201) << r.body;
        r = httpRequest(url("/api/auth/login"),
                        {"-X", "POST", "-H", "Content-Type: application/json", "-d", admin.dump()});
        ASSERT_EQ(r.status, 200) << r.body;
        token = nlohmann::json::parse(r.body)["token"].get<std::string>();
    }
};

}  // namespace ostrel::test
