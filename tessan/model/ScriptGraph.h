#pragma once

#include "model/AlarmPipeline.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// Node-graph scripts: the graph document of a script whose "kind" is "node",
// and the catalogue of node kinds.
namespace ostrel::tessan {

using ScriptGraphNodeType = qint32;

namespace scriptnode {
enum : ScriptGraphNodeType {
    Start = 0,
    End = 1,
    ReadTag = 2,
    WriteTag = 3,
    SetVariable = 4,
    If = 5,
    Log = 6,
    Delay = 7,
    CallScript = 8,
    Script = 9,
    Return = 10,
    TagValue = 13,
    Variable = 15,
};
}

enum class GraphValueType { Number = 0, Boolean = 1, Any = 2 };

struct GraphPort {
    QString name;
    GraphValueType type = GraphValueType::Number;
};

struct ScriptGraphNodeSpec {
    ScriptGraphNodeType kind = 0;
    QString key;
    QString label;
    QString category;
    QList<GraphPort> inputs;
    GraphValueType outputType = GraphValueType::Number;
    QJsonObject defaults;
};

struct ScriptGraphNode {
    QString id;
    ScriptGraphNodeType type = scriptnode::Log;
    double x = 0;
    double y = 0;
    QJsonObject props;
    JsonSource source;
};

struct ScriptGraph {
    QList<ScriptGraphNode> nodes;
    QList<PipelineEdge> edges;
    JsonSource source;
};

ScriptGraph scriptGraphFromJson(const QJsonObject &object);
ScriptGraphNode scriptGraphNodeFromJson(const QJsonObject &object);
// The editor's form: catalogue keys for data kinds, flow keys, "log" for anything else.
QJsonObject scriptGraphToJson(const ScriptGraph &graph);
QJsonObject scriptGraphNodeToJson(const ScriptGraphNode &node);
ScriptGraphNodeType scriptGraphNodeTypeFromKey(const QString &key);
QString scriptGraphNodeTypeKey(ScriptGraphNodeType type);
QString scriptGraphNodeTypeLabel(ScriptGraphNodeType type);
const QList<ScriptGraphNodeSpec> &scriptGraphNodeCatalog();
// The props a new node of the kind starts with: the catalogue's for its kinds, the flow
// kinds' own otherwise; none for Start, End and unknown kinds.
QJsonObject scriptGraphNodeDefaultProps(ScriptGraphNodeType type);

} // namespace ostrel::tessan
