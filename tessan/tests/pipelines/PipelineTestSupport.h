#pragma once
// What the pipeline editor's tests share: pipeline records written as JSON, and a
// view on a scene that real mouse events drive.
#include "NodeGraphTestSupport.h"
#include "model/AlarmPipeline.h"
#include "pipelines/PipelineItems.h"
#include "pipelines/PipelineScene.h"

#include <QJsonArray>

namespace pipelinetest {

using namespace ostrel::tessan;
using nodegraphtest::link;
using nodegraphtest::node;

inline AlarmPipeline record(const QJsonArray &nodes, const QJsonArray &edges = {}, const QString &name = QStringLiteral("Main"))
{
    return pipelineFromJson({{QStringLiteral("id"), QStringLiteral("p1")},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("nodes"), nodes},
                             {QStringLiteral("edges"), edges}});
}

class GraphView : public nodegraphtest::SceneView<PipelineScene>
{
public:
    QPointF port(const QString &nodeId, const QString &portName) const
    {
        return scene.nodeItem(nodeId)->portScenePos(portName);
    }
};

} // namespace pipelinetest
