#include "drivers/modbus/ModbusEndpoint.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <format>
#include <optional>

#include <spdlog/spdlog.h>

#include "drivers/modbus/ModbusDriver.h"
#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

constexpr std::string_view kTcpScheme = "modbus-tcp://";
constexpr std::string_view kRtuScheme = "modbus-rtu://";

// Decimal digits only (leading zeros allowed) within [lo, hi].
std::optional<long long> digitsIn(std::string_view s, long long lo, long long hi) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
    return v;
}

std::optional<ModbusEndpoint> reject(std::string_view endpoint, std::string_view reason) {
    spdlog::error("[ModbusDriver] Rejected endpoint '{}' — {}", platform::sanitizedForLog(endpoint),
                  platform::sanitizedForLog(reason));
    return std::nullopt;
}

std::optional<ModbusEndpoint> parseTcp(std::string_view text, std::string_view rest, ModbusEndpoint ep) {
    if (rest.empty()) return reject(text, "missing host");
    std::string_view host = rest;
    std::optional<std::string_view> portText;
    if (rest.front() == '[') {
        // Bracketed IPv6 literal: "[::1]" or "[::1]:502".
        auto close = rest.find(']');
        if (close == std::string_view::npos) return reject(text, "unterminated '[' in host");
        host = rest.substr(1, close - 1);
        auto after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return reject(text, std::format("invalid port '{}'", after));
            portText = after.substr(1);
        }
    } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
    }
    if (portText) {
        auto port = digitsIn(*portText, 1, 65535);
        if (!port) return reject(text, std::format("invalid port '{}'", *portText));
        ep.port = static_cast<std::uint16_t>(*port);
    }
    if (host.empty()) return reject(text, "empty host");
    ep.host = host;
    return ep;
}

std::optional<ModbusEndpoint> parseRtu(std::string_view text, std::string_view rest, ModbusEndpoint ep) {
    if (rest.empty()) return reject(text, "missing serial device");
    std::string_view device = rest;
    std::string_view query;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        device = rest.substr(0, q);
        query = rest.substr(q + 1);
    }
    if (device.empty()) return reject(text, "empty serial device");
    ep.serial.serialDevice = device;
    for (const auto& [key, value] : parseQueryString(query)) {
        if (key == "baud") {
            auto v = digitsIn(value, 1, 2147483647);
            if (!v) return reject(text, std::format("invalid baud '{}'", value));
            ep.serial.baud = static_cast<std::int32_t>(*v);
        } else if (key == "parity") {
            std::string up = value;
            std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
            if (up == "N") ep.serial.parity = platform::SerialParity::None;
            else if (up == "E") ep.serial.parity = platform::SerialParity::Even;
            else if (up == "O") ep.serial.parity = platform::SerialParity::Odd;
            else return reject(text, std::format("invalid parity '{}'", value));
        } else if (key == "dataBits") {
            auto v = digitsIn(value, 5, 8);
            if (!v) return reject(text, std::format("invalid dataBits '{}'", value));
            ep.serial.dataBits = static_cast<std::uint8_t>(*v);
        } else if (key == "stopBits") {
            auto v = digitsIn(value, 1, 2);
            if (!v) return reject(text, std::format("invalid stopBits '{}'", value));
            ep.serial.stopBits = static_cast<std::uint8_t>(*v);
        } else {
            return reject(text, std::format("unknown query param '{}'", key));
        }
    }
    return ep;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseQueryString(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t pos = 0;
    while (pos <= query.size()) {
        auto amp = query.find('&', pos);
        auto piece = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            if (eq == std::string_view::npos) pairs.emplace_back(std::string(piece), std::string());
            else pairs.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        pos = amp + 1;
    }
    return pairs;
}

std::optional<ModbusEndpoint> ModbusDriver::parseEndpoint(std::string_view text) {
    ModbusEndpoint ep;
    if (text.starts_with(kTcpScheme)) {
        ep.transport = ModbusTransport::Tcp;
        return parseTcp(text, text.substr(kTcpScheme.size()), ep);
    }
    if (text.starts_with(kRtuScheme)) {
        ep.transport = ModbusTransport::Rtu;
        return parseRtu(text, text.substr(kRtuScheme.size()), ep);
    }
    spdlog::error("[ModbusDriver] Rejected endpoint '{}' — expected modbus-tcp:// or modbus-rtu:// scheme",
                  platform::sanitizedForLog(text));
    return std::nullopt;
}

}  // namespace ostrel::drivers
