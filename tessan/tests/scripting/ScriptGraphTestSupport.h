#pragma once
// What the node-graph editor's tests share: graphs written as JSON, and a view on a
// scene that real mouse events drive.
#include "NodeGraphTestSupport.h"
#include "scriptgraph/ScriptGraphItems.h"
#include "scriptgraph/ScriptGraphScene.h"

#include <QJsonArray>

namespace scriptgraphtest {

using namespace ostrel::tessan;
using nodegraphtest::dragOn;
using nodegraphtest::link;
using nodegraphtest::node;

inline QJsonObject graphJson(const QJsonArray &nodes, const QJsonArray &edges = {})
{
    return {{QStringLiteral("nodes"), nodes}, {QStringLiteral("edges"), edges}};
}

class GraphView : public nodegraphtest::SceneView<ScriptGraphScene>
{
public:
    QPointF pin(const QString &nodeId, const QString &pinName) const
    {
        return scene.nodeItem(nodeId)->pinScenePos(pinName);
    }
};

} // namespace scriptgraphtest
