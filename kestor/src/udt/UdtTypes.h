#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::core {

// One member of a UDT: a value member (bool, int32, int64, float, double, string), a computed
// "expression" member or a nested "udt" member.
struct UdtMemberDef {
    std::string name;
    std::string type;
    std::string udtRef;
    std::string expression;
    std::string units;
    nlohmann::json defaultValue;  // null when absent

    bool operator==(const UdtMemberDef&) const = default;
};

struct UdtDefinition {
    std::string name;
    std::string description;
    std::vector<UdtMemberDef> members;  // order matters: creation order and expression rewrites

    bool operator==(const UdtDefinition&) const = default;
};

// One UDT placed at a folder path "[PROVIDER]folder" (no provider means DEFAULT).
struct UdtInstance {
    std::string path;
    std::string udtType;
    nlohmann::json overrides = nlohmann::json::object();  // member key -> {"default": value}
    // Which placement in a provider (a create, load or move) this is, in this run: what tells an
    // instance of a deleted provider from one of a provider made again under its name.
    std::uint64_t placement = 0;
};

// The instance that created a member tag.
struct UdtMemberOwner {
    std::string instancePath;
    std::string udtType;

    bool operator==(const UdtMemberOwner&) const = default;
};

// A sub-folder proposed as a UDT when a tag folder is promoted.
struct UdtPromotionNode {
    std::string subPath;
    std::string suggestedName;
    std::vector<UdtMemberDef> inferredMembers;
};

// A sub-folder the caller wants as a UDT of the given name.
struct UdtSubPathEntry {
    std::string subPath;
    std::string name;
};

}  // namespace ostrel::core
