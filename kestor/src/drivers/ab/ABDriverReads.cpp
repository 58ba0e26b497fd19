/*
 * Reads tags singly or as a list and decodes the returned bytes into typed values. A list becomes
 * a plan that merges members of one structure into whole-structure reads and equal addresses into
 * one read; the plan is reused while the list and what it rests on stay the same. The reads run
 * side by side under limits on count and bytes until they finish, the deadline passes or a stop is
 * raised. Results are then spread back to the caller's slots, failed ones marked Bad. Handles are
 * used under a shared hold of ioLock_.
 */
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include <spdlog/spdlog.h>

#include "drivers/ab/ABDriver.h"
#include "drivers/ab/ITagApi.h"
#include "platform/LogText.h"

namespace ostrel::drivers {

using ab::TagInfo;
using api::sanitizedForLog;
namespace ts = ab::tagstatus;

// Where a member address lies inside its base tag. A default-constructed one, with aggregatable
// false, means the address could not be placed and is read on its own.
struct ABDriver::MemberLocation {
    std::string scope;
    std::string baseTag;
    std::uint16_t baseType = 0;
    std::vector<std::string> segments;
    // Offsets from the start of the base tag, one per segment and already summed: members at 8 and
    // then 4 within it give {8, 12}.
    std::vector<std::int32_t> segmentOffsets;
    std::vector<std::uint16_t> segmentTypes;
    std::int32_t byteOffset = 0;
    std::uint16_t leafType = 0;
    std::string leafName;
    bool isBit = false;
    // Bit position counted from byteOffset; it has meaning only while isBit is set.
    std::uint16_t bitNumber = 0;
    bool aggregatable = false;
};

// One read of a whole structure that serves several addresses. slots and offsets run in parallel:
// slots[j] is an index into the caller's list, offsets[j] the byte position of that value within
// the reply.
struct ABDriver::StructRead {
    std::string name;
    std::vector<std::size_t> slots;
    std::vector<std::int32_t> offsets;
    // Size according to the cached template; a reply of another size shows that the offsets no
    // longer fit.
    std::int32_t size = 0;
    std::int32_t templateId = 0;
};

// What a list of addresses reads: whole-structure reads, individual reads (equal addresses
// share one), and each read's handle, type and expected reply size.
struct ABDriver::ReadPlan {
    std::vector<std::string> addresses;  // set only on a plan kept for the next cycle
    // The value of planGeneration_ when planning began; the plan is reused only while the two are
    // equal.
    std::uint64_t generation = 0;
    std::vector<MemberLocation> locations;
    // Per address: true once a structure read serves it, so that no individual read is made as
    // well.
    std::vector<bool> covered;
    std::vector<StructRead> structReads;
    // Each entry is one read and lists the slots that share it.
    std::vector<std::vector<std::size_t>> individual;
    std::int64_t dedupedSlots = 0;
    // Per read: the individual reads first, then the structure reads.
    std::vector<std::string> names;
    // Negative where no handle could be had. The handles belong to handleCache_, not to the plan,
    // which must not destroy them.
    std::vector<std::int32_t> handles;
    // Estimated reply bytes, used only to limit what is in flight; a wrong estimate changes the
    // pacing, not the values.
    std::vector<std::uint32_t> expected;
    std::vector<std::optional<TagInfo>> infos;  // per individual read
};

namespace {
using ReadClock = std::chrono::steady_clock;

std::int64_t msSince(ReadClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ReadClock::now() - t).count();
}
}  // namespace

// Drops the quality, so a caller that must tell a failed read from a real value uses readValue.
core::TagValue ABDriver::readTag(const std::string& address, int timeoutMs) {
    return readValue(address, timeoutMs).value;
}

DriverValue ABDriver::readValue(const std::string& address, int timeoutMs) {
    DriverValue bad;
    bad.quality = core::TagQuality::Bad;
    // The type is settled before a handle is taken: without it the bytes could not be decoded, so
    // no read is sent.
    const auto info = lookupTagInfo(address);
    if (!info) {
        spdlog::error("[ABDriver] No type information for '{}' — tag is not in the controller listing and could not "
                      "be resolved as a UDT member.",
                      sanitizedForLog(address));
        return bad;
    }
    std::shared_lock io(ioLock_);
    const auto handle = getOrCreateHandle(address, timeoutMs);
    if (handle < 0) return bad;
    const int status = api_->read(handle, timeoutMs);
    if (status != ts::kOk) {
        spdlog::error("[ABDriver] Failed to read tag '{}': {}", sanitizedForLog(address), api_->decodeError(status));
        return bad;
    }
    auto value = decodeValue(handle, 0, *info);
    if (!value) return bad;
    DriverValue out;
    out.value = std::move(*value);
    return out;
}

