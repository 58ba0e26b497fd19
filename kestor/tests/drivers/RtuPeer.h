#pragma once
// pymodbus speaking RTU frames on loopback, joined to a pty by socat: a driver sees a serial
// device with a real RTU peer behind it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/ModbusServer.h"
#include "support/Eventually.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace ostrel::test {

class RtuPeer {
public:
    explicit RtuPeer(nlohmann::json points) : server_(std::move(points), true) {
        if (!server_.running()) return;
        socat_ = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/socat", "pty,raw,echo=0,link=" + dir_ / "gateway", "tcp:127.0.0.1:" + std::to_string(server_.port())});
        ready_ = eventually([this] { return std::filesystem::exists(dir_ / "gateway"); });
    }
    bool ready() const { return ready_; }
    std::string device() const { return dir_ / "gateway"; }
    std::string log() const { return server_.log(); }
    // SIGSTOP stalls the peer: the line stays open and nothing is answered until SIGCONT.
    void signal(int sig) const { server_.signal(sig); }

private:
    TempDir dir_;
    ModbusServer server_;
    std::unique_ptr<Process> socat_;
    bool ready_ = false;
};

}  // namespace ostrel::test
