#include <cmath>

#include <spdlog/spdlog.h>

#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/ModbusPdu.h"
#include "drivers/modbus/ModbusRegisterCodec.h"
#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

constexpr int kMaxGap = 8;
constexpr int kMaxRegisters = 125;
constexpr int kMaxBits = 2000;

int widthOf(const ModbusAddress& a) { return isBitArea(a.area) ? 1 : registerCount(a.valueType); }

std::string reasonOf(const ModbusResponse& r) { return r.error.empty() ? "malformed response" : r.error; }

}  // namespace

std::optional<core::TagValue> ModbusDriver::readSingle(const std::string& address, int timeoutMs) {
    auto addr = resolveAddress(address);
    if (!addr) {
        spdlog::error("[ModbusDriver] readTag() rejected malformed address '{}'", platform::sanitizedForLog(address));
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    const int fc = readFunctionCode(addr->area);
    const int quantity = widthOf(*addr);
    auto pdu = transact(buildRequestPdu(fc, addr->offset, quantity), timeoutMs);
    if (!pdu) {
        spdlog::error("[ModbusDriver] readTag('{}') failed — transaction I/O error",
                      platform::sanitizedForLog(address));
        return std::nullopt;
    }
    if (isBitArea(addr->area)) {
        auto r = decodeBitResponse(fc, *pdu, 1);
        if (r.ok && !r.bits.empty()) return core::TagValue{static_cast<bool>(r.bits[0])};
        spdlog::error("[ModbusDriver] readTag('{}') failed — {}", platform::sanitizedForLog(address), reasonOf(r));
        return std::nullopt;
    }
    auto r = decodeRegisterResponse(fc, *pdu, quantity);
    if (r.ok && static_cast<int>(r.registers.size()) == quantity)
        return decodeRegisters(addr->valueType, endpoint_.wordOrder, endpoint_.byteOrder, r.registers);
    spdlog::error("[ModbusDriver] readTag('{}') failed — {}", platform::sanitizedForLog(address), reasonOf(r));
    return std::nullopt;
}

ModbusDriver::BatchReadResult ModbusDriver::readBatch(const std::vector<std::string>& addresses, int timeoutMs) {
    BatchReadResult result{std::vector<core::TagValue>(addresses.size(), core::TagValue{false}),
                           std::vector<bool>(addresses.size(), false)};
    std::vector<std::pair<std::size_t, ModbusAddress>> resolved;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (auto a = resolveAddress(addresses[i])) resolved.emplace_back(i, *a);
        else
            spdlog::error("[ModbusDriver] readTags() rejected malformed address '{}'",
                          platform::sanitizedForLog(addresses[i]));
    }
    if (resolved.empty()) return result;

    std::lock_guard lock(mutex_);
    std::vector<ModbusAddress> points;
    points.reserve(resolved.size());
    for (const auto& [_, a] : resolved) points.push_back(a);
    const auto blocks = planReadBlocks(points, kMaxGap, kMaxRegisters, kMaxBits);

    std::vector<ModbusResponse> responses(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto& block = blocks[b];
        const int fc = readFunctionCode(block.area);
        auto pdu = transact(buildRequestPdu(fc, block.start, block.count), timeoutMs);
        if (!pdu) {
            spdlog::error("[ModbusDriver] readTags() block ({} start={} count={}) failed — transaction I/O error",
                          areaName(block.area), block.start, block.count);
            continue;
        }
        responses[b] = isBitArea(block.area) ? decodeBitResponse(fc, *pdu, block.count)
                                             : decodeRegisterResponse(fc, *pdu, block.count);
        if (!responses[b].ok)
            spdlog::error("[ModbusDriver] readTags() block ({} start={} count={}) failed — {}", areaName(block.area),
                          block.start, block.count, reasonOf(responses[b]));
    }

    for (const auto& [i, a] : resolved) {
        const long width = widthOf(a);
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            const auto& block = blocks[b];
            if (block.area != a.area || block.start > a.offset ||
                static_cast<long>(a.offset) + width > static_cast<long>(block.start) + block.count)
                continue;
            if (responses[b].ok) {
                const std::size_t d = a.offset - block.start;
                if (isBitArea(a.area)) {
                    result.values[i] = static_cast<bool>(responses[b].bits[d]);
                } else {
                    std::span<const std::uint16_t> regs(responses[b].registers.data() + d,
                                                        static_cast<std::size_t>(width));
                    result.values[i] = decodeRegisters(a.valueType, endpoint_.wordOrder, endpoint_.byteOrder, regs);
                }
                result.ok[i] = true;
            }
            break;
        }
    }
    return result;
}

