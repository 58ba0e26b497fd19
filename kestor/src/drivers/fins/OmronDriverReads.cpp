#include "drivers/fins/OmronDriver.h"

#include <algorithm>
#include <memory>
#include <span>

#include <spdlog/spdlog.h>

#include "drivers/AddressListKey.h"
#include "platform/LogText.h"

namespace ostrel::drivers {
namespace {

// Words read through between two items rather than starting another request.
constexpr std::int64_t kFinsMaxGapWords = 8;

constexpr FinsArea kFinsAreaOrder[] = {FinsArea::DM, FinsArea::CIO, FinsArea::WR, FinsArea::HR, FinsArea::AR};

DriverValue badFinsValue() { return {false, std::nullopt, core::TagQuality::Bad}; }

// Bytes of one value of the type in a block's data (1 for a type without words, never 0).
std::size_t runValueSize(FinsValueType type) {
    return type == FinsValueType::Bit ? 1 : std::max<std::size_t>(static_cast<std::size_t>(finsWordCount(type)) * 2, 1);
}

// Flattened: the element is built in place without a call per value.
template <FinsValueType Type>
[[gnu::flatten]] void appendFinsValuesOf(std::vector<DriverValue>& out, std::span<const std::uint8_t> data,
                                         std::size_t count) {
    constexpr bool word = Type == FinsValueType::Int16 || Type == FinsValueType::UInt16;
    constexpr std::size_t size = Type == FinsValueType::Bit ? 1 : word ? 2 : 4;
    const std::uint8_t* bytes = data.data();
    for (std::size_t k = 0; k < count; ++k, bytes += size)
        visitFinsValue(Type, std::span<const std::uint8_t>(bytes, size), [&out](auto value) { out.emplace_back(value); });
}

// The first `count` values lying back to back at the start of `data`, which holds them all.
void appendFinsValues(std::vector<DriverValue>& out, FinsValueType type, std::span<const std::uint8_t> data,
                      std::size_t count) {
    switch (type) {
    case FinsValueType::Bit: return appendFinsValuesOf<FinsValueType::Bit>(out, data, count);
    case FinsValueType::Int16: return appendFinsValuesOf<FinsValueType::Int16>(out, data, count);
    case FinsValueType::UInt16: return appendFinsValuesOf<FinsValueType::UInt16>(out, data, count);
    case FinsValueType::Int32: return appendFinsValuesOf<FinsValueType::Int32>(out, data, count);
    case FinsValueType::UInt32: return appendFinsValuesOf<FinsValueType::UInt32>(out, data, count);
    case FinsValueType::Float32: return appendFinsValuesOf<FinsValueType::Float32>(out, data, count);
    }
    for (std::size_t k = 0; k < count; ++k) out.emplace_back(decodeFinsValue(type, {}), std::nullopt, std::nullopt);
}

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

// What a list of addresses reads: its blocks, and where each valid address finds its bytes.
struct OmronDriver::ReadPlan {
    struct Item {
        std::size_t position = 0;
        OmronAddress address;
        std::ptrdiff_t block = -1;  // the first block in plan order that covers it; -1 for none
        std::size_t offset = 0;     // where its bytes start in that block's data, and how many
        std::size_t size = 0;
    };
    // Items next to each other in request order whose values lie back to back in one block,
    // all of one type: a poll of consecutive words is handed out a block at a time.
    struct Run {
        std::ptrdiff_t block = -1;
        std::size_t offset = 0;
        std::size_t count = 0;
        FinsValueType type = FinsValueType::Int16;
    };
    AddressListKey addresses;  // the list it was made for, when every address was valid
    std::vector<FinsReadBlock> blocks;
    std::vector<Item> items;  // the valid addresses, in request order
    std::vector<Run> runs;    // all items, when every address was valid
    bool complete = false;    // every address was valid
};

std::shared_ptr<const OmronDriver::ReadPlan> OmronDriver::planFor(const std::vector<std::string>& addresses) {
    {
        std::lock_guard lock(planMutex_);
        if (lastPlan_ && lastPlan_->addresses.matches(addresses)) return lastPlan_;
    }
    auto plan = std::make_shared<ReadPlan>();
    plan->items.reserve(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (auto a = parseOmronAddress(addresses[i])) plan->items.push_back({i, *a, -1});
        else
            spdlog::error("[OmronDriver] readTags() rejected malformed address '{}'",
                          api::sanitizedForLog(addresses[i]));
    }
    if (plan->items.empty()) return plan;
    std::vector<OmronAddress> parsed;
    parsed.reserve(plan->items.size());
    for (const auto& item : plan->items) parsed.push_back(item.address);
    plan->blocks = planBlocks(parsed, config_.maxWordsPerRead);
    for (auto& item : plan->items) {
        const auto found = std::ranges::find_if(
            plan->blocks, [&item](const FinsReadBlock& block) { return blockCovers(block, item.address); });
        if (found == plan->blocks.end()) continue;
        item.block = found - plan->blocks.begin();
        if (item.address.isBit()) {
            item.size = 1;
        } else {
            item.offset = static_cast<std::size_t>(item.address.word - found->startWord) * 2;
            item.size = static_cast<std::size_t>(finsWordCount(item.address.type)) * 2;
        }
    }
    // A list with a rejected address is planned anew each call, so its rejections are logged each time.
    plan->complete = plan->items.size() == addresses.size();
    if (plan->complete) {
        for (const auto& item : plan->items) {
            auto* last = plan->runs.empty() ? nullptr : &plan->runs.back();
            if (last && last->block >= 0 && last->block == item.block && last->type == item.address.type &&
                last->offset + last->count * item.size == item.offset)
                ++last->count;
            else
                plan->runs.push_back({item.block, item.offset, 1, item.address.type});
        }
        if (plan->addresses.assign(addresses)) {
            std::lock_guard lock(planMutex_);
            lastPlan_ = plan;
        }
    }
    return plan;
}

std::vector<DriverValue> OmronDriver::readBatch(const std::vector<std::string>& addresses, int timeoutMs) {
    const auto plan = planFor(addresses);
    if (plan->items.empty()) return std::vector<DriverValue>(addresses.size(), badFinsValue());

    std::lock_guard lock(mutex_);
    if (!connected_.load()) {
        spdlog::error("[OmronDriver] readTags() called while disconnected");
        return std::vector<DriverValue>(addresses.size(), badFinsValue());
    }
    const auto& blocks = plan->blocks;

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

    const auto bytesOf = [&outcomes](const ReadPlan::Item& item) -> std::optional<std::span<const std::uint8_t>> {
        if (item.block < 0) return std::nullopt;
        const auto& outcome = outcomes[static_cast<std::size_t>(item.block)];
        if (!outcome.ok || item.offset + item.size > outcome.data.size()) return std::nullopt;
        return std::span(outcome.data).subspan(item.offset, item.size);
    };
    std::vector<DriverValue> result;
    if (plan->complete) {
        // Every address has its item, in request order: each element is built once, in place,
        // as the value it holds, a run at a time.
        result.reserve(addresses.size());
        for (const auto& run : plan->runs) {
            std::size_t good = 0;
            const std::size_t size = runValueSize(run.type);
            if (run.block >= 0) {
                const auto& outcome = outcomes[static_cast<std::size_t>(run.block)];
                if (outcome.ok && run.offset <= outcome.data.size()) {
                    const auto data = std::span(outcome.data).subspan(run.offset);
                    good = std::min(run.count, data.size() / size);
                    appendFinsValues(result, run.type, data, good);
                }
            }
            result.insert(result.end(), run.count - good, badFinsValue());
        }
    } else {
        // An element no item reaches (a rejected address) stays Bad.
        result.assign(addresses.size(), badFinsValue());
        for (const auto& item : plan->items)
            if (const auto bytes = bytesOf(item))
                result[item.position] = {decodeFinsValue(item.address.type, *bytes), std::nullopt, std::nullopt};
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
