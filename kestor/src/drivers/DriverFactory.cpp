#include "drivers/DriverFactory.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "drivers/ab/ABDriver.h"
#include "drivers/bacnet/BacnetIpDriver.h"
#include "drivers/dnp3/Dnp3Driver.h"
#include "drivers/fins/OmronDriver.h"
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/s7/S7Driver.h"

namespace ostrel::drivers {
namespace {

std::string stringOf(const nlohmann::json& entry, const char* key) {
    if (entry.contains(key) && entry[key].is_string()) return entry[key].get<std::string>();
    return {};
}

bool isInteger(const nlohmann::json& entry, const char* key) {
    return entry.contains(key) && (entry[key].is_number_integer() || entry[key].is_number_unsigned());
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::unique_ptr<IDriver> createModbusDriver(const std::string& key, const nlohmann::json& entry) {
    const bool click = key == "click" || key == "click-rtu";
    std::string endpoint = stringOf(entry, "endpoint");
    if (click) {
        const std::string base = key == "click" ? "modbus-tcp://" : "modbus-rtu://";
        if (endpoint.starts_with("click://")) endpoint = base + endpoint.substr(8);
        else if (endpoint.starts_with("click-rtu://")) endpoint = base + endpoint.substr(12);
        else if (endpoint.find("://") == std::string::npos) endpoint = base + endpoint;
    }
    auto ep = ModbusDriver::parseEndpoint(endpoint);
    if (!ep) {
        spdlog::error("[DeviceConnectionManager] Malformed Modbus endpoint '{}' for driver '{}' — skipping device.",
                      platform::sanitizedForLog(endpoint), key);
        return nullptr;
    }
    const bool wantTcp = key == "modbus-tcp" || key == "click";
    if ((ep->transport == ModbusTransport::Tcp) != wantTcp) {
        spdlog::error("[DeviceConnectionManager] Endpoint '{}' transport does not match driver '{}' — skipping device.",
                      platform::sanitizedForLog(endpoint), key);
        return nullptr;
    }
    if (click) {
        ep->clickAddressing = 1;
        ep->wordOrder = 1;
    }
    if (isInteger(entry, "unitId")) {
        auto v = entry["unitId"].get<std::int64_t>();
        if (v < 1 || v > 247) {
            spdlog::error("[DeviceConnectionManager] Modbus unitId {} out of range [1,247] for driver '{}' — skipping "
                          "device.",
                          v, key);
            return nullptr;
        }
        ep->unitId = static_cast<std::int32_t>(v);
    }
    for (const char* orderKey : {"wordOrder", "byteOrder"}) {
        if (!entry.contains(orderKey) || !entry[orderKey].is_string()) continue;
        const auto text = entry[orderKey].get<std::string>();
        const auto value = lower(text);
        if (value != "big" && value != "little") {
            spdlog::error("[DeviceConnectionManager] Modbus {} '{}' must be \"big\" or \"little\" for driver '{}' — "
                          "skipping device.",
                          orderKey, platform::sanitizedForLog(text), key);
            return nullptr;
        }
        (std::string(orderKey) == "wordOrder" ? ep->wordOrder : ep->byteOrder) = value == "little" ? 1 : 0;
    }
    if (isInteger(entry, "timeoutMs")) {
        auto v = entry["timeoutMs"].get<std::int64_t>();
        if (v < 1) {
            spdlog::error(
                "[DeviceConnectionManager] Modbus timeoutMs {} must be positive for driver '{}' — skipping device.", v,
                key);
            return nullptr;
        }
        ep->timeoutMs = static_cast<std::int32_t>(std::min<std::int64_t>(v, 2147483647));
    }
    return makeModbusDriver(*ep);
}

std::unique_ptr<IDriver> createS7Driver(const nlohmann::json& entry) {
    S7DriverConfig config;
    config.host = stringOf(entry, "host");
    if (config.host.empty()) config.host = stringOf(entry, "endpoint");
    if (config.host.empty()) {
        spdlog::error("[DeviceConnectionManager] siemens-s7 device has no host address (set \"host\" or "
                      "\"endpoint\") — skipping device.");
        return nullptr;
    }
    // An integer setting inside [low, high], or the default when absent or not an integer.
    auto ranged = [&entry](const char* key, std::int64_t low, std::int64_t high, std::int32_t& out) {
        if (!isInteger(entry, key)) return true;
        const auto& v = entry[key];
        const bool fits = v.is_number_unsigned()
                              ? v.get<std::uint64_t>() >= static_cast<std::uint64_t>(low) &&
                                    v.get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                              : v.get<std::int64_t>() >= low && v.get<std::int64_t>() <= high;
        if (!fits) {
            spdlog::error("[DeviceConnectionManager] siemens-s7 {} {} out of range [{},{}] — skipping device.", key,
                          platform::sanitizedForLog(v.dump()), low, high);
            return false;
        }
        out = static_cast<std::int32_t>(v.get<std::int64_t>());
        return true;
    };
    if (!ranged("port", 1, 65535, config.port) || !ranged("rack", 0, 7, config.rack)) return nullptr;
    std::string family = stringOf(entry, "family");
    if (family.empty()) family = stringOf(entry, "plcType");
    const std::string key = lower(family);
    if (key.empty() || key == "s7-1200" || key == "s7_1200") config.family = S7Family::S7_1200;
    else if (key == "s7-1500" || key == "s7_1500") config.family = S7Family::S7_1500;
    else if (key == "s7-300" || key == "s7_300") config.family = S7Family::S7_300;
    else if (key == "s7-400" || key == "s7_400") config.family = S7Family::S7_400;
    else {
        spdlog::error("[DeviceConnectionManager] siemens-s7 unknown family '{}' (expected "
                      "s7-1200/s7-1500/s7-300/s7-400) — skipping device.",
                      api::sanitizedForLog(family));
        return nullptr;
    }
    if (!ranged("slot", 0, 31, config.slot)) return nullptr;
    if (isInteger(entry, "timeoutMs")) {
        const auto& v = entry["timeoutMs"];
        const std::int64_t ms = v.is_number_unsigned()
                                    ? static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX))
                                    : v.get<std::int64_t>();
        if (ms < 1) {
            spdlog::error("[DeviceConnectionManager] siemens-s7 timeoutMs {} must be positive — skipping device.", ms);
            return nullptr;
        }
        config.timeoutMs = static_cast<std::int32_t>(std::min<std::int64_t>(ms, 2147483647));
    }
    std::int32_t pduSize = config.pduSize;
    if (!ranged("pduSize", 1, 65535, pduSize)) return nullptr;
    config.pduSize = static_cast<std::uint16_t>(pduSize);
    return std::make_unique<S7Driver>(std::move(config));
}

// An integer setting as a 64-bit number (saturated), so a huge value cannot wrap into range.
std::optional<std::int64_t> integerSetting(const nlohmann::json& entry, const char* key) {
    if (!isInteger(entry, key)) return std::nullopt;
    const auto& v = entry[key];
    if (v.is_number_unsigned())
        return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX));
    return v.get<std::int64_t>();
}

