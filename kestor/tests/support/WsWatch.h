#pragma once
// One /ws/tags client of the real gateway (ws_watch.py) held open while a test changes
// the tag tree, and the frames it received, by subscription id.

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/BuildPaths.h"
#include "support/Eventually.h"
#include "support/Process.h"

namespace ostrel::test {


inline std::string wsSubscribe(const std::string& id, const std::string& path) {
    return nlohmann::json{{"type", "subscribe"}, {"id", id}, {"path", path}}.dump();
}

// A tagUpdate that says the tag is gone: no value, quality Bad.
inline bool wsGone(const nlohmann::json& f) { return f["value"].is_null() && f["quality"] == "Bad"; }

struct WsWatch {
    std::unique_ptr<Process> client;

    WsWatch(int port, const std::string& token, const nlohmann::json& messages) {
        client = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/python3", sourceDir() + "/kestor/tests/websocket/ws_watch.py",
            "ws://127.0.0.1:" + std::to_string(port) + "/ws/tags?protocol=1&token=" + token, "", messages.dump(),
            "240"});
    }
    std::vector<nlohmann::json> framesFor(const std::string& id) const {
        std::vector<nlohmann::json> out;
        std::istringstream in(client->out());
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("frame ")) continue;
            auto f = nlohmann::json::parse(line.substr(6), nullptr, false);
            if (f.is_object() && f.value("id", "") == id) out.push_back(std::move(f));
        }
        return out;
    }
    // The updates of one subscription, from the n-th frame of it on.
    std::vector<nlohmann::json> updatesFrom(const std::string& id, std::size_t n) const {
        std::vector<nlohmann::json> out;
        const auto frames = framesFor(id);
        for (std::size_t i = n; i < frames.size(); ++i)
            if (frames[i]["type"] == "tagUpdate") out.push_back(frames[i]);
        return out;
    }
    bool updated(const std::string& id, std::size_t from, const std::function<bool(const nlohmann::json&)>& test) const {
        for (const auto& f : updatesFrom(id, from))
            if (test(f)) return true;
        return false;
    }
};

}  // namespace ostrel::test
