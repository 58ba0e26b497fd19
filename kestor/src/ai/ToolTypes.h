#pragma once
// Who calls the assistant (Principal) and what the tool-calling loop needs of
// the tool registry. The registry itself lands with the tools; until then the
// service has none and chats are offered no tools.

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
};

struct ToolCallOutcome {
    bool ok = false;
    nlohmann::json data;
    std::string code;
    std::string message;
};

// What the chat loop and the agent format need of the tool registry.
class IToolRegistry {
public:
    virtual ~IToolRegistry() = default;
    // The tools the principal may use, in registration order.
    virtual std::vector<ToolOffer> listFor(const Principal& principal) const = 0;
    // Runs one call to its end (or its time-out) and reports it; never throws.
    virtual ToolCallOutcome call(const Principal& principal, const std::string& name, const nlohmann::json& arguments) = 0;
    // The class of a registered tool; nothing for an unknown name.
    virtual std::optional<ToolClass> classOf(const std::string& name) const = 0;
};

// The access decisions the service hands to the tool registry.
struct ToolGates {
    std::function<bool(const Principal&, Capability)> hasCapability;
    std::function<bool()> tagAccessRestricted;
};

}  // namespace ostrel::ai
