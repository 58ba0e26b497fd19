/*
 * Keeps the set of tools and decides who may see and use each one. Tools are shared, constant
 * specs in a vector behind a shared mutex; both add and replaceUserTools run the same definition
 * checks before a spec gets in. Listings for a principal and the call paths ask the same
 * denialFor, so what is shown and what is allowed follow the same rules. The constructors tie
 * three lanes to work pools and set each lane's limit per caller, and laneCallerKey gives the key
 * under which calls are counted.
 */
#include "ai/tools/ToolRegistry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace ostrel::ai {

using nlohmann::json;

namespace {

// The checks a tool's definition must pass before it is registered; the first failure's message.
std::optional<std::string> specProblem(const ToolSpec& spec) {
    // Checked first, because the later messages quote the name.
    if (spec.name.empty()) return "tool name is empty";
    const std::string head = "tool '" + spec.name + "'";
    // denialFor loops over the capabilities, so an empty list would pass its capability check for
    // everyone.
    if (spec.capabilities.empty()) return head + " declares no capability: every tool is checked at its boundary";
    if (!spec.handler) return head + " has no handler";
    if (spec.maxResponseBytes == 0 || spec.maxResponseBytes > kMaxToolResponseBytes)
        return head + " response cap must be 1.." + std::to_string(kMaxToolResponseBytes);
    // Allows 1 to 30000 ms.
    if (spec.timeout.count() <= 0 || spec.timeout.count() > kMaxToolTimeoutMs) return head + " timeout out of range";
    const json& schema = spec.inputSchema;
    // The type is looked up only in an object; for anything else the end iterator stands in, and
    // the test below refuses the schema before reading it.
    const auto type = schema.is_object() ? schema.find("type") : schema.end();
    if (!schema.is_object() || type == schema.end() || !type->is_string() || type->get<std::string>() != "object")
        return head + " input schema must be an object schema";
    return std::nullopt;
}

}  // namespace

ToolResult ToolResult::success(json data) {
    ToolResult r;
    r.ok = true;
    r.data = std::move(data);
    return r;
}

ToolResult ToolResult::error(std::string code, std::string message) {
    ToolResult r;
    r.ok = false;
    r.code = std::move(code);
    r.message = std::move(message);
    return r;
}

// Nothing interrupts a handler, so a long one has to call this regularly. Calls on the pool learn
// of a time-out or cancel from `deadline`; calls on the caller's thread have none and rely on
// `cancelled` and `stopAt`. A gateway stop reaches both through the registry.
bool ToolContext::expired() const {
    if (deadline && deadline->settled()) return true;
    if (cancelled && cancelled()) return true;
    if (registry && registry->stopping()) return true;
    return stopAt != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() >= stopAt;
}

std::string toolClassName(ToolClass toolClass) {
    switch (toolClass) {
    case ToolClass::Propose: return "propose";
    case ToolClass::Act: return "act";
    default: return "read";
    }
}

// These names become the outcome in audit rows, so changing one changes what readers of those rows
// must look for.
std::string toolStatusName(ToolStatus status) {
    switch (status) {
    case ToolStatus::Ok: return "OK";
    case ToolStatus::ToolError: return "TOOL_ERROR";
    case ToolStatus::UnknownTool: return "UNKNOWN_TOOL";
    case ToolStatus::BadArguments: return "BAD_ARGUMENTS";
    case ToolStatus::Busy: return "BUSY";
    case ToolStatus::Timeout: return "TIMEOUT";
    case ToolStatus::ResponseTooLarge: return "RESPONSE_TOO_LARGE";
    default: return "FAILED";
    }
}

std::string toolDenialName(ToolDenial denial) {
    switch (denial) {
    case ToolDenial::None: return "NONE";
    case ToolDenial::UnknownTool: return "UNKNOWN_TOOL";
    case ToolDenial::OutOfScope: return "OUT_OF_SCOPE";
    case ToolDenial::Capability: return "CAPABILITY";
    case ToolDenial::WritesNotAllowed: return "WRITES_NOT_ALLOWED";
    case ToolDenial::TagAccessOpen: return "TAG_ACCESS_OPEN";
    case ToolDenial::SwitchedOff: return "SWITCHED_OFF";
    default: return "UNKNOWN";
    }
}

// The prefix keeps a user whose name equals a key id from sharing that key's count.
std::string inFlightKey(const Principal& principal) {
    if (principal.kind == PrincipalKind::McpKey) return "key:" + principal.keyId;
    return "user:" + principal.name;
}

// Key "k1" gives "1|key:k1". A user "op" gives "0|user:op" in a chat and "2|user:op" for a
// summary, so the two are counted apart.
std::string laneCallerKey(const Principal& principal) {
    return std::to_string(static_cast<int>(toolLaneOf(principal))) + "|" + inFlightKey(principal);
}

// The key check comes first, so an MCP key stays in its own lane whatever its surface says.
ToolLane toolLaneOf(const Principal& principal) {
    if (principal.kind == PrincipalKind::McpKey) return ToolLane::Mcp;
    if (principal.kind == PrincipalKind::Script || principal.surface.starts_with("summary:")) return ToolLane::Background;
    return ToolLane::Interactive;
}

ToolRegistry::ToolRegistry(ToolGates gates, AuditSink audit, std::shared_ptr<AiWorkPool> pool)
    : ToolRegistry(std::move(gates), std::move(audit), ToolLanes{pool, pool, pool}) {
    // The delegated constructor has already set limits from the thread count; this overwrites
    // them, so it must run afterwards.
    for (auto& limit : limits_) limit = kInFlightLimit;
}

