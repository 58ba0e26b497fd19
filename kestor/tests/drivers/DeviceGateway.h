/*
 * Starts a gateway process on a temporary data directory and a free port, then gives tests a
 * signed-in view of its tags. The constructor writes the project file, launches the process, waits
 * for its gate line and signs in, in that order, because the token obtained last is needed by the
 * WebSocket subscriptions. Tests then read state by subscribing through a Python client, once with
 * a snapshot or repeatedly until a condition holds. HTTP posts go out without the token unless the
 * caller adds the header.
 */
#pragma once
// The real gateway with a few devices and internal tags, watched through its WebSocket.

#include "support/BuildPaths.h"
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Http.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace ostrel::test {

inline const std::string kBin = ostrel::test::kestorBinary();
inline const std::string kClient = ostrel::test::sourceDir() + "/kestor/tests/websocket/ws_client.py";

struct DeviceGateway {
    // Declared before the process: members are destroyed in reverse order, so the process object
    // goes before the directory it runs in.
    TempDir dir;
    int port = freeTcpPort();
    std::unique_ptr<Process> process;
    std::string token;
    // Mutable because the const snapshot() fills it; each snapshot replaces the text of the one
    // before.
    mutable std::string lastFrames;  // shown when a condition never held

    // `project` gives more members of the project file (an "sso" section, say).
    DeviceGateway(const nlohmann::json& devices, const nlohmann::json& tags,
                  const nlohmann::json& project = nlohmann::json::object()) {
        nlohmann::json doc = {
            {"kestor", {{"bindAddress", "127.0.0.1"}, {"port", port}, {"tlsDisable", true}}},
            {"deviceConnections", devices},
            {"providers", nlohmann::json::array({{{"name", "Default"}, {"type", "internal"}, {"tags", tags}}})},
        };
        // Merges top-level keys only: a "kestor" member in `project` would replace the whole
        // section above, port included, not just the fields it names.
        doc.update(project);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the process starts.
        std::ofstream(dir / "ostrel_project.json") << doc.dump(2);
        process = std::make_unique<Process>(
            std::vector<std::string>{kBin, "--data-dir", dir.path()},
            std::map<std::string, std::string>{{"OSTREL_LOG_PATH", ""}, {"OSTREL_PROJECT", ""},
                                               {"OSTREL_WEB_DIST", ""}, {"OSTREL_ESIGNATURE_HMAC_KEY", ""}});
        // A constructor can't use the ASSERT macros, which return from the function. signIn() is a
        // separate void function so that it can; when it stops early the token stays empty, which
        // tests check.
        EXPECT_TRUE(process->waitForOutput("gate OPEN")) << process->out() << process->err();
        signIn();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    HttpReply post(const std::string& path, const nlohmann::json& body, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"-X", "POST", "-H", "Content-Type: application/json", "-d", body.dump()};
        args.insert(args.end(), extra.begin(), extra.end());
        return httpRequest(url(path), args);
    }

    void signIn() {
        std::ifstream in(dir / "ostrel_first_boot.txt");
        std::string line, firstBoot;
        while (std::getline(in, line))
            if (line.size() == 68 && line.starts_with("    ")) firstBoot = line.substr(4);
        auto r = post("/api/commissioning/admin", {{"username", "admin"}, {"password", "correct horse"}},
                      {"-H", "X-Ostrel-Commissioning-Token: " + firstBoot});
        ASSERT_EQ(r.status, 201) << r.body;
        // The login needs the account that the commissioning request has just created.
        r = post("/api/auth/login", {{"username", "admin"}, {"password", "correct horse"}});
        ASSERT_EQ(r.status, 200) << r.body;
        token = nlohmann::json::parse(r.body)["token"].get<std::string>();
    }

    // The newest tagUpdate of each path, from a short subscription.
    std::map<std::string, nlohmann::json> snapshot(const std::vector<std::string>& paths) const {
        std::vector<std::string> messages;
        for (std::size_t i = 0; i < paths.size(); ++i)
            messages.push_back(nlohmann::json{{"type", "subscribe"}, {"id", "s" + std::to_string(i)}, {"path", paths[i]}}.dump());
        Process client({"/usr/bin/python3", kClient,
                        "ws://127.0.0.1:" + std::to_string(port) + "/ws/tags?protocol=1&token=" + token, "",
                        nlohmann::json(messages).dump(), "0.5"});
        EXPECT_EQ(client.wait(std::chrono::seconds(20)), 0) << client.err();
        std::map<std::string, nlohmann::json> latest;
        const std::string out = client.out();
        // Kept before any parsing, so a failed run still leaves the client's raw output to show.
        lastFrames = out + client.err();
        // Skips whatever the client printed ahead of its JSON reply; with no reply the map is
        // empty.
        const auto start = out.find("{\"frames\"");
        if (start == std::string::npos) return latest;
        const nlohmann::json reply = nlohmann::json::parse(out.substr(start));
        for (const auto& f : reply["frames"]) {
            // Each frame is itself a string of JSON, hence a second parse. Later frames overwrite
            // earlier ones of the same path.
            const nlohmann::json frame = nlohmann::json::parse(f.get<std::string>());
            if (frame["type"] == "tagUpdate") latest[frame["path"].get<std::string>()] = frame;
        }
        return latest;
    }

    // Polls the subscription until the condition holds over its snapshot.
    bool eventually(const std::vector<std::string>& paths, const std::function<bool(std::map<std::string, nlohmann::json>&)>& ok,
                    std::chrono::seconds limit = std::chrono::seconds(15)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // Not const, since conditions index it with []: a path without a frame yields null,
            // which equals no expected value. The deadline is checked between snapshots, so the
            // last one may run past it.
            auto s = snapshot(paths);
            if (ok(s)) return true;
        }
        return false;
    }
};

}  // namespace ostrel::test
