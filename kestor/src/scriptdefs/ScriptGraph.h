#pragma once
// A node graph as the designer draws it: flow nodes joined by flow links and data
// nodes feeding their inputs.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ostrel::scripting {

struct ScriptGraphNode {
    std::string id;
    std::string type;
    double x = 0;
    double y = 0;
    nlohmann::json props;  // an object, or null
};

// A link into the port "in" passes control; any other carries a value into that input.
struct ScriptGraphLink {
    std::string fromNode;
    std::string fromPort = "out";
    std::string toNode;
    std::string toPort = "in";
};

struct ScriptGraph {
    std::vector<ScriptGraphNode> nodes;
    std::vector<ScriptGraphLink> links;
};

// Reads "nodes" and "edges"; nodes without id or type and links without both ends
// are dropped. A wrongly typed member throws the JSON library's type error.
ScriptGraph parseScriptGraph(const nlohmann::json& graph);

}  // namespace ostrel::scripting