std::unique_ptr<IDriver> createDnp3Driver(const nlohmann::json& entry) {
    Dnp3Config config;
    config.host = stringOf(entry, "host");
    if (config.host.empty()) config.host = stringOf(entry, "endpoint");
    if (config.host.empty()) {
        spdlog::error("[DeviceConnectionManager] dnp3 device has no host address (set \"host\" or \"endpoint\") — "
                      "skipping device.");
        return nullptr;
    }
    auto address = [&entry](const char* key, std::int64_t low, std::uint16_t& out) {
        const auto v = integerSetting(entry, key);
        if (!v) return true;
        if (*v < low || *v > 65535) {
            spdlog::error("[DeviceConnectionManager] dnp3 {} {} out of range [{},65535] — skipping device.", key,
                          platform::sanitizedForLog(entry[key].dump()), low);
            return false;
        }
        out = static_cast<std::uint16_t>(*v);
        return true;
    };
    auto positive = [&entry](const char* key, const char* rule, std::int32_t& out) {
        const auto v = integerSetting(entry, key);
        if (!v) return true;
        if (*v < 1) {
            spdlog::error("[DeviceConnectionManager] dnp3 {} {} {} — skipping device.", key,
                          platform::sanitizedForLog(entry[key].dump()), rule);
            return false;
        }
        out = static_cast<std::int32_t>(std::min<std::int64_t>(*v, INT32_MAX));
        return true;
    };
    if (!address("port", 1, config.port) || !address("masterAddress", 0, config.masterAddress) ||
        !address("outstationAddress", 0, config.outstationAddress) ||
        !positive("timeoutMs", "must be positive", config.timeoutMs) ||
        !positive("selectTimeoutMs", "must be positive", config.selectTimeoutMs))
        return nullptr;
    if (entry.contains("controlMode") && entry["controlMode"].is_string()) {
        const auto mode = entry["controlMode"].get<std::string>();
        if (mode == "select-before-operate") config.controlMode = Dnp3ControlMode::SelectBeforeOperate;
        else if (mode == "direct-operate") config.controlMode = Dnp3ControlMode::DirectOperate;
        else {
            spdlog::error("[DeviceConnectionManager] dnp3 controlMode '{}' unrecognized (expected "
                          "\"select-before-operate\" or \"direct-operate\") — skipping device.",
                          api::sanitizedForLog(mode));
            return nullptr;
        }
    }
    if (!positive("eventPollEveryNCycles", "must be >= 1", config.eventPollEveryNCycles)) return nullptr;
    for (auto [key, flag] : {std::pair{"pollClass1Events", &config.pollClass1Events},
                             std::pair{"pollClass2Events", &config.pollClass2Events},
                             std::pair{"pollClass3Events", &config.pollClass3Events}})
        if (entry.contains(key) && entry[key].is_boolean()) *flag = entry[key].get<bool>();
    return std::make_unique<Dnp3Driver>(std::move(config));
}

