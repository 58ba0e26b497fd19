#pragma once
// The Python camera stand-ins of these tests, started on loopback.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/BuildPaths.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace ostrel::test {

struct StandIn {
    TempDir dir;
    std::unique_ptr<Process> process;
    int port = 0;

    StandIn(const std::string& script, std::vector<std::string> extra, const std::vector<std::string>& runIn = {}) {
        std::vector<std::string> args = runIn;
        args.insert(args.end(), {"/usr/bin/python3", sourceDir() + "/kestor/tests/video/" + script});
        // "{dir}" in an argument stands for the stand-in's own folder.
        for (auto& a : extra)
            if (auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir.path());
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<Process>(args);
        if (process->waitForOutput("listening ")) {
            const std::string out = process->out();
            port = std::stoi(out.substr(out.find("listening ") + 10));
        }
    }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port) + path;
    }
};

// A Digest-protected HTTP camera; frame.jpg, still.jpg and media/ (hls/live.m3u8,
// hls/seg_000.ts ..., clip.mp4) in its folder hold what it serves.
struct HttpCamera : StandIn {
    HttpCamera()
        : StandIn("camera_standin.py", {"--frame-out", "{dir}/frame.jpg", "--still-out", "{dir}/still.jpg",
                                        "--media-out", "{dir}/media"}) {}
    std::string frame() const { return slurp(dir / "frame.jpg"); }
    std::string still() const { return slurp(dir / "still.jpg"); }
    std::string media(const std::string& name) const { return slurp(dir / ("media/" + name)); }
};

// An ONVIF camera that checks WS-Security itself and logs every request.
struct OnvifCamera : StandIn {
    explicit OnvifCamera(std::vector<std::string> extra = {}, const std::vector<std::string>& runIn = {})
        : StandIn("onvif_standin.py", withLog(std::move(extra)), runIn) {}
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> lines;
        std::istringstream in(slurp(logPath()));
        // A line still being written is skipped; the next read sees it whole.
        for (std::string line; std::getline(in, line);)
            if (auto j = nlohmann::json::parse(line, nullptr, false); !j.is_discarded()) lines.push_back(std::move(j));
        return lines;
    }
    std::string logPath() const { return dir / "requests.log"; }

private:
    static std::vector<std::string> withLog(std::vector<std::string> extra) {
        extra.insert(extra.end(), {"--log", "{dir}/requests.log"});
        return extra;
    }
};

// An RTSP camera (rtsp_camera.py): /h264, /h264-alt, /stall and /jpeg behind
// the login viewer / "s3cret:pass".
struct RtspCamera : StandIn {
    explicit RtspCamera(std::vector<std::string> extra = {}) : StandIn("rtsp_camera.py", std::move(extra)) {}
    std::string rtsp(const std::string& path) const { return "rtsp://127.0.0.1:" + std::to_string(port) + path; }
    int clients() const {
        const std::string out = process->out();
        int n = 0;
        for (auto at = out.find("client connected"); at != std::string::npos; at = out.find("client connected", at + 1))
            ++n;
        return n;
    }
};

}  // namespace ostrel::test
