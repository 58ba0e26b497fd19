#pragma once
// A project's own AI tool as stored under projects[].mcpTools: its fields,
// every check a definition passes, and its stored JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ToolTypes.h"

namespace ostrel::ai {

class ToolRegistry;

struct UserToolDefinition {
    std::string name;
    std::string description;
    ToolClass toolClass = ToolClass::Read;
    bool enabled = true;
    nlohmann::json inputSchema = {{"type", "object"}, {"properties", nlohmann::json::object()}};
    std::int32_t timeoutMs = 5000;
    std::uint64_t maxResultBytes = 65536;
    std::string source;
    std::string project;
    bool valid = true;
    std::string problem;
};

struct UserToolParse {
    UserToolDefinition definition;
    std::vector<std::string> problems;  // each begins "mcpTool: "
};

// 1-48 characters of a-z, 0-9 and '_', starting with a letter.
bool isValidUserToolName(const std::string& name);
// Every problem of the entry; `registry`, when given, refuses a built-in tool's name.
UserToolParse parseUserToolDefinition(const nlohmann::json& entry, const ToolRegistry* registry = nullptr);
std::optional<std::string> checkUserToolInputSchema(const nlohmann::json& schema);
std::optional<std::string> checkUserToolSchema(const nlohmann::json& node, const std::string& path, int depth);
nlohmann::json userToolDefinitionToJson(const UserToolDefinition& definition);

}  // namespace ostrel::ai