// "host", else "endpoint": the first that holds a non-empty string.
std::string hostSetting(const nlohmann::json& entry) {
    auto host = stringOf(entry, "host");
    return host.empty() ? stringOf(entry, "endpoint") : host;
}

std::unique_ptr<IDriver> createOmronDriver(const std::string& key, const nlohmann::json& entry) {
    OmronDriverConfig config;
    config.transport = key == "omron-fins-udp" ? FinsTransport::Udp : FinsTransport::Tcp;
    config.host = hostSetting(entry);
    if (config.host.empty()) {
        spdlog::error("[DeviceConnectionManager] {} device has no host address (set \"host\" or \"endpoint\") — "
                      "skipping device.",
                      key);
        return nullptr;
    }
    // An integer setting inside [low, high], or the default when absent or not an integer.
    auto ranged = [&](const char* name, std::int64_t low, std::int64_t high, auto& out) {
        const auto v = integerSetting(entry, name);
        if (!v) return true;
        if (*v < low || *v > high) {
            spdlog::error("[DeviceConnectionManager] {} {} {} out of range [{},{}] — skipping device.", key,
                          platform::sanitizedForLog(name), platform::sanitizedForLog(entry[name].dump()), low, high);
            return false;
        }
        out = static_cast<std::remove_reference_t<decltype(out)>>(*v);
        return true;
    };
    auto positive = [&](const char* name, std::int32_t& out) {
        const auto v = integerSetting(entry, name);
        if (!v) return true;
        if (*v < 1) {
            spdlog::error("[DeviceConnectionManager] {} {} {} must be positive — skipping device.", key,
                          platform::sanitizedForLog(name), platform::sanitizedForLog(entry[name].dump()));
            return false;
        }
        out = static_cast<std::int32_t>(std::min<std::int64_t>(*v, INT32_MAX));
        return true;
    };
    if (!ranged("port", 1, 65535, config.port) || !positive("timeoutMs", config.timeoutMs) ||
        !ranged("localNode", 0, 255, config.localNode) || !ranged("remoteNode", 0, 255, config.remoteNode) ||
        !positive("maxWordsPerRead", config.maxWordsPerRead))
        return nullptr;
    constexpr std::int32_t kFinsMaxWordsPerRead = 990;
    if (config.maxWordsPerRead > kFinsMaxWordsPerRead) {
        spdlog::warn("[DeviceConnectionManager] {} maxWordsPerRead {} exceeds the FINS limit — clamped to {}.", key,
                     platform::sanitizedForLog(entry["maxWordsPerRead"].dump()), kFinsMaxWordsPerRead);
        config.maxWordsPerRead = kFinsMaxWordsPerRead;
    }
    return std::make_unique<OmronDriver>(std::move(config));
}

