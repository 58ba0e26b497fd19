/*
 * Runs a Python HTTP server as a child process for as long as the object lives, and takes its port
 * from the line it prints at start. Calls that change its state share one POST helper that checks
 * the status, while the log is read back by GET and parsed as JSON.
 */
#pragma once
// The language-model provider stand-in (llm_provider.py) on a loopback port,
// scripted per test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/BuildPaths.h"
#include "support/Http.h"
#include "support/Process.h"

namespace ostrel::test {

class LlmStandIn {
public:
    LlmStandIn() {
        process_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/python3", sourceDir() + "/kestor/tests/support/llm_provider.py"});
        EXPECT_TRUE(process_->waitForOutput("READY ")) << process_->err();
        const std::string out = process_->out();
        // Skips the six characters of "READY " and parses the digits after it, so "READY 40123"
        // gives 40123.
        port_ = std::stoi(out.substr(out.find("READY ") + 6));
    }
    ~LlmStandIn() {
        process_->signal(SIGTERM);
        process_->wait();
    }

    // `project` with outbound HTTP allowed to reach loopback, where the stand-in listens.
    static nlohmann::json reachableFrom(nlohmann::json project = nlohmann::json::object()) {
        // Creates the section when the project has none; an allow list already there is replaced,
        // not extended.
        project["outboundHttp"]["allow"] = nlohmann::json::array({"127.0.0.1"});
        return project;
    }

    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void script(const nlohmann::json& replies) const { post("/__script", replies); }
    void setDefault(const nlohmann::json& reply) const { post("/__default", reply); }
    void reset() const { post("/__reset", nlohmann::json::object()); }
    nlohmann::json log() const {
        const auto r = httpRequest(baseUrl() + "/__log");
        return nlohmann::json::parse(r.body);
    }

private:
    // A request that got no reply has status 0, so it fails this check too, but the test runs on.
    void post(const std::string& path, const nlohmann::json& body) const {
        const auto r = httpRequest(baseUrl() + path, {"-X", "POST", "-H", "Content-Type: application/json", "-d", body.dump()});
        EXPECT_EQ(r.status, 200) << r.body;
    }
    std::unique_ptr<Process> process_;
    int port_ = 0;
};

}  // namespace ostrel::test