ToolRegistry::ToolRegistry(ToolGates gates, AuditSink audit, ToolLanes lanes)
    : gates_(std::move(gates)), audit_(std::move(audit)), pools_{lanes.interactive, lanes.mcp, lanes.background} {
    for (std::size_t i = 0; i < 3; ++i) {
        if (!pools_[i]) throw std::invalid_argument("ToolRegistry needs an AI work pool for every lane");
        const auto threads = static_cast<std::int64_t>(pools_[i]->workerCount());
        // 4 threads give a limit of 3, and 16 give 8. A single thread would give 0, which the
        // lower bound lifts to 1 so that the lane still takes calls.
        limits_[i] = std::clamp<std::int64_t>(threads - 1, 1, kInFlightLimit);
    }
}

ToolRegistry::~ToolRegistry() = default;

void ToolRegistry::add(ToolSpec spec) {
    if (auto problem = specProblem(spec)) throw std::invalid_argument(*problem);
    // The search for a duplicate and the insertion share one exclusive lock, so two threads cannot
    // both add the same name.
    std::unique_lock lock(toolsMutex_);
    for (const auto& t : tools_)
        if (t->name == spec.name) throw std::invalid_argument("duplicate tool '" + spec.name + "'");
    tools_.push_back(std::make_shared<const ToolSpec>(std::move(spec)));
}

// A bad spec is skipped and the others still go in. User tools missing from `specs` disappear,
// though calls that hold one can finish with it.
void ToolRegistry::replaceUserTools(std::vector<ToolSpec> specs, Rejects* rejected) {
    std::unique_lock lock(toolsMutex_);
    std::vector<std::shared_ptr<const ToolSpec>> next;
    next.reserve(tools_.size() + specs.size());
    // Moving leaves empty pointers in tools_ until the new list is assigned at the end; the
    // exclusive lock keeps readers from seeing them.
    for (auto& t : tools_)
        if (!t->userDefined) next.push_back(std::move(t));
    for (auto& spec : specs) {
        // Set here whatever the spec says, so that the next replacement removes it and callNested
        // refuses it.
        spec.userDefined = true;
        if (specProblem(spec)) {
            if (rejected) rejected->emplace_back(spec.name, "the tool spec is malformed");
            continue;
        }
        // Compares with the built-in tools and the specs accepted so far: of two with the same
        // name the first wins, while a name from the old user set is free again.
        const bool taken = std::any_of(next.begin(), next.end(), [&](const auto& t) { return t->name == spec.name; });
        if (taken) {
            if (rejected) rejected->emplace_back(spec.name, "the name is already used by another tool");
            continue;
        }
        next.push_back(std::make_shared<const ToolSpec>(std::move(spec)));
    }
    tools_ = std::move(next);
}

std::shared_ptr<const ToolSpec> ToolRegistry::find(const std::string& name) const {
    std::shared_lock lock(toolsMutex_);
    for (const auto& t : tools_)
        if (t->name == name) return t;
    return nullptr;
}

// Returns a copy, so callers can go through the tools, and run the gates on them, without holding
// the lock.
std::vector<std::shared_ptr<const ToolSpec>> ToolRegistry::list() const {
    std::shared_lock lock(toolsMutex_);
    return tools_;
}

std::vector<std::shared_ptr<const ToolSpec>> ToolRegistry::visibleTools(const Principal& principal) const {
    std::vector<std::shared_ptr<const ToolSpec>> out;
    // The pointers are moved out of the temporary copy; the registry's own list is untouched.
    for (auto& spec : list())
        if (denialFor(*spec, principal) == ToolDenial::None) out.push_back(std::move(spec));
    return out;
}

// The first failing check gives the reason, so the order decides what the audit row says. Only MCP
// keys and agents are held to a tool list: no list means no such limit, while an empty one allows
// nothing.
ToolDenial ToolRegistry::denialFor(const ToolSpec& spec, const Principal& principal) const {
    const bool scoped = principal.kind == PrincipalKind::McpKey || principal.kind == PrincipalKind::Agent;
    if (scoped && principal.tools && !principal.tools->contains(spec.name)) return ToolDenial::OutOfScope;
    if (spec.enabled && !spec.enabled()) return ToolDenial::SwitchedOff;
    // Every capability is needed, and a gate that was never set denies.
    for (const Capability capability : spec.capabilities)
        if (!gates_.hasCapability || !gates_.hasCapability(principal, capability)) return ToolDenial::Capability;
    if (spec.toolClass == ToolClass::Read) return ToolDenial::None;
    // Tools that propose or act also need restricted tag access, whoever calls; a missing gate
    // counts as open access and denies. The write permission is asked only of keys and agents.
    if (!gates_.tagAccessRestricted || !gates_.tagAccessRestricted()) return ToolDenial::TagAccessOpen;
    if (scoped && !principal.allowWrites) return ToolDenial::WritesNotAllowed;
    return ToolDenial::None;
}

std::vector<ToolOffer> ToolRegistry::listFor(const Principal& principal) const {
    std::vector<ToolOffer> out;
    for (const auto& spec : visibleTools(principal))
        out.push_back({spec->name, spec->description, spec->inputSchema, spec->toolClass, spec->userDefined});
    return out;
}

// Makes no access check, so it also answers for tools that a given principal may not use.
std::optional<ToolClass> ToolRegistry::classOf(const std::string& name) const {
    std::shared_lock lock(toolsMutex_);
    for (const auto& t : tools_)
        if (t->name == name) return t->toolClass;
    return std::nullopt;
}

// Counts only the lane this principal maps to, so a user's summaries do not show up in the count
// for their chats.
std::int64_t ToolRegistry::inFlight(const Principal& principal) const { return inFlight_->held(laneCallerKey(principal)); }

std::int64_t ToolRegistry::inFlightLimit(const Principal& principal) const {
    return limits_[static_cast<std::size_t>(toolLaneOf(principal))];
}

}  // namespace ostrel::ai
