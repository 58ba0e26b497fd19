#pragma once
// Real peers on loopback for the notification tests: aiosmtpd as the mail
// server and a small HTTP(S) receiver, each writing what it received as JSON
// files, and an openssl-made certificate for their TLS.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/BuildPaths.h"
#include "support/Http.h"
#include "support/Process.h"

namespace ostrel::test {

inline std::string notifyScript(const std::string& name) { return sourceDir() + "/kestor/tests/notify/" + name; }

// A self-signed certificate for 127.0.0.1.
struct TestCertificate {
    TempDir dir;
    std::string cert = dir / "cert.pem";
    std::string key = dir / "key.pem";
    TestCertificate() {
        const auto r = runProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                   "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                   "subjectAltName=IP:127.0.0.1"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
};

// The JSON records a peer wrote, oldest first.
inline std::vector<nlohmann::json> readRecords(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".json") names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    std::vector<nlohmann::json> out;
    for (const auto& n : names) out.push_back(nlohmann::json::parse(readWholeFile(n)));
    return out;
}

// Polls until at least `count` records are there (or the time is up). The default
// deadline is for a loaded host.
inline std::vector<nlohmann::json> waitForRecords(const std::string& dir, std::size_t count,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    auto records = readRecords(dir);
    while (records.size() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        records = readRecords(dir);
    }
    return records;
}

struct SmtpSink {
    TempDir dir;
    int port = freeTcpPort();
    std::unique_ptr<Process> process;
    explicit SmtpSink(std::vector<std::string> extra = {}) { launch(extra); }
    // On a port chosen before, one a server that is gone listened on.
    SmtpSink(int onPort, std::vector<std::string> extra) : port(onPort) { launch(extra); }
    void launch(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"/usr/bin/python3", notifyScript("smtp_sink.py"), "--port",
                                         std::to_string(port), "--out", dir.path()};
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<Process>(args);
        EXPECT_TRUE(process->waitForOutput("READY")) << process->err();
    }
    std::vector<nlohmann::json> mails(std::size_t atLeast = 0) const { return waitForRecords(dir.path(), atLeast); }
};

struct HttpSink {
    TempDir dir;
    int port = freeTcpPort();
    std::unique_ptr<Process> process;
    explicit HttpSink(int status = 200, const TestCertificate* tls = nullptr) {
        std::vector<std::string> args = {"/usr/bin/python3", notifyScript("http_sink.py"), std::to_string(port),
                                         dir.path(), std::to_string(status)};
        if (tls) args.insert(args.end(), {tls->cert, tls->key});
        process = std::make_unique<Process>(args);
        EXPECT_TRUE(process->waitForOutput("READY")) << process->err();
    }
    std::vector<nlohmann::json> requests(std::size_t atLeast = 0) const { return waitForRecords(dir.path(), atLeast); }
};

}  // namespace ostrel::test
