#include "drivers/fins/OmronDriver.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

// Words read through between two items rather than starting another request.
constexpr std::int64_t kFinsMaxGapWords = 8;

constexpr FinsArea kFinsAreaOrder[] = {FinsArea::DM, FinsArea::CIO, FinsArea::WR, FinsArea::HR, FinsArea::AR};

DriverValue badFinsValue() { return {false, std::nullopt, core::TagQuality::Bad}; }

bool blockCovers(const FinsReadBlock& block, const OmronAddress& a) {
    if (block.area != a.area || block.isBit != a.isBit()) return false;
    if (a.isBit()) return block.startWord == a.word && block.bit == a.bit;
    return block.startWord <= a.word &&
           static_cast<std::int64_t>(a.word) + finsWordCount(a.type) <=
               static_cast<std::int64_t>(block.startWord) + block.count;
}

}  // namespace

std::vector<FinsReadBlock> OmronDriver::planBlocks(const std::vector<OmronAddress>& addresses,
                                                   std::int32_t maxWordsPerRead) {
    std::vector<FinsReadBlock> blocks;
    for (const auto& a : addresses)
        if (a.isBit()) blocks.push_back({a.area, true, a.word, a.bit, 1});
    std::vector<OmronAddress> words;
    for (const auto area : kFinsAreaOrder) {
        words.clear();
        for (const auto& a : addresses)
            if (!a.isBit() && a.area == area) words.push_back(a);
        if (words.empty()) continue;
        // A poll usually lists its words in order already: skip the sort then.
        if (!std::ranges::is_sorted(words, {}, &OmronAddress::word)) std::ranges::sort(words, {}, &OmronAddress::word);
        std::int64_t start = words.front().word;
        std::int64_t end = start + finsWordCount(words.front().type) - 1;
        auto close = [&] {
            blocks.push_back({area, false, static_cast<std::int32_t>(start), 0, static_cast<std::int32_t>(end - start + 1)});
        };
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::int64_t w0 = words[i].word;
            const std::int64_t w1 = w0 + finsWordCount(words[i].type) - 1;
            if (w0 > end + kFinsMaxGapWords + 1 || std::max(end, w1) - start + 1 > maxWordsPerRead) {
                close();
                start = w0;
                end = w1;
            } else {
                end = std::max(end, w1);
            }
        }
        close();
    }
    return blocks;
}

std::vector<DriverValue> OmronDriver::readBatch(const std::vector<std::string>& addresses, int timeoutMs) {
    std::vector<DriverValue> result(addresses.size(), badFinsValue());
    struct Valid {
        std::size_t position;
        OmronAddress address;
    };
    std::vector<Valid> valid;
    valid.reserve(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (auto a = parseOmronAddress(addresses[i])) valid.push_back({i, *a});
        else
            spdlog::error("[OmronDriver] readTags() rejected malformed address '{}'",
                          api::sanitizedForLog(addresses[i]));
    }
    if (valid.empty()) return result;

    std::lock_guard lock(mutex_);
    if (!connected_.load()) {
        spdlog::error("[OmronDriver] readTags() called while disconnected");
        return result;
    }
    std::vector<OmronAddress> parsed;
    parsed.reserve(valid.size());
    for (const auto& v : valid) parsed.push_back(v.address);
    const auto blocks = planBlocks(parsed, config_.maxWordsPerRead);

    struct Outcome {
        bool ok = false;
        FinsBytes data;
    };
    std::vector<Outcome> outcomes(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto& block = blocks[b];
        const std::int32_t items = block.isBit ? 1 : block.count;
        const auto answer = transact(
            buildMemoryAreaRead(nextAddressing(), block.area, block.startWord, block.bit, block.isBit, items),
            timeoutMs);
        if (!answer) {
            spdlog::error("[OmronDriver] readTags() block (area={}, word={}, bit={}, isBit={}) failed — transaction "
                          "I/O error",
                          static_cast<int>(block.area), block.startWord, block.bit, block.isBit);
            continue;
        }
        auto response = parseMemoryAreaReadResponse(*answer, items, block.isBit);
        if (!response.ok) {
            spdlog::error("[OmronDriver] readTags() block failed — {}", response.error);
            continue;
        }
        outcomes[b] = {true, std::move(response.data)};
    }

    for (const auto& [position, a] : valid) {
        const auto found =
            std::ranges::find_if(blocks, [&a](const FinsReadBlock& block) { return blockCovers(block, a); });
        if (found == blocks.end()) continue;
        const auto& outcome = outcomes[static_cast<std::size_t>(found - blocks.begin())];
        if (!outcome.ok) continue;
        if (a.isBit()) {
            if (outcome.data.empty()) continue;
            result[position] = {decodeFinsValue(FinsValueType::Bit, outcome.data), std::nullopt, std::nullopt};
            continue;
        }
        const std::size_t from = static_cast<std::size_t>(a.word - found->startWord) * 2;
        const std::size_t size = static_cast<std::size_t>(finsWordCount(a.type)) * 2;
        if (from + size > outcome.data.size()) continue;
        result[position] = {decodeFinsValue(a.type, std::span(outcome.data).subspan(from, size)), std::nullopt,
                            std::nullopt};
    }
    return result;
}

std::vector<DriverValue> OmronDriver::readTagsTimestamped(const std::vector<std::string>& addresses, int timeoutMs) {
    return readBatch(addresses, timeoutMs);
}

std::vector<core::TagValue> OmronDriver::readTags(const std::vector<std::string>& addresses, int timeoutMs) {
    std::vector<core::TagValue> values;
    for (auto& v : readBatch(addresses, timeoutMs)) values.push_back(std::move(v.value));
    return values;
}

core::TagValue OmronDriver::readTag(const std::string& address, int timeoutMs) {
    auto values = readTags({address}, timeoutMs);
    return values.empty() ? core::TagValue(false) : std::move(values.front());
}

DriverValue OmronDriver::readValue(const std::string& address, int timeoutMs) {
    auto values = readBatch({address}, timeoutMs);
    return values.empty() ? badFinsValue() : std::move(values.front());
}

bool OmronDriver::writeTag(const std::string& address, int timeoutMs, const core::TagValue& value) {
    const auto a = parseOmronAddress(address);
    const std::string shown = api::sanitizedForLog(address);
    if (!a) {
        spdlog::error("[OmronDriver] writeTag() rejected malformed address '{}'", shown);
        return false;
    }
    FinsBytes data;
    if (!encodeFinsValue(a->type, value, data)) {
        spdlog::error("[OmronDriver] writeTag('{}') rejected — value not representable for this type", shown);
        return false;
    }
    std::lock_guard lock(mutex_);
    if (!connected_.load()) {
        spdlog::error("[OmronDriver] writeTag('{}') failed — not connected", shown);
        return false;
    }
    const std::int32_t items = a->isBit() ? 1 : finsWordCount(a->type);
    const auto answer =
        transact(buildMemoryAreaWrite(nextAddressing(), a->area, a->word, a->bit, a->isBit(), items, data), timeoutMs);
    if (!answer) {
        spdlog::error("[OmronDriver] writeTag('{}') failed — transaction I/O error", shown);
        return false;
    }
    const auto response = parseMemoryAreaWriteResponse(*answer);
    if (response.ok) return true;
    spdlog::error("[OmronDriver] writeTag('{}') failed — {}", shown,
                  response.error.empty() ? std::string("malformed response") : response.error);
    return false;
}

}  // namespace ostrel::drivers
