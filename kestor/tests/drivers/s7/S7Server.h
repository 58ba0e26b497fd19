#pragma once
// A real S7 peer for tests and the bench: Debian's libsnap7 server, run in this process on a
// free loopback port (reserved for the process, so a restart finds it free), with data blocks, markers, inputs and outputs holding known bytes.

#include <snap7.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "support/FreePort.h"

namespace ostrel::test {

class S7Server {
public:
    static constexpr int kAreaSize = 4096;

    // DB numbers to register besides DB1; every area starts zeroed except the fixture bytes.
    explicit S7Server(std::vector<int> extraDbs = {2, 3, 10}) : server_(Srv_Create()) {
        registerArea(srvAreaDB, 1);
        for (int db : extraDbs) registerArea(srvAreaDB, db);
        registerArea(srvAreaMK, 0);
        registerArea(srvAreaPE, 0);
        registerArea(srvAreaPA, 0);
        fillFixture();
        start();
    }
    ~S7Server() {
        Srv_Stop(server_);
        Srv_Destroy(&server_);
    }
    S7Server(const S7Server&) = delete;
    S7Server& operator=(const S7Server&) = delete;

    // Starts on the port of the first start, or on a fresh free port; false when it cannot.
    bool start() {
        for (int attempt = 0; attempt < 20 && !running_; ++attempt) {
            if (port_ == 0 || attempt > 0) port_ = static_cast<std::uint16_t>(freeTcpPort());
            std::uint16_t p = port_;
            Srv_SetParam(server_, p_u16_LocalPort, &p);
            running_ = Srv_StartTo(server_, "127.0.0.1") == 0;
        }
        return running_;
    }
    // Restarts on the same port (the driver reconnects to where it was).
    bool restart() {
        std::uint16_t p = port_;
        Srv_SetParam(server_, p_u16_LocalPort, &p);
        running_ = Srv_StartTo(server_, "127.0.0.1") == 0;
        return running_;
    }
    void stop() {
        Srv_Stop(server_);
        running_ = false;
    }
    bool running() const { return running_; }
    std::uint16_t port() const { return port_; }

    // Bytes of one area under the server's own lock; `index` is the DB number for srvAreaDB.
    std::vector<std::uint8_t> bytes(int area, int index, int offset, int count) {
        auto& mem = memory(area, index);
        Srv_LockArea(server_, area, static_cast<word>(index));
        std::vector<std::uint8_t> out(mem.begin() + offset, mem.begin() + offset + count);
        Srv_UnlockArea(server_, area, static_cast<word>(index));
        return out;
    }
    void put(int area, int index, int offset, const std::vector<std::uint8_t>& data) {
        auto& mem = memory(area, index);
        Srv_LockArea(server_, area, static_cast<word>(index));
        std::memcpy(mem.data() + offset, data.data(), data.size());
        Srv_UnlockArea(server_, area, static_cast<word>(index));
    }
    std::vector<std::uint8_t> db(int number, int offset, int count) { return bytes(srvAreaDB, number, offset, count); }

    static std::vector<std::uint8_t> be16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
    static std::vector<std::uint8_t> be32(std::uint32_t v) {
        return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    }

private:
    using Area = std::array<std::uint8_t, kAreaSize>;

    Area& memory(int area, int index) { return *areas_.at({area, index}); }

    void registerArea(int area, int index) {
        auto& mem = areas_[{area, index}];
        mem = std::make_unique<Area>();
        mem->fill(0);
        Srv_RegisterArea(server_, area, static_cast<word>(index), mem->data(), kAreaSize);
    }

    // DB1: DBW0 1234, DBD2 1.5, DBX6.3, DBW8 -2 (65534 unsigned), DBD10 -1 as DINT, DBB14 200,
    // DBD16 123456789 as DINT. Markers: M0.0 and M0.7, MW2 0x1234, MD4 2.25, MD8 -100000 as DINT.
    // Inputs: I0.0 and I0.2. Outputs: Q1.7.
    void fillFixture() {
        auto& d = memory(srvAreaDB, 1);
        auto at = [](Area& a, int offset, const std::vector<std::uint8_t>& b) {
            std::memcpy(a.data() + offset, b.data(), b.size());
        };
        at(d, 0, be16(1234));
        at(d, 2, be32(std::bit_cast<std::uint32_t>(1.5f)));
        d[6] = 0x08;
        at(d, 8, be16(0xFFFE));
        at(d, 10, be32(0xFFFFFFFF));
        d[14] = 200;
        at(d, 16, be32(123456789));
        auto& m = memory(srvAreaMK, 0);
        m[0] = 0x81;
        at(m, 2, be16(0x1234));
        at(m, 4, be32(std::bit_cast<std::uint32_t>(2.25f)));
        at(m, 8, be32(static_cast<std::uint32_t>(-100000)));
        memory(srvAreaPE, 0)[0] = 0x05;
        memory(srvAreaPA, 0)[1] = 0x80;
    }

    S7Object server_;
    std::map<std::pair<int, int>, std::unique_ptr<Area>> areas_;
    std::uint16_t port_ = 0;
    bool running_ = false;
};

}  // namespace ostrel::test
