#include <algorithm>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"
#include "drivers/s7/S7Address.h"
#include "drivers/s7/S7Driver.h"
#include "drivers/s7/S7Pdu.h"
#include "drivers/s7/S7ValueCodec.h"

namespace ostrel::drivers {
namespace {

constexpr std::size_t kMaxItemsPerRequest = 20;

DriverValue failureValue() { return {false, std::nullopt, core::TagQuality::Bad}; }

S7RequestItem requestItem(const S7Address& a) {
    S7RequestItem item;
    item.area = a.area;
    item.dbNumber = a.dbNumber;
    item.byteOffset = a.byteOffset;
    item.bit = a.bit;
    item.isBit = a.type == S7DataType::Bit;
    item.count = item.isBit ? 1 : static_cast<std::uint16_t>(byteSize(a.type));
    return item;
}

}  // namespace

std::vector<std::vector<std::size_t>> S7Driver::planBatches(std::size_t itemCount, int pduSize) {
    std::size_t perBatch = 1;
    if (pduSize > kS7ReadVarOverhead)
        perBatch = std::clamp<std::size_t>(static_cast<std::size_t>((pduSize - kS7ReadVarOverhead) / kS7ItemSpecSize),
                                           1, kMaxItemsPerRequest);
    std::vector<std::vector<std::size_t>> batches;
    for (std::size_t start = 0; start < itemCount; start += perBatch) {
        auto& batch = batches.emplace_back();
        for (std::size_t i = start; i < std::min(itemCount, start + perBatch); ++i) batch.push_back(i);
    }
    return batches;
}

std::vector<DriverValue> S7Driver::readTagsTimestamped(const std::vector<std::string>& addresses, int timeoutMs) {
    std::vector<DriverValue> result(addresses.size(), failureValue());
    struct Accepted {
        std::size_t position;
        S7Address address;
    };
    std::vector<Accepted> accepted;
    accepted.reserve(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (auto a = S7Address::parse(addresses[i])) accepted.push_back({i, *a});
        else spdlog::error("[S7Driver] readTags() rejected malformed address '{}'", api::sanitizedForLog(addresses[i]));
    }
    if (accepted.empty()) return result;

    std::lock_guard lock(mutex_);
    if (!connected_.load()) {
        spdlog::error("[S7Driver] readTags() called while disconnected");
        return result;
    }
    const int pduSize = negotiatedPduSize_ != 0 ? negotiatedPduSize_ : config_.pduSize;
    for (const auto& batch : planBatches(accepted.size(), pduSize)) {
        std::vector<S7RequestItem> items;
        items.reserve(batch.size());
        for (auto k : batch) items.push_back(requestItem(accepted[k].address));
        auto answer = transact(buildReadVarRequest(nextPduReference(), items), timeoutMs);
        if (!answer) {
            spdlog::error("[S7Driver] readTags() batch of {} item(s) failed — transaction I/O error", batch.size());
            continue;
        }
        auto parsed = parseReadVarResponse(*answer, batch.size());
        if (!parsed.ok) {
            spdlog::error("[S7Driver] readTags() batch failed — {}", parsed.error);
            continue;
        }
        for (std::size_t j = 0; j < batch.size(); ++j) {
            const auto& [position, address] = accepted[batch[j]];
            const auto& item = parsed.items[j];
            if (item.ok) {
                result[position] = DriverValue{decodeValue(address.type, item.data), std::nullopt, std::nullopt};
            } else {
                spdlog::error("[S7Driver] readTags() item '{}' failed — {}", api::sanitizedForLog(addresses[position]),
                              returnCodeText(item.returnCode));
            }
        }
    }
    return result;
}

std::vector<core::TagValue> S7Driver::readTags(const std::vector<std::string>& addresses, int timeoutMs) {
    std::vector<core::TagValue> values;
    for (auto& v : readTagsTimestamped(addresses, timeoutMs)) values.push_back(std::move(v.value));
    return values;
}

core::TagValue S7Driver::readTag(const std::string& address, int timeoutMs) {
    auto values = readTags({address}, timeoutMs);
    return values.empty() ? core::TagValue{false} : values.front();
}

DriverValue S7Driver::readValue(const std::string& address, int timeoutMs) {
    auto values = readTagsTimestamped({address}, timeoutMs);
    return values.empty() ? failureValue() : values.front();
}

bool S7Driver::writeTag(const std::string& address, int timeoutMs, const core::TagValue& value) {
    const std::string shown = api::sanitizedForLog(address);
    auto parsed = S7Address::parse(address);
    if (!parsed) {
        spdlog::error("[S7Driver] writeTag() rejected malformed address '{}'", shown);
        return false;
    }
    S7WriteItem write;
    if (!encodeValue(parsed->type, value, write.data)) {
        spdlog::error("[S7Driver] writeTag('{}') rejected — value not representable for this type", shown);
        return false;
    }
    write.item = requestItem(*parsed);

    std::lock_guard lock(mutex_);
    if (!connected_.load()) {
        spdlog::error("[S7Driver] writeTag('{}') failed — not connected", shown);
        return false;
    }
    auto answer = transact(buildWriteVarRequest(nextPduReference(), std::span(&write, 1)), timeoutMs);
    if (!answer) {
        spdlog::error("[S7Driver] writeTag('{}') failed — transaction I/O error", shown);
        return false;
    }
    auto result = parseWriteVarResponse(*answer, 1);
    if (!result.ok) {
        spdlog::error("[S7Driver] writeTag('{}') failed — {}", shown, result.error);
        return false;
    }
    if (result.returnCodes.front() != kS7ItemSuccess) {
        spdlog::error("[S7Driver] writeTag('{}') failed — {}", shown, returnCodeText(result.returnCodes.front()));
        return false;
    }
    return true;
}

}  // namespace ostrel::drivers