core::TagValue ModbusDriver::readTag(const std::string& address, int timeoutMs) {
    auto v = readSingle(address, timeoutMs);
    return v ? *v : core::TagValue{false};
}

DriverValue ModbusDriver::readValue(const std::string& address, int timeoutMs) {
    if (auto v = readSingle(address, timeoutMs)) return {*v, std::nullopt, std::nullopt};
    return {core::TagValue{false}, std::nullopt, core::TagQuality::Bad};
}

std::vector<core::TagValue> ModbusDriver::readTags(const std::vector<std::string>& addresses, int timeoutMs) {
    return readBatch(addresses, timeoutMs).values;
}

std::vector<DriverValue> ModbusDriver::readTagsTimestamped(const std::vector<std::string>& addresses, int timeoutMs) {
    auto batch = readBatch(addresses, timeoutMs);
    std::vector<DriverValue> out;
    out.reserve(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        DriverValue v{std::move(batch.values[i]), std::nullopt, std::nullopt};
        if (!batch.ok[i]) v.quality = core::TagQuality::Bad;
        out.push_back(std::move(v));
    }
    return out;
}

bool ModbusDriver::writeTag(const std::string& address, int timeoutMs, const core::TagValue& value) {
    auto addr = resolveAddress(address);
    if (!addr) {
        spdlog::error("[ModbusDriver] writeTag() rejected malformed address '{}'", platform::sanitizedForLog(address));
        return false;
    }
    if (addr->area == ModbusArea::InputRegisters || addr->area == ModbusArea::DiscreteInputs) {
        spdlog::error("[ModbusDriver] writeTag('{}') rejected — {} is read-only", platform::sanitizedForLog(address),
                      addr->area == ModbusArea::InputRegisters ? "input register (IR)" : "discrete input (DI)");
        return false;
    }
    // A device that is not connected (or still connecting) refuses at once.
    if (!isConnected()) {
        spdlog::error("[ModbusDriver] transact() called while disconnected ({})",
                      endpoint_.transport == ModbusTransport::Rtu ? "RTU" : "TCP");
        spdlog::error("[ModbusDriver] writeTag('{}') failed — transaction I/O error",
                      platform::sanitizedForLog(address));
        return false;
    }
    std::lock_guard lock(mutex_);
    Bytes request;
    ModbusResponse (*check)(std::span<const std::uint8_t>, std::span<const std::uint8_t>) = nullptr;
    if (addr->area == ModbusArea::Coils) {
        std::optional<bool> on;
        if (auto* b = std::get_if<bool>(&value)) on = *b;
        else if (auto* i = std::get_if<std::int32_t>(&value)) on = *i != 0;
        else if (auto* l = std::get_if<std::int64_t>(&value)) on = *l != 0;
        else if (auto* f = std::get_if<float>(&value); f && std::isfinite(*f)) on = *f != 0;
        else if (auto* d = std::get_if<double>(&value); d && std::isfinite(*d)) on = *d != 0;
        if (!on) {
            spdlog::error("[ModbusDriver] writeTag('{}') rejected — coil requires a boolean or finite number",
                          platform::sanitizedForLog(address));
            return false;
        }
        request = buildWriteSingleCoilRequest(addr->offset, *on);
        check = checkWriteSingleCoilEcho;
    } else {
        std::vector<std::uint16_t> registers;
        if (!encodeRegisters(addr->valueType, endpoint_.wordOrder, endpoint_.byteOrder, value, registers)) {
            spdlog::error("[ModbusDriver] writeTag('{}') rejected — value not representable for this type",
                          platform::sanitizedForLog(address));
            return false;
        }
        if (registers.size() == 1) {
            request = buildWriteSingleRegisterRequest(addr->offset, registers[0]);
            check = checkWriteSingleRegisterEcho;
        } else {
            request = buildWriteMultipleRegistersRequest(addr->offset, registers);
            check = checkWriteMultipleRegistersEcho;
        }
    }
    auto pdu = transact(request, timeoutMs);
    if (!pdu) {
        spdlog::error("[ModbusDriver] writeTag('{}') failed — transaction I/O error",
                      platform::sanitizedForLog(address));
        return false;
    }
    auto r = check(request, *pdu);
    if (!r.ok) {
        spdlog::error("[ModbusDriver] writeTag('{}') failed — {}", platform::sanitizedForLog(address), reasonOf(r));
        return false;
    }
    return true;
}

}  // namespace ostrel::drivers
