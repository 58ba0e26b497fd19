#pragma once
// The fifteen read-only plant tools and what they share: the components they
// read, their schema form, paging, time arguments and texts, and the
// configuration step.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/tools/ToolRegistry.h"

namespace ostrel::core {
class AlarmManager;
class TagManager;
class UdtManager;
struct TagValue;
}  // namespace ostrel::core
namespace ostrel::historian {
class Historian;
}
namespace ostrel::drivers {
class DeviceConnectionManager;
}
namespace ostrel::security {
class AuditLogger;
}

namespace ostrel::ai {

// The components the read tools use; any may be missing (the tools that need
// it then answer UNAVAILABLE).
struct ReadToolServices {
    core::TagManager* tagManager = nullptr;
    core::UdtManager* udtManager = nullptr;
    historian::Historian* historian = nullptr;
    core::AlarmManager* alarmManager = nullptr;
    drivers::DeviceConnectionManager* deviceManager = nullptr;
    security::AuditLogger* auditLogger = nullptr;
    std::filesystem::path projectFile;
    std::filesystem::path logFile;
    std::string version;
};

// Registers the fifteen tools in catalogue order; throws the registry's error
// when a name is taken.
void registerReadTools(ToolRegistry& registry, const ReadToolServices& services);

// The read tools by family (each registers its own, in catalogue order).
void registerTagReadTools(ToolRegistry& registry, const ReadToolServices& services);
void registerHistoryReadTool(ToolRegistry& registry, const ReadToolServices& services);
void registerAlarmReadTools(ToolRegistry& registry, const ReadToolServices& services);
void registerGatewayStateTools(ToolRegistry& registry, const ReadToolServices& services);
void registerProjectReadTools(ToolRegistry& registry, const ReadToolServices& services);
void registerAuditReadTool(ToolRegistry& registry, const ReadToolServices& services);

// {"type":"object","properties":..,"additionalProperties":false,"required":[..]}
nlohmann::json objectSchema(nlohmann::json properties, const std::vector<std::string>& required = {});
nlohmann::json mergeSchemaProperties(nlohmann::json first, const nlohmann::json& second);
// "cursor" and "limit".
nlohmann::json pagingSchemaProperties();

// The page of `items` the arguments ask for, cut to the call's response cap,
// with `extra` members added; BAD_ARGUMENT for a cursor not of this server.
ToolResult pageToolResult(const std::vector<nlohmann::json>& items, const nlohmann::json& arguments,
                          std::int64_t defaultLimit, std::int64_t maxLimit, const ToolContext& context,
                          const std::string& itemsKey, const nlohmann::json& extra = nlohmann::json::object());
ToolResult pageToolResult(std::vector<nlohmann::json>&& items, const nlohmann::json& arguments,
                          std::int64_t defaultLimit, std::int64_t maxLimit, const ToolContext& context,
                          const std::string& itemsKey, const nlohmann::json& extra = nlohmann::json::object());

// "now", "-<n>[smhd]" or an ISO-8601 UTC time that exists; 100-ns ticks since 1970.
std::optional<std::int64_t> parseTimeArg(const std::string& text, std::int64_t nowTicks);
// "%Y-%m-%dT%H:%M:%S.mmmZ"
std::string formatToolTime(std::int64_t ticks);
// "%Y-%m-%dT%H:%M:%SZ", the form audit records keep.
std::string formatToolTimeSeconds(std::int64_t ticks);

// UNAVAILABLE: "<what> is not available on this gateway."
ToolResult toolUnavailable(const std::string& what);
// The whole configuration document, read afresh; an UNAVAILABLE error when it
// cannot be read (the result is ok on success).
ToolResult readToolConfig(const std::filesystem::path& projectFile, nlohmann::json& document);

// "Boolean", "Integer", "Long", "Float", "Double" or "String".
std::string tagDataTypeName(const core::TagValue& value);
// NaN and the infinities as null.
nlohmann::json toolTagValueJson(const core::TagValue& value);
// "Good", "Bad", "Uncertain", "Stale" or "Unknown".
std::string toolQualityName(std::int32_t quality);

}  // namespace ostrel::ai
