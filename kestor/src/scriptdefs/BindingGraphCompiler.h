#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>

namespace ostrel::scripting {

// Reads a node graph document and compiles it into a binding's Python program. Returns
// the empty text for a graph without a Start node; throws with the fault's text for a
// malformed graph.
using BindingGraphCompiler = std::function<std::string(const nlohmann::json& graph, const std::string& name)>;

// The script subsystem installs its compiler at start-up; until then compiling throws.
void setBindingGraphCompiler(BindingGraphCompiler compiler);
std::string compileBindingGraph(const nlohmann::json& graph, const std::string& name);

}  // namespace ostrel::scripting
