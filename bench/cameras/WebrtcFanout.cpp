// The yardstick for the WebRTC relay: one RTSP camera read with libavformat
// and fanned out to WebRTC viewers on the same webrtcbin pipeline the relay
// uses, without stream hub, camera service or gateway.
//
//   webrtc_fanout <rtsp-url> <user> <password>
//
// Reads one JSON offer per line on stdin ({"sdp": "..."}) and answers each
// with one JSON line on stdout ({"sdp": "..."} or {"error": "..."}). Ends
// when stdin closes.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "video/H264Offer.h"
#include "video/RtspSource.h"
#include "video/WebrtcbinPeer.h"

using namespace ostrel::video;

namespace {

struct Viewer {
    std::unique_ptr<WebrtcbinPeer> peer;
    bool needKeyFrame = true;
};

std::mutex viewersLock;
std::vector<std::shared_ptr<Viewer>> viewers;
std::atomic<bool> done{false};
std::mutex sourceLock;
RtspSource* current = nullptr;  // sourceLock

void forward(const VideoPacket& packet) {
    std::lock_guard lock(viewersLock);
    for (auto& v : viewers) {
        if (v->peer->state() != WebrtcbinPeer::State::Connected) continue;
        if (packet.keyFrame) v->needKeyFrame = false;
        if (v->needKeyFrame) continue;
        if (v->peer->queuedBytes() > 2 * 1024 * 1024) {
            v->needKeyFrame = true;
            continue;
        }
        v->peer->send(packet);
    }
}

void readCamera(const std::string& url, const std::string& user, const std::string& password) {
    while (!done) {
        CameraConfig camera;
        camera.id = "bench";
        camera.url = url;
        RtspSource source(camera, {user, password}, "tcp", 5000, 10000);
        {
            std::lock_guard lock(sourceLock);
            current = &source;
        }
        struct Forget {
            ~Forget() {
                std::lock_guard lock(sourceLock);
                current = nullptr;
            }
        } forget;
        if (done) break;
        if (!source.open()) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        while (!done) {
            auto packet = source.readPacket();
            if (!packet) break;
            forward(*packet);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: webrtc_fanout <rtsp-url> <user> <password>\n");
        return 2;
    }
    if (auto missing = WebrtcbinPeer::missingElements(); !missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 1;
    }
    std::thread reader(readCamera, argv[1], argv[2], argv[3]);
    std::string line;
    int count = 0;
    while (std::getline(std::cin, line)) {
        nlohmann::json reply;
        try {
            const auto offer = nlohmann::json::parse(line).at("sdp").get<std::string>();
            const auto video = pickH264(offer);
            if (!video) throw std::runtime_error(video.error());
            WebrtcbinPeer::Setup setup;
            setup.sessionId = "bench-" + std::to_string(++count);
            setup.payloadType = video->payloadType;
            setup.ssrc = relaySsrc(setup.sessionId);
            setup.cname = relayCname("bench");
            setup.msid = "ostrel-video";
            auto viewer = std::make_shared<Viewer>();
            viewer->peer = std::make_unique<WebrtcbinPeer>(setup, nullptr);
            reply["sdp"] = viewer->peer->answer(offer, 3000, {}).sdp;
            std::lock_guard lock(viewersLock);
            viewers.push_back(std::move(viewer));
        } catch (const std::exception& e) {
            reply["error"] = e.what();
        }
        std::cout << reply.dump() << std::endl;
    }
    done = true;
    {
        std::lock_guard lock(sourceLock);
        if (current) current->interrupt();
    }
    reader.join();
    std::lock_guard lock(viewersLock);
    for (auto& v : viewers) v->peer->close();
    return 0;
}
