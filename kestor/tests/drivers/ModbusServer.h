/*
 * Starts a Python Modbus server as a child process, waits for its port to answer, and reads
 * registers and coils back over a separate connection. The server object keeps its port and values
 * file across stop() and start(), so a test can take the peer away and bring it back at the same
 * endpoint.
 */
#pragma once
// A real Modbus peer for tests: Debian's pymodbus server on loopback (or on a serial device),
// and libmodbus as an independent client to look at what the server holds.

#include "support/BuildPaths.h"
#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/FreePort.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace ostrel::test {

inline std::string modbusServerScript() { return ostrel::test::sourceDir() + "/kestor/tests/drivers/modbus_server.py"; }

// A bare connect is enough of a probe; the connection is closed again without sending a request.
inline bool tcpPortAnswers(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// pymodbus on 127.0.0.1 with the given points ({"area","offset","type","word","byte","value"}).
class ModbusServer {
public:
    explicit ModbusServer(nlohmann::json points = nlohmann::json::array(), bool rtu = false)
        : port_(static_cast<std::uint16_t>(freeTcpPort())), rtu_(rtu) {
        spit(dir_ / "values.json", points.dump());
        start();
    }

    // Before a second start(), call stop(): the new process is created before the assignment
    // releases the old one, which may still hold the port.
    void start() {
        std::vector<std::string> args{"/usr/bin/python3", modbusServerScript(), "--port", std::to_string(port_),
                                      "--values", dir_ / "values.json"};
        if (rtu_) args.push_back("--rtu");
        process_ = std::make_unique<Process>(args);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Waiting ends when the port answers, the process has exited or 15 seconds are over. None
        // of these is reported, so a test checks running() afterwards.
        while (std::chrono::steady_clock::now() < end && !tcpPortAnswers(port_)) {
            if (process_->poll()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void stop() { process_.reset(); }
    // SIGSTOP stalls it: connections stay open and nothing is answered until SIGCONT.
    void signal(int sig) const {
        if (process_) process_->signal(sig);
    }
    // The kernel completes connections for a listening socket, so a server stalled by SIGSTOP can
    // still count as running.
    bool running() { return process_ && !process_->poll() && tcpPortAnswers(port_); }
    std::uint16_t port() const { return port_; }
    std::string endpoint() const { return "modbus-tcp://127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return process_ ? process_->err() + process_->out() : ""; }

private:
    TempDir dir_;
    std::uint16_t port_;
    bool rtu_;
    // Declared last and so destroyed first, while the directory with the values file still exists.
    std::unique_ptr<Process> process_;
};

// libmodbus as the reference client.
class ReferenceClient {
public:
    explicit ReferenceClient(std::uint16_t port) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
        // Unit 1 is also what parseEndpoint assumes when an endpoint names none.
        modbus_set_slave(ctx_, 1);
        connected_ = modbus_connect(ctx_) == 0;
    }
    ~ReferenceClient() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    bool connected() const { return connected_; }
    // An empty vector means the read failed or returned another count.
    std::vector<std::uint16_t> holding(int offset, int count) {
        std::vector<std::uint16_t> r(static_cast<std::size_t>(count));
        if (modbus_read_registers(ctx_, offset, count, r.data()) != count) r.clear();
        return r;
    }
    // Returns 0 or 1 for the coil's state and -1 when the read failed.
    int coil(int offset) {
        std::uint8_t b = 0;
        if (modbus_read_bits(ctx_, offset, 1, &b) != 1) return -1;
        return b;
    }

private:
    modbus_t* ctx_;
    bool connected_ = false;
};

}  // namespace ostrel::test
