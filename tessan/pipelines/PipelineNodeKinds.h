#pragma once

#include "graphtools/NodePainters.h"
#include "model/AlarmPipeline.h"

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QString>

// What each alarm pipeline node kind looks like on the canvas: glyph, colour, the
// one-line summary of its settings and its ports.
namespace ostrel::tessan {

struct PipelinePort {
    QString name;
    bool isInput = false;
    // Position among the ports of the same direction.
    int index = 0;
};

inline constexpr int kPipelineNodeKindCount = 12;

QString pipelineNodeGlyph(PipelineNodeType kind);
QColor pipelineNodeAccent(PipelineNodeType kind);
QString pipelineNodeSummary(PipelineNodeType kind, const QJsonObject &props);
QList<PipelinePort> pipelineNodePorts(PipelineNodeType kind);
// The seconds a Delay node waits, as Kestor reads its props (pipelineNodeDelayMs).
double pipelineDelaySeconds(const QJsonObject &props);
// The props a node of the kind starts with.
QJsonObject pipelineDefaultProps(PipelineNodeType kind);

graphtools::NodePalette nodePalette(OstrelTheme theme, PipelineNodeType kind);

} // namespace ostrel::tessan
