#pragma once
// Who calls the assistant (Principal), what one tool call reports, and what
// the tool-calling loop and the agent format need of the tool registry.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "security/ITokenVerifier.h"

namespace ostrel::ai {

using api::Capability;

enum class PrincipalKind { User = 0, McpKey = 1, Agent = 2, Script = 3 };

struct Principal {
    PrincipalKind kind = PrincipalKind::User;
    std::string name;
    std::string role;
    std::string keyId;
    std::optional<std::set<std::string>> tools;
    bool allowWrites = false;
    std::set<Capability> capabilities;
    std::string clientAddress;
    // Where the principal acts: "internal", "rest", "chat:<feature>", ...
    std::string surface = "internal";
    // The person on whose authority a key or an agent acts: the key's creator,
    // the agent's author (a user acts on their own).
    std::string grantor;
    // An MCP key whose creator now holds less than the key's role: the creator's
    // current role, which every capability must also hold.
    std::optional<std::string> grantorRole;

    // The user name, or "key:", "agent:" or "script:" followed by the name.
    std::string label() const;
};

enum class ToolClass { Read = 0, Propose = 1, Act = 2 };

// A tool the principal may use, as the loop offers it to the model.
struct ToolOffer {
    std::string name;
    std::string description;
    nlohmann::json inputSchema;
    ToolClass toolClass = ToolClass::Read;
    // An administrator's own tool, run as a script.
    bool userDefined = false;
};

enum class ToolStatus {
    Ok = 0,
    ToolError = 1,
    UnknownTool = 2,
    BadArguments = 3,
    Busy = 4,
    Timeout = 5,
    ResponseTooLarge = 6,
    Failed = 7,
};

struct ToolCallOutcome {
    ToolStatus status = ToolStatus::Failed;
    nlohmann::json data;  // the tool's data when ok, else null
    std::string code;
    std::string message;
    std::uint64_t bytes = 0;     // size of the serialised data; 0 when not measured
    std::int64_t elapsedMs = 0;  // from the start of the call to its report

    bool ok() const { return status == ToolStatus::Ok; }
};

// What the chat loop and the agent format need of the tool registry.
class IToolRegistry {
public:
    virtual ~IToolRegistry() = default;
    // The tools the principal may use, in registration order.
    virtual std::vector<ToolOffer> listFor(const Principal& principal) const = 0;
    // Runs one call to its end (or its time-out) and reports it; never throws.
    virtual ToolCallOutcome call(const Principal& principal, const std::string& name, const nlohmann::json& arguments) = 0;
    // As `call`, but stops waiting once `cancelled` answers true (the caller stops, or its client left);
    // the call then reports "CANCELLED". A registry that runs calls on the caller's thread just runs it.
    virtual ToolCallOutcome callCancellable(const Principal& principal, const std::string& name,
                                            const nlohmann::json& arguments, const std::function<bool()>& cancelled) {
        (void)cancelled;
        return call(principal, name, arguments);
    }
    // The class of a registered tool; nothing for an unknown name.
    virtual std::optional<ToolClass> classOf(const std::string& name) const = 0;
};

// The access decisions the service hands to the tool registry.
struct ToolGates {
    std::function<bool(const Principal&, Capability)> hasCapability;
    std::function<bool()> tagAccessRestricted;
};

}  // namespace ostrel::ai
