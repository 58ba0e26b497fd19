/*
 * Runs the requested searches side by side and merges what they find into one result. runDiscovery
 * works out the broadcast targets, starts up to three asynchronous probes, collects them in a
 * fixed order, caps the list and makes the names unique. markAlreadyConfigured is a separate,
 * later step that compares the result with the saved connections. The remaining functions turn
 * results into JSON and audit text, and raw device text into names and printable strings. Nothing
 * here keeps state between calls.
 */
#include "discovery/DiscoveryRun.h"

#include <chrono>
#include <future>
#include <map>
#include <set>

#include <spdlog/spdlog.h>

#include "discovery/BacnetIpProbe.h"
#include "discovery/EtherNetIpProbe.h"
#include "discovery/ModbusTcpProbe.h"
#include "platform/AsciiText.h"
#include "platform/LogText.h"

namespace ostrel::drivers::discovery {

DiscoveryTransports defaultDiscoveryTransports() {
    return {udpBroadcastTransport(), interfaceBroadcastLister(), tcpModbusConnector()};
}

DiscoveryResult runDiscovery(const DiscoveryRequest& request, const DiscoveryTransports& transports) {
    const auto start = std::chrono::steady_clock::now();
    DiscoveryResult result;
    if (request.includes(DiscoveryProtocol::EtherNetIp) || request.includes(DiscoveryProtocol::BacnetIp)) {
        if (transports.broadcastLister) result.broadcastTargets = transports.broadcastLister();
        // The user's address is added to those of the interfaces unless it is already there, so no
        // target is asked twice.
        if (request.broadcast && std::ranges::find(result.broadcastTargets, *request.broadcast) ==
                                     result.broadcastTargets.end())
            result.broadcastTargets.push_back(*request.broadcast);
        if (result.broadcastTargets.empty())
            result.warnings.emplace_back(
                "No network interface with a broadcast address was found. Enter a broadcast address to search "
                "EtherNet/IP and BACnet.");
    }
    const auto& targets = result.broadcastTargets;
    const auto listen = std::chrono::milliseconds(request.timeoutMs);
    // Declared after result, so if starting a later search throws, these futures are destroyed
    // first. Their destructors wait for the running searches, which still read the targets inside
    // result.
    std::future<std::vector<DiscoveredDevice>> eip, bacnet;
    std::future<ModbusScanOutcome> modbus;
    if (request.includes(DiscoveryProtocol::EtherNetIp) && !targets.empty())
        eip = std::async(std::launch::async,
                         [&] { return probeEtherNetIp(targets, request.etherNetIpPort, listen, transports); });
    if (request.includes(DiscoveryProtocol::BacnetIp) && !targets.empty())
        bacnet = std::async(std::launch::async,
                            [&] { return probeBacnetIp(targets, request.bacnetPort, listen, transports); });
    if (request.hostRange) {
        // The request's timeout is capped at 800 here, so the default of 1500 becomes 800 while
        // 300 stays 300.
        const ModbusScanOptions options{request.modbusPort, std::min<std::int64_t>(request.timeoutMs, 800), 10000, 32};
        // The options are captured by copy because they go out of scope before the search ends.
        modbus = std::async(std::launch::async, [&, options] {
            return scanModbusTcp(*request.hostRange, options, transports.modbusConnector);
        });
    }
    // Every started search is waited for before anything is read or returned:
    // they read the request, targets and transports by reference.
    bool failed = false;
    // A future that was never started is skipped. After the first failure the later searches are
    // still waited for, but their devices are not added, and a single warning covers them all.
    const auto collect = [&](auto& future, auto&& take) {
        if (!future.valid()) return;
        if (failed) {
            future.wait();
            return;
        }
        try {
            take(future.get());
        } catch (const std::exception& e) {
            spdlog::warn("[DeviceDiscovery] a scan failed: {}", platform::sanitizedForLog(e.what()));
            result.warnings.emplace_back("One search failed; the list may be incomplete.");
            failed = true;
        }
    };
    const auto append = [&](std::vector<DiscoveredDevice> devices) {
        for (auto& d : devices) result.devices.push_back(std::move(d));
    };
    collect(eip, append);
    collect(bacnet, append);
    collect(modbus, [&](ModbusScanOutcome outcome) {
        append(std::move(outcome.devices));
        result.hostsScanned = outcome.hostsScanned;
        result.truncated = outcome.truncated;
        if (outcome.truncated)
            result.warnings.push_back("The scan stopped after " + std::to_string(outcome.hostsScanned) + " of " +
                                      std::to_string(outcome.hostsInRange) +
                                      " addresses because it ran out of time. Try a smaller range.");
    });
    // Cut before naming, so that dropped devices use up no names. Modbus devices were appended
    // last and are the first to go.
    if (result.devices.size() > kMaxDiscoveredDevices) result.devices.resize(kMaxDiscoveredDevices);
    makeSuggestedNamesUnique(result.devices);
    result.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return result;
}

void makeSuggestedNamesUnique(std::vector<DiscoveredDevice>& devices) {
    std::map<std::string, int> counts;
    for (const auto& d : devices) ++counts[d.suggestedName];
    std::set<std::string> taken;
    for (auto& d : devices) {
        std::string candidate = d.suggestedName;
        if (counts[d.suggestedName] != 1 || taken.contains(candidate)) {
            const auto dot = d.address.rfind('.');
            candidate = d.suggestedName + "_" + (dot == std::string::npos ? d.address : d.address.substr(dot + 1));
        }
        const std::string base = candidate;
        for (int n = 2; taken.contains(candidate); ++n) candidate = base + "_" + std::to_string(n);
        taken.insert(candidate);
        d.suggestedName = candidate;
        d.device["name"] = candidate;
    }
}

namespace {

std::string memberText(const nlohmann::json& entry, const char* name) {
    const auto it = entry.find(name);
    if (it == entry.end()) return {};
    return it->get<std::string>();  // a present member that is not text throws, as callers expect
}

std::string_view afterScheme(std::string_view text) {
    if (const auto scheme = text.find("://"); scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
    if (const auto cut = text.find_first_of("/?"); cut != std::string_view::npos) text = text.substr(0, cut);
    return text;
}

}  // namespace

std::string endpointHostKey(std::string_view endpoint) {
    std::string_view text = afterScheme(endpoint);
    if (std::ranges::count(text, ':') == 1) text = text.substr(0, text.find(':'));
    return platform::lowerAscii(std::string(text));
}

std::int32_t endpointPort(std::string_view endpoint, std::int32_t fallback) {
    const std::string_view text = afterScheme(endpoint);
    if (std::ranges::count(text, ':') != 1) return fallback;
    std::string_view rest = text.substr(text.find(':') + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // Eleven digits are enough for every 32-bit value, and stopping there keeps the sum far
        // from overflow.
        if (++digits > 11) return fallback;
    }
    if (digits == 0) return fallback;
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return fallback;
    return static_cast<std::int32_t>(value);
}

// A saved connection matches on protocol and host, and for Modbus and BACnet on the port as well.
// A driver, endpoint, gateway or host that is read and is not text throws; devices marked before
// that keep their mark.
void markAlreadyConfigured(DiscoveryResult& result, const nlohmann::json& deviceConnections) {
    if (!deviceConnections.is_array()) return;
    for (auto& device : result.devices) {
        const std::string wire = protocolWireName(device.protocol);
        for (const auto& entry : deviceConnections) {
            if (!entry.is_object()) continue;
            std::string driver = memberText(entry, "driver");
            // Connections with this driver are compared as Modbus TCP, so they match devices found
            // by that scan.
            if (driver == "click") driver = "modbus-tcp";
            if (driver != wire) continue;
            std::string text = memberText(entry, "endpoint");
            // The endpoint comes first; these older-style keys are read only when it is missing or
            // empty.
            if (text.empty() && driver == "ab-eip") text = memberText(entry, "gateway");
            if (text.empty() && driver == "bacnet-ip") text = memberText(entry, "host");
            if (endpointHostKey(device.address) != endpointHostKey(text)) continue;
            if (device.protocol == DiscoveryProtocol::ModbusTcp && endpointPort(text, 502) != device.port) continue;
            if (device.protocol == DiscoveryProtocol::BacnetIp) {
                const auto port = entry.find("port");
                // For BACnet an integer "port" member wins over a port in the endpoint text, and
                // 47808 applies when neither is given.
                const std::int64_t configured = port != entry.end() && port->is_number_integer()
                                                    ? port->get<std::int64_t>()
                                                    : endpointPort(text, 47808);
                if (configured != device.port) continue;
            }
            device.alreadyConfigured = true;
            break;
        }
    }
}

nlohmann::json discoveredDeviceToJson(const DiscoveredDevice& d) {
    return {{"protocol", protocolWireName(d.protocol)},
            {"suggestedName", d.suggestedName},
            {"address", d.address},
            {"port", d.port},
            {"endpoint", d.endpoint},
            {"identity", d.identity},
            {"note", d.note},
            {"alreadyConfigured", d.alreadyConfigured},
            {"recommended", d.recommended},
            {"device", d.device}};
}

nlohmann::json discoveryResultToJson(const DiscoveryResult& r) {
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& d : r.devices) devices.push_back(discoveredDeviceToJson(d));
    return {{"devices", std::move(devices)},
            {"warnings", r.warnings},
            {"broadcastTargets", r.broadcastTargets},
            {"hostsScanned", r.hostsScanned},
            {"truncated", r.truncated},
            {"elapsedMs", r.elapsedMs}};
}

std::string discoverySummary(const DiscoveryRequest& request, std::size_t deviceCount) {
    std::string out = "protocols=";
    for (std::size_t i = 0; i < request.protocols.size(); ++i)
        out += (i ? "," : "") + protocolWireName(request.protocols[i]);
    if (request.cidr) out += " cidr=" + *request.cidr;
    if (request.broadcast) out += " broadcast=" + *request.broadcast;
    return out + " results=" + std::to_string(deviceCount);
}

// Runs of other characters become one underscore, and none is added at the start or left at the
// end: "Pump 3 / North " gives "Pump_3_North". The name is at most 40 characters and is empty if
// nothing usable is found.
std::string deviceNameFromText(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (out.size() >= 40) break;
        const bool keep = platform::isAsciiLetter(c) || platform::isAsciiDigit(c) || c == '-' || c == '_';
        if (keep) out.push_back(c);
        else if (!out.empty() && out.back() != '_') out.push_back('_');
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

// Stops at the first zero byte, after length bytes or at 64 characters. Each byte outside
// printable ASCII becomes a question mark, so a two-byte UTF-8 letter shows as two. The caller
// must make sure that length bytes can be read.
std::string printableText(const std::uint8_t* bytes, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length && out.size() < 64; ++i) {
        if (bytes[i] == 0) break;
        out.push_back(bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '?');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace ostrel::drivers::discovery
