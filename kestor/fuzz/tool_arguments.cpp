// Arguments a model or an MCP client writes for a tool call, read as the tool loop reads
// them and checked against an input schema (a project's user tool schema, after the checks
// it passes when the project is loaded, or a built-in one); the paging arguments and the
// sizing of answers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ProviderTypes.h"
#include "ai/tools/ToolArguments.h"
#include "ai/tools/UserToolDefinition.h"
#include "FuzzSupport.h"
#include "platform/BoundedJson.h"

using namespace ostrel::ai;
using nlohmann::json;
using ostrel::fuzz::require;

namespace {

// Of the shapes the read tools declare: texts with bounds, a number range, an enum, lists.
const json& builtInSchema() {
    static const json schema = json::parse(R"({
        "type": "object", "additionalProperties": false, "required": ["path"],
        "properties": {
            "path": {"type": "string", "minLength": 1, "maxLength": 512},
            "limit": {"type": "integer", "minimum": 1, "maximum": 500},
            "cursor": {"type": "string"},
            "scale": {"type": "number", "minimum": -1e6, "maximum": 1e6},
            "quality": {"type": "string", "enum": ["good", "bad", "uncertain"]},
            "tags": {"type": "array", "maxItems": 100, "items": {"type": "string", "maxLength": 256}},
            "window": {"type": "object", "properties": {"from": {"type": "string"}, "to": {"type": "string"}}},
            "live": {"type": "boolean"}
        }
    })");
    return schema;
}

}  // namespace

// Input: the schema's JSON text, a NUL byte, then the arguments as the model wrote them.
// Without a NUL the built-in schema is used.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return -1;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    json schema = builtInSchema();
    std::string_view text = input;
    if (nul != std::string_view::npos) {
        schema = ostrel::platform::parseBoundedJson(input.substr(0, nul), kMaxModelJsonDepth);
        text = input.substr(nul + 1);
        // A user tool whose schema is refused never reaches a call.
        if (checkUserToolInputSchema(schema)) return 0;
    }

    const json arguments = parseModelJson(text);
    if (const auto failure = validateToolArguments(schema, arguments))
        require(failure->find(": ") != std::string::npos, "a failure that does not name where");

    std::string error;
    if (const auto page = parseToolPageArgs(arguments, 50, 500, &error)) {
        require(page->limit >= 1 && page->limit <= 500, "page limit out of range");
        std::vector<json> items;
        if (arguments.is_object())
            for (const auto& [key, value] : arguments.items()) items.push_back(value);
        const auto cut = makeToolPage(items, page->offset, page->limit, 4096);
        require(cut.items.size() <= page->limit && cut.total == items.size(), "page larger than asked");
        if (page->offset < items.size()) require(!cut.items.empty(), "a page without its first item");
        toolPageToJson(cut, "items");
    } else {
        require(!error.empty(), "a refused cursor without a reason");
    }
    require(compactToolJsonSize(arguments) == compactToolJson(arguments).size(), "size and text disagree");
    return 0;
}