std::unique_ptr<IDriver> createBacnetDriver(const nlohmann::json& entry) {
    BacnetIpConfig config;
    config.host = hostSetting(entry);
    if (config.host.empty()) {
        spdlog::error("[DeviceConnectionManager] bacnet-ip device has no host address (set \"host\" or \"endpoint\") "
                      "— skipping device.");
        return nullptr;
    }
    if (const auto port = integerSetting(entry, "port")) {
        if (*port < 1 || *port > 65535) {
            spdlog::error("[DeviceConnectionManager] bacnet-ip port {} out of range [1,65535] — skipping device.",
                          platform::sanitizedForLog(entry["port"].dump()));
            return nullptr;
        }
        config.port = static_cast<std::uint16_t>(*port);
    }
    if (const auto ms = integerSetting(entry, "timeoutMs")) {
        if (*ms < 1) {
            spdlog::error("[DeviceConnectionManager] bacnet-ip timeoutMs {} must be positive — skipping device.",
                          platform::sanitizedForLog(entry["timeoutMs"].dump()));
            return nullptr;
        }
        config.timeoutMs = static_cast<std::int32_t>(std::min<std::int64_t>(*ms, INT32_MAX));
    }
    if (const auto objects = integerSetting(entry, "maxObjectsPerRequest")) {
        if (*objects < 1) {
            spdlog::error("[DeviceConnectionManager] bacnet-ip maxObjectsPerRequest {} must be positive — skipping "
                          "device.",
                          platform::sanitizedForLog(entry["maxObjectsPerRequest"].dump()));
            return nullptr;
        }
        config.maxObjectsPerRequest = static_cast<std::uint64_t>(*objects);
    }
    if (const auto priority = integerSetting(entry, "writePriority")) {
        if (*priority < 1 || *priority > 16) {
            spdlog::error("[DeviceConnectionManager] bacnet-ip writePriority {} out of range [1,16] — skipping device.",
                          platform::sanitizedForLog(entry["writePriority"].dump()));
            return nullptr;
        }
        config.writePriority = static_cast<std::uint8_t>(*priority);
    }
    return std::make_unique<BacnetIpDriver>(std::move(config));
}


// host, IPv4 address or [IPv6], with an optional port: the attribute text must not be able to
// carry a second attribute.
bool isGatewayAddress(const std::string& gateway) {
    std::string host = gateway, port;
    if (gateway.starts_with("[")) {
        const auto close = gateway.find(']');
        if (close == std::string::npos) return false;
        host = gateway.substr(1, close - 1);
        const auto after = gateway.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
            if (port.empty()) return false;
        }
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return false;
    } else {
        const auto colon = gateway.find(':');
        if (colon != std::string::npos) {
            host = gateway.substr(0, colon);
            port = gateway.substr(colon + 1);
            if (port.empty()) return false;
        }
        if (host.empty() || host.size() > 253) return false;
        for (char c : host)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    }
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        const int p = std::stoi(port);
        if (p < 1 || p > 65535) return false;
    }
    return true;
}

std::unique_ptr<IDriver> createAbDriver(const nlohmann::json& entry) {
    std::string gateway;
    for (const char* key : {"gateway", "host", "endpoint"}) {
        gateway = stringOf(entry, key);
        if (!gateway.empty()) break;
    }
    if (gateway.empty()) {
        spdlog::error("[DeviceConnectionManager] ab-eip device has no gateway address (set \"gateway\" or "
                      "\"endpoint\") — skipping device.");
        return nullptr;
    }
    if (!isGatewayAddress(gateway)) {
        spdlog::error("[DeviceConnectionManager] ab-eip gateway '{}' is not a host or address with an optional port — "
                      "skipping device.",
                      api::sanitizedForLog(gateway));
        return nullptr;
    }
    std::string plcType = stringOf(entry, "plcType");
    if (plcType.empty()) plcType = "controllogix";
    const auto family = ab::classifyPlcType(plcType);
    // The transport speaks CIP symbolic services only: no PCCC families.
    if (family == ab::PlcFamily::Other) {
        spdlog::error("[DeviceConnectionManager] ab-eip plcType '{}' is not a Logix or Micro800 controller — skipping "
                      "device.",
                      api::sanitizedForLog(plcType));
        return nullptr;
    }
    std::string path = stringOf(entry, "path");
    if (path.empty()) path = ab::defaultPathFor(plcType);
    if (path.find_first_not_of("0123456789,.") != std::string::npos) {
        spdlog::error("[DeviceConnectionManager] ab-eip path '{}' may hold only digits, ',' and '.' — skipping device.",
                      api::sanitizedForLog(path));
        return nullptr;
    }
    std::int32_t timeoutMs = 0;
    if (const auto v = integerSetting(entry, "timeoutMs"))
        timeoutMs = static_cast<std::int32_t>(std::clamp<std::int64_t>(*v, INT32_MIN, INT32_MAX));
    std::int32_t maxConcurrentReads = 200;
    if (entry.contains("maxConcurrentReads")) {
        const auto& v = entry["maxConcurrentReads"];
        const bool whole = v.is_number_integer() || v.is_number_unsigned() ||
                           (v.is_number_float() && std::isfinite(v.get<double>()) &&
                            std::trunc(v.get<double>()) == v.get<double>());
        if (!whole) {
            spdlog::error("[DeviceConnectionManager] ab-eip maxConcurrentReads must be a whole number — skipping "
                          "device.");
            return nullptr;
        }
        const std::int64_t n = v.is_number_float()
                                   ? static_cast<std::int64_t>(std::clamp(v.get<double>(), -1e12, 1e12))
                                   : *integerSetting(entry, "maxConcurrentReads");
        if (n < 1 || n > 1000) {
            spdlog::error("[DeviceConnectionManager] ab-eip maxConcurrentReads {} out of range [{},{}] — skipping "
                          "device.",
                          platform::sanitizedForLog(v.dump()), 1, 1000);
            return nullptr;
        }
        maxConcurrentReads = static_cast<std::int32_t>(n);
    }
    auto protocol = lower(stringOf(entry, "protocol"));
    std::replace(protocol.begin(), protocol.end(), '-', '_');
    if (!protocol.empty() && protocol != "ab_eip")
        spdlog::debug("[DeviceConnectionManager] Ignoring display protocol '{}' for an ab-eip device; using '{}'.",
                      api::sanitizedForLog(protocol), "ab_eip");
    spdlog::info("[DeviceConnectionManager] ab-eip device at '{}': plcType '{}', path '{}', maxConcurrentReads {}.",
                 platform::sanitizedForLog(gateway), platform::sanitizedForLog(plcType),
                 platform::sanitizedForLog(ab::effectivePath(plcType, path)), maxConcurrentReads);
    return std::make_unique<ABDriver>(gateway, path, plcType, "ab_eip", timeoutMs, maxConcurrentReads);
}

}  // namespace

