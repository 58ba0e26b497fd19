#pragma once
// The one place every AI tool call passes: the registered tools, who may see
// and use which, and the calls themselves with their time limit, response
// cap, per-caller limit and audit row.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/AiWorkPool.h"
#include "ai/ToolTypes.h"
#include "ai/tools/CallerCounts.h"

namespace ostrel::ai {

class ToolRegistry;

struct ToolResult {
    bool ok = false;
    nlohmann::json data = nlohmann::json::object();
    std::string code;
    std::string message;

    static ToolResult success(nlohmann::json data);
    static ToolResult error(std::string code, std::string message);
};

// Handed to a handler for the duration of one call.
class ToolContext {
public:
    Principal principal;
    // The smaller of the tool's cap and 1 MiB; paging sizes its pages by it.
    std::size_t responseCap = 262144;
    // Settled once the call has been reported; absent for nested calls.
    const AiWorkPool::Deadline* deadline = nullptr;
    ToolRegistry* registry = nullptr;
    // When the caller stops waiting; nested calls get what is left of their caller's time.
    std::chrono::steady_clock::time_point stopAt = std::chrono::steady_clock::time_point::max();
    // The caller's cancel or stop, for calls run on the caller's thread and calls nested in a user tool.
    std::function<bool()> cancelled;

    bool expired() const;
};

using ToolHandler = std::function<ToolResult(const nlohmann::json& arguments, ToolContext& context)>;

inline constexpr std::size_t kMaxToolResponseBytes = 1048576;
inline constexpr std::int64_t kMaxToolTimeoutMs = 30000;

struct ToolSpec {
    std::string name;
    std::string title;
    std::string description;
    nlohmann::json inputSchema = {{"type", "object"}, {"properties", nlohmann::json::object()}};
    ToolClass toolClass = ToolClass::Read;
    std::vector<Capability> capabilities;
    bool supportsDryRun = false;
    std::size_t maxResponseBytes = 262144;
    std::chrono::milliseconds timeout{10000};
    ToolHandler handler;
    // When set and false, the tool is switched off.
    std::function<bool()> enabled;
    bool userDefined = false;
};

enum class ToolDenial {
    None = 0,
    UnknownTool = 1,
    OutOfScope = 2,
    Capability = 3,
    WritesNotAllowed = 5,
    TagAccessOpen = 6,
    SwitchedOff = 8,
};

struct AuditRow {
    std::string username;
    std::string role;
    std::string action;
    std::string target;
    std::string result;
    std::string ip;
};

std::string toolClassName(ToolClass toolClass);
std::string toolStatusName(ToolStatus status);
std::string toolDenialName(ToolDenial denial);
// "key:" + key id for MCP keys, else "user:" + name.
std::string inFlightKey(const Principal& principal);
// The key a caller's work is counted under: its lane and inFlightKey.
std::string laneCallerKey(const Principal& principal);

// The work pools tool calls run on, so one kind of caller cannot take the
// threads of another: chats, agents and people; MCP keys; background work
// (summaries and scripts).
enum class ToolLane { Interactive = 0, Mcp = 1, Background = 2 };
ToolLane toolLaneOf(const Principal& principal);
struct ToolLanes {
    std::shared_ptr<AiWorkPool> interactive, mcp, background;
};

class ToolRegistry final : public IToolRegistry {
public:
    using AuditSink = std::function<void(const AuditRow&)>;
    using Completion = std::function<void(ToolCallOutcome)>;
    using Rejects = std::vector<std::pair<std::string, std::string>>;
    static constexpr std::int64_t kInFlightLimit = 8;

    // Every lane on one pool, each caller up to kInFlightLimit calls in flight.
    ToolRegistry(ToolGates gates, AuditSink audit, std::shared_ptr<AiWorkPool> pool);
    // A pool per lane; in each, a caller may have one call fewer in flight
    // than the lane has threads (at most kInFlightLimit), so it never holds them all.
    ToolRegistry(ToolGates gates, AuditSink audit, ToolLanes lanes);
    ~ToolRegistry() override;
    ToolRegistry(const ToolRegistry&) = delete;
    ToolRegistry& operator=(const ToolRegistry&) = delete;

