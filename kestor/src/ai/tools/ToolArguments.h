#pragma once
// Checks of a call's arguments against a tool's input schema (a fixed subset
// of JSON Schema), and the pages of long listings with their cursors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::ai {

// The first failure as "<path>: <message>", or nothing when the value passes.
std::optional<std::string> checkArgumentSchema(const nlohmann::json& schema, const nlohmann::json& value,
                                               const std::string& path);
std::optional<std::string> validateToolArguments(const nlohmann::json& schema, const nlohmann::json& arguments);

struct ToolPageArgs {
    std::uint64_t offset = 0;
    std::uint64_t limit = 1;
};

struct ToolPage {
    nlohmann::json items = nlohmann::json::array();
    std::optional<std::string> nextCursor;
    std::uint64_t total = 0;
    bool truncatedByBytes = false;
};

// "limit" held within 1 and the maximum, "cursor" read as "o" and an offset;
// nothing (and `error` set) for a cursor this server never issues.
std::optional<ToolPageArgs> parseToolPageArgs(const nlohmann::json& arguments, std::int64_t defaultLimit,
                                              std::int64_t maxLimit, std::string* error);
// A page always holds the item at its offset, so a client that follows the
// cursor always moves on; the items after it must fit the byte budget.
ToolPage makeToolPage(const std::vector<nlohmann::json>& items, std::uint64_t offset, std::uint64_t limit,
                      std::uint64_t byteBudget);
// The same, moving the items that go on the page instead of copying them.
ToolPage makeToolPage(std::vector<nlohmann::json>&& items, std::uint64_t offset, std::uint64_t limit,
                      std::uint64_t byteBudget);
nlohmann::json toolPageToJson(ToolPage page, const std::string& itemsKey);
std::string toolCursor(std::uint64_t offset);

// Compact JSON as tools measure it: no spaces, text beyond ASCII as UTF-8,
// bytes that are not UTF-8 replaced.
std::string compactToolJson(const nlohmann::json& value);
// The size of compactToolJson(value), without building the text.
std::size_t compactToolJsonSize(const nlohmann::json& value);

}  // namespace ostrel::ai
