#pragma once

#include "model/JsonOverlay.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// The project's "alarmPipelines" section and its records. Every record keeps
// the object it was read from, so members and kind keys the designer does not
// know go back to the gateway unchanged.
namespace ostrel::tessan {

enum class PipelineNodeType : qint32 {
    Start = 0,
    End,
    Delay,
    Notification,
    Splitter,
    Switch,
    Expression,
    SetProperty,
    Jump,
    Script,
    Webhook,
    Log,
};

struct PipelineEdge {
    QString id;
    QString fromNode;
    QString fromPort;
    QString toNode;
    QString toPort;
    JsonSource source;
};

struct PipelineNodeData {
    QString id;
    PipelineNodeType type = PipelineNodeType::Log;
    double x = 0;
    double y = 0;
    QJsonObject props;
    JsonSource source;
};

struct AlarmPipeline {
    QString id;
    QString name;
    QList<PipelineNodeData> nodes;
    QList<PipelineEdge> edges;
    JsonSource source;
};

struct AlarmPipelineConfig {
    bool enabled = true;
    QList<AlarmPipeline> pipelines;
    JsonSource source;
};

AlarmPipeline pipelineFromJson(const QJsonObject &object);
QJsonObject pipelineToJson(const AlarmPipeline &pipeline);
PipelineNodeData pipelineNodeFromJson(const QJsonObject &object);
QJsonObject pipelineNodeToJson(const PipelineNodeData &node);
PipelineEdge pipelineEdgeFromJson(const QJsonObject &object);
QJsonObject pipelineEdgeToJson(const PipelineEdge &edge);
PipelineNodeType pipelineNodeTypeFromKey(const QString &key);
QString pipelineNodeTypeKey(PipelineNodeType type);
QString pipelineNodeTypeLabel(PipelineNodeType type);
QString pipelineNodeTagRef(const QJsonObject &props);
// A Notification node's escalation policy as Kestor reads it: the first non-empty text of
// "policy", "policyId" and "profile"; the designer writes "profile".
QString pipelineNodePolicy(const QJsonObject &props);
// A Jump node's target pipeline as Kestor reads it: the first of "pipeline", "target" and
// "pipelineId" that holds text, even empty text; the designer writes "pipeline".
QString pipelineNodeJumpTarget(const QJsonObject &props);
// The member that target is read from; empty: none.
QString pipelineNodeJumpTargetKey(const QJsonObject &props);
// A Delay node's wait as Kestor runs it, in milliseconds: the first whole number of "delayMs",
// "ms", "delaySec" and "seconds", else the number "duration" in seconds, else none (0); held
// to 0 .. kMaxPipelineDelayMs.
inline constexpr qint64 kMaxPipelineDelayMs = 2678400LL * 1000;
qint64 pipelineNodeDelayMs(const QJsonObject &props);

// The section: a missing "enabled" reads as true; what was read goes back as it came, so the
// window adds the flag when it writes the section into the project.
AlarmPipelineConfig alarmPipelineConfigFromJson(const QJsonObject &object);
QJsonObject alarmPipelineConfigToJson(const AlarmPipelineConfig &config);

} // namespace ostrel::tessan

Q_DECLARE_METATYPE(ostrel::tessan::AlarmPipelineConfig)
Q_DECLARE_METATYPE(ostrel::tessan::PipelineNodeData)
