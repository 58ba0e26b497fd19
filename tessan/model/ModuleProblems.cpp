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

// The node-graph scripts of the model.
QList<QJsonObject> nodeScripts(const QVariantMap &model)
{
    QList<QJsonObject> out;
    for (const QVariant &value : model.value(QStringLiteral("scripts")).toList()) {
        QJsonObject script = pageModelObject(value);
        if (script.value(QLatin1String("kind")).toVariant().toString() == QLatin1String("node"))
            out << std::move(script);
    }
    return out;
}

void addFinding(QList<projectindex::Problem> &out, const NodeProblem &finding, const QString &code, const QString &scope,
                const QString &location)
{
    if (finding.severity == QLatin1String("hint"))
        return;
    const QString severity = finding.severity == QLatin1String("incomplete") ? QStringLiteral("warning") : finding.severity;
    out << projectindex::Problem{severity, code, finding.message, scope, finding.nodeId, location};
}

} // namespace

QList<projectindex::Problem> collectModuleProblems(const QVariantMap &pageModel,
                                                   const std::optional<QStringList> &profileIds)
{
    QList<projectindex::Problem> out;
    const AlarmPipelineConfig config = alarmPipelineConfigFromJson(sectionObject(pageModel, QStringLiteral("alarmPipelines")));
    for (const AlarmPipeline &pipeline : config.pipelines) {
        QHash<QString, PipelineNodeType> kinds;
        for (const PipelineNodeData &n : pipeline.nodes)
            if (!kinds.contains(n.id))
                kinds.insert(n.id, n.type);
        for (const NodeProblem &finding : alarmPipelineProblems(pipeline, config, profileIds)) {
            const QString location = finding.nodeId.isEmpty() || !kinds.contains(finding.nodeId)
                                         ? QStringLiteral("pipeline")
                                         : pipelineNodeTypeLabel(kinds.value(finding.nodeId)) + QStringLiteral(" node");
            addFinding(out, finding, QStringLiteral("pipelineNode"), QStringLiteral("Pipeline: ") + pipeline.name, location);
        }
    }
    for (const QJsonObject &script : nodeScripts(pageModel)) {
        const ScriptGraph graph = scriptGraphFromJson(script.value(QLatin1String("graph")).toObject());
        QHash<QString, ScriptGraphNodeType> kinds;
        for (const ScriptGraphNode &n : graph.nodes)
            if (!kinds.contains(n.id))
                kinds.insert(n.id, n.type);
        const QString scope = QStringLiteral("Script: ") + script.value(QLatin1String("name")).toVariant().toString();
        for (const NodeProblem &finding : validateScriptGraph(graph)) {
            const QString location = finding.nodeId.isEmpty() || !kinds.contains(finding.nodeId)
                                         ? QStringLiteral("graph")
                                         : scriptGraphNodeTypeLabel(kinds.value(finding.nodeId)) + QStringLiteral(" node");
            addFinding(out, finding, QStringLiteral("scriptNode"), scope, location);
        }
    }
    return out;
}

QList<ModuleTagReference> collectModuleTagReferences(const QVariantMap &pageModel)
{
    QList<ModuleTagReference> out;
    const auto usable = [](const QString &path) {
        return !path.isEmpty() && !path.contains(QLatin1Char('{')) && tagPathSyntaxError(path).isEmpty();
    };
    const AlarmPipelineConfig config = alarmPipelineConfigFromJson(sectionObject(pageModel, QStringLiteral("alarmPipelines")));
    for (const AlarmPipeline &pipeline : config.pipelines) {
        for (const PipelineNodeData &n : pipeline.nodes) {
            if (n.type != PipelineNodeType::SetProperty)
                continue;
            const QString path = pipelineNodeTagRef(n.props).trimmed();
            if (usable(path))
                out << ModuleTagReference{path, QStringLiteral("Pipeline: ") + pipeline.name,
                                          QStringLiteral("pipelineNode"), n.id, QStringLiteral("Set Property: target")};
        }
    }
    for (const QJsonObject &script : nodeScripts(pageModel)) {
        const QString name = script.value(QLatin1String("name")).toVariant().toString();
        const ScriptGraph graph = scriptGraphFromJson(script.value(QLatin1String("graph")).toObject());
        for (const ScriptGraphNode &n : graph.nodes) {
            if (n.type != scriptnode::ReadTag && n.type != scriptnode::WriteTag && n.type != scriptnode::TagValue)
                continue;
            const QString path = n.props.value(QStringLiteral("path")).toString().trimmed();
            if (usable(path))
                out << ModuleTagReference{path, QStringLiteral("Script: ") + name, QStringLiteral("scriptNode"), n.id,
                                          name + QStringLiteral(": tag path")};
        }
    }
    return out;
}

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