// Returns the cached handle or creates one, waiting up to timeoutMs; -1 stands for both an illegal
// address and a failed creation. The address becomes part of the attribute string, so it is
// checked before the key is built from it. Callers hold ioLock_.
std::int32_t ABDriver::getOrCreateHandle(const std::string& address, int timeoutMs) {
    if (!ab::isLegalTagPath(address)) {
        spdlog::error("[ABDriver] Rejected illegal tag path '{}' (outside CIP tag-name grammar)",
                      sanitizedForLog(address));
        return -1;
    }
    const auto key = handleKey(address);
    {
        std::lock_guard lock(handleMutex_);
        if (auto it = handleCache_.find(key); it != handleCache_.end()) return it->second;
    }
    // Created with handleMutex_ free, as this can wait for the controller and would hold up every
    // other lookup.
    const auto handle = api_->create(key, timeoutMs);
    if (handle < 0) {
        spdlog::error("[ABDriver] Failed to create tag '{}': {}", sanitizedForLog(address), api_->decodeError(handle));
        return -1;
    }
    std::lock_guard lock(handleMutex_);
    auto [it, inserted] = handleCache_.emplace(key, handle);
    // Another thread may have stored the same key in the meantime. Its handle may already be in
    // use, so the new one is destroyed and the stored one returned.
    if (!inserted) api_->destroy(handle);
    return it->second;
}

