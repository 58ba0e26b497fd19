/*
 * Turns the `alarmPipelines` JSON into pipeline structs and answers the questions a walk through
 * such a graph asks. runnablePipelinesDocument can first join several sections into one document;
 * parseAlarmPipelines then reads it pipeline by pipeline, nodes before edges, and the lookup
 * functions work on the result. A malformed entry is noted in `problems` with its JSON path and
 * skipped, and reading goes on with the next one. A result can therefore hold pipelines and
 * problems at once, and callers should look at both.
 */
#include "notify/AlarmPipelines.h"

namespace ostrel::core::notify {

using nlohmann::json;

namespace {

void readNodes(const json& p, const std::string& path, AlarmPipeline& pipeline, std::vector<PipelineProblem>& problems) {
    // A missing list is accepted and leaves the pipeline without nodes. The test has to come
    // before the lookup, because operator[] on a const json with an absent key is undefined
    // behaviour.
    if (!p.contains("nodes")) return;
    const json& nodes = p["nodes"];
    if (!nodes.is_array())
        return addPipelineProblem(problems, ProblemSeverity::Error, path + ".nodes", pipeline.id, "", "must be an array");
    for (std::size_t j = 0; j < nodes.size(); ++j) {
        const std::string n = path + ".nodes[" + std::to_string(j) + "]";
        const json& e = nodes[j];
        if (!e.is_object()) {
            addPipelineProblem(problems, ProblemSeverity::Error, n, pipeline.id, "", "must be an object");
            continue;
        }
        PipelineNode node;
        node.id = stringMemberOrEmpty(e, "id");
        if (node.id.empty()) {
            addPipelineProblem(problems, ProblemSeverity::Error, n + ".id", pipeline.id, "", "missing or empty node id");
            continue;
        }
        // The first node with an id wins. Edges refer to nodes by id alone, so a second holder
        // could not be told apart.
        if (findPipelineNode(pipeline, node.id)) {
            addPipelineProblem(problems, ProblemSeverity::Error, n + ".id", pipeline.id, node.id,
                               "duplicate node id '" + node.id + "'");
            continue;
        }
        node.type = stringMemberOrEmpty(e, "type");
        // An unrecognised type is not reported: kind becomes Unknown while `type` still holds the
        // text as written.
        node.kind = parsePipelineNodeType(node.type);
        // Absent or non-object props leave the default empty object in place, without a problem
        // entry.
        if (e.contains("props") && e["props"].is_object()) node.props = e["props"];
        pipeline.nodes.push_back(std::move(node));
    }
}

// Needs pipeline.nodes filled already, since the port rule below looks up the kind of the source
// node. An edge that names a node not in the list is still stored, without a problem entry.
void readEdges(const json& p, const std::string& path, AlarmPipeline& pipeline, std::vector<PipelineProblem>& problems) {
    if (!p.contains("edges")) return;
    const json& edges = p["edges"];
    if (!edges.is_array())
        return addPipelineProblem(problems, ProblemSeverity::Error, path + ".edges", pipeline.id, "", "must be an array");
    for (std::size_t k = 0; k < edges.size(); ++k) {
        const std::string e = path + ".edges[" + std::to_string(k) + "]";
        const json& el = edges[k];
        if (!el.is_object()) {
            addPipelineProblem(problems, ProblemSeverity::Error, e, pipeline.id, "", "must be an object");
            continue;
        }
        PipelineEdge edge{stringMemberOrEmpty(el, "id"), stringMemberOrEmpty(el, "fromNode"),
                          stringMemberOrEmpty(el, "fromPort"), stringMemberOrEmpty(el, "toNode"),
                          stringMemberOrEmpty(el, "toPort")};
        // Numbered ports carry meaning only on Switch and Expression nodes. For other source nodes
        // they are blanked, so an edge leaving a delay node by "out1" is stored with port "" and
        // pipelineSuccessors finds it under the empty port. If the source node is not in the list,
        // the port stays as written.
        if (const auto* from = findPipelineNode(pipeline, edge.fromNode);
            from && from->kind != PipelineNodeType::Switch && from->kind != PipelineNodeType::Expression &&
            isNumberedOutPort(edge.fromPort))
            edge.fromPort.clear();
        if (edge.fromNode.empty() || edge.toNode.empty()) {
            addPipelineProblem(problems, ProblemSeverity::Error, e, pipeline.id, "",
                               "edge must name both fromNode and toNode");
            continue;
        }
        pipeline.edges.push_back(std::move(edge));
    }
}

}  // namespace

// A document without a `projects` array comes back unchanged. A lone section is passed on whether
// enabled or not, and its own flag is read later by the parser; the filter on `enabled` applies
// only when two or more sections are joined.
json runnablePipelinesDocument(const json& document) {
    if (!document.is_object()) return document;
    const auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return document;
    // Pointers into `document`, so no section is copied before the result is built. The order of
    // the pushes is the order of the join.
    std::vector<const json*> sections;
    if (const auto own = document.find("alarmPipelines"); own != document.end()) sections.push_back(&*own);
    for (const auto& project : *projects)
        if (project.is_object())
            if (const auto section = project.find("alarmPipelines"); section != project.end()) sections.push_back(&*section);
    // One section as it stands keeps its problem paths; several are joined.
    if (sections.size() <= 1)
        return sections.empty() ? json::object() : json{{"alarmPipelines", *sections.front()}};
    // The joined list is numbered afresh: if the first section brings two pipelines, the first one
    // of the next section is reported as pipelines[2]. An id used in two sections reaches the
    // parser as a duplicate, and the pipeline of the earlier section is kept.
    json pipelines = json::array();
    bool enabled = false;
    for (const json* section : sections) {
        if (!section->is_object()) continue;
        const auto on = section->find("enabled");
        if (on == section->end() || !on->is_boolean() || !on->get<bool>()) continue;
        enabled = true;
        if (const auto list = section->find("pipelines"); list != section->end() && list->is_array())
            for (const auto& pipeline : *list) pipelines.push_back(pipeline);
    }
    return json{{"alarmPipelines", {{"enabled", enabled}, {"pipelines", std::move(pipelines)}}}};
}

AlarmPipelineSettings parseAlarmPipelines(const json& document) {
    AlarmPipelineSettings out;
    auto& problems = out.problems;
    const auto error = [&](std::string path, std::string message) {
        addPipelineProblem(problems, ProblemSeverity::Error, std::move(path), "", "", std::move(message));
    };
    if (!document.is_object()) {
        error("", "project document must be an object");
        return out;
    }
    if (!document.contains("alarmPipelines")) return out;
    const json& section = document["alarmPipelines"];
    if (!section.is_object()) {
        error("alarmPipelines", "must be an object");
        return out;
    }
    // A flag of the wrong type is reported and leaves `enabled` false, but the pipelines are still
    // read.
    if (section.contains("enabled")) {
        if (section["enabled"].is_boolean()) out.enabled = section["enabled"].get<bool>();
        else error("alarmPipelines.enabled", "must be a boolean");
    }
    if (!section.contains("pipelines")) return out;
    const json& list = section["pipelines"];
    if (!list.is_array()) {
        error("alarmPipelines.pipelines", "must be an array");
        return out;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string path = "alarmPipelines.pipelines[" + std::to_string(i) + "]";
        const json& p = list[i];
        if (!p.is_object()) {
            error(path, "must be an object");
            continue;
        }
        AlarmPipeline pipeline;
        pipeline.id = stringMemberOrEmpty(p, "id");
        if (pipeline.id.empty()) {
            error(path + ".id", "missing or empty pipeline id");
            continue;
        }
        if (findPipeline(out.pipelines, pipeline.id)) {
            addPipelineProblem(problems, ProblemSeverity::Error, path + ".id", pipeline.id, "",
                               "duplicate pipeline id '" + pipeline.id + "'");
            continue;
        }
        pipeline.name = stringMemberOrEmpty(p, "name");
        readNodes(p, path, pipeline, problems);
        readEdges(p, path, pipeline, problems);
        // Kept even when some of its nodes or edges were skipped, so a stored pipeline may be
        // incomplete.
        out.pipelines.push_back(std::move(pipeline));
    }
    return out;
}

// The match is exact and case-sensitive: "delay" gives Delay, "Delay" gives Unknown. A new node
// kind needs a row here as well as its enum value.
PipelineNodeType parsePipelineNodeType(std::string_view type) {
    static constexpr std::pair<std::string_view, PipelineNodeType> table[] = {
        {"start", PipelineNodeType::Start},           {"end", PipelineNodeType::End},
        {"delay", PipelineNodeType::Delay},           {"notification", PipelineNodeType::Notification},
        {"splitter", PipelineNodeType::Splitter},     {"switch", PipelineNodeType::Switch},
        {"expression", PipelineNodeType::Expression}, {"set-property", PipelineNodeType::SetProperty},
        {"jump", PipelineNodeType::Jump},             {"script", PipelineNodeType::Script},
        {"webhook", PipelineNodeType::Webhook},       {"log", PipelineNodeType::Log},
    };
    for (const auto& [name, kind] : table)
        if (name == type) return kind;
    return PipelineNodeType::Unknown;
}

// The pointer refers into the vector, so it must not be used after the vector grows or goes away.
// Null means no match.
const AlarmPipeline* findPipeline(const std::vector<AlarmPipeline>& pipelines, const std::string& id) {
    for (const auto& p : pipelines)
        if (p.id == id) return &p;
    return nullptr;
}

const PipelineNode* findPipelineNode(const AlarmPipeline& pipeline, const std::string& nodeId) {
    for (const auto& n : pipeline.nodes)
        if (n.id == nodeId) return &n;
    return nullptr;
}

// Empty when there is no Start node and also when there are two or more, since the entry point
// would be ambiguous. Parsed nodes have non-empty ids, so an empty result cannot be mistaken for a
// node.
std::string pipelineStartNode(const AlarmPipeline& pipeline) {
    std::string found;
    bool seen = false;
    for (const auto& n : pipeline.nodes) {
        if (n.kind != PipelineNodeType::Start) continue;
        if (seen) return {};
        seen = true;
        found = n.id;
    }
    return found;
}

// Targets come in edge order, with repeats if two matching edges lead to the same node. End and
// Jump yield none even if edges leave them. Kinds whose numbered ports were blanked while reading
// are asked with port "".
std::vector<std::string> pipelineSuccessors(const AlarmPipeline& pipeline, const std::string& nodeId,
                                            const std::string& port) {
    std::vector<std::string> out;
    const auto* node = findPipelineNode(pipeline, nodeId);
    if (!node || node->kind == PipelineNodeType::End || node->kind == PipelineNodeType::Jump) return out;
    for (const auto& e : pipeline.edges)
        if (e.fromNode == nodeId && e.fromPort == port) out.push_back(e.toNode);
    return out;
}

// Accepts "out" followed by zero or more ASCII digits: "out12" passes, "out1a" and "output" do
// not.
bool isNumberedOutPort(std::string_view port) {
    if (port.size() < 3 || !port.starts_with("out")) return false;
    for (std::size_t i = 3; i < port.size(); ++i)
        if (port[i] < '0' || port[i] > '9') return false;
    return true;
}

void addPipelineProblem(std::vector<PipelineProblem>& problems, ProblemSeverity severity, std::string path,
                        std::string pipelineId, std::string nodeId, std::string message) {
    // Positional initialisation: the values must follow the field order of PipelineProblem. Four
    // strings stand in a row, so a swap would still compile.
    problems.push_back({severity, std::move(path), std::move(pipelineId), std::move(nodeId), std::move(message)});
}

// Absent, null and wrongly typed members look the same to the caller: an id given as the number 7
// reads as empty and is reported as missing.
std::string stringMemberOrEmpty(const json& object, const std::string& key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace ostrel::core::notify
