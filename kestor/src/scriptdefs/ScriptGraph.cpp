/*
 * Turns a graph's JSON into node and link lists in document order, with defaults for absent
 * members. Duplicate ids and links to nodes that do not exist pass through, so users of the result
 * must cope with them.
 */
#include "scriptdefs/ScriptGraph.h"

namespace ostrel::scripting {

ScriptGraph parseScriptGraph(const nlohmann::json& graph) {
    ScriptGraph parsed;
    // Anything but an object, null included, gives an empty graph and no error.
    if (!graph.is_object()) return parsed;
    // value() throws the library's type error for an element that is not an object
    // and for a member of the wrong type.
    if (auto nodes = graph.find("nodes"); nodes != graph.end() && nodes->is_array()) {
        parsed.nodes.reserve(nodes->size());
        for (const auto& element : *nodes) {
            ScriptGraphNode node;
            node.id = element.value("id", std::string());
            node.type = element.value("type", std::string());
            node.x = element.value("x", 0.0);
            node.y = element.value("y", 0.0);
            if (auto props = element.find("props"); props != element.end() && props->is_object()) node.props = *props;
            // Tested after the reads, so a text in "x" throws even for a node that would be
            // dropped.
            if (node.id.empty() || node.type.empty()) continue;
            parsed.nodes.push_back(std::move(node));
        }
    }
    if (auto edges = graph.find("edges"); edges != graph.end() && edges->is_array()) {
        parsed.links.reserve(edges->size());
        for (const auto& element : *edges) {
            ScriptGraphLink link;
            link.fromNode = element.value("fromNode", std::string());
            // An edge that names only its two nodes runs from "out" to "in" and so passes control.
            link.fromPort = element.value("fromPort", std::string("out"));
            link.toNode = element.value("toNode", std::string());
            link.toPort = element.value("toPort", std::string("in"));
            if (link.fromNode.empty() || link.toNode.empty()) continue;
            parsed.links.push_back(std::move(link));
        }
    }
    return parsed;
}

}  // namespace ostrel::scripting
