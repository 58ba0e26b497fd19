/*
 * Holds the rules for tag type codes and tag paths, a planner that groups member reads, and the
 * arithmetic behind the read statistics. The classification and path functions are pure and depend
 * only on their arguments. The planner walks a tree of path segments and, at each level, compares
 * reading a whole structure with the best plan for its parts. The statistics recorder is the one
 * piece with state, and each cycle's result depends on the cycles recorded before it.
 */
#include "drivers/ab/ABTypes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

namespace ostrel::drivers::ab {

namespace {
std::string lowerText(std::string s) {
    // tolower is undefined for negative values other than EOF, so a char above 0x7F has to become
    // unsigned first.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

// The whole name must match after lowercasing; prefixes do not count. "CompactLogix" gives Logix,
// while "CompactLogix L3" gives Other and so gets no default path.
PlcFamily classifyPlcType(const std::string& plcType) {
    const auto t = lowerText(plcType);
    if (t == "controllogix" || t == "contrologix" || t == "compactlogix" || t == "clgx" || t == "lgx" || t == "logix")
        return PlcFamily::Logix;
    if (t == "micro800" || t == "micrologix800" || t == "mlgx800") return PlcFamily::Micro800;
    return PlcFamily::Other;
}

std::string defaultPathFor(const std::string& plcType) {
    return classifyPlcType(plcType) == PlcFamily::Logix ? "1,0" : "";
}

std::string effectivePath(const std::string& plcType, const std::string& path) {
    // A configured path is dropped for Micro800. Other families get theirs back unchanged, even
    // when empty, so a default has to come from defaultPathFor.
    return classifyPlcType(plcType) == PlcFamily::Micro800 ? "" : path;
}

bool isLegalTagPath(const std::string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // The 0x80 test keeps letters outside ASCII out whatever the locale says. Spaces, commas
        // and '=' are refused as well. Characters alone are checked, not their order or bracket
        // pairing.
        return (c < 0x80 && std::isalnum(c)) || c == '.' || c == '/' || c == ':' || c == '@' || c == '[' ||
               c == ']' || c == '_';
    });
}

// 0x8000 must be set and 0x1000 clear, so 0x8123 is a structure and 0x9123 is not.
bool isStructType(std::uint16_t type) { return (type & 0x8000) && !(type & 0x1000); }

std::string abTypeName(std::uint16_t type) {
    switch (type) {
    case 0xC1: return "Bool";
    case 0xC2: return "I8";
    case 0xC3: return "I16";
    case 0xC4: return "I32";
    case 0xC5: return "I64";
    case 0xC6: return "U8";
    case 0xC7: return "U16";
    case 0xC8: return "U32";
    case 0xC9: return "U64";
    case 0xCA: return "Float";
    case 0xCB: return "Double";
    case 0xDA: return "String";
    default: break;
    }
    if (isStructType(type)) {
        // The low 12 bits identify the structure: 0x8FCE is named String, while 0x8123 becomes
        // "UDT: 291".
        if ((type & 0x0FFF) == 0x0FCE) return "String";
        return "UDT: " + std::to_string(type & 0x0FFF);
    }
    return "Unknown";
}

std::string abTypeDisplayName(std::uint16_t type) {
    // The array bit is cleared first because abTypeName matches elementary codes exactly. 0x20C4
    // would be "Unknown" there, but comes out here as "Array<I32>".
    const auto name = abTypeName(static_cast<std::uint16_t>(type & ~kArrayBit));
    return (type & kArrayBit) ? "Array<" + name + ">" : name;
}

// Gives 1 for a program entry, 2 for the listed prefixes and names starting with "__", and 0 for
// the rest. Matching is case-sensitive.
int classifyListingName(const std::string& name) {
    if (name.starts_with("Program:")) return 1;
    for (const char* prefix : {"Task:", "Routine:", "UDI:", "Cxn:", "Map:", "AOI:"})
        if (name.starts_with(prefix)) return 2;
    if (name.size() >= 2 && name.starts_with("__")) return 2;
    return 0;
}

std::uint32_t elementByteSize(std::uint16_t type) {
    switch (type) {
    case 0xC1:
    case 0xC2:
    case 0xC6: return 1;
    case 0xC3:
    case 0xC7: return 2;
    case 0xC4:
    case 0xC8:
    case 0xCA: return 4;
    case 0xC5:
    case 0xC9:
    case 0xCB: return 8;
    case 0xDA: return 88;
    // Structures and codes with the array bit set also land here, so callers must clear that bit
    // to get the element size: 0x20C4 gives 32, 0xC4 gives 4.
    default: return 32;
    }
}

// Matches on shape, an I32 LEN followed by an I8 array DATA, and leaves the array length open, so
// string types of different capacities all qualify.
bool looksLikeStringUdt(const UdtInfo& udt) {
    return udt.members.size() == 2 && udt.members[0].name == "LEN" && udt.members[0].type == 0xC4 &&
           udt.members[1].name == "DATA" && (udt.members[1].type & kArrayBit) &&
           (udt.members[1].type & ~kArrayBit) == 0xC2;
}

std::pair<std::string, std::string> splitProgramScope(const std::string& path) {
    if (!path.starts_with("Program:")) return {"", path};
    // The search starts at 8, the length of "Program:". "Program:Main.Pump.Speed" splits into
    // "Program:Main" and "Pump.Speed"; with no dot the whole path is the scope and the rest is
    // empty.
    const auto dot = path.find('.', 8);
    if (dot == std::string::npos) return {path, ""};
    return {path.substr(0, dot), path.substr(dot + 1)};
}

// "Line[2].Motor" gives "Line" marked as indexed, then "Motor"; the index itself is dropped. An
// empty input still gives one segment with an empty name, so the result is never empty.
std::vector<PathSegment> splitPathSegments(const std::string& rest) {
    std::vector<PathSegment> out;
    std::size_t start = 0;
    while (true) {
        const auto dot = rest.find('.', start);
        const auto piece = rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        PathSegment seg;
        const auto open = piece.find('[');
        seg.indexed = !piece.empty() && piece.back() == ']' && open != std::string::npos;
        seg.name = seg.indexed ? piece.substr(0, open) : piece;
        out.push_back(std::move(seg));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}

namespace {
struct Plan {
    std::uint64_t cost = 0;
    std::vector<AggregationRead> reads;
};

// Plans the members in idx, which share their first depth segments, and returns the cheapest reads
// found with their cost. idx must not be empty. Children are planned first, so the comparison at
// the end weighs the structure against the best alternative below it.
Plan planLevel(const std::vector<AggregationMember>& members, const StructSizeFn& structSize, std::uint32_t overhead,
               std::uint32_t maxAggregate, std::size_t depth, const std::vector<std::size_t>& idx) {
    // Members that end above this depth are leaves of the level above; they are grouped under
    // an empty name so every address is still served.
    std::map<std::string, std::vector<std::size_t>> groups;
    for (auto i : idx) {
        const auto& segs = members[i].segments;
        groups[depth < segs.size() ? segs[depth] : std::string()].push_back(i);
    }
    Plan plan;
    for (const auto& [name, group] : groups) {
        bool deeper = false;
        for (auto i : group) deeper = deeper || members[i].segments.size() > depth + 1;
        if (deeper) {
            // A path may be requested both as a whole and through its members. The entries ending
            // here need a read of their own, while the others go one level deeper.
            std::vector<std::size_t> ending, going;
            for (auto i : group) (members[i].segments.size() > depth + 1 ? going : ending).push_back(i);
            if (!ending.empty()) {
                plan.cost += members[ending.front()].size + overhead;
                plan.reads.push_back({ending, depth + 1, false});
            }
            auto sub = planLevel(members, structSize, overhead, maxAggregate, depth + 1, going);
            plan.cost += sub.cost;
            plan.reads.insert(plan.reads.end(), sub.reads.begin(), sub.reads.end());
        } else {
            // All entries in this group have the same full path, so one read serves them all and
            // its cost is counted once.
            plan.cost += members[group.front()].size + overhead;
            plan.reads.push_back({group, depth + 1, false});
        }
    }
    const auto s = structSize(idx.front(), depth);
    // With an overhead of 100, three 4-byte members cost 312 apart. A 200-byte structure costs 300
    // and replaces them, a 213-byte one costs 313 and does not. A tie goes to the single read.
    // Widening before the addition keeps a large size from wrapping at 32 bits.
    if (s && *s <= maxAggregate && static_cast<std::uint64_t>(*s) + overhead <= plan.cost)
        return {static_cast<std::uint64_t>(*s) + overhead, {{idx, depth, true}}};
    return plan;
}
}  // namespace

std::vector<AggregationRead> planStructReads(const std::vector<AggregationMember>& members,
                                             const StructSizeFn& structSize, std::uint32_t overheadBytes,
                                             std::uint32_t maxAggregateBytes) {
    std::vector<std::size_t> indices;
    // Members without segments appear in no returned read. The others keep their index into the
    // caller's vector and each appear in exactly one read.
    for (std::size_t i = 0; i < members.size(); ++i)
        if (!members[i].segments.empty()) indices.push_back(i);
    if (indices.empty()) return {};
    return planLevel(members, structSize, overheadBytes, maxAggregateBytes, 0, indices).reads;
}

void ReadStatisticsRecorder::record(const ReadCycleSummary& s) {
    auto& st = stats_;
    st.lastCycleDurationMs = s.durationMs;
    st.cipRequestsLastCycle = s.reads;
    st.tagsPerRequestLastCycle = s.reads > 0 ? static_cast<double>(s.slots) / static_cast<double>(s.reads) : 0.0;
    st.readErrorsTotal += s.badSlots;
    st.cycles += 1;
    st.requestsTotal += s.reads;
    st.timeoutsTotal += s.timeouts;
    st.slotsLastCycle = s.slots;
    st.aggregateReadsLastCycle = s.structReads;
    st.individualReadsLastCycle = s.individualReads;
    st.dedupedSlotsLastCycle = s.dedupedSlots;
    st.bytesLastCycle = s.bytes;
    st.handlesCreatedLastCycle = s.handlesCreated;
    st.handleCreateMsLastCycle = s.handleMs;
    st.slowestLastCycle = s.slowest;
    // The duration is floored at one millisecond so a cycle measured as 0 ms cannot divide by
    // zero; 5 reads then count as 5000 per second.
    const double rate =
        static_cast<double>(s.reads) / std::max(static_cast<double>(s.durationMs) / 1000.0, 0.001);
    // The first cycle seeds the averages, which would otherwise climb slowly from zero. Later ones
    // weigh 20 percent: an average of 100 ms followed by a 200 ms cycle becomes 120 ms.
    if (st.cycles == 1) {
        st.avgCycleDurationMs = static_cast<double>(s.durationMs);
        st.cipRequestsPerSec = rate;
    } else {
        st.avgCycleDurationMs = 0.2 * static_cast<double>(s.durationMs) + 0.8 * st.avgCycleDurationMs;
        st.cipRequestsPerSec = 0.8 * st.cipRequestsPerSec + 0.2 * rate;
    }
    // -1 marks a slot not yet filled, and the loop below leaves negative entries out of the
    // figures.
    if (ring_.size() < kRingSize) ring_.resize(kRingSize, -1);
    for (auto latency : s.latencies) {
        ring_[position_] = latency;
        position_ = (position_ + 1) % kRingSize;
    }
    if (!s.latencies.empty()) st.lastRequestMs = s.latencies.back();
    std::vector<std::int64_t> valid;
    for (auto v : ring_)
        if (v >= 0) valid.push_back(v);
    st.requestLatencySamples = static_cast<std::int64_t>(valid.size());
    if (valid.empty()) return;
    std::sort(valid.begin(), valid.end());
    double sum = 0;
    for (auto v : valid) sum += static_cast<double>(v);
    st.meanRequestMs = sum / static_cast<double>(valid.size());
    // The index is floor(0.95 * n) in sorted order: 10 samples give index 9, the largest, and 50
    // give index 47. Sorting must come first, as the maximum is also read from the end.
    st.p95RequestMs = valid[std::min(static_cast<std::size_t>(std::floor(0.95 * static_cast<double>(valid.size()))),
                                     valid.size() - 1)];
    st.maxRequestMs = valid.back();
}

}  // namespace ostrel::drivers::ab
