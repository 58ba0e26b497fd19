/*
 * Reads tag listings and structure templates from a controller through the tag layer api_ and uses
 * them to find the type behind a tag path. readRawTag does the one-off reads; updateListing and
 * decodeUdt parse the result and store it in listings_ and udtCache_ under cacheMutex_.
 * lookupTagInfo tries those caches first and walks a dotted path member by member when they have
 * no entry. Network reads run without cacheMutex_, which the parsing and caching steps lock for
 * themselves. stop_ interrupts reads under way, and stopsEnded_ lets an operation notice a
 * disconnect that came and went while it ran.
 */
#include "drivers/ab/ABDriver.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "drivers/ab/EipTagApi.h"
#include "drivers/ab/ITagApi.h"
#include "platform/LogText.h"

namespace ostrel::drivers {

using ab::TagInfo;
using ab::UdtInfo;
using api::sanitizedForLog;

// Without an api the driver creates its own EipTagApi. A timeout or read limit below 1 falls back
// to 5000 ms or 200. The tag layer is given the address of stop_, which the destructor has to take
// back.
ABDriver::ABDriver(const std::string& gateway, const std::string& path, const std::string& plcType,
                   const std::string& protocol, std::int32_t timeoutMs, std::int32_t maxConcurrentReads,
                   std::shared_ptr<ab::ITagApi> api)
    : api_(api ? std::move(api) : std::make_shared<ab::EipTagApi>()),
      attributeString_(buildAttributeString(protocol, gateway, path, plcType)),
      gateway_(gateway),
      timeoutMs_(timeoutMs < 1 ? 5000 : timeoutMs),
      maxConcurrentReads_(maxConcurrentReads < 1 ? 200 : maxConcurrentReads) {
    api_->setStopFlag(&stop_);
}

ABDriver::~ABDriver() {
    // Raised before ioLock_ is requested, so that I/O under way is told to end before this waits
    // for the lock. Unlike in disconnect, the flag stays up.
    stop_.store(true);
    {
        std::unique_lock io(ioLock_);
        dropHandles();
    }
    // A tag layer handed in may outlive the driver.
    api_->setStopFlag(nullptr);
}

// Both callers hold ioLock_ exclusively, so no holder of the shared lock is using a handle while
// it is destroyed. invalidatePlans runs under handleMutex_ here and under cacheMutex_ in
// updateListing, which matters for any lock it might take.
void ABDriver::dropHandles() {
    std::lock_guard lock(handleMutex_);
    for (auto& [key, handle] : handleCache_) api_->destroy(handle);
    handleCache_.clear();
    invalidatePlans();
}

// The effective path depends on the PLC type and can be empty although one is stored. Then the
// path pair is left out of the string altogether, not written with an empty value.
std::string ABDriver::buildAttributeString(const std::string& protocol, const std::string& gateway,
                                           const std::string& path, const std::string& plcType) {
    const auto p = ab::effectivePath(plcType, path);
    if (!path.empty() && p.empty())
        spdlog::warn("[ABDriver] {} takes no connection path; ignoring the stored path '{}' for {}",
                     sanitizedForLog(plcType), sanitizedForLog(path), sanitizedForLog(gateway));
    if (!p.empty()) return fmt::format("protocol={}&gateway={}&path={}&plc={}", protocol, gateway, p, plcType);
    return fmt::format("protocol={}&gateway={}&plc={}", protocol, gateway, plcType);
}

// Creates a handle for one read, lends it to consumer and destroys it, so consumer must copy what
// it needs and not keep the handle. It runs only after a successful read; a false result means it
// was not called.
bool ABDriver::readRawTag(const std::string& name, int timeoutMs, const std::function<void(std::int32_t)>& consumer) {
    if (!ab::isLegalTagPath(name)) {
        spdlog::error("[ABDriver] Rejected illegal tag path '{}' (outside CIP tag-name grammar)", sanitizedForLog(name));
        return false;
    }
    // A read cut short by a stop is no fault of the controller.
    const auto stops = stopsEnded_.load();
    // Evaluated when a message is written, not here, so a stop that arrives during create or read
    // still lowers the level.
    const auto level = [this, stops] { return stoppedSince(stops) ? spdlog::level::debug : spdlog::level::err; };
    const auto handle = api_->create(handleKey(name), timeoutMs);
    // A negative handle is itself the error code, and there is nothing to destroy.
    if (handle < 0) {
        spdlog::log(level(), "[ABDriver] Failed to create tag '{}': {}", sanitizedForLog(name),
                    api_->decodeError(handle));
        return false;
    }
    const int status = api_->read(handle, timeoutMs);
    if (status != ab::tagstatus::kOk) {
        spdlog::log(level(), "[ABDriver] Failed to read tag '{}': {}", sanitizedForLog(name),
                    api_->decodeError(status));
        api_->destroy(handle);
        return false;
    }
    consumer(handle);
    api_->destroy(handle);
    return true;
}

// The controller's tag listing serves as the connection test, so a successful connect also leaves
// a fresh listing in the cache. The stop count is taken before the read, because stop_ may be down
// again by the time the listing returns.
bool ABDriver::connect() {
    const auto stops = stopsEnded_.load();
    bool ok = updateListing("");
    {
        // A listing can finish across a disconnect; held shared, no disconnect runs between
        // the look and the store, so one that began meanwhile leaves the driver down.
        std::shared_lock io(ioLock_);
        ok = ok && !stoppedSince(stops);
        connected_ = ok;
    }
    if (ok) {
        lastError_.clear();
        return true;
    }
    // A deliberate stop leaves lastError_ as it was, so it does not show up as a network problem.
    if (stoppedSince(stops)) {
        spdlog::debug("[ABDriver] connect aborted (stopping)");
        return false;
    }
    lastError_.set("controller tag listing did not complete at '" + gateway_ + "' within " +
                   std::to_string(timeoutMs_) +
                   " ms (network unreachable, wrong path, or a tag table too large for this budget — raise "
                   "\"timeoutMs\" on the device)");
    spdlog::warn("[ABDriver] connect() probe failed for gateway '{}' (tag listing did not complete within {} ms).",
                 sanitizedForLog(gateway_), timeoutMs_);
    return false;
}

void ABDriver::disconnect() {
    // The order matters: raise the flag so that running I/O ends, wait for the exclusive lock,
    // drop the handles, and lower the flag last so that the driver can connect again.
    stop_.store(true);
    std::unique_lock io(ioLock_);
    dropHandles();
    connected_ = false;
    // Counted before the flag goes down, so whoever finds it down also finds the count moved.
    ++stopsEnded_;
    stop_.store(false);
}

bool ABDriver::isConnected() const { return connected_; }

std::string ABDriver::lastError() const { return lastError_.message(); }

ab::ABReadStatistics ABDriver::readStatistics() const {
    std::lock_guard lock(statsMutex_);
    return stats_.statistics();
}

// --- listing -------------------------------------------------------------------------------

void ABDriver::decodeListing(std::int32_t handle, std::unordered_map<std::string, TagInfo>& out,
                             std::vector<std::string>& order) {
    const int size = api_->size(handle);
    int offset = 0;
    while (offset < size) {
        TagInfo info;
        // Each entry has 22 fixed bytes, with the name length at 20 and the name from 22. A name
        // of 5 bytes makes an entry of 27, so the next starts 27 further on. The length is checked
        // against the limit and the buffer before any of the name is read.
        const int declared = static_cast<int>(api_->getUInt(handle, offset + 20, 2));
        if (api_->lastStatus(handle) != ab::tagstatus::kOk || declared > ab::kMaxListingName ||
            offset + 22 + declared > size) {
            spdlog::error("[ABDriver] Tag listing entry at offset {} is malformed (name of {} byte(s) in a buffer of "
                          "{}); keeping the {} entries before it.",
                          offset, declared, size, order.size());
            // The entries decoded so far stay in out, and readRawTag still reports success, so
            // updateListing stores the shortened listing.
            return;
        }
        info.name.reserve(static_cast<std::size_t>(declared));
        for (int i = 0; i < declared; ++i)
            info.name.push_back(static_cast<char>(api_->getUInt(handle, offset + 22 + i, 1)));
        info.instanceId = static_cast<std::uint32_t>(api_->getUInt(handle, offset, 4));
        info.symbolType = static_cast<std::uint16_t>(api_->getUInt(handle, offset + 4, 2));
        info.elementSize = static_cast<std::uint16_t>(api_->getUInt(handle, offset + 6, 2));
        for (int d = 0; d < 3; ++d) info.dims[d] = static_cast<std::uint32_t>(api_->getUInt(handle, offset + 8 + 4 * d, 4));
        info.entrySize = static_cast<std::uint32_t>(declared + 22);
        // Advanced before the duplicate check, since the continue below would otherwise decode the
        // same entry forever. The first entry with a given name is kept.
        offset += declared + 22;
        if (out.contains(info.name)) continue;
        // The map has no order of its own, so order records the sequence in which the controller
        // sent the names.
        order.push_back(info.name);
        out.emplace(info.name, std::move(info));
    }
}

bool ABDriver::updateListing(const std::string& scope) {
    const std::string object = scope.empty() ? "@tags" : scope + ".@tags";
    // Filled outside the lock and stored only when the read succeeds, so a failed refresh leaves
    // the previous listing in place and other threads do not wait for the network.
    Listing fresh;
    if (!readRawTag(object, timeoutMs_, [&](std::int32_t h) { decodeListing(h, fresh.byName, fresh.order); }))
        return false;
    std::lock_guard lock(cacheMutex_);
    listings_[scope] = std::move(fresh);
    invalidatePlans();
    return true;
}

std::vector<std::string> ABDriver::listTags(int) {
    // The result is not looked at: after a failed refresh the last stored listing is returned, or
    // an empty one if there is none.
    updateListing("");
    std::lock_guard lock(cacheMutex_);
    const auto& listing = listings_[""];
    std::vector<std::string> out;
    out.reserve(listing.order.size());
    // at() finds every name, because decodeListing adds to order and byName together.
    for (const auto& name : listing.order) out.push_back(name + "\t" + ab::abTypeName(listing.byName.at(name).symbolType));
    return out;
}

std::vector<BrowseNode> ABDriver::browseRoot(int timeoutMs) {
    // Called for its refresh; the strings it returns are dropped. The lock is taken anew
    // afterwards, so the nodes come from whichever listing is current then.
    listTags(timeoutMs);
    std::lock_guard lock(cacheMutex_);
    const auto& listing = listings_[""];
    std::vector<BrowseNode> out;
    out.reserve(listing.order.size());
    for (const auto& name : listing.order) out.push_back({name, ab::abTypeName(listing.byName.at(name).symbolType), false});
    return out;
}

// --- templates and paths -------------------------------------------------------------------

std::optional<UdtInfo> ABDriver::parseUdtTemplate(std::int32_t h) {
    // Reads a 14-byte header, then 8 bytes per member, then the structure's name and the member
    // names in the same order as the records. With 3 members the records fill bytes 14 to 37 and
    // the names start at 38.
    UdtInfo udt;
    udt.id = static_cast<std::uint32_t>(api_->getUInt(h, 0, 2));
    udt.size = static_cast<std::uint32_t>(api_->getUInt(h, 6, 4));
    const int count = static_cast<int>(api_->getUInt(h, 10, 2));
    udt.handle = static_cast<std::uint16_t>(api_->getUInt(h, 12, 2));
    const int size = api_->size(h);
    // A count the buffer cannot hold would make us allocate for a lie.
    if (14 + 8LL * count > size) return std::nullopt;
    udt.members.resize(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        auto& m = udt.members[static_cast<std::size_t>(k)];
        m.info = static_cast<std::uint16_t>(api_->getUInt(h, 14 + 8 * k, 2));
        m.type = static_cast<std::uint16_t>(api_->getUInt(h, 16 + 8 * k, 2));
        m.offset = static_cast<std::uint32_t>(api_->getUInt(h, 18 + 8 * k, 4));
    }
    int offset = 14 + 8 * count;
    // Reads the text at offset and moves offset past it by its total length, which may exceed the
    // text itself. A text that cannot be fetched becomes empty but is still stepped over, so later
    // names stay with their members. A negative length leaves offset where it is.
    auto readText = [&](std::string& out) {
        const int length = api_->getStringLength(h, offset);
        if (length < 0) return false;
        out.assign(static_cast<std::size_t>(length), '\0');
        if (length > 0 && api_->getString(h, offset, out.data(), length) != ab::tagstatus::kOk) out.clear();
        const auto zero = out.find('\0');
        if (zero != std::string::npos) out.resize(zero);
        const int total = api_->getStringTotalLength(h, offset);
        offset += std::max(total, 0);
        return true;
    };
    if (api_->getStringLength(h, offset) > 0) {
        readText(udt.name);
        // Only the part before the first semicolon is the name: "Motor;abc" becomes "Motor".
        // Without a semicolon the whole text is kept.
        udt.name = udt.name.substr(0, udt.name.find(';'));
    }
    for (auto& m : udt.members) readText(m.name);
    return udt;
}

// Returns the cached template or reads it from the controller. Failures are not cached, so the
// next call tries again. The lock is not held during the read, so two threads may fetch the same
// template, and the later one overwrites the entry.
std::optional<UdtInfo> ABDriver::decodeUdt(std::int32_t id) {
    {
        std::lock_guard lock(cacheMutex_);
        if (auto it = udtCache_.find(static_cast<std::uint32_t>(id)); it != udtCache_.end()) return it->second;
    }
    std::optional<UdtInfo> parsed;
    const bool ok =
        readRawTag("@udt/" + std::to_string(id), timeoutMs_, [&](std::int32_t h) { parsed = parseUdtTemplate(h); });
    if (!ok || !parsed) {
        spdlog::error("[ABDriver] Failed to read UDT template @udt/{}.", id);
        // A plan made without the template would silence this error on later cycles.
        invalidatePlans();
        return std::nullopt;
    }
    std::lock_guard lock(cacheMutex_);
    udtCache_[static_cast<std::uint32_t>(id)] = *parsed;
    // Plans made while this template was unknown may rest on a wrong view of the type, so they are
    // dropped.
    invalidatePlans();
    return parsed;
}

// Collects the missing ids under the lock and reads them after releasing it, because decodeUdt
// locks cacheMutex_ itself. The id is the low 12 bits, so 0x8123 gives 0x123, and types that share
// an id cause one read.
void ABDriver::prefetchUdts(const std::vector<std::uint16_t>& types) {
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lock(cacheMutex_);
        for (auto t : types) {
            if (!ab::isStructType(t)) continue;
            const std::uint32_t id = t & 0x0FFF;
            if (!udtCache_.contains(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
    }
    for (auto id : ids) decodeUdt(static_cast<std::int32_t>(id));
}

// Settles what it can from the bits and asks for the template only when they do not decide. That
// may mean a network read and takes cacheMutex_, so it must not be called with that lock held.
bool ABDriver::isStringType(std::uint16_t type) {
    if (type == 0xDA) return true;
    if (!(type & 0x8000)) return false;
    if (!(type & 0x1000) && (type & 0x0FFF) == 0x0FCE) return true;
    if (type & 0x1000) return false;
    const auto udt = decodeUdt(type & 0x0FFF);
    return udt && ab::looksLikeStringUdt(*udt);
}

// The same rules without any I/O: a structure whose template is not cached counts as no string. It
// reads udtCache_ without locking, so the caller has to hold cacheMutex_. Changes to the rules
// belong in both functions.
bool ABDriver::isStringTypeCached(std::uint16_t type) const {
    if (type == 0xDA) return true;
    if (!(type & 0x8000)) return false;
    if (!(type & 0x1000) && (type & 0x0FFF) == 0x0FCE) return true;
    if (type & 0x1000) return false;
    const auto it = udtCache_.find(type & 0x0FFF);
    return it != udtCache_.end() && ab::looksLikeStringUdt(it->second);
}

std::optional<TagInfo> ABDriver::findInListing(const std::string& scope, const std::string& name) {
    std::lock_guard lock(cacheMutex_);
    const auto it = listings_.find(scope);
    if (it == listings_.end()) return std::nullopt;
    const auto entry = it->second.byName.find(name);
    if (entry == it->second.byName.end()) return std::nullopt;
    // Returned as a copy, so it stays valid when a refresh replaces the listing.
    return entry->second;
}

// Goes from cheap to costly: the listing, paths resolved earlier, a refresh of the listing, then
// the walk through the members. A tag found in the listing is returned as listed, even if it is an
// array or a structure; the scalar checks apply to walked paths.
std::optional<TagInfo> ABDriver::lookupTagInfo(const std::string& path) {
    const auto [scope, rest] = ab::splitProgramScope(path);
    if (auto hit = findInListing(scope, rest)) return hit;
    const auto now = std::chrono::steady_clock::now();
    bool refresh = false;
    {
        std::lock_guard lock(cacheMutex_);
        if (auto it = resolvedPaths_.find(path); it != resolvedPaths_.end()) return it->second;
        const auto last = listingRefreshTimes_.find(scope);
        // One refresh per scope per 10 s: a missing tag must not cost a listing on every read.
        if (last == listingRefreshTimes_.end() || now - last->second >= std::chrono::seconds(10)) {
            // Noted before the read and under the lock, so a second caller does not start the same
            // refresh here, and a failed refresh counts as well.
            listingRefreshTimes_[scope] = now;
            refresh = true;
        }
    }
    if (refresh) {
        updateListing(scope);
        if (auto hit = findInListing(scope, rest)) return hit;
    }
    return resolveMemberPath(path);
}

// Follows the path from the base tag, carrying the current type along. For "Line.Motor[2].Speed"
// it takes the type of Line, finds Motor in its template, removes the array bit because of the
// index, and finds Speed in Motor's template. Only successful results are cached.
std::optional<TagInfo> ABDriver::resolveMemberPath(const std::string& path) {
    const auto [scope, rest] = ab::splitProgramScope(path);
    const auto segments = ab::splitPathSegments(rest);
    if (segments.front().name.empty()) return std::nullopt;
    auto base = findInListing(scope, segments.front().name);
    if (!base) {
        updateListing(scope);
        base = findInListing(scope, segments.front().name);
    }
    if (!base) {
        spdlog::warn("[ABDriver] Cannot resolve '{}' — base tag '{}' is not in the '{}' listing.", sanitizedForLog(path),
                     sanitizedForLog(segments.front().name), scope.empty() ? "controller" : sanitizedForLog(scope));
        return std::nullopt;
    }
    std::uint16_t type = base->symbolType;
    if (segments.front().indexed) type &= static_cast<std::uint16_t>(~ab::kArrayBit);
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& seg = segments[i];
        if (!ab::isStructType(type)) {
            const bool digits = !seg.name.empty() && std::all_of(seg.name.begin(), seg.name.end(), [](char c) {
                return c >= '0' && c <= '9';
            });
            // A number as the last segment picks a bit of an integer: "Status.5" with Status of
            // type 0xC4 gives a result of type 0xC1 with bitOfInteger set. The name keeps the full
            // path, so the bit number is not lost.
            if (i + 1 == segments.size() && !seg.indexed && digits && type >= 0xC2 && type <= 0xC9) {
                TagInfo bit;
                bit.symbolType = 0xC1;
                bit.bitOfInteger = true;
                bit.name = path;
                std::lock_guard lock(cacheMutex_);
                resolvedPaths_[path] = bit;
                return bit;
            }
            spdlog::warn("[ABDriver] Cannot resolve '{}' — '{}' is a member of a non-struct type (0x{:04X}).",
                         sanitizedForLog(path), sanitizedForLog(seg.name), type);
            return std::nullopt;
        }
        const auto udt = decodeUdt(type & 0x0FFF);
        if (!udt) return std::nullopt;
        // The comparison is exact, so upper and lower case must match the template.
        const auto member = std::find_if(udt->members.begin(), udt->members.end(),
                                         [&](const ab::UdtMemberInfo& m) { return m.name == seg.name; });
        if (member == udt->members.end()) {
            spdlog::warn("[ABDriver] Cannot resolve '{}' — UDT (id {}) has no member named '{}'.", sanitizedForLog(path),
                         type & 0x0FFF, sanitizedForLog(seg.name));
            return std::nullopt;
        }
        type = member->type;
        if (seg.indexed) type &= static_cast<std::uint16_t>(~ab::kArrayBit);
    }
    // Only the last segment is tested. An index there has already removed the array bit, so a bit
    // that is still set means the path names a whole array.
    if (!segments.back().indexed && (type & ab::kArrayBit)) {
        spdlog::warn("[ABDriver] Cannot read '{}' as a scalar — it is a whole array; address an element instead, e.g. "
                     "'{}[0]'.",
                     sanitizedForLog(path), sanitizedForLog(path));
        return std::nullopt;
    }
    // A structure is accepted only if it is a string. isStringType may load a template and lock
    // cacheMutex_, so it has to run before the lock below is taken.
    if (!ab::isStructType(type) || isStringType(type)) {
        TagInfo info;
        // Just the type and the full path are filled in; the other fields keep their defaults,
        // unlike in an entry from the listing.
        info.symbolType = type;
        info.name = path;
        std::lock_guard lock(cacheMutex_);
        resolvedPaths_[path] = info;
        return info;
    }
    spdlog::warn("[ABDriver] Cannot read '{}' as a scalar — it resolves to a UDT instance (0x{:04X}), not an "
                 "atomic/string leaf.",
                 sanitizedForLog(path), type);
    return std::nullopt;
}

}  // namespace ostrel::drivers