// Asks for the length first and sizes the buffer from it. An empty string succeeds without a data
// call, and out is left untouched on failure.
bool ABDriver::readStringAt(std::int32_t handle, int byteOffset, std::string& out) {
    const int length = api_->getStringLength(handle, byteOffset);
    if (length < 0) {
        spdlog::error("[ABDriver] Failed to read string length: {}", api_->decodeError(length));
        return false;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    if (length > 0) {
        const int status = api_->getString(handle, byteOffset, text.data(), length);
        if (status != ts::kOk) {
            spdlog::error("[ABDriver] Failed to read string data: {}", api_->decodeError(status));
            return false;
        }
    }
    out = std::move(text);
    return true;
}

// Decodes one value from the bytes the handle already holds; nothing is sent to the controller for
// the value itself. Returns nullopt after logging, either for an unsupported type or for a
// position outside the reply.
std::optional<core::TagValue> ABDriver::decodeValue(std::int32_t handle, int byteOffset, const TagInfo& info) {
    // Strings are settled first because the switch below knows only the numeric and BOOL type
    // codes and would reject them.
    if (isStringType(info.symbolType)) {
        std::string text;
        if (!readStringAt(handle, byteOffset, text)) return std::nullopt;
        return core::TagValue{std::move(text)};
    }
    auto get = [&](int width) -> std::optional<std::uint64_t> {
        // Every bit pattern is a possible value, so a failed access shows only in the status asked
        // right after the call.
        const auto v = api_->getUInt(handle, byteOffset, width);
        if (api_->lastStatus(handle) != ts::kOk) return std::nullopt;
        return v;
    };
    std::optional<std::uint64_t> raw;
    switch (info.symbolType) {
    case 0xC1: {
        // getBit counts in bits, not bytes. Both callers that may pass a BOOL here use offset 0;
        // members of a structure read are handled as bits before they get this far.
        const int bit = api_->getBit(handle, byteOffset);
        if (bit < 0) break;
        return core::TagValue{bit != 0};
    }
    case 0xC2:
        // The narrowing cast restores the sign before widening: byte 0xFF becomes -1. The unsigned
        // case 0xC6 leaves it out, so there the same byte stays 255.
        if ((raw = get(1))) return core::TagValue{static_cast<std::int32_t>(static_cast<std::int8_t>(*raw))};
        break;
    case 0xC3:
        if ((raw = get(2))) return core::TagValue{static_cast<std::int32_t>(static_cast<std::int16_t>(*raw))};
        break;
    case 0xC4:
        if ((raw = get(4))) return core::TagValue{static_cast<std::int32_t>(static_cast<std::uint32_t>(*raw))};
        break;
    case 0xC5:
        if ((raw = get(8))) return core::TagValue{static_cast<std::int64_t>(*raw)};
        break;
    case 0xC6:
        if ((raw = get(1))) return core::TagValue{static_cast<std::int32_t>(*raw)};
        break;
    case 0xC7:
        if ((raw = get(2))) return core::TagValue{static_cast<std::int32_t>(*raw)};
        break;
    case 0xC8:
        // Widened to 64 bits because the upper half of the range, up to 4294967295, does not fit
        // an int32.
        if ((raw = get(4))) return core::TagValue{static_cast<std::int64_t>(*raw)};
        break;
    case 0xC9:
        if ((raw = get(8))) {
            // From 2^63 upward a plain cast would turn the value negative, so it is held at the
            // int64 maximum, 9223372036854775807.
            if (*raw >= (1ULL << 63)) {
                spdlog::warn("[ABDriver] ULINT value {} for '{}' exceeds int64 range — clamping", *raw,
                             sanitizedForLog(info.name));
                return core::TagValue{std::int64_t{9223372036854775807}};
            }
            return core::TagValue{static_cast<std::int64_t>(*raw)};
        }
        break;
    case 0xCA:
        if ((raw = get(4))) {
            const auto bits = static_cast<std::uint32_t>(*raw);
            float f;
            // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0,
            // where a cast would give 1065353216.0.
            std::memcpy(&f, &bits, 4);
            return core::TagValue{f};
        }
        break;
    case 0xCB:
        if ((raw = get(8))) {
            double d;
            std::memcpy(&d, &*raw, 8);
            return core::TagValue{d};
        }
        break;
    default:
        spdlog::error("[ABDriver] Cannot read '{}' — unsupported element type {}", sanitizedForLog(info.name),
                      ab::abTypeName(info.symbolType));
        return std::nullopt;
    }
    // The value lies outside what the controller returned.
    spdlog::error("[ABDriver] Cannot read '{}' — offset {} is outside the {} byte(s) returned",
                  sanitizedForLog(info.name), byteOffset, api_->size(handle));
    return std::nullopt;
}

// The list form of getOrCreateHandle: creations are started together and waited for together, so
// their waiting times overlap instead of adding up. The result runs parallel to addresses, with -1
// where a path is illegal or its creation failed.
std::vector<std::int32_t> ABDriver::getOrCreateHandles(const std::vector<std::string>& addresses, int timeoutMs) {
    std::vector<std::int32_t> handles(addresses.size(), -1);
    std::vector<bool> legal(addresses.size(), false);
    {
        std::lock_guard lock(handleMutex_);
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            if (!ab::isLegalTagPath(addresses[i])) {
                spdlog::error("[ABDriver] Rejected illegal tag path '{}' (outside CIP tag-name grammar)",
                              sanitizedForLog(addresses[i]));
                continue;
            }
            legal[i] = true;
            if (auto it = handleCache_.find(handleKey(addresses[i])); it != handleCache_.end()) handles[i] = it->second;
        }
    }
    struct Pending {
        std::size_t index;
        std::int32_t handle;
        bool settled = false;
    };
    std::vector<Pending> pending;
    std::unordered_map<std::string, bool> started;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (!legal[i] || handles[i] >= 0) continue;
        const auto key = handleKey(addresses[i]);
        // A repeated address waits for the creation already started; its slot is filled from the
        // cache at the end.
        if (started.contains(key)) continue;
        // Timeout 0 starts the creation without waiting; the loop below polls for the outcome.
        const auto h = api_->create(key, 0);
        if (h < 0) {
            spdlog::error("[ABDriver] Failed to create tag '{}': {}", sanitizedForLog(addresses[i]),
                          api_->decodeError(h));
            continue;
        }
        pending.push_back({i, h});
        started[key] = true;
    }
    // One deadline covers all creations, counted from when the last was started.
    const auto deadline = ReadClock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::pair<std::size_t, std::int32_t>> created;
    while (true) {
        bool settledAny = false, left = false;
        for (auto& p : pending) {
            if (p.settled) continue;
            const int st = api_->status(p.handle);
            if (st == ts::kPending) {
                left = true;
                continue;
            }
            p.settled = settledAny = true;
            if (st == ts::kOk) {
                created.emplace_back(p.index, p.handle);
            } else {
                spdlog::error("[ABDriver] Failed to create tag '{}': {}", sanitizedForLog(addresses[p.index]),
                              api_->decodeError(st));
                api_->destroy(p.handle);
            }
        }
        if (!left) break;
        // A stop ends the creations as the deadline does, but is no fault of the controller.
        const bool stopping = stop_.load();
        if (stopping || ReadClock::now() >= deadline) {
            for (auto& p : pending) {
                if (p.settled) continue;
                if (stopping)
                    spdlog::debug("[ABDriver] Creating tag '{}' aborted (stopping).", sanitizedForLog(addresses[p.index]));
                else
                    spdlog::error("[ABDriver] Tag '{}' did not finish creating within {} ms.",
                                  sanitizedForLog(addresses[p.index]), timeoutMs);
                // Handles that did not settle are in no cache yet, so this is the last place that
                // can release them.
                api_->destroy(p.handle);
            }
            break;
        }
        // Sleeps only after a round in which nothing settled, so that a burst of finished
        // creations is taken in without delay.
        if (!settledAny) api_->idle(1);
    }
    std::lock_guard lock(handleMutex_);
    for (auto [index, h] : created) {
        auto [it, inserted] = handleCache_.emplace(handleKey(addresses[index]), h);
        if (!inserted) api_->destroy(h);
    }
    // Looks up every legal slot still open, which covers the new handles, repeated addresses and
    // handles another thread stored first.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (!legal[i] || handles[i] >= 0) continue;
        if (auto it = handleCache_.find(handleKey(addresses[i])); it != handleCache_.end()) handles[i] = it->second;
    }
    return handles;
}

