/*
 * Turns the pipelines and node scripts of a page model into two lists: problem rows and references
 * to tags. Both come from one intermediate form, read from the model by a single function, so a
 * caller wanting both can have them from one read. The tag references are not looked up here: the
 * caller passes them back together with the paths found missing, and each match becomes an error
 * row. Nothing is stored between these calls.
 */
#include "model/ModuleProblems.h"

#include "model/AlarmPipelineChecks.h"
#include "model/GraphChecks.h"
#include "model/PageModelEntries.h"
#include "model/ScriptGraph.h"

#include <QJsonObject>
#include <QSet>

namespace ostrel::tessan {

namespace {

QJsonObject sectionObject(const QVariantMap &model, const QString &key)
{
    return pageModelObject(model.value(key));
}

struct NodeScript {
    QString name;
    ScriptGraph graph;
};

// The pipelines and node-graph scripts of the model, read once for all their checks.
struct Modules {
    AlarmPipelineConfig pipelines;
    QList<NodeScript> scripts;
};

// Scripts whose kind is not "node" are left out, so they yield neither problems nor tag
// references. Kind and name are read through QVariant, which turns a number into text where
// QJsonValue::toString() would give an empty string.
Modules readModules(const QVariantMap &model)
{
    Modules modules;
    modules.pipelines = alarmPipelineConfigFromJson(sectionObject(model, QStringLiteral("alarmPipelines")));
    for (const QVariant &value : model.value(QStringLiteral("scripts")).toList()) {
        const QJsonObject script = pageModelObject(value);
        if (script.value(QLatin1String("kind")).toVariant().toString() == QLatin1String("node"))
            modules.scripts << NodeScript{script.value(QLatin1String("name")).toVariant().toString(),
                                          scriptGraphFromJson(script.value(QLatin1String("graph")).toObject())};
    }
    return modules;
}

// Maps the severities of the node checks to those of the rows: a "hint" is dropped, "incomplete"
// becomes "warning" and anything else passes unchanged.
void addFinding(QList<projectindex::Problem> &out, const NodeProblem &finding, const QString &code, const QString &scope,
                const QString &location)
{
    if (finding.severity == QLatin1String("hint"))
        return;
    const QString severity = finding.severity == QLatin1String("incomplete") ? QStringLiteral("warning") : finding.severity;
    out << projectindex::Problem{severity, code, finding.message, scope, finding.nodeId, location};
}

QList<projectindex::Problem> moduleProblems(const Modules &modules, const std::optional<QStringList> &profileIds)
{
    QList<projectindex::Problem> out;
    const AlarmPipelineConfig &config = modules.pipelines;
    for (const AlarmPipeline &pipeline : config.pipelines) {
        // Node types by id, to name the place of a finding. Ids may repeat in a stored graph; the
        // first node with an id decides, since a plain insert would let the last one win.
        QHash<QString, PipelineNodeType> kinds;
        for (const PipelineNodeData &n : pipeline.nodes)
            if (!kinds.contains(n.id))
                kinds.insert(n.id, n.type);
        for (const NodeProblem &finding : alarmPipelineProblems(pipeline, config, profileIds)) {
            // A finding without a node, or for an id the pipeline does not hold, is placed on the
            // pipeline as a whole. Without the second test the lookup would return a default type
            // and the row would name the wrong kind of node.
            const QString location = finding.nodeId.isEmpty() || !kinds.contains(finding.nodeId)
                                         ? QStringLiteral("pipeline")
                                         : pipelineNodeTypeLabel(kinds.value(finding.nodeId)) + QStringLiteral(" node");
            addFinding(out, finding, QStringLiteral("pipelineNode"), QStringLiteral("Pipeline: ") + pipeline.name, location);
        }
    }
    // Scripts go through the same steps as pipelines, with "graph" as the place for findings that
    // belong to no known node. Their rows follow those of the pipelines.
    for (const NodeScript &script : modules.scripts) {
        const ScriptGraph &graph = script.graph;
        QHash<QString, ScriptGraphNodeType> kinds;
        for (const ScriptGraphNode &n : graph.nodes)
            if (!kinds.contains(n.id))
                kinds.insert(n.id, n.type);
        const QString scope = QStringLiteral("Script: ") + script.name;
        for (const NodeProblem &finding : validateScriptGraph(graph)) {
            const QString location = finding.nodeId.isEmpty() || !kinds.contains(finding.nodeId)
                                         ? QStringLiteral("graph")
                                         : scriptGraphNodeTypeLabel(kinds.value(finding.nodeId)) + QStringLiteral(" node");
            addFinding(out, finding, QStringLiteral("scriptNode"), scope, location);
        }
    }
    return out;
}

QList<ModuleTagReference> moduleTagReferences(const Modules &modules)
{
    QList<ModuleTagReference> out;
    // Only paths that can be looked up as they stand are reported: an empty one, one with a syntax
    // error and one containing "{" are left out. So "{area}/Level" gives no reference and can
    // never show up as a missing tag.
    const auto usable = [](const QString &path) {
        return !path.isEmpty() && !path.contains(QLatin1Char('{')) && tagPathSyntaxError(path).isEmpty();
    };
    for (const AlarmPipeline &pipeline : modules.pipelines.pipelines) {
        for (const PipelineNodeData &n : pipeline.nodes) {
            // The only pipeline node type whose tag is collected here.
            if (n.type != PipelineNodeType::SetProperty)
                continue;
            // Trimmed before it is stored, because the path is later compared with the missing
            // ones character by character.
            const QString path = pipelineNodeTagRef(n.props).trimmed();
            if (usable(path))
                out << ModuleTagReference{path, QStringLiteral("Pipeline: ") + pipeline.name,
                                          QStringLiteral("pipelineNode"), n.id, QStringLiteral("Set Property: target")};
        }
    }
    for (const NodeScript &script : modules.scripts) {
        const QString &name = script.name;
        for (const ScriptGraphNode &n : script.graph.nodes) {
            // A script node type that carries a tag in its "path" property has to be added here,
            // or its tags go unchecked.
            if (n.type != scriptnode::ReadTag && n.type != scriptnode::WriteTag && n.type != scriptnode::TagValue)
                continue;
            const QString path = n.props.value(QStringLiteral("path")).toString().trimmed();
            if (usable(path))
                // Where in the script the path is: the node's kind, as the panel's Location column says.
                out << ModuleTagReference{path, QStringLiteral("Script: ") + name, QStringLiteral("scriptNode"), n.id,
                                          scriptGraphNodeTypeLabel(n.type) + QStringLiteral(": tag path")};
        }
    }
    return out;
}

} // namespace

QList<projectindex::Problem> collectModuleProblems(const QVariantMap &pageModel,
                                                   const std::optional<QStringList> &profileIds)
{
    return moduleProblems(readModules(pageModel), profileIds);
}

QList<ModuleTagReference> collectModuleTagReferences(const QVariantMap &pageModel)
{
    return moduleTagReferences(readModules(pageModel));
}

ModuleChecks checkModules(const QVariantMap &pageModel, const std::optional<QStringList> &profileIds)
{
    const Modules modules = readModules(pageModel);
    return {moduleProblems(modules, profileIds), moduleTagReferences(modules)};
}

// Gives one row per reference, not per path: a missing tag used by three nodes yields three rows,
// each leading to its own node. A missing path that no reference uses yields none. The order is
// that of the references.
QList<projectindex::Problem> brokenModuleTagPaths(const QList<ModuleTagReference> &refs, const QStringList &missingPaths)
{
    const QSet<QString> missing(missingPaths.begin(), missingPaths.end());
    QList<projectindex::Problem> out;
    for (const ModuleTagReference &ref : refs)
        if (missing.contains(ref.path))
            out << projectindex::Problem{QStringLiteral("error"), ref.code, QStringLiteral("Tag not found: %1").arg(ref.path),
                                         ref.scope, ref.nodeId, ref.location};
    return out;
}

} // namespace ostrel::tessan
