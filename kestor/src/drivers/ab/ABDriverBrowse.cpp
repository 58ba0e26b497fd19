/*
 * Turns a path in the controller's tag tree into the nodes below it, one level per call. The empty
 * path gives the group nodes, a group or a program gives its listing, and a tag path is walked
 * member by member through the UDT templates until its elements or members can be listed. Listings
 * and templates sit in caches shared under cacheMutex_. Steps that may fill those caches run with
 * the mutex free, and the nodes are then built under the lock.
 */
#include <algorithm>

#include <spdlog/spdlog.h>

#include "drivers/ab/ABDriver.h"
#include "platform/LogText.h"

namespace ostrel::drivers {

namespace {
// Bounds the nodes one array expansion can produce: with 1000 elements, nodes [0] to [255] are
// returned and the rest is only logged.
constexpr std::size_t kBrowseArrayCap = 256;
}  // namespace

using api::sanitizedForLog;

// The caller holds cacheMutex_, since udtCache_ is read here without locking; taking the
// non-recursive mutex again would deadlock. Nothing is fetched: a template not yet cached falls
// back to the plain type name, which is why callers run prefetchUdts first.
std::string ABDriver::describeType(std::uint16_t type) const {
    if (!ab::isStructType(type)) return ab::abTypeDisplayName(type);
    const auto it = udtCache_.find(type & 0x0FFF);
    if (it != udtCache_.end() && !it->second.name.empty())
        return (type & ab::kArrayBit) ? "Array<" + it->second.name + ">" : it->second.name;
    return ab::abTypeDisplayName(type);
}

std::vector<BrowseNode> ABDriver::browseLevel(const std::string& path, int timeoutMs) {
    // Called with cacheMutex_ held, hence the cached string test; isStringType is called only
    // while the mutex is free. Strings are structures by type but are shown as leaves.
    auto listingHasChildren = [this](std::uint16_t t) {
        return (ab::isStructType(t) && !isStringTypeCached(t)) || (t & ab::kArrayBit);
    };
    if (path.empty()) {
        listTags(timeoutMs);
        // Indexed by what classifyListingName returns: 0 for controller tags, 1 for programs, 2
        // for system entries.
        std::size_t counts[3] = {0, 0, 0};
        {
            std::lock_guard lock(cacheMutex_);
            for (const auto& name : listings_[""].order) ++counts[ab::classifyListingName(name)];
        }
        std::vector<BrowseNode> out{{"<Controller>", std::to_string(counts[0]) + " tags", true},
                                    {"<Programs>", std::to_string(counts[1]) + " programs", true}};
        if (counts[2] > 0) out.push_back({"<System>", std::to_string(counts[2]) + " entries", true});
        return out;
    }
    if (path == "<Controller>" || path == "<Programs>" || path == "<System>") {
        listTags(timeoutMs);
        const int wanted = path == "<Controller>" ? 0 : path == "<Programs>" ? 1 : 2;
        // Program nodes carry a fixed text, so their listing needs no templates. For the other
        // groups the types are copied under the lock and fetched after it is released.
        if (wanted != 1) {
            std::vector<std::uint16_t> types;
            {
                std::lock_guard lock(cacheMutex_);
                const auto& listing = listings_[""];
                for (const auto& name : listing.order)
                    if (ab::classifyListingName(name) == wanted) types.push_back(listing.byName.at(name).symbolType);
            }
            prefetchUdts(types);
        }
        std::vector<BrowseNode> out;
        std::lock_guard lock(cacheMutex_);
        const auto& listing = listings_[""];
        for (const auto& name : listing.order) {
            if (ab::classifyListingName(name) != wanted) continue;
            if (wanted == 1) {
                out.push_back({name, "Program", true});
                continue;
            }
            const auto t = listing.byName.at(name).symbolType;
            out.push_back({name, describeType(t), listingHasChildren(t)});
        }
        return out;
    }

    const auto [scope, rest] = ab::splitProgramScope(path);
    if (!scope.empty() && rest.empty()) {
        if (!updateListing(scope)) {
            spdlog::warn("[ABDriver] browseLevel: listing for scope '{}' failed.", sanitizedForLog(scope));
            return {};
        }
        std::vector<std::uint16_t> types;
        {
            std::lock_guard lock(cacheMutex_);
            const auto& listing = listings_[scope];
            for (const auto& name : listing.order) types.push_back(listing.byName.at(name).symbolType);
        }
        prefetchUdts(types);
        std::vector<BrowseNode> out;
        std::lock_guard lock(cacheMutex_);
        const auto& listing = listings_[scope];
        for (const auto& name : listing.order) {
            const auto t = listing.byName.at(name).symbolType;
            out.push_back({scope + "." + name, describeType(t), listingHasChildren(t)});
        }
        return out;
    }

    const auto segments = ab::splitPathSegments(rest);
    if (segments.front().name.empty()) {
        spdlog::warn("[ABDriver] browseLevel: cannot resolve path '{}'.", sanitizedForLog(path));
        return {};
    }
    auto base = findInListing(scope, segments.front().name);
    // A miss may mean the listing is outdated, so it is refreshed once before the path is given
    // up.
    if (!base) {
        updateListing(scope);
        base = findInListing(scope, segments.front().name);
    }
    if (!base) {
        spdlog::warn("[ABDriver] browseLevel: base tag '{}' is not in the '{}' listing.",
                     sanitizedForLog(segments.front().name), scope.empty() ? "controller" : sanitizedForLog(scope));
        return {};
    }
    std::uint16_t type = base->symbolType;
    std::uint32_t count = base->dims[0];
    // An index picks one element, so the array bit goes and the walk continues with the element
    // type; left set, the path would expand as an array again.
    if (segments.front().indexed) type &= static_cast<std::uint16_t>(~ab::kArrayBit);
    for (std::size_t i = 1; i < segments.size(); ++i) {
        if (!ab::isStructType(type)) {
            spdlog::warn("[ABDriver] browseLevel: '{}' names a member of a non-struct type.", sanitizedForLog(path));
            return {};
        }
        const auto udt = decodeUdt(type & 0x0FFF);
        if (!udt) return {};
        const auto member = std::find_if(udt->members.begin(), udt->members.end(),
                                         [&](const ab::UdtMemberInfo& m) { return m.name == segments[i].name; });
        if (member == udt->members.end()) {
            spdlog::warn("[ABDriver] browseLevel: UDT (id {}) has no member named '{}'.", type & 0x0FFF,
                         sanitizedForLog(segments[i].name));
            return {};
        }
        type = member->type;
        // For an array member this field holds the element count, as dims[0] does for the base
        // tag.
        count = member->info;
        if (segments[i].indexed) type &= static_cast<std::uint16_t>(~ab::kArrayBit);
    }

    if (!segments.back().indexed && (type & ab::kArrayBit)) {
        const auto element = static_cast<std::uint16_t>(type & ~ab::kArrayBit);
        prefetchUdts({element});
        if (count > kBrowseArrayCap)
            spdlog::warn("[ABDriver] browseLevel: '{}' has {} elements — truncated to the first {} (kBrowseArrayCap). "
                         "Multi-dimensional arrays expand only the first dimension.",
                         sanitizedForLog(path), count, kBrowseArrayCap);
        // Worked out before the lock below is taken, because isStringType may need the cache
        // itself.
        const bool children = ab::isStructType(element) && !isStringType(element);
        std::vector<BrowseNode> out;
        std::lock_guard lock(cacheMutex_);
        const auto text = describeType(element);
        for (std::size_t i = 0; i < std::min<std::size_t>(count, kBrowseArrayCap); ++i)
            out.push_back({path + "[" + std::to_string(i) + "]", text, children});
        return out;
    }
    if (!ab::isStructType(type) || isStringType(type)) {
        spdlog::warn("[ABDriver] browseLevel: '{}' is a leaf (atomic/string) — nothing to expand.",
                     sanitizedForLog(path));
        return {};
    }
    const auto udt = decodeUdt(type & 0x0FFF);
    if (!udt) return {};
    std::vector<std::uint16_t> memberTypes;
    for (const auto& m : udt->members) memberTypes.push_back(m.type);
    prefetchUdts(memberTypes);
    std::vector<bool> stringMember;
    // Asked for each member ahead of the lock and kept by index, so the loop below can pair
    // stringMember[i] with members[i].
    for (const auto& m : udt->members) stringMember.push_back(isStringType(m.type));
    std::vector<BrowseNode> out;
    std::lock_guard lock(cacheMutex_);
    for (std::size_t i = 0; i < udt->members.size(); ++i) {
        const auto& m = udt->members[i];
        const bool children = (m.type & ab::kArrayBit) || (ab::isStructType(m.type) && !stringMember[i]);
        out.push_back({path + "." + m.name, describeType(m.type), children});
    }
    return out;
}

}  // namespace ostrel::drivers