std::string resolveDriverKey(const nlohmann::json& entry) {
    if (!entry.is_object()) return {};
    auto driver = stringOf(entry, "driver");
    if (!driver.empty()) return driver;
    if (stringOf(entry, "endpoint").starts_with("opc.")) return "opc-ua";
    return {};
}

bool isOpcUaDevice(const std::string& driverKey, const std::string& endpoint) {
    return driverKey == "opc-ua" || (driverKey.empty() && endpoint.starts_with("opc."));
}

OpcEndpoint parseOpcEndpoint(const std::string& endpoint) {
    OpcEndpoint out;
    if (!endpoint.starts_with("opc.")) return out;
    auto scheme = endpoint.find("://", 4);
    if (scheme == std::string::npos) return out;
    out.protocol = endpoint.substr(4, scheme - 4);
    std::string rest = endpoint.substr(scheme + 3);
    if (rest.empty()) return out;
    if (rest.front() == '[') {
        // Bracketed IPv6 literal: "[::1]:4840/path".
        auto close = rest.find(']');
        if (close != std::string::npos) {
            out.host = rest.substr(1, close - 1);
            auto after = rest.substr(close + 1);
            if (after.starts_with(":")) {
                auto port = after.substr(1);
                out.port = port.substr(0, port.find('/'));
            }
            return out;
        }
    }
    auto colon = rest.find(':');
    if (colon == std::string::npos) {
        out.host = rest;
        return out;
    }
    out.host = rest.substr(0, colon);
    auto port = rest.substr(colon + 1);
    out.port = port.substr(0, port.find('/'));
    return out;
}

std::unique_ptr<IDriver> createDriver(const std::string& driverKey, const nlohmann::json& entry) {
    if (driverKey == "modbus-tcp" || driverKey == "modbus-rtu" || driverKey == "click" || driverKey == "click-rtu")
        return createModbusDriver(driverKey, entry);
    if (driverKey == "siemens-s7") return createS7Driver(entry);
    if (driverKey == "dnp3") return createDnp3Driver(entry);
    if (driverKey == "omron-fins" || driverKey == "omron-fins-udp") return createOmronDriver(driverKey, entry);
    if (driverKey == "bacnet-ip") return createBacnetDriver(entry);
    if (driverKey == "ab-eip") return createAbDriver(entry);
    spdlog::warn("[DeviceConnectionManager] Unknown driver '{}' — skipping device.",
                 platform::sanitizedForLog(driverKey));
    return nullptr;
}

}  // namespace ostrel::drivers