// Walks the address through the listing and the UDT templates, adding up offsets. Anything a
// structure read cannot serve, such as an indexed segment, a tag without members, an unknown
// member or a leaf that is an array or a non-string structure, gives a result with aggregatable
// false and is left to an individual read.
ABDriver::MemberLocation ABDriver::locateMember(const std::string& address) {
    MemberLocation loc;
    const auto [scope, rest] = ab::splitProgramScope(address);
    const auto segments = ab::splitPathSegments(rest);
    if (segments.size() < 2 || segments.front().indexed || segments.front().name.empty()) return loc;
    const auto base = findInListing(scope, segments.front().name);
    if (!base) return loc;
    loc.scope = scope;
    loc.baseTag = segments.front().name;
    loc.baseType = base->symbolType;
    std::uint16_t type = base->symbolType;
    std::int32_t offset = 0;
    std::uint16_t lastInfo = 0;
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& seg = segments[i];
        // Returns a fresh location rather than loc, which may already hold the segments of a
        // half-finished walk.
        if (seg.indexed || seg.name.empty() || !ab::isStructType(type)) return {};
        const auto udt = decodeUdt(type & 0x0FFF);
        if (!udt) return {};
        const auto member = std::find_if(udt->members.begin(), udt->members.end(),
                                         [&](const ab::UdtMemberInfo& m) { return m.name == seg.name; });
        if (member == udt->members.end()) return {};
        offset += static_cast<std::int32_t>(member->offset);
        type = member->type;
        lastInfo = member->info;
        loc.segments.push_back(seg.name);
        loc.segmentOffsets.push_back(offset);
        loc.segmentTypes.push_back(type);
    }
    if ((type & ab::kArrayBit) || (ab::isStructType(type) && !isStringType(type))) return {};
    loc.byteOffset = offset;
    loc.leafType = type;
    loc.leafName = address;
    loc.isBit = type == 0xC1;
    // For a BOOL member the template's info field carries the bit number; for an array it is the
    // element count.
    loc.bitNumber = loc.isBit ? lastInfo : 0;
    loc.aggregatable = true;
    return loc;
}

// Values in the order of addresses, without quality: a slot that failed reads as false.
std::vector<core::TagValue> ABDriver::readTags(const std::vector<std::string>& addresses, int timeoutMs) {
    std::vector<core::TagValue> out;
    for (auto& v : readTagsBatchInternal(addresses, timeoutMs)) out.push_back(std::move(v.value));
    return out;
}

std::vector<DriverValue> ABDriver::readTagsTimestamped(const std::vector<std::string>& addresses, int timeoutMs) {
    return readTagsBatchInternal(addresses, timeoutMs);
}

// Compares the whole list including its order, so the same addresses in another order are planned
// anew. The returned pointer keeps the plan alive even if another thread replaces lastPlan_
// meanwhile.
std::shared_ptr<const ABDriver::ReadPlan> ABDriver::cachedPlan(const std::vector<std::string>& addresses) {
    std::lock_guard lock(planMutex_);
    if (lastPlan_ && lastPlan_->generation == planGeneration_.load() && lastPlan_->addresses == addresses)
        return lastPlan_;
    return nullptr;
}

