#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drivers/DriverSession.h"
#include "drivers/HostLookup.h"
#include "drivers/StreamIo.h"
#include "drivers/fins/FinsProtocol.h"

namespace ostrel::drivers {

enum class FinsTransport : std::int32_t { Tcp = 0, Udp = 1 };

struct OmronDriverConfig {
    FinsTransport transport = FinsTransport::Tcp;
    std::string host;
    std::uint16_t port = 9600;
    std::int32_t timeoutMs = 2000;  // connect and the FINS/TCP handshake
    std::int32_t localNode = -1;    // -1: assigned by the PLC (TCP) or derived (UDP)
    std::int32_t remoteNode = -1;   // -1: derived from the host's address (UDP only)
    std::int32_t maxWordsPerRead = 990;
};

// One planned Memory Area Read.
struct FinsReadBlock {
    FinsArea area = FinsArea::DM;
    bool isBit = false;
    std::int32_t startWord = 0;
    std::int32_t bit = 0;
    std::int32_t count = 1;
    friend bool operator==(const FinsReadBlock&, const FinsReadBlock&) = default;
};

// Omron PLCs over FINS/TCP (node handshake) or FINS/UDP. One request is outstanding at a
// time: the handshake, disconnect, every read call (all its blocks) and every write hold the
// driver mutex; the name lookup and the connect run outside it.
class OmronDriver final : public DriverSession {
public:
    explicit OmronDriver(OmronDriverConfig config, HostResolver resolver = resolveHost);
    ~OmronDriver() override;

    bool connect() override;
    std::string driverType() const override;

    bool writeTag(const std::string& address, int timeoutMs, const core::TagValue& value) override;
    core::TagValue readTag(const std::string& address, int timeoutMs) override;
    std::vector<core::TagValue> readTags(const std::vector<std::string>& addresses, int timeoutMs) override;
    DriverValue readValue(const std::string& address, int timeoutMs) override;
    std::vector<DriverValue> readTagsTimestamped(const std::vector<std::string>& addresses, int timeoutMs) override;

    const OmronDriverConfig& config() const { return config_; }

    // The Memory Area Reads that cover the addresses: every bit on its own, then the words of
    // each area in runs that bridge gaps of up to 8 words and stay within maxWordsPerRead.
    static std::vector<FinsReadBlock> planBlocks(const std::vector<OmronAddress>& addresses,
                                                 std::int32_t maxWordsPerRead);

private:
    struct ReadPlan;
    std::shared_ptr<const ReadPlan> planFor(const std::vector<std::string>& addresses);

    // Callers hold mutex_.
    std::vector<DriverValue> readBatch(const std::vector<std::string>& addresses, int timeoutMs);
    bool finishConnect(const std::string& where);
    FinsAddressing nextAddressing();
    std::optional<FinsBytes> transact(const FinsBytes& frame, int timeoutMs);
    std::optional<FinsBytes> transactUdp(const FinsBytes& frame, int timeoutMs);
    bool sendFrame(std::span<const std::uint8_t> bytes, StreamDeadline deadline);
    std::optional<FinsBytes> receiveFinsTcpFrame(StreamDeadline deadline);

    const OmronDriverConfig config_;
    const HostResolver resolver_;
    std::uint8_t activeLocalNode_ = 0;
    std::uint8_t activeRemoteNode_ = 0;
    std::uint8_t nextSid_ = 0;
    // The plan of the last list read without a rejected address: a poll asks for the same list
    // every cycle. One entry only, so it holds no more than the caller's own list.
    std::mutex planMutex_;
    std::shared_ptr<const ReadPlan> lastPlan_;
};

}  // namespace ostrel::drivers
