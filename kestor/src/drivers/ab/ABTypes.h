/*
 * Declares the data passed between tag listing, path handling, read planning and statistics, along
 * with the functions that work on it. Type codes are raw 16-bit values throughout, and the
 * functions here interpret their flag bits. Planner input and output are linked by index: a read
 * refers to members by position in the vector the caller supplied. The recorder takes one summary
 * per read cycle and exposes the running figures.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::drivers::ab {

// One entry of a controller's tag listing, or a resolved tag path.
struct TagInfo {
    std::uint32_t instanceId = 0;
    // Elementary types hold a code such as 0xC4; structures set 0x8000 and keep their number in
    // the low 12 bits. kArrayBit may be added to either.
    std::uint16_t symbolType = 0;
    std::uint16_t elementSize = 0;
    std::uint32_t dims[3] = {0, 0, 0};
    std::uint32_t entrySize = 0;
    std::string name;
    // Set for addresses such as "Tag.N" that pick one bit of an integer; writeTag refuses these.
    bool bitOfInteger = false;
};

struct UdtMemberInfo {
    std::string name;
    // Coded like TagInfo::symbolType, including kArrayBit for array members.
    std::uint16_t type = 0;
    std::uint16_t info = 0;  // element count of an array member, bit number of a BOOL
    std::uint32_t offset = 0;
};

// A decoded structure template.
struct UdtInfo {
    std::uint32_t id = 0;
    std::uint32_t size = 0;
    std::uint16_t handle = 0;
    std::vector<UdtMemberInfo> members;
    std::string name;
};

struct PathSegment {
    std::string name;
    // True when the piece ended in an index, which has been removed from name.
    bool indexed = false;
};

enum class PlcFamily { Logix = 0, Micro800 = 1, Other = 2 };

inline constexpr std::uint16_t kArrayBit = 0x2000;
inline constexpr int kMaxListingName = 399;

PlcFamily classifyPlcType(const std::string& plcType);
std::string defaultPathFor(const std::string& plcType);
std::string effectivePath(const std::string& plcType, const std::string& path);
bool isLegalTagPath(const std::string& name);

bool isStructType(std::uint16_t type);
std::string abTypeName(std::uint16_t type);
std::string abTypeDisplayName(std::uint16_t type);
int classifyListingName(const std::string& name);
std::uint32_t elementByteSize(std::uint16_t type);
bool looksLikeStringUdt(const UdtInfo& udt);

std::pair<std::string, std::string> splitProgramScope(const std::string& path);
std::vector<PathSegment> splitPathSegments(const std::string& rest);

// Structure aggregation planner.
struct AggregationMember {
    // Compared as plain text, so two members share a structure only if their leading segments are
    // spelled identically.
    std::vector<std::string> segments;
    std::uint32_t size = 0;
};
struct AggregationRead {
    // Positions in the members vector given to planStructReads.
    std::vector<std::size_t> memberIndices;
    // Number of leading segments that address what is read; 0 stands for the root itself.
    std::size_t depth = 0;
    // True when one structure read covers several paths below it; false when every listed member
    // has the same full path.
    bool aggregated = false;
};
using StructSizeFn = std::function<std::optional<std::uint32_t>(std::size_t member, std::size_t depth)>;
// A structSize result of nullopt, or one above maxAggregateBytes, rules out reading that structure
// whole, and its members are planned separately.
std::vector<AggregationRead> planStructReads(const std::vector<AggregationMember>& members,
                                             const StructSizeFn& structSize, std::uint32_t overheadBytes,
                                             std::uint32_t maxAggregateBytes);

// Read statistics of the batched reads.
struct ReadCycleSummary {
    std::int64_t durationMs = 0;
    std::int64_t reads = 0;
    std::int64_t slots = 0;
    std::int64_t badSlots = 0;
    std::int64_t timeouts = 0;
    std::int64_t structReads = 0;
    std::int64_t individualReads = 0;
    std::int64_t dedupedSlots = 0;
    std::int64_t bytes = 0;
    std::int64_t handlesCreated = 0;
    std::int64_t handleMs = 0;
    // Order matters: the last entry becomes lastRequestMs, and once the ring is full new entries
    // replace the oldest.
    std::vector<std::int64_t> latencies;
    std::vector<std::pair<std::string, std::int64_t>> slowest;
};

struct ABReadStatistics {
    std::int64_t lastCycleDurationMs = 0;
    // Exponentially smoothed, as is cipRequestsPerSec, so neither is a plain mean over all cycles.
    double avgCycleDurationMs = 0;
    std::int64_t cipRequestsLastCycle = 0;
    double cipRequestsPerSec = 0;
    double tagsPerRequestLastCycle = 0;
    std::int64_t readErrorsTotal = 0;
    std::int64_t cycles = 0;
    std::int64_t slotsLastCycle = 0;
    std::int64_t aggregateReadsLastCycle = 0;
    std::int64_t individualReadsLastCycle = 0;
    std::int64_t dedupedSlotsLastCycle = 0;
    std::int64_t bytesLastCycle = 0;
    std::int64_t handlesCreatedLastCycle = 0;
    std::int64_t handleCreateMsLastCycle = 0;
    std::int64_t requestsTotal = 0;
    std::int64_t timeoutsTotal = 0;
    std::int64_t requestLatencySamples = 0;
    std::int64_t lastRequestMs = 0;
    double meanRequestMs = 0;
    std::int64_t p95RequestMs = 0;
    std::int64_t maxRequestMs = 0;
    std::vector<std::pair<std::string, std::int64_t>> slowestLastCycle;
};

// Folds cycles into the statistics and the ring of the last 1024 latencies.
class ReadStatisticsRecorder {
public:
    static constexpr std::size_t kRingSize = 1024;
    void record(const ReadCycleSummary& summary);
    // Refers to the live figures, which the next record() changes; copy them for a stable
    // snapshot. The class takes no lock, so callers on different threads must synchronise.
    const ABReadStatistics& statistics() const { return stats_; }

private:
    ABReadStatistics stats_;
    // Empty until the first record(), then fixed at kRingSize entries.
    std::vector<std::int64_t> ring_;
    // Next slot to write, carried across cycles.
    std::size_t position_ = 0;
};

}  // namespace ostrel::drivers::ab
