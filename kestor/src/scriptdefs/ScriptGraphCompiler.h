#pragma once
// Turns a node graph into the Python it shows: gateway event scripts drawn as
// graphs and the node steps of binding transforms. Keeps nothing between calls.

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "scriptdefs/ScriptDefinition.h"

namespace ostrel::scripting {

struct ScriptGraph;

class ScriptGraphCompiler {
public:
    // The Python source of an event script, or empty when the graph has no start
    // node. Throws the JSON library's type error for a malformed graph.
    static std::string compile(const nlohmann::json& graph, ScriptTrigger trigger, const std::string& name);
    // A binding: `value` in, `result` out.
    static std::string compileBinding(const ScriptGraph& graph, const std::string& name);
};

}  // namespace ostrel::scripting
