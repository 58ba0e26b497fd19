// The checks of a project's own tool definitions.
#include <gtest/gtest.h>

#include "ai/tools/UserToolDefinition.h"

namespace ostrel::ai {
namespace {

using nlohmann::json;

// Spells out the optional keys too, because the round trip below compares the JSON written from
// the parsed definition with this object as a whole.
json goodTool() {
    return {{"name", "report_gen"},   {"description", "Makes a report."},
            {"class", "read"},        {"enabled", true},
            {"inputSchema", {{"type", "object"}, {"properties", json::object()}}},
            {"timeoutMs", 1000},      {"maxResultBytes", 1024},
            {"source", "def handle(args, ostrel):\n    return {}\n"}};
}

// Wraps a string schema in the given number of objects. nested(0) is the bare string; nested(7)
// puts it seven "properties.p" steps down, which is the path the depth problem names, while
// nested(6) still passes.
json nested(int levels) {
    json node = {{"type", "string"}};
    for (int i = 0; i < levels; ++i) node = {{"type", "object"}, {"properties", {{"p", node}}}};
    return node;
}

TEST(UserToolDefinitionTest, EveryProblemIsNamed) {
    const UserToolParse good = parseUserToolDefinition(goodTool());
    EXPECT_TRUE(good.problems.empty());
    EXPECT_TRUE(good.definition.valid);
    EXPECT_EQ(userToolDefinitionToJson(good.definition), goodTool());

    // One key of the good definition, the value that replaces it, and the full list of problems
    // expected. An empty list means the definition must be accepted.
    struct Case {
        const char* key;
        json value;
        std::vector<std::string> problems;
    };
    // Limits are tried on both sides where they matter: a description of 2048 bytes passes and
    // 2049 fails, a source of 65536 passes and 65537 fails, a timeout of 100 passes and 99 fails.
    const std::vector<Case> cases = {
        {"name", "Bad_Name", {"mcpTool: name: use 1-48 characters of a-z, 0-9 and '_', starting with a letter"}},
        {"name", std::string(49, 'a'), {"mcpTool: name: use 1-48 characters of a-z, 0-9 and '_', starting with a letter"}},
        {"class", "act", {"mcpTool: class: \"act\" is not allowed; a user tool may read or propose, never act (D7)"}},
        {"description", 5,
         {"mcpTool: description: must be a string",
          "mcpTool: description: required (the model reads it to decide when to call the tool)"}},
        {"description", std::string(2049, 'd'), {"mcpTool: description: longer than 2048 bytes"}},
        {"timeoutMs", 99, {"mcpTool: timeoutMs: must be 100..10000"}},
        {"timeoutMs", 10001, {"mcpTool: timeoutMs: must be 100..10000"}},
        {"timeoutMs", 5000.5, {"mcpTool: timeoutMs: must be an integer"}},
        {"maxResultBytes", 0, {"mcpTool: maxResultBytes: must be 1..262144"}},
        {"source", "", {"mcpTool: source: the Python handler (def handle(args, ostrel):) is required"}},
        {"source", std::string(65537, '#'), {"mcpTool: source: larger than 64 KB"}},
        {"extra", 1, {"mcpTool: unknown key 'extra'"}},
        {"inputSchema", {{"type", "object"}, {"properties", {{"limit", {{"type", "integer"}, {"minimum", "1"}}}}}},
         {"mcpTool: inputSchema.properties.limit: 'minimum' must be a number"}},
        {"inputSchema", {{"type", "object"}, {"properties", {{"d", {{"type", "string"}, {"format", "date"}}}}}},
         {"mcpTool: inputSchema.properties.d: the keyword 'format' is not supported (it would not be enforced)"}},
        {"inputSchema", {{"type", "object"}, {"properties", {{"s", {{"type", "string"}, {"required", {"x"}}}}}}},
         {"mcpTool: inputSchema.properties.s: 'required' must be an array on an object schema"}},
        {"inputSchema", nested(7), {"mcpTool: inputSchema.properties.p.properties.p.properties.p.properties.p.properties.p"
                                    ".properties.p.properties.p: nested too deeply"}},
        {"inputSchema", nested(6), {}},
        {"timeoutMs", 100, {}},
        {"maxResultBytes", 262144, {}},
        {"description", std::string(2048, 'd'), {}},
        {"source", std::string(65536, '#'), {}},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that the replaced key is the sole cause of what is
        // reported.
        json entry = goodTool();
        entry[c.key] = c.value;
        const UserToolParse parse = parseUserToolDefinition(entry);
        // Comparing whole lists also catches a surplus problem or a changed order. The value is
        // cut to 80 characters because some cases hold 64 KB of text.
        EXPECT_EQ(parse.problems, c.problems) << c.key << " " << c.value.dump().substr(0, 80);
        EXPECT_EQ(parse.definition.valid, c.problems.empty());
        // goodTool() asks for enabled, so this shows that parsing switches a faulty definition off
        // whatever it asked for.
        if (!c.problems.empty()) EXPECT_FALSE(parse.definition.enabled);
    }
    EXPECT_EQ(parseUserToolDefinition(json::array()).problems,
              std::vector<std::string>{"mcpTool: a definition must be a JSON object"});

    // The compact size limit of the schema is exact.
    json schema = {{"type", "object"}, {"description", ""}};
    // Size of the compact text with an empty description. Each 'x' needs no escaping and adds one
    // byte, so 16384 - frame of them make exactly 16384 bytes and one more goes over.
    const std::size_t frame = schema.dump().size();
    schema["description"] = std::string(16384 - frame, 'x');
    // A result that tests false means the schema was accepted; otherwise it holds the problem.
    EXPECT_FALSE(checkUserToolInputSchema(schema));
    schema["description"] = std::string(16385 - frame, 'x');
    EXPECT_EQ(checkUserToolInputSchema(schema), "inputSchema is larger than 16 KB");
}

}  // namespace
}  // namespace ostrel::ai
