#include "discovery/ModbusTcpProbe.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "drivers/modbus/ModbusFrames.h"

namespace ostrel::drivers::discovery {

namespace {

ByteVector identificationRequest() {
    const std::uint8_t pdu[] = {0x2B, 0x0E, 0x01, 0x00};
    return buildMbapAdu(1, 1, pdu);
}

ByteVector holdingRegisterRequest() {
    return buildMbapAdu(2, 1, buildRequestPdu(0x03, 0, 1));
}

}  // namespace

std::string lastAddressLabel(const std::string& address) {
    const auto dot = address.rfind('.');
    return dot == std::string::npos ? address : address.substr(dot + 1);
}

std::optional<ModbusIdentification> parseDeviceIdentification(const ByteVector& pdu) {
    if (pdu.size() < 7 || pdu[0] != 0x2B || pdu[1] != 0x0E) return std::nullopt;
    const std::size_t count = pdu[6];
    if (count < 1 || count > 32) return std::nullopt;
    ModbusIdentification id;
    std::size_t pos = 7;
    for (std::size_t i = 0; i < count; ++i) {
        if (pos + 2 > pdu.size()) return std::nullopt;
        const std::uint8_t object = pdu[pos];
        const std::size_t length = pdu[pos + 1];
        if (pos + 2 + length > pdu.size()) return std::nullopt;
        const std::string text = printableText(pdu.data() + pos + 2, length);
        if (object == 0) id.vendorName = text;
        else if (object == 1) id.productCode = text;
        else if (object == 2) id.revision = text;
        pos += 2 + length;
    }
    if (id.vendorName.empty() && id.productCode.empty() && id.revision.empty()) return std::nullopt;
    return id;
}

ModbusHostResult probeModbusHost(const std::string& host, std::uint16_t port, std::int64_t stepTimeoutMs,
                                 const ModbusConnector& connector) {
    ModbusHostResult result;
    const std::chrono::milliseconds step(stepTimeoutMs);
    auto stream = connector(host, port, step);
    if (!stream) return result;
    result.answer = ModbusHostAnswer::PortOpen;
    if (auto reply = stream->transact(identificationRequest(), step)) {
        const MbapFrame frame = decodeMbapFrame(*reply);
        if (frame.ok && frame.transactionId == 1) {
            if (auto id = parseDeviceIdentification(frame.pdu)) {
                result.answer = ModbusHostAnswer::AnsweredIdentification;
                result.vendorName = id->vendorName;
                result.productCode = id->productCode;
                result.revision = id->revision;
                return result;
            }
            if (!frame.pdu.empty() && frame.pdu[0] == 0xAB) result.answer = ModbusHostAnswer::AnsweredRead;
        }
    }
    if (auto reply = stream->transact(holdingRegisterRequest(), step)) {
        const MbapFrame frame = decodeMbapFrame(*reply);
        if (frame.ok && frame.transactionId == 2 && !frame.pdu.empty() && (frame.pdu[0] == 0x03 || frame.pdu[0] == 0x83))
            result.answer = ModbusHostAnswer::AnsweredRead;
    }
    return result;
}

DiscoveredDevice modbusDeviceFor(const std::string& host, std::uint16_t port, const ModbusHostResult& result) {
    DiscoveredDevice d;
    d.protocol = DiscoveryProtocol::ModbusTcp;
    d.address = host;
    d.port = port;
    d.endpoint = "modbus-tcp://" + host + ":" + std::to_string(port);
    d.identity = {{"unitId", 1u}};
    if (result.answer == ModbusHostAnswer::AnsweredIdentification) {
        std::string base = deviceNameFromText(result.vendorName.empty() ? result.productCode : result.vendorName);
        if (base.empty()) base = "Modbus";
        d.suggestedName = base + "_" + lastAddressLabel(host);
        d.identity["vendorName"] = result.vendorName;
        d.identity["productCode"] = result.productCode;
        d.identity["revision"] = result.revision;
        d.note = "Answered Read Device Identification";
    } else {
        d.suggestedName = "Modbus_" + deviceNameFromText(host);
        d.note = result.answer == ModbusHostAnswer::PortOpen ? "Port open, no Modbus reply" : "Answered a Modbus read";
    }
    d.recommended = result.answer != ModbusHostAnswer::PortOpen;
    d.device = {{"name", d.suggestedName}, {"protocol", "Modbus TCP"}, {"endpoint", d.endpoint},
                {"driver", "modbus-tcp"}, {"unitId", 1}};
    return d;
}

ModbusScanOutcome scanModbusTcp(const HostRange& range, const ModbusScanOptions& options,
                                const ModbusConnector& connector) {
    ModbusScanOutcome outcome;
    outcome.hostsInRange = range.last < range.first ? 0 : std::min<std::uint64_t>(range.last - range.first + 1, 256);
    if (!connector) return outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.budgetMs);
    std::atomic<std::uint64_t> next{0}, probed{0};
    std::mutex devicesMutex;
    std::exception_ptr failure;  // the first, under devicesMutex
    const auto worker = [&] {
        // An exception leaving a worker's thread would end the gateway: the first ends the sweep
        // and reaches the caller once every worker has stopped.
        try {
            while (std::chrono::steady_clock::now() < deadline && !discoveryStopRequested()) {
                const std::uint64_t i = next.fetch_add(1);
                if (i >= outcome.hostsInRange) return;
                const std::string host = formatIpv4(range.first + static_cast<std::uint32_t>(i));
                const ModbusHostResult result = probeModbusHost(host, options.port, options.stepTimeoutMs, connector);
                probed.fetch_add(1);
                if (result.answer == ModbusHostAnswer::NoConnection) continue;
                DiscoveredDevice device = modbusDeviceFor(host, options.port, result);
                std::lock_guard lock(devicesMutex);
                outcome.devices.push_back(std::move(device));
            }
        } catch (...) {
            next.store(outcome.hostsInRange);
            std::lock_guard lock(devicesMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    const auto workers =
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(outcome.hostsInRange, std::max(1, options.workerCount)));
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::uint64_t i = 0; i < workers; ++i) threads.emplace_back(worker);
        // A thread that cannot start throws here; the jthreads already running are joined first.
    }
    if (failure) std::rethrow_exception(failure);
    outcome.hostsScanned = probed.load();
    outcome.truncated = outcome.hostsScanned < outcome.hostsInRange;
    std::ranges::stable_sort(outcome.devices, {},
                             [](const DiscoveredDevice& d) { return parseIpv4(d.address).value_or(0); });
    if (outcome.devices.size() > kMaxDiscoveredDevices) outcome.devices.resize(kMaxDiscoveredDevices);
    return outcome;
}

}  // namespace ostrel::drivers::discovery