    // Throws std::invalid_argument for a bad tool definition or a name in use.
    void add(ToolSpec spec);
    // Swaps the whole set of user-defined tools; refused specs go to `rejected`.
    void replaceUserTools(std::vector<ToolSpec> specs, Rejects* rejected = nullptr);

    // Shared: a spec handed out stays whole while its holder uses it, however often the user
    // tools are replaced meanwhile.
    std::shared_ptr<const ToolSpec> find(const std::string& name) const;
    std::vector<std::shared_ptr<const ToolSpec>> list() const;
    std::vector<std::shared_ptr<const ToolSpec>> visibleTools(const Principal& principal) const;
    ToolDenial denialFor(const ToolSpec& spec, const Principal& principal) const;

    // `done` is called at most once: before the return for a refusal, else
    // from a tool-pool thread or the pool's deadline watcher.
    void callAsync(const Principal& principal, const std::string& name, nlohmann::json arguments, Completion done);
    // One call with every check and audit of `call`, run on this thread within
    // `stopAt` (for work that already runs on a pool of its own); its handler sees `cancelled`.
    ToolCallOutcome callHere(const Principal& principal, const std::string& name, const nlohmann::json& arguments,
                             std::chrono::steady_clock::time_point stopAt, std::function<bool()> cancelled = {});
    // Runs one call from inside a user tool's handler, on this thread, within `stopAt` or until `cancelled`.
    ToolResult callNested(const Principal& principal, const std::string& name, const nlohmann::json& arguments,
                          const std::string& via,
                          std::chrono::steady_clock::time_point stopAt = std::chrono::steady_clock::time_point::max(),
                          std::function<bool()> cancelled = {});

    // IToolRegistry
    std::vector<ToolOffer> listFor(const Principal& principal) const override;
    ToolCallOutcome call(const Principal& principal, const std::string& name, const nlohmann::json& arguments) override;
    // A call given up is reported (and audited) as FAILED with the code "CANCELLED", and its handler sees
    // `ToolContext::expired`; one still queued never runs.
    ToolCallOutcome callCancellable(const Principal& principal, const std::string& name, const nlohmann::json& arguments,
                                    const std::function<bool()>& cancelled) override;
    std::optional<ToolClass> classOf(const std::string& name) const override;

    // The gateway stops: every running handler sees `ToolContext::expired`, and a read that ends
    // after this is answered as the pool's stop answers one still queued; a propose or act call
    // keeps its own answer.
    void stop() { stopping_.store(true); }
    bool stopping() const { return stopping_.load(); }

    // Calls of one caller now in flight (for tests and status).
    std::int64_t inFlight(const Principal& principal) const;
    // How many calls that caller may have in flight in its lane.
    std::int64_t inFlightLimit(const Principal& principal) const;

private:
    struct CallState;
    // callAsync; the call's state while it is queued or running, null when it was answered at once.
    std::shared_ptr<CallState> startCall(const Principal& principal, const std::string& name, nlohmann::json arguments,
                                         Completion done);
    void finish(CallState& state, ToolCallOutcome outcome) const;
    void auditCall(const Principal& principal, const std::string& tool, const nlohmann::json& arguments,
                   const ToolCallOutcome& outcome, ToolDenial denial) const;

    ToolGates gates_;
    AuditSink audit_;
    std::shared_ptr<AiWorkPool> pools_[3];
    mutable std::shared_mutex toolsMutex_;
    std::vector<std::shared_ptr<const ToolSpec>> tools_;
    // The calls in flight per lane and caller (laneCallerKey), and each lane's limit.
    std::shared_ptr<CallerCounts> inFlight_ = std::make_shared<CallerCounts>();
    std::int64_t limits_[3] = {kInFlightLimit, kInFlightLimit, kInFlightLimit};
    std::atomic<bool> stopping_{false};
};

}  // namespace ostrel::ai