std::shared_ptr<ABDriver::ReadPlan> ABDriver::planLocations(const std::vector<std::string>& addresses) {
    auto plan = std::make_shared<ReadPlan>();
    // Taken before anything is looked up: if a listing or template changes during planning, the
    // plan carries the older count and will not be reused.
    plan->generation = planGeneration_.load();
    auto& locations = plan->locations;
    auto& structReads = plan->structReads;
    auto& individual = plan->individual;
    // Plan: members of one structure tag may be served by one whole-structure read.
    locations.reserve(addresses.size());
    for (const auto& a : addresses) locations.push_back(locateMember(a));
    auto& covered = plan->covered;
    covered.assign(addresses.size(), false);
    std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        if (locations[i].aggregatable) groups[{locations[i].scope, locations[i].baseTag}].push_back(i);
    for (const auto& [key, slots] : groups) {
        // A lone member gains nothing from a structure read, so it stays uncovered and is read
        // individually.
        if (slots.size() < 2) continue;
        std::vector<ab::AggregationMember> members;
        for (auto s : slots) members.push_back({locations[s].segments, ab::elementByteSize(locations[s].leafType)});
        // Depth counts the segments below the base tag: 0 is the tag itself, 1 the type of its
        // first member segment, found at index 0.
        auto typeAt = [&](std::size_t slot, std::size_t depth) {
            return depth == 0 ? locations[slot].baseType : locations[slot].segmentTypes[depth - 1];
        };
        auto structSizeAt = [&](std::size_t m, std::size_t d) -> std::optional<std::uint32_t> {
            const auto slot = slots[m];
            if (d > locations[slot].segmentTypes.size()) return std::nullopt;
            const auto type = typeAt(slot, d);
            // An atomic or an array has no single structure size, so no read is offered at that
            // depth.
            if (!ab::isStructType(type) || (type & ab::kArrayBit)) return std::nullopt;
            const auto udt = decodeUdt(type & 0x0FFF);
            if (!udt) return std::nullopt;
            return udt->size;
        };
        for (const auto& read :
             ab::planStructReads(members, structSizeAt, requestOverheadBytes_, maxAggregateBytes_)) {
            if (!read.aggregated) continue;
            const auto first = slots[read.memberIndices.front()];
            const auto d = read.depth;
            // Start of the structure being read, measured from the base tag. With segment offsets
            // {8, 12} and depth 1 this is 8, so the member lies at 12 - 8 = 4 in the reply.
            const std::int32_t baseOffset = d == 0 ? 0 : locations[first].segmentOffsets[d - 1];
            const auto type = typeAt(first, d);
            const auto udt = decodeUdt(type & 0x0FFF);
            // Leaving here keeps covered false for these members, so they still get individual
            // reads below.
            if (!udt) continue;
            StructRead sr;
            sr.name = key.first.empty() ? key.second : key.first + "." + key.second;
            for (std::size_t k = 0; k < d; ++k) sr.name += "." + locations[first].segments[k];
            sr.size = static_cast<std::int32_t>(udt->size);
            sr.templateId = type & 0x0FFF;
            for (auto m : read.memberIndices) {
                sr.slots.push_back(slots[m]);
                sr.offsets.push_back(locations[slots[m]].byteOffset - baseOffset);
                covered[slots[m]] = true;
            }
            structReads.push_back(std::move(sr));
        }
    }
    // Individual reads: equal addresses share one read.
    {
        std::unordered_map<std::string, std::size_t> byAddress;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            if (covered[i]) continue;
            auto [it, fresh] = byAddress.emplace(addresses[i], individual.size());
            if (fresh) individual.emplace_back();
            individual[it->second].push_back(i);
        }
    }

    std::int64_t uncovered = 0;
    for (bool c : covered) uncovered += !c;
    // Slots served without a read of their own: five uncovered slots over three distinct addresses
    // give 2.
    plan->dedupedSlots = uncovered - static_cast<std::int64_t>(individual.size());
    return plan;
}

// Works through plan, handles, reads, decoding and statistics. The result has one entry per
// address in the same order, whatever fails; a failed read marks only the slots it serves.
std::vector<DriverValue> ABDriver::readTagsBatchInternal(const std::vector<std::string>& addresses, int timeoutMs) {
    const auto t0 = ReadClock::now();
    std::vector<DriverValue> results(addresses.size());
    if (addresses.empty()) return results;

    // Taken before the cached plan is checked, because the plan holds handles and dropHandles runs
    // under this lock. Released in between, a plan could pass the check and then lose its handles.
    std::shared_lock io(ioLock_);
    auto plan = cachedPlan(addresses);
    std::int64_t handleMs = 0, handlesCreated = 0;
    if (!plan) {
        // Locating members may read templates: done without the I/O lock, as handles are not used.
        io.unlock();
        auto fresh = planLocations(addresses);
        io.lock();
        // Individual reads must come first: below, reads[g] belongs to individual[g] and
        // reads[individual.size() + k] to structReads[k].
        for (const auto& g : fresh->individual) fresh->names.push_back(addresses[g.front()]);
        for (const auto& sr : fresh->structReads) fresh->names.push_back(sr.name);
        std::size_t cacheBefore, cacheAfter;
        {
            std::lock_guard lock(handleMutex_);
            cacheBefore = handleCache_.size();
        }
        const auto handleStart = ReadClock::now();
        fresh->handles = getOrCreateHandles(fresh->names, timeoutMs);
        handleMs = msSince(handleStart);
        {
            std::lock_guard lock(handleMutex_);
            cacheAfter = handleCache_.size();
        }
        handlesCreated = static_cast<std::int64_t>(cacheAfter) - static_cast<std::int64_t>(cacheBefore);
        bool complete = std::ranges::all_of(fresh->handles, [](std::int32_t h) { return h >= 0; });
        fresh->infos.resize(fresh->individual.size());
        fresh->expected.resize(fresh->names.size());
        for (std::size_t i = 0; i < fresh->names.size(); ++i) {
            if (i < fresh->individual.size()) {
                const auto& info = fresh->infos[i] = lookupTagInfo(fresh->names[i]);
                complete = complete && info.has_value();
                // 32 stands in for the size when the type is unknown.
                fresh->expected[i] = (info ? ab::elementByteSize(info->symbolType) : 32) + 8;
            } else {
                fresh->expected[i] =
                    static_cast<std::uint32_t>(fresh->structReads[i - fresh->individual.size()].size) + 8;
            }
        }
        // Handles and types must all be present before the plan is kept. A plan with gaps serves
        // this cycle alone, so the gaps are tried again in the next.
        if (complete) {
            fresh->addresses = addresses;
            std::lock_guard lock(planMutex_);
            lastPlan_ = fresh;
        }
        plan = std::move(fresh);
    }
    const auto& structReads = plan->structReads;
    const auto& individual = plan->individual;
    const auto& locations = plan->locations;
    const auto& infos = plan->infos;

    struct Read {
        // Points into plan->names, which the local plan pointer keeps alive to the end of the
        // call.
        const std::string* name = nullptr;
        std::int32_t handle = -1;
        std::uint32_t expected = 0;
        ReadClock::time_point start;
        std::int64_t latency = -1;
        bool started = false, finished = false, succeeded = false;
    };
    std::vector<Read> reads(plan->names.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        reads[i].name = &plan->names[i];
        reads[i].handle = plan->handles[i];
        reads[i].expected = plan->expected[i];
    }

    // Counted from the start of the call, so planning and handle creation use up part of the same
    // time.
    const auto deadline = t0 + std::chrono::milliseconds(timeoutMs);
    std::size_t inFlight = 0, cursor = 0, outstanding = reads.size();
    std::uint64_t bytesInFlight = 0;
    // Reads started and not finished, in start order; handles and statuses are asked in batches.
    std::vector<std::size_t> active, batch;
    std::vector<std::int32_t> batchHandles;
    std::vector<int> batchStatus;
    bool stopped = false;
    active.reserve(static_cast<std::size_t>(maxConcurrentReads_));
    while (true) {
        // Fill to the limits; a read that fails to start frees its place for the next.
        while (true) {
            batch.clear();
            batchHandles.clear();
            // A forecast for this batch; inFlight and bytesInFlight rise only for reads the tag
            // layer accepts.
            std::size_t wouldFly = inFlight;
            std::uint64_t wouldBytes = bytesInFlight;
            while (wouldFly < static_cast<std::size_t>(maxConcurrentReads_) && cursor < reads.size()) {
                auto& r = reads[cursor];
                // With nothing in flight a read goes out whatever its size, or one larger than the
                // limit would never start. Otherwise, with the limit at 3600 bytes and 96 expected
                // per read, 37 fit (3552) and the 38th waits.
                if (maxInFlightBytes_ != 0 && wouldFly > 0 && wouldBytes + r.expected > maxInFlightBytes_) break;
                ++cursor;
                if (r.handle < 0) {
                    // Finished without success or latency: its slots turn Bad, but it counts
                    // neither as a timeout nor as an abort.
                    r.finished = true;
                    --outstanding;
                    continue;
                }
                batch.push_back(cursor - 1);
                batchHandles.push_back(r.handle);
                ++wouldFly;
                wouldBytes += r.expected;
            }
            if (batch.empty()) break;
            batchStatus.resize(batch.size());
            const auto startedAt = ReadClock::now();
            api_->startReads(batchHandles, batchStatus);
            bool refused = false;
            for (std::size_t k = 0; k < batch.size(); ++k) {
                auto& r = reads[batch[k]];
                r.start = startedAt;
                const int st = batchStatus[k];
                if (st == ts::kOk || st == ts::kPending) {
                    r.started = true;
                    ++inFlight;
                    bytesInFlight += r.expected;
                    active.push_back(batch[k]);
                } else {
                    spdlog::error("[ABDriver] readTags: failed to start read for '{}': {}", sanitizedForLog(*r.name),
                                  api_->decodeError(st));
                    r.finished = refused = true;
                    --outstanding;
                }
            }
            // A refused read freed its place, so the batch is filled again. This ends because
            // cursor moves on with every read taken.
            if (!refused) break;
        }
        // Checked before the stop flag and the deadline, so a list that has just completed is not
        // reported as stopped or late.
        if (outstanding == 0) break;
        if (stop_.load()) {
            stopped = true;
            break;
        }
        if (ReadClock::now() >= deadline) {
            spdlog::warn("[ABDriver] readTags: overall deadline ({} ms) exceeded with {} of {} read(s) still "
                         "outstanding.",
                         timeoutMs, outstanding, reads.size());
            break;
        }
        batchHandles.clear();
        for (auto i : active) batchHandles.push_back(reads[i].handle);
        batchStatus.resize(active.size());
        api_->statuses(batchHandles, batchStatus);
        const auto now = ReadClock::now();
        bool progressed = false;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < active.size(); ++k) {
            auto& r = reads[active[k]];
            const int st = batchStatus[k];
            if (st == ts::kPending) {
                // Closes the gaps in place while keeping the start order: {4, 7, 9} with 7
                // finished becomes {4, 9}. kept never passes k, so no entry is overwritten before
                // it is looked at.
                active[kept++] = active[k];
                continue;
            }
            r.finished = progressed = true;
            r.latency = std::chrono::duration_cast<std::chrono::milliseconds>(now - r.start).count();
            r.succeeded = st == ts::kOk;
            if (!r.succeeded)
                spdlog::error("[ABDriver] readTags: read failed for '{}': {}", sanitizedForLog(*r.name),
                              api_->decodeError(st));
            --inFlight;
            bytesInFlight -= r.expected;
            --outstanding;
        }
        active.resize(kept);
        if (outstanding == 0) break;
        if (!progressed) api_->idle(1);
    }
    std::int64_t timeouts = 0, aborted = 0;
    for (auto& r : reads) {
        // What remains was cut off by the stop or the deadline, including reads that were never
        // started. Those have nothing to abort but count all the same.
        if (r.finished) continue;
        ++(stopped ? aborted : timeouts);
        if (r.started) {
            const int st = api_->abort(r.handle);
            if (st != 0)
                spdlog::warn("[ABDriver] readTags: plc_tag_abort('{}') after {} returned {}: {}",
                             sanitizedForLog(*r.name), stopped ? "a stop" : "timeout", st, api_->decodeError(st));
        }
        if (!stopped) spdlog::error("[ABDriver] readTags: read for '{}' timed out.", sanitizedForLog(*r.name));
    }
    if (aborted > 0)
        spdlog::debug("[ABDriver] readTags: {} of {} read(s) aborted (stopping).", aborted, reads.size());

    std::vector<bool> failed(addresses.size(), false);
    for (std::size_t g = 0; g < individual.size(); ++g)
        if (!reads[g].succeeded)
            for (auto s : individual[g]) failed[s] = true;
    for (std::size_t k = 0; k < structReads.size(); ++k) {
        const auto& r = reads[individual.size() + k];
        const auto& sr = structReads[k];
        bool bad = !r.succeeded;
        std::int32_t actual = -1;
        if (r.succeeded) {
            actual = api_->size(r.handle);
            // A reply of another size means the structure no longer matches the template, say 96
            // bytes against 88. The planned offsets could then point at other members, so every
            // slot of the read fails. A template size of 0 skips the comparison.
            if (actual >= 0 && sr.size != 0 && actual != sr.size) bad = true;
        }
        if (!bad) continue;
        for (auto s : sr.slots) failed[s] = true;
        if (r.succeeded && actual >= 0 && actual != sr.size) {
            spdlog::error("[ABDriver] readTags: aggregate read '{}' returned {} byte(s), expected {} from the cached UDT "
                          "template (id {}) — template is stale. Marking {} member(s) Bad and dropping the cached "
                          "template so the next cycle re-decodes it.",
                          sanitizedForLog(sr.name), actual, sr.size, sr.templateId, sr.slots.size());
            std::lock_guard lock(cacheMutex_);
            udtCache_.erase(static_cast<std::uint32_t>(sr.templateId));
            // Needed along with the erase: the kept plan has the old offsets built in and would go
            // on using them without asking for the template.
            invalidatePlans();
        }
    }

    std::int64_t badSlots = 0;
    // Also overwrites the value, so a Bad slot holds false.
    auto markBad = [&](std::size_t s) {
        results[s].quality = core::TagQuality::Bad;
        results[s].value = false;
    };
    for (std::size_t g = 0; g < individual.size(); ++g) {
        for (auto s : individual[g]) {
            if (failed[s]) {
                markBad(s);
                continue;
            }
            // The type looked up for this read's size; equal addresses share it.
            const auto& info = infos[g];
            // The type is missing only in a plan that was not kept; the bytes cannot be decoded
            // then, so the slot turns Bad even though the read succeeded.
            auto value = info ? decodeValue(reads[g].handle, 0, *info) : std::nullopt;
            if (value) results[s].value = std::move(*value);
            else markBad(s);
        }
    }
    for (std::size_t k = 0; k < structReads.size(); ++k) {
        const auto& sr = structReads[k];
        const auto handle = reads[individual.size() + k].handle;
        for (std::size_t j = 0; j < sr.slots.size(); ++j) {
            const auto s = sr.slots[j];
            if (failed[s]) {
                markBad(s);
                continue;
            }
            const auto& loc = locations[s];
            if (loc.isBit) {
                // Turns byte offset and bit number into one bit index for the whole reply: bit 3
                // of a member at byte 4 is 3 + 8 * 4 = 35.
                const int bit = api_->getBit(handle, loc.bitNumber + 8 * sr.offsets[j]);
                if (bit < 0) markBad(s);
                else results[s].value = bit != 0;
                continue;
            }
            TagInfo info;
            info.symbolType = loc.leafType;
            // decodeValue uses the name for its log lines only, so the full address is given to
            // identify the slot there.
            info.name = addresses[s];
            auto value = decodeValue(handle, sr.offsets[j], info);
            if (value) results[s].value = std::move(*value);
            else markBad(s);
        }
    }
    // In this function markBad alone sets a quality, so a present one marks a failed slot.
    for (const auto& r : results) badSlots += r.quality.has_value();

    ab::ReadCycleSummary summary;
    summary.reads = static_cast<std::int64_t>(reads.size());
    summary.slots = static_cast<std::int64_t>(addresses.size());
    summary.badSlots = badSlots;
    summary.timeouts = timeouts;
    summary.structReads = static_cast<std::int64_t>(structReads.size());
    summary.individualReads = static_cast<std::int64_t>(individual.size());
    summary.dedupedSlots = plan->dedupedSlots;
    for (const auto& r : reads) {
        if (r.succeeded) {
            const int size = api_->size(r.handle);
            if (size > 0) summary.bytes += size;
        }
    }
    summary.handlesCreated = handlesCreated;
    summary.handleMs = handleMs;
    // The slowest five by name; names are copied only for those.
    std::vector<std::pair<const std::string*, std::int64_t>> finishedReads;
    for (const auto& r : reads) {
        // Reads that were refused, cut off or without a handle have no latency. Those that
        // completed with an error do, and are counted.
        if (!r.started || r.latency < 0) continue;
        summary.latencies.push_back(r.latency);
        finishedReads.emplace_back(r.name, r.latency);
    }
    // Slowest first; stable, so equal latencies keep the order of the reads.
    std::stable_sort(finishedReads.begin(), finishedReads.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (finishedReads.size() > 5) finishedReads.resize(5);
    for (const auto& [name, latency] : finishedReads) summary.slowest.emplace_back(*name, latency);
    summary.durationMs = msSince(t0);
    {
        std::lock_guard lock(statsMutex_);
        stats_.record(summary);
    }
    return results;
}

}  // namespace ostrel::drivers
